// Runs one of our transfers against a real program: the program's standard input and output
// are one end of a socket pair, the transfer's events are carried out on the other. Each turn
// reads what arrived, hands it over, writes each Send and calls tick; once the program has
// gone, a stepped clock is moved on a second a turn so that every deadline comes due at once.
// Header-only so that benchmarks can share it.
#pragma once

#include "fault_relay.hpp"

#include "base/process.hpp"
#include "transfer/clock.hpp"
#include "transfer/transfer_engine.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::testing {

// A program whose standard input and output are one socket; ended with its process group.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    // Standard error goes to `log` (appended). False when the program could not be started.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::filesystem::path& log) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        std::vector<std::string> args = argv;
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::string dir = cwd.string(), log_path = log.string();
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int err = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) ::dup2(err, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execvp(cargs[0], cargs.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        ::close(sv[1]);
        pid_ = pid;
        fd_ = sv[0];
        return true;
    }

    int fd() const { return fd_; }

    // True once the program has ended (it is reaped here).
    bool exited() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return true;
        }
        return false;
    }

    bool wait_exit(std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (!exited()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The exit code once the program ended normally.
    std::optional<int> exit_code() const {
        if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
        return std::nullopt;
    }

    void stop() {
        if (pid_ > 0) base::end_process_group(pid_, std::chrono::milliseconds(200));
        pid_ = -1;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::optional<int> status_;
};

struct PumpOptions {
    transfer::ManualClock* clock = nullptr;  // moved with real time, then stepped; null: real clock
    std::chrono::milliseconds limit {std::chrono::seconds(120)};  // real time before giving up
    FaultRelay* inbound = nullptr;   // noise on what the program sends us
    FaultRelay* outbound = nullptr;  // noise on what we send the program
    // Time each of our writes spends on the way, as on a real connection; zero here is
    // faster than any line and than some programs expect (rb drops input that arrives
    // right after its answer).
    std::chrono::microseconds line_delay {0};
    // When the engine's tick acts next (on `clock` when one is given), so that a packet it
    // holds back for a few milliseconds is not kept waiting for the next poll time-out.
    std::function<std::optional<base::Deadline>()> next_due;
};

struct PumpResult {
    std::vector<transfer::Finished> finished;
    std::vector<transfer::Progress> progress;
    bool timed_out = false;
    bool peer_gone = false;
};

inline void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the program has gone: nothing more can reach it
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// `receive(std::string_view)` and `tick()` return TransferEvents; `first` are the events of
// the start. Runs until the first Finished or the time limit.
template <class Receive, class Tick>
PumpResult pump_transfer(PeerProcess& peer, transfer::TransferEvents first, Receive&& receive,
                         Tick&& tick, const PumpOptions& options = {}) {
    using Clock = std::chrono::steady_clock;
    PumpResult result;
    int fd = peer.fd();
    auto handle = [&](transfer::TransferEvents events) {
        for (auto& event : events) {
            if (auto* send = std::get_if<transfer::Send>(&event)) {
                if (options.line_delay.count() > 0) std::this_thread::sleep_for(options.line_delay);
                write_all(fd, options.outbound ? options.outbound->pass(send->bytes) : send->bytes);
            } else if (auto* progress = std::get_if<transfer::Progress>(&event)) {
                result.progress.push_back(std::move(*progress));
            } else {
                result.finished.push_back(std::get<transfer::Finished>(std::move(event)));
            }
        }
    };
    handle(std::move(first));
    auto last = Clock::now();
    const auto give_up = last + options.limit;
    int stepped = 0;
    std::string buffer(65536, '\0');
    while (result.finished.empty()) {
        if (Clock::now() > give_up || stepped > 3600) {
            result.timed_out = true;
            break;
        }
        pollfd p {fd, POLLIN, 0};
        // To the microsecond: an engine's hold is shorter than poll's millisecond.
        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(20));
        if (options.next_due) {
            if (auto due = options.next_due()) {
                auto now = options.clock ? options.clock->now() : base::SteadyClock::now();
                wait = std::clamp<std::chrono::nanoseconds>(*due - now, std::chrono::nanoseconds(0), wait);
            }
        }
        timespec wait_spec{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        if (!result.peer_gone && ::ppoll(&p, 1, &wait_spec, nullptr) > 0) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                std::string_view got(buffer.data(), static_cast<size_t>(n));
                handle(receive(options.inbound ? std::string_view(options.inbound->pass(got)) : got));
            } else if (n == 0 || errno != EINTR) {
                result.peer_gone = true;
            }
        }
        if (result.peer_gone && !options.clock) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (options.clock) {
            if (result.peer_gone) {
                options.clock->advance(std::chrono::seconds(1));
                ++stepped;
            } else {
                auto now = Clock::now();
                options.clock->advance(now - last);
                last = now;
            }
        }
        handle(tick());
    }
    return result;
}

}  // namespace tarnwick::testing
