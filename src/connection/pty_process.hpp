// Children on a pseudo-terminal: Local Shell, `sftp` and the OpenSSH client. The spawner opens
// the pair at the tab's size and starts the child as the leader of a new session whose
// controlling terminal is the slave side; the program itself never holds the slave open.
#pragma once

#include "connection/connection.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarnwick::connection {

// What a pseudo-terminal child runs: the program (looked up on PATH when it has no "/"), its
// arguments, environment changes applied in order over the program's own environment (a value
// sets, nullopt removes) and its working folder (empty: the program's own).
struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string working_dir;
    bool operator==(const ChildCommand&) const = default;
};

// The master side of a new pair, sized rows x columns, and the path of its slave side.
struct PtyPair {
    UniqueFd master;
    std::string slave_path;
};
std::expected<PtyPair, std::string> open_pty_pair(std::uint16_t columns, std::uint16_t rows);

// A started child. Its exit status is kept once reaped, so no signal ever goes to a process id
// that the system may have given to someone else.
class PtyProcess final : public PtyChild {
public:
    PtyProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    ~PtyProcess() override;
    pid_t pid() const { return pid_; }
    // nullopt while running; else the exit code, 128 + N for a death by signal N.
    std::expected<std::optional<int>, std::string> try_wait() override;
    // Hangs up the child's process group, and kills it when it is still there 2 s later.
    void kill() override;
    void wait() override;

private:
    // Waits up to `timeout_ms` for the child to end; true once reaped.
    bool reap(int timeout_ms);

    pid_t pid_;
    UniqueFd pidfd_;
    std::optional<int> status_;
    bool gone_ = false;  // reaped by someone else: never signal it
};

// Starts `command` on the slave side: a new session, the slave as its controlling terminal and
// standard streams, an empty signal mask and default signal handling. The error text is the
// system's.
std::expected<std::unique_ptr<PtyProcess>, std::string> spawn_pty_child(const ChildCommand& command,
                                                                        const std::string& slave_path);

// The transport of Local Shell, SFTP and the OpenSSH client.
TransportResult connect_pty_process(const ConnectRequest& request, const EventSender& events);

}  // namespace tarnwick::connection
