// "add KEY": adds the key with no passphrase and prints "ok: " or "error: " and the result.
// "signals": blocks the quit signals as the program's main does, starts an agent, prints its
// socket and process id on one line, and stops the agent once a quit signal arrived.
#include "base/quit_signals.hpp"
#include "keys/agent.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    using namespace tarnwick;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "add" && argc == 3) {
        auto added = keys::agent_add_key(argv[2], "", 0, false);
        std::printf("%s%s\n", added ? "ok: " : "error: ", added ? added->c_str() : added.error().c_str());
        return 0;
    }
    if (mode == "signals") {
        base::block_quit_signals();
        std::mutex mutex;
        std::condition_variable arrived;
        base::start_quit_signal_thread([&] {
            std::lock_guard lock(mutex);
            arrived.notify_all();
        });
        auto started = keys::agent_start();
        if (!started) {
            std::printf("error: %s\n", started.error().c_str());
            return 1;
        }
        auto info = base::agent_info();
        std::printf("%s %d\n", info->socket_path.c_str(), static_cast<int>(info->pid));
        std::fflush(stdout);
        std::unique_lock lock(mutex);
        arrived.wait(lock, [] { return base::quit_signal_received(); });
        lock.unlock();
        keys::agent_stop();
        return 0;
    }
    std::fputs("usage: keys_agent_probe add KEY | signals\n", stderr);
    return 2;
}
