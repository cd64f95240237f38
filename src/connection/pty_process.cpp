#include "connection/pty_process.hpp"

#include "connection/io_threads.hpp"
#include "connection/openssh_command.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::connection {

namespace {

constexpr int kHangupGraceMs = 2000;

// Hangs up every other process group of the child's session — its shell's jobs — as the shell
// itself would on a hangup. A shell that reads the closed terminal first exits without passing
// the hangup on, leaving its background jobs running behind a closed tab. Jobs that ignore the
// hangup (nohup) keep running.
void hang_up_session_groups(pid_t session) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    std::vector<pid_t> groups;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* file = std::fopen(path, "re");
        if (!file) continue;
        char text[512];
        const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        text[got] = '\0';
        // The command name may hold spaces and parentheses: the fields follow its last ')'.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        long ppid = 0, group = 0, sid = 0;
        if (!close || std::sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &group, &sid) != 4) continue;
        if (sid == session && group != session && group > 0 &&
            std::find(groups.begin(), groups.end(), pid_t(group)) == groups.end())
            groups.push_back(pid_t(group));
    }
    closedir(proc);
    for (pid_t group : groups) {
        ::kill(-group, SIGHUP);
        ::kill(-group, SIGCONT);  // a stopped job acts on the hangup only once it runs
    }
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

int decode_status(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// The program's environment with the changes applied in order.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : command.env) {
        std::erase_if(entries, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
        });
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::expected<PtyPair, std::string> open_pty_pair(std::uint16_t columns, std::uint16_t rows) {
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        return std::unexpected(system_error_text(errno));
    char name[128];
    if (int error = ptsname_r(master.get(), name, sizeof name); error != 0)
        return std::unexpected(system_error_text(error));
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (ioctl(master.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(system_error_text(errno));
    return PtyPair{std::move(master), name};
}

std::expected<std::unique_ptr<PtyProcess>, std::string> spawn_pty_child(const ChildCommand& command,
                                                                        const std::string& slave_path) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Opening the slave after setsid makes it the new session's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // Descriptors of other tabs (a library's socket opened without close-on-exec) stay here:
    // a shell and its background jobs would otherwise hold those connections open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!command.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
    // Threads of this program block signals and ignore SIGPIPE; a shell must see them all.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_texts{command.program};
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(system_error_text(error));
    return std::make_unique<PtyProcess>(pid, open_pidfd(pid));
}

PtyProcess::~PtyProcess() = default;

bool PtyProcess::reap(int timeout_ms) {
    if (pidfd_.valid()) {
        pollfd ended{pidfd_.get(), POLLIN, 0};
        while (poll(&ended, 1, timeout_ms) < 0 && errno == EINTR) {
        }
    } else {
        // Without a pidfd a bounded wait is a series of short looks.
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            auto ended = try_wait();
            if (!ended || *ended) break;
            usleep(10000);
        }
    }
    auto ended = try_wait();
    return ended && *ended;
}

std::expected<std::optional<int>, std::string> PtyProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        // Reaped elsewhere: its process id is no longer ours to signal.
        if (errno == ECHILD) gone_ = true;
        return std::unexpected(system_error_text(errno));
    }
    if (done == 0) return std::optional<int>{};
    status_ = decode_status(status);
    pidfd_.reset();
    return status_;
}

void PtyProcess::kill() {
    // An unreaped child keeps its process id, and so its group id, from being reused.
    if (status_ || gone_) return;
    ::kill(-pid_, SIGHUP);
    ::kill(pid_, SIGHUP);
    // While the child is unreaped its id, the session's, cannot belong to another session.
    hang_up_session_groups(pid_);
    if (reap(kHangupGraceMs) || gone_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

void PtyProcess::wait() {
    while (!status_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, 0);
        if (done == pid_) {
            status_ = decode_status(status);
        } else if (done < 0 && errno != EINTR) {
            gone_ = true;
            return;
        }
    }
    pidfd_.reset();
}

TransportResult connect_pty_process(const ConnectRequest& request, const EventSender& events) {
    auto command = build_child_command(request.profile);
    if (!command) return std::unexpected(command.error());
    auto pair = open_pty_pair(request.columns, request.rows);
    if (!pair) return std::unexpected(pair.error());
    auto child = spawn_pty_child(*command, pair->slave_path);
    if (!child) return std::unexpected("Could not start the connection: " + child.error());
    auto for_reader = duplicate_fd(pair->master.get());
    auto for_writer = duplicate_fd(pair->master.get());
    if (!for_reader.fd.valid() || !for_writer.fd.valid()) {
        (*child)->kill();
        (*child)->wait();
        return std::unexpected(!for_reader.fd.valid() ? for_reader.error : for_writer.error);
    }
    auto wake = std::make_shared<WakeFd>();
    ConnectionHandle handle;
    handle.queue = std::make_shared<WriteQueue>();
    spawn_connection_reader(std::move(for_reader.fd), events, wake, handle.queue);
    handle.buffers = std::make_shared<BufferPool>();
    handle.writer = spawn_connection_writer(std::move(for_writer.fd), handle.buffers, handle.queue);
    handle.kind.value = ConnectionKind::Pty{std::move(*child), std::move(pair->master)};
    handle.raw_cr = true;
    handle.close_wake = std::move(wake);
    return handle;
}

}  // namespace tarnwick::connection
