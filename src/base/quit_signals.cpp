/*
 * Keeps a process-wide flag for SIGTERM, SIGHUP and SIGINT: block_quit_signals blocks them, and a
 * detached thread takes each one with sigwait, sets the flag and calls notify.
 */
#include "base/quit_signals.hpp"

#include "base/thread.hpp"

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace tarnwick::base {

namespace {

std::atomic<bool> received{false};

sigset_t quit_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void block_quit_signals() {
    sigset_t set = quit_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_quit_signal_thread(std::function<void()> notify) {
    spawn_detached("signals", [notify = std::move(notify)] {
        sigset_t set = quit_set();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);  // sigwait needs them blocked here too
        for (;;) {
            int signal = 0;
            // A failed sigwait is retried; the loop never ends, so each later signal calls notify
            // again.
            if (sigwait(&set, &signal) != 0) continue;
            received = true;
            if (notify) notify();
        }
    });
}

bool quit_signal_received() { return received.load(); }

}  // namespace tarnwick::base
