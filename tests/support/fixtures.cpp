/*
 * Implements the test helpers on POSIX calls. BackgroundProcess::start forks a child that leads a
 * new process group whose id is its pid. running() inspects that child without reaping it, and
 * stop() or the destructor end the whole group through base::end_process_group. KillOnExit instead
 * kills and reaps a single pid.
 */
#include "support/fixtures.hpp"

#include "base/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {

// Port 0 lets the kernel choose; the socket is closed before returning, so another program may
// take the port before the caller binds it.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// mkdtemp fills in the six Xs in place and creates the folder; no test can run without it, so
// failure aborts.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    // Every call below reports through ec, so failures end the loop or are ignored and the
    // destructor never throws.
    std::error_code ec;
    // Folders a test made read-only must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped so the permission change never reaches a target outside the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& contents) const {
    auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

std::string require_program(const std::string& name, const std::string& package) {
    // Server programs live in sbin folders that a user's PATH may lack.
    for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
        std::string full = std::string(dir) + name;
        // The sbin path is used only when the name is not on PATH; otherwise the PATH result below
        // wins.
        if (access(full.c_str(), X_OK) == 0 && !base::find_program(name)) return full;
    }
    auto found = base::find_program(name);
    if (!found) {
        ADD_FAILURE() << name << " is not installed: install the Debian package " << package
                      << " (make deps installs everything the tests need).";
        return {};
    }
    return *found;
}

bool BackgroundProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::optional<std::filesystem::path>& log_file) {
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // The environment is built before fork: after it only async-signal-safe calls are allowed
    // (putenv may allocate, and another thread may hold the allocator's lock).
    std::vector<std::string> envs;
    // An inherited entry is left out when an extra entry has the same name up to and including
    // '=', so HOME=/tmp/x replaces HOME rather than duplicating it.
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : env)
            if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
        if (!replaced) envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of the exec'd program; the dup2 copies onto 0, 1 and 2
    // do not carry the flag.
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int log_fd = log_file ? open(log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(devnull);
        if (log_fd >= 0) close(log_fd);
        return false;
    }
    if (pid == 0) {
        // Both sides call setpgid so the group exists whichever runs first; stop() relies on the
        // pid being the group id.
        setpgid(0, 0);
        dup2(devnull, 0);
        if (log_fd >= 0) {
            dup2(log_fd, 1);
            dup2(log_fd, 2);
        }
        execvpe(cargs[0], cargs.data(), cenv.data());
        // _exit rather than exit, so a child whose exec failed runs none of the test process's
        // exit handlers.
        _exit(127);
    }
    setpgid(pid, pid);
    close(devnull);
    if (log_fd >= 0) close(log_fd);
    pid_ = pid;
    return true;
}

bool BackgroundProcess::running() const {
    if (pid_ <= 0) return false;
    // Not reaped here: stop() still signals the process group by this id, which must not be
    // free for reuse until then.
    siginfo_t info {};
    // WNOWAIT leaves the child waitable for the later stop; si_pid stays 0 while it has not
    // exited, and a failing waitid counts as not running.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void BackgroundProcess::stop() {
    if (pid_ > 0) base::end_process_group(pid_);
    pid_ = -1;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool port_accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    // The state letter sits two bytes past the last ')', since the name in parentheses may itself
    // hold ')': in '42 (a) b) Z 1', text[close + 2] is 'Z'.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The waitpid after SIGKILL reaps the child so no zombie remains.
KillOnExit::~KillOnExit() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace tarnwick::testing
