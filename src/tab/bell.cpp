/*
 * Rings the terminal bell: a flash deadline on the tab and, for audible bells, a sound from the
 * first outside player that succeeds.
 */
#include "tab/bell.hpp"

#include "base/process.hpp"
#include "base/thread.hpp"
#include "tab/tab.hpp"

#include <chrono>

namespace tarnwick::tab {

using namespace std::chrono_literals;

std::vector<std::vector<std::string>> bell_players() {
    return {{"canberra-gtk-play", "-i", "bell"}, {"paplay", kBellSoundFile}, {"pw-play", kBellSoundFile}};
}

bool play_bell_sound() {
    // Each player gets at most 10 s; a failed start or a nonzero exit moves on to the next player.
    for (auto& argv : bell_players()) {
        base::ProcessSpec spec;
        spec.argv = argv;
        spec.time_limit = 10s;
        auto result = base::run_process(spec);
        if (result && result->success()) return true;
    }
    return false;
}

void spawn_bell_thread() {
    try {
        std::thread([] { play_bell_sound(); }).detach();
    } catch (...) {
        // No thread for the sound: the bell stays silent this time.
    }
}

void check_bells(Tab& tab) {
    const auto& screen = tab.emulator->screen;
    auto now = tab.now();
    if (screen.audible_bell_count != tab.seen_audible_bells) {
        if (tab.profile.visual_bell) tab.bell_flash_until = now + 150ms;
        // A sound plays only if the last one is not in the future and lies more than 250 ms back;
        // bells at 0 ms and 200 ms give one sound.
        if (tab.profile.audio_bell && tab.last_bell_sound <= now && now - tab.last_bell_sound > 250ms) {
            tab.last_bell_sound = now;
            // An injected `ring_bell` service replaces the detached thread.
            if (tab.services.ring_bell)
                tab.services.ring_bell();
            else
                spawn_bell_thread();
        }
    }
    if (screen.visual_bell_count != tab.seen_visual_bells) tab.bell_flash_until = now + 150ms;
    // The counters are stored unconditionally, so several bells between checks ring once.
    tab.seen_audible_bells = screen.audible_bell_count;
    tab.seen_visual_bells = screen.visual_bell_count;
}

}  // namespace tarnwick::tab
