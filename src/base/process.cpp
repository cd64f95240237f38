/*
 * Starts child processes with fork and execve, using argv, environment and pipes prepared
 * beforehand. It then does one of three things: it hands the pipes to the caller (spawn_process),
 * drives them to the end in one poll loop (run_process), or leaves a detached thread to reap the
 * child (start_unwaited). Failure of chdir or execve in the child comes back through a
 * close-on-exec pipe: end-of-file on it means the program is running. When run_process stops early
 * because of a cancel, the time limit or too much output, it hands the pid to end_process_group,
 * which signals the child's whole group and reaps it.
 */
#include "base/process.hpp"

#include "base/thread.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

extern char** environ;

namespace tarnwick::base {

std::string os_error_text(int err) {
    std::string msg = std::strerror(err);
    return fmt::format("{} (os error {})", msg, err);
}

// A name containing "/" is checked only for execute permission; it is not searched for and not
// checked to be a regular file.
std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    // Without PATH, a fixed default list of folders is searched.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Each ":"-separated entry is tried in order, and an empty entry stands for ".". The <= lets a
    // trailing colon yield one last empty entry: "/bin:" tries "/bin", then ".". After the last
    // entry, start becomes size + 1 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string full = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
        full += '/';
        full += name;
        struct stat st {};
        // Only a regular file with execute permission counts, so a folder of the same name earlier
        // on PATH is passed over.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// The inherited environment goes into a sorted map. Entries without "=" are dropped, and for a
// repeated name the first one wins, because emplace does not overwrite.
std::vector<std::string> build_environment(const ProcessSpec& spec) {
    std::map<std::string, std::string> env;
    if (!spec.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq == std::string::npos) continue;
            env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    // Edits are applied after the inherited values, so they override them; nullopt removes the
    // name whether or not it was inherited.
    for (const auto& [key, value] : spec.env) {
        if (value) env[key] = *value;
        else env.erase(key);
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Resets the variable to -1, so the same variable can be passed again and again without closing a
// descriptor twice; the fail paths and run_process rely on this.
void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves a descriptor above the standard three, so that the child's dup2 onto 0, 1 and 2 can
// never overwrite one it still needs (possible when the parent runs with a standard stream closed).
bool lift_fd(int& fd) {
    // Descriptors above 2 and unset ones (-1) need no move.
    if (fd < 0 || fd > 2) return true;
    // Takes the lowest free number at or above 3 and keeps close-on-exec, as pipe2 set it.
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return false;
    ::close(fd);
    fd = lifted;
    return true;
}

}  // namespace

// Keeps the previous mask for the destructor and notes whether a SIGPIPE was already pending, so
// that the destructor leaves that one alone.
SigpipeBlock::SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
    // A SIGPIPE raised by our own writes is thread-directed and still pending: take it away
    // before unblocking, so it never reaches the process.
    if (!was_pending_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            timespec zero {};
            while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }
    // Restores the saved mask exactly, so SIGPIPE stays blocked if the caller already had it
    // blocked.
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

std::expected<ChildProcess, std::string> spawn_process(const ProcessSpec& spec, int* error_number) {
    // Cleared first, so a caller sees 0 on success.
    if (error_number) *error_number = 0;
    if (spec.argv.empty()) {
        if (error_number) *error_number = EINVAL;
        return std::unexpected("No program was given to run.");
    }
    // A path is left to execve, which tells a missing file from one that may not be run.
    auto program = spec.argv[0].find('/') != std::string::npos ? std::optional(spec.argv[0]) : find_program(spec.argv[0]);
    if (!program) {
        if (error_number) *error_number = ENOENT;
        return std::unexpected(fmt::format("{} was not found on the search path.", spec.argv[0]));
    }

    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<std::string> env_strings = build_environment(spec);
    // The char* arrays point into the local string copies, which live until execve in the child's
    // copy of memory; each array ends with the nullptr execve requires.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
    // Closes every pipe end still open (close_quietly skips -1), so any step may call it; devnull
    // is closed by fail_closing, which is declared once devnull exists.
    auto fail = [&](int err) -> std::expected<ChildProcess, std::string> {
        if (error_number) *error_number = err;
        for (int* p : {in_pipe, out_pipe, err_pipe, exec_pipe}) {
            close_quietly(p[0]);
            close_quietly(p[1]);
        }
        return std::unexpected(fmt::format("{} could not be started: {}", spec.argv[0], os_error_text(err)));
    };
    int devnull = -1;
    auto fail_closing = [&](int err) {
        close_quietly(devnull);
        return fail(err);
    };
    // A pipe is made only for a stream that is wanted; the others stay -1 and are skipped by
    // lift_fd and close_quietly.
    if (spec.stdin_bytes && pipe2(in_pipe, O_CLOEXEC) != 0) return fail_closing(errno);
    if (spec.capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return fail_closing(errno);
    if (spec.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) return fail_closing(errno);
    // Always made: execve success closes the child's write end through close-on-exec, so the
    // parent reads end-of-file; on failure the child writes its errno here.
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) return fail_closing(errno);
    devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return fail_closing(errno);
    // Only the ends the child dup2's onto 0-2, or writes to, are lifted.
    for (int* fd : {&in_pipe[0], &out_pipe[1], &err_pipe[1], &exec_pipe[1], &devnull})
        if (!lift_fd(*fd)) return fail_closing(errno);

    pid_t pid = fork();
    if (pid < 0) return fail_closing(errno);
    if (pid == 0) {
        if (spec.new_session) setsid();  // also a process group of its own, led by the child
        else setpgid(0, 0);
        // Default signal dispositions for the child.
        signal(SIGPIPE, SIG_DFL);
        // The soft limit is capped at the hard limit, which an unprivileged process cannot raise.
        // SIGXFSZ goes back to its default, so writing past the limit ends the child.
        if (spec.file_size_limit) {
            signal(SIGXFSZ, SIG_DFL);
            rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t wanted = static_cast<rlim_t>(*spec.file_size_limit);
            limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        sigset_t none;
        sigemptyset(&none);
        // An empty mask, so the parent's blocked signals (quit signals, SIGPIPE) are not passed
        // on.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Standard input is always replaced, by the input pipe or by /dev/null, so the child never
        // shares the parent's.
        dup2(spec.stdin_bytes ? in_pipe[0] : devnull, 0);
        // With neither capture nor discard, standard output stays inherited; standard error has no
        // discard choice.
        if (spec.capture_stdout) dup2(out_pipe[1], 1);
        else if (spec.discard_stdout) dup2(devnull, 1);
        if (spec.capture_stderr) dup2(err_pipe[1], 2);
        // Nothing else the program holds (other tabs' sockets among it) goes to the child; the
        // exec pipe stays open until execve closes it.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // A failed chdir is reported like a failed execve: errno through the exec pipe and exit
        // status 127.
        if (spec.working_dir && chdir(spec.working_dir->c_str()) != 0) {
            int e = errno;
            (void)!write(exec_pipe[1], &e, sizeof e);
            _exit(127);
        }
        execve(program->c_str(), argv.data(), envp.data());
        // execve returns only on failure.
        int e = errno;
        (void)!write(exec_pipe[1], &e, sizeof e);
        _exit(127);
    }
    // Also from the parent, so the group exists before we may signal it; not for a new session,
    // whose setsid would fail once the parent had made the child a group leader.
    if (!spec.new_session) setpgid(pid, pid);
    // The parent closes its copies of the child's ends; otherwise this read, and the caller's
    // reads of stdout and stderr, would never see end-of-file.
    close_quietly(devnull);
    close_quietly(exec_pipe[1]);
    close_quietly(in_pipe[0]);
    close_quietly(out_pipe[1]);
    close_quietly(err_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    // Blocks until execve succeeds (n == 0, end-of-file) or the child writes its errno; EINTR
    // retries.
    do {
        n = read(exec_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_quietly(exec_pipe[0]);
    // A whole int means the child failed before running the program and has exited with 127. It is
    // reaped here, and its errno is reported, e.g. ENOENT from execve for a path that does not
    // exist.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        waitpid(pid, &status, 0);
        return fail(child_errno);
    }
    // Only the parent's ends are handed over; a stream that was not asked for stays -1.
    ChildProcess child;
    child.pid = pid;
    child.stdin_fd = in_pipe[1];
    child.stdout_fd = out_pipe[0];
    child.stderr_fd = err_pipe[0];
    return child;
}

// For example, exit(3) gives exit_code 3 and term_signal 0; a status that is neither an exit nor a
// death by signal leaves result unchanged.
void decode_wait_status(int status, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
        result.term_signal = 0;
    } else if (WIFSIGNALED(status)) {
        result.exit_code = -1;
        result.term_signal = WTERMSIG(status);
    }
}

int end_process_group(pid_t pid, std::chrono::milliseconds grace) {
    // kill with 0 or -1 would reach the caller's own group or every process, so such a pid is not
    // signalled at all.
    if (pid <= 0) return 0;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);  // in case the child left its group
    auto deadline = std::chrono::steady_clock::now() + grace;
    // Watch for the child's end without reaping it: while it is unreaped its process id, which
    // is also the group id, cannot be reused, so the group can still be signalled safely.
    while (true) {
        siginfo_t info {};
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // An error other than EINTR, such as a child already reaped elsewhere, ends the watch.
        if (r < 0 && errno != EINTR) break;
        // si_pid stays 0 while the child runs and equals pid once it has ended.
        if (r == 0 && info.si_pid == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // After grace (500 ms by default) only the child gets SIGKILL here; the whole group
            // gets it just below.
            kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Grandchildren that outlived the child, or ignored SIGTERM, are not left behind.
    kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the child, so its status can be returned and no zombie is left.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec, const std::atomic<bool>* cancel) {
    auto started = spawn_process(spec);
    // A start failure is passed through unchanged.
    if (!started) return std::unexpected(started.error());
    ChildProcess child = *started;
    SigpipeBlock no_sigpipe;  // a child that exits without reading its input must not end us
    ProcessResult result;
    // Without stdin_bytes the input is empty; stdin_fd is then already -1.
    const std::string& input = spec.stdin_bytes ? *spec.stdin_bytes : std::string();
    size_t written = 0;
    if (child.stdin_fd >= 0) {
        // Non-blocking writes let one loop serve the input and both outputs: a full pipe gives
        // EAGAIN instead of stalling while the child waits for its output to be read.
        fcntl(child.stdin_fd, F_SETFL, fcntl(child.stdin_fd, F_GETFL) | O_NONBLOCK);
        // Empty input closes the pipe at once, so the child sees end-of-file.
        if (input.empty()) close_quietly(child.stdin_fd);
    }
    const bool limited = spec.time_limit.has_value();
    // Without a time limit, the deadline is simply now and is never checked, because limited is
    // false.
    const auto deadline = std::chrono::steady_clock::now() + spec.time_limit.value_or(std::chrono::milliseconds(0));
    char buffer[65536];
    bool ended_early = false;
    // Runs while any pipe is open. Each round polls only the open ones, and idx_* records each
    // one's slot in fds, or -1.
    while (child.stdout_fd >= 0 || child.stderr_fd >= 0 || child.stdin_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (child.stdin_fd >= 0) {
            idx_in = count;
            fds[count++] = {child.stdin_fd, POLLOUT, 0};
        }
        if (child.stdout_fd >= 0) {
            idx_out = count;
            fds[count++] = {child.stdout_fd, POLLIN, 0};
        }
        if (child.stderr_fd >= 0) {
            idx_err = count;
            fds[count++] = {child.stderr_fd, POLLIN, 0};
        }
        // The 50 ms timeout bounds how late a cancel or the deadline is noticed while the child is
        // silent.
        int r = poll(fds, count, 50);
        if (r < 0 && errno != EINTR) break;
        if (cancel && cancel->load()) {
            result.cancelled = true;
            ended_early = true;
            break;
        }
        if (limited && std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ended_early = true;
            break;
        }
        // Timeout or EINTR: nothing to do this round.
        if (r <= 0) continue;
        if (idx_in >= 0 && fds[idx_in].revents) {
            if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
                // The reader has gone; input not yet written is dropped.
                close_quietly(child.stdin_fd);
            } else {
                // Writes as much of the rest as the pipe takes; after a partial write, the rest
                // waits for the next POLLOUT.
                ssize_t n = write(child.stdin_fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR) close_quietly(child.stdin_fd);
                if (written >= input.size()) close_quietly(child.stdin_fd);
            }
        }
        // Both outputs are treated alike: one read of up to 64 KiB per ready stream per round.
        // End-of-file or a hard error closes the stream, which is how the loop normally ends.
        for (auto [idx, fd, sink] : {std::tuple{idx_out, &child.stdout_fd, &result.out},
                                     std::tuple{idx_err, &child.stderr_fd, &result.err}}) {
            if (idx < 0 || !fds[idx].revents) continue;
            ssize_t n = read(*fd, buffer, sizeof buffer);
            if (n > 0) sink->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) close_quietly(*fd);
        }
        // Only standard output is limited. The check follows a read, so out may run past the limit
        // by up to one read before it is cut back: max_output 10 and a first read of 100 bytes
        // keeps 10.
        if (spec.max_output && result.out.size() > *spec.max_output) {
            result.out.resize(*spec.max_output);
            result.output_overflow = true;
            ended_early = true;
            break;
        }
    }
    // The pipes are closed before waiting, so a child still writing gets an error or SIGPIPE
    // instead of blocking on a full pipe.
    close_quietly(child.stdin_fd);
    close_quietly(child.stdout_fd);
    close_quietly(child.stderr_fd);
    int status = 0;
    if (ended_early) {
        status = end_process_group(child.pid);
    } else {
        // Output closed; the child may still run (it closed its streams), so keep honouring the limits.
        while (!limited && !cancel) {
            if (waitpid(child.pid, &status, 0) == child.pid || errno != EINTR) break;
        }
        // Otherwise a WNOHANG check every 2 ms, so a cancel or the deadline can still end the
        // group after the pipes have closed.
        while (limited || cancel) {
            pid_t w = waitpid(child.pid, &status, WNOHANG);
            if (w == child.pid) break;
            if (w < 0 && errno != EINTR) break;
            if (cancel && cancel->load()) {
                result.cancelled = true;
                status = end_process_group(child.pid);
                break;
            }
            if (limited && std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                status = end_process_group(child.pid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    decode_wait_status(status, result);
    return result;
}

std::expected<void, std::string> start_unwaited(ProcessSpec spec, int* error_number) {
    // spec is taken by value so that capture and input can be turned off: no pipe is left for
    // anyone to drain, and standard input is /dev/null.
    spec.capture_stdout = spec.capture_stderr = false;
    spec.stdin_bytes.reset();
    auto child = spawn_process(spec, error_number);
    if (!child) return std::unexpected(child.error());
    const pid_t pid = child->pid;
    // The pid is captured by value; the thread does nothing but the blocking waitpid.
    spawn_detached("reaper", [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return {};
}

}  // namespace tarnwick::base
