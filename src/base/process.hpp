// Child processes: argv only (never a shell unless running a shell command is the job),
// environment edits, bytes on standard input, both output streams captured without deadlock
// however large they are, and a time limit that ends the whole process group.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::base {

struct ProcessSpec {
    std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
    // Environment edits over the inherited environment: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false;  // start from an empty environment instead of the inherited one
    std::optional<std::string> working_dir;
    std::optional<std::string> stdin_bytes;  // nullopt: standard input is /dev/null
    bool capture_stdout = true;              // false: inherited
    bool discard_stdout = false;             // without capture_stdout: to /dev/null
    bool capture_stderr = true;              // false: inherited
    std::optional<std::chrono::milliseconds> time_limit;
    // The child starts a session of its own (setsid): it has no controlling terminal, so a tool
    // that would read a passphrase from /dev/tty fails at once instead of stopping the caller.
    bool new_session = false;
    // The largest file the child may write (RLIMIT_FSIZE); going past it ends the child with SIGXFSZ.
    std::optional<std::uint64_t> file_size_limit;
    // The most bytes of standard output kept: one byte more ends the process group, as the
    // time limit does, and sets `output_overflow`. A reply of unbounded size from the network
    // then cannot fill the memory.
    std::optional<std::size_t> max_output;
};

struct ProcessResult {
    int exit_code = -1;    // exit status when the child exited
    int term_signal = 0;   // signal number when the child was killed by one
    bool timed_out = false;
    bool cancelled = false;
    bool output_overflow = false;  // standard output went past `max_output`
    std::string out;
    std::string err;
    bool success() const { return term_signal == 0 && exit_code == 0 && !timed_out && !cancelled && !output_overflow; }
};

// Runs the program to its end. Fails only when it cannot be started; the text is a sentence
// naming the program and the operating system's reason. `cancel`, when given, is polled and
// ends the process group as the time limit does.
std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec,
                                                      const std::atomic<bool>* cancel = nullptr);

// A started child with pipes, for callers that stream its output themselves.
struct ChildProcess {
    pid_t pid = -1;  // also the process group id
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts the program in a process group of its own. stdin is a pipe when `stdin_bytes` is set
// (the bytes are not written: the caller writes and closes), else /dev/null. No descriptor of
// this process but the three standard ones reaches the program. On failure `error_number`, when
// given, receives the system's error number (ENOENT for a name not found on the search path).
std::expected<ChildProcess, std::string> spawn_process(const ProcessSpec& spec, int* error_number = nullptr);

// Starts the program with its output inherited and does not wait for it: a thread of its own
// reaps it when it ends, so no zombie stays behind however long it runs. Fails as
// spawn_process does.
std::expected<void, std::string> start_unwaited(ProcessSpec spec, int* error_number = nullptr);

// Sends SIGTERM to the child's process group, then SIGKILL after `grace` if it lingers,
// and reaps the child. Returns its wait status.
int end_process_group(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(500));

// Waits for the child and decodes the status into `result`.
void decode_wait_status(int status, ProcessResult& result);

// Finds a program on PATH (a name with "/" is taken as it is). nullopt when not found.
std::optional<std::string> find_program(const std::string& name);

// Blocks SIGPIPE on the calling thread for its lifetime, so that writing into a pipe whose
// reader has gone fails with EPIPE instead of ending the process; a SIGPIPE raised meanwhile
// is discarded.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_mask_ {};
    bool was_pending_ = false;
};

// "{message} (os error {n})": the form in which input and output errors reach the user.
std::string os_error_text(int err);

}  // namespace tarnwick::base
