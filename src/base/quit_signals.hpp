// Ending the window run on SIGTERM, SIGHUP (the desktop session logs out) and SIGINT as on a
// close request, so that what runs at a normal exit (saving, stopping our SSH agent) runs then
// too. The signals are blocked in every thread and taken by one thread that waits for them.
#pragma once

#include <functional>

namespace tarnwick::base {

// Blocks the three signals in the calling thread; call it in main before any thread starts, so
// every later thread inherits the mask (child processes are given an empty one).
void block_quit_signals();

// Starts the detached "signals" thread: each signal that arrives sets the flag below and then
// calls `notify` (which wakes the event loop). Once per process.
void start_quit_signal_thread(std::function<void()> notify);

// True once one of the signals arrived.
bool quit_signal_received();

}  // namespace tarnwick::base
