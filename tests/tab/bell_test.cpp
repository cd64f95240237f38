/*
 * Checks a tab's bell against a fake clock and a stub PATH. A table feeds bytes at timed steps and
 * compares the number of sounds and the flash deadline with the expected ones. A second test
 * checks that reset_screen zeroes the bell counter. The last puts shell stubs on an otherwise
 * empty PATH to see which sound players play_bell_sound runs and in what order.
 */
#include "tab/bell.hpp"
#include "support/fixtures.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::tab {
namespace {

using namespace std::chrono_literals;

struct BellCase {
    const char* name;
    bool visual;
    bool audio;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> steps;  // wait, then data
    // How many times the harness saw a sound played; flash says whether bell_flash_until should be
    // set.
    int sounds;
    bool flash;
};

TEST(BellTest, SteppedClockTable) {
    const BellCase cases[] = {
        {"ten bells ring once", true, true, {{0ms, std::string(10, '\a')}}, 1, true},
        {"200 ms apart: one sound", true, true, {{0ms, "\a"}, {200ms, "\a"}}, 1, true},
        {"300 ms apart: two sounds", true, true, {{0ms, "\a"}, {300ms, "\a"}}, 2, true},
        {"visual off: BEL does not flash", false, false, {{0ms, "\a"}}, 0, false},
        {"visual off: ESC g flashes", false, false, {{0ms, "\x1bg"}}, 0, true},
        {"no bell", true, true, {{0ms, "plain"}}, 0, false},
    };
    for (const auto& c : cases) {
        testing::TabHarness h;
        auto p = testing::TabHarness::raw_profile();
        p.visual_bell = c.visual;
        p.audio_bell = c.audio;
        auto tab = h.make(p);
        h.connect(*tab);
        // The clock advances before each feed, so gaps are measured on h.clock: bells 200 ms apart
        // sound once, bells 300 ms apart sound twice.
        for (const auto& [wait, bytes] : c.steps) {
            h.clock.advance(wait);
            h.data(*tab, bytes);
        }
        EXPECT_EQ(h.sounds, c.sounds) << c.name;
        EXPECT_EQ(tab->bell_flash_until.has_value(), c.flash) << c.name;
        // The flash ends 150 ms after the clock time of the last feed.
        if (c.flash) EXPECT_EQ(*tab->bell_flash_until, h.clock.now() + 150ms) << c.name;
    }
}

TEST(BellTest, ResetScreenStartsCountersAgain) {
    testing::TabHarness h;
    auto p = testing::TabHarness::raw_profile();
    p.audio_bell = true;
    auto tab = h.make(p);
    h.connect(*tab);
    h.data(*tab, "\a");
    reset_screen(*tab);
    EXPECT_EQ(tab->seen_audible_bells, 0u);
    h.clock.advance(1s);
    h.data(*tab, "\a");
    EXPECT_EQ(h.sounds, 2);
}

// Stand-in: no sound server runs here, so stub players on PATH record that they were called.
TEST(BellTest, PlayersTriedInOrderUntilOneSucceeds) {
    tarnwick::testing::TempDir dir;
    auto calls = dir.path() / "calls";
    // Each stub appends its own name and arguments to calls and exits with the given status;
    // owner_all makes it executable.
    auto stub = [&](const std::string& name, int status) {
        auto path = dir.write("bin/" + name, "#!/bin/sh\necho " + name + " \"$@\" >> " + calls.string() +
                                                 "\nexit " + std::to_string(status) + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    stub("canberra-gtk-play", 1);
    stub("pw-play", 0);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only the stub folder is on PATH, and the old value is restored before the checks so that a
    // failed expectation cannot leave it changed.
    setenv("PATH", (dir.path() / "bin").c_str(), 1);
    bool played = play_bell_sound();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(played);
    // canberra-gtk-play exits 1, so pw-play is tried next with kBellSoundFile; its status 0 ends
    // the search.
    EXPECT_EQ(tarnwick::testing::read_text(calls),
              std::string("canberra-gtk-play -i bell\npw-play ") + kBellSoundFile + "\n");
}

}  // namespace
}  // namespace tarnwick::tab
