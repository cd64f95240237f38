/*
 * Runs a session's pre-connect command and builds the environment that tells it which session it
 * serves. session_environment supplies the session pairs, and child_environment lays them over the
 * inherited environment. run_pre_connect_command then starts /bin/sh -c with all three standard
 * streams on /dev/null, in a process group of its own with default signal handling. It polls the
 * child every 50 ms until the child ends or the deadline passes; at the deadline it kills the
 * whole group. describe_wait_status turns the raw wait status into the text used in failure
 * messages.
 */
#include "connection/pre_connect.hpp"

#include "base/agent_info.hpp"
#include "base/utf8.hpp"
#include "connection/fd.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace tarnwick::connection {

// The agent pairs come first and the five TARNWICK pairs follow, so a later TARNWICK pair wins any
// name clash in child_environment; the port goes through to_string, e.g. 22 becomes "22".
Environment session_environment(const config::SessionProfile& profile) {
    Environment env = base::get_agent_environment();
    env.emplace_back("TARNWICK_SESSION", profile.name);
    env.emplace_back("TARNWICK_HOST", profile.hostname);
    env.emplace_back("TARNWICK_PORT", std::to_string(profile.port));
    env.emplace_back("TARNWICK_USER", profile.username);
    env.emplace_back("TARNWICK_PROTOCOL", std::string(config::variant_label(profile.protocol)));
    return env;
}

// A stopped or other non-exit, non-signal status falls through to the raw number; sigabbrev_np
// gives null for a number it has no name for, so only the number is shown then.
std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        if (abbrev) return fmt::format("signal: {} (SIG{})", sig, abbrev);
        return fmt::format("signal: {}", sig);
    }
    return fmt::format("wait status: {}", status);
}

namespace {


// The inherited environment with the session pairs laid over it (a later pair replaces an
// inherited variable of the same name).
std::vector<std::string> child_environment(const Environment& extra) {
    // merged holds one value per name. order keeps first-seen order, so inherited variables keep
    // their environ order and new session names come after them.
    std::map<std::string, std::string> merged;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        // An entry without '=' has no name to merge and is dropped from the child's environment.
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        // emplace fails for a name repeated in environ, so the first occurrence wins and order
        // never lists a name twice.
        if (merged.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
    }
    for (const auto& [name, value] : extra) {
        // An overridden name keeps its inherited position; e.g. an inherited TARNWICK_HOST is
        // replaced in place, while a new one is appended.
        if (!merged.contains(name)) order.push_back(name);
        merged[name] = value;
    }
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const auto& name : order) out.push_back(name + "=" + merged[name]);
    return out;
}

}  // namespace

std::expected<void, std::string> run_pre_connect_command(const config::SessionProfile& profile,
                                                         std::chrono::milliseconds limit) {
    // A command of only whitespace counts as none, and the call succeeds without starting
    // anything.
    std::string command = std::string(base::trim_unicode(profile.pre_connect));
    if (command.empty()) return {};

    std::vector<std::string> env_strings = child_environment(session_environment(profile));
    std::vector<char*> envp;
    // envp and argv point into env_strings, shell, dash_c and command, which must stay alive until
    // posix_spawn returns.
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", dash_c = "-c";
    char* argv[] = {shell.data(), dash_c.data(), command.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attrs;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attrs);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    // The command gets none of the program's own descriptors (other tabs' connections).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own process group, so the time limit ends whatever the command started as well.
    sigset_t defaults, none;
    sigemptyset(&none);
    sigfillset(&defaults);
    // Group 0 makes the child's group id equal its pid, which is what kill(-pid, ...) below relies
    // on.
    posix_spawnattr_setpgroup(&attrs, 0);
    posix_spawnattr_setsigdefault(&attrs, &defaults);
    posix_spawnattr_setsigmask(&attrs, &none);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno; the shell path is absolute,
    // so no PATH lookup happens.
    int spawned = posix_spawn(&pid, shell.c_str(), &actions, &attrs, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attrs);
    if (spawned != 0) return std::unexpected("Could not run the pre-connect command: " + system_error_text(spawned));

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the command still runs, so the loop can check the
        // deadline.
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (ended == pid) {
            // Only a zero exit code succeeds; any other exit or any death by signal is reported
            // through describe_wait_status.
            if (status == 0) return {};
            return std::unexpected("The pre-connect command failed (" + describe_wait_status(status) + ").");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative pid signals the whole group. SIGKILL cannot be caught, and the blocking
            // waitpid that follows reaps the shell so no zombie is left.
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::unexpected(std::string("The pre-connect command did not finish within 2 minutes."));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tarnwick::connection
