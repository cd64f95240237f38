// The terminal bell: a flash of the terminal area and, when the session asks for it, a sound
// played by an outside program on a short-lived thread of its own.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::tab {

struct Tab;

inline constexpr const char* kBellSoundFile = "/usr/share/sounds/freedesktop/stereo/bell.oga";

// The players tried in order, each as a command line.
std::vector<std::vector<std::string>> bell_players();

// Tries each player until one exits with status 0. True when one did.
bool play_bell_sound();

// Starts `play_bell_sound` on a detached thread and returns at once, also when no thread can
// be started (the bell is then silent).
void spawn_bell_thread();

// Compares the screen's bell counters with those seen last and rings once for any number.
void check_bells(Tab& tab);

}  // namespace tarnwick::tab
