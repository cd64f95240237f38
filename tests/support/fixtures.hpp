// Helpers for tests that start real programs: free ports, temporary folders, waiting on a
// condition with a deadline (never a fixed sleep), and children ended by their process id.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// A folder under the temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes a file below the folder (parents made) and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& contents) const;

private:
    std::filesystem::path path_;
};

// Polls `condition` until it holds or the deadline passes. True when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(10));

// The full path of a program, or a failed assertion naming the Debian package that has it.
// Use as: auto sshd = require_program("sshd", "openssh-server"); if (sshd.empty()) return;
std::string require_program(const std::string& name, const std::string& package);

// A background program that is ended (its whole process group) when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    // Starts argv with the given extra environment ("NAME=value"); output to `log_file` when given.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::optional<std::filesystem::path>& log_file = std::nullopt);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    pid_t pid() const { return pid_; }
    bool running() const;
    void stop();

private:
    pid_t pid_ = -1;
};

// Kills and reaps a child started with `base::spawn_process` when it goes, unless `release` was
// called after the test reaped it: a failed assertion must not leave a program running that
// holds the test's output open, or the test runner waits on it until its own time-out.
class KillOnExit {
public:
    explicit KillOnExit(pid_t pid) : pid_(pid) {}
    ~KillOnExit();
    KillOnExit(const KillOnExit&) = delete;
    KillOnExit& operator=(const KillOnExit&) = delete;
    void release() { pid_ = -1; }

private:
    pid_t pid_;
};

// True when something accepts TCP connections on 127.0.0.1:port.
bool port_accepts(int port);

// True when the process is gone, or is a zombie waiting for a parent that is not us: either
// way no longer running.
bool process_ended(pid_t pid);

// The whole contents of a file ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);

}  // namespace tarnwick::testing
