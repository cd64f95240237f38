/*
 * Launches a tab's script as a child process with the API variables in its environment, choosing
 * python3, a Lua runner or direct execution from the file extension. Two detached reader threads
 * feed stdout and stderr lines into one bounded channel. The host then polls with
 * drain_script_output_channel and poll_script_exit, and uses script_finished and script_end_line
 * to close the script out. Exits are only peeked with WNOWAIT, so the child stays unreaped until
 * RunningScript::release. That keeps its pid, and so the group id kill_group signals, from being
 * reused.
 */
#include "script/script_launch.hpp"

#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "connection/pre_connect.hpp"
#include "script/script_texts.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarnwick::script {

namespace fs = std::filesystem;

namespace {

using EnvEdits = std::map<std::string, std::optional<std::string>>;

// Sets the API variables under both prefixes, and removes every API variable this launch does
// not set: a port inherited from elsewhere would send the token to whatever listens there.
void set_api_variables(EnvEdits& env, const ScriptEnvironment& environment, std::uint64_t tab_id,
                       std::optional<std::uint64_t> stream_start) {
    // Each variable is written under both prefixes, so a script reading either name sees the same
    // values.
    for (const char* prefix : {"TARNWICK_", "GORSELL_"}) {
        const std::string p = prefix;
        // With a port the socket variables are mapped to nullopt, and without one the port
        // variable is; the other transport's variables are dropped rather than inherited.
        if (environment.port) {
            env[p + "API_PORT"] = std::to_string(*environment.port);
            env[p + "SOCKET"] = std::nullopt;
            env[p + "SOCKET_PATH"] = std::nullopt;
        } else {
            env[p + "API_PORT"] = std::nullopt;
            env[p + "SOCKET"] = environment.socket_path;
            env[p + "SOCKET_PATH"] = environment.socket_path;
        }
        env[p + "TOKEN"] = environment.token;
        env[p + "TAB"] = std::to_string(tab_id);
        // Only logon launches carry a stream start; for others the variable is mapped to nullopt,
        // so no inherited value leaks through.
        env[p + "STREAM_START"] = stream_start ? std::optional(std::to_string(*stream_start)) : std::nullopt;
    }
}

std::string python_path(const std::string& python_dir) {
    const char* inherited = std::getenv("PYTHONPATH");
    // The module folder comes first, so its modules win over same-named ones on the inherited
    // path. For example "/x/python" plus "/opt/lib" gives "/x/python:/opt/lib". An empty or
    // non-UTF-8 inherited value is dropped.
    if (inherited && *inherited && base::is_valid_utf8(inherited)) return python_dir + ":" + inherited;
    return python_dir;
}

// The reader thread owns fd from here on; if the thread cannot be created, the descriptor is
// closed here so it does not leak.
void start_reader(int fd, bool is_stderr, const base::Sender<base::OutputLine>& sender) {
    try {
        std::thread([fd, is_stderr, sender] { base::read_script_output(fd, is_stderr, sender, kScriptLinePiece); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// Rebuilds a waitpid-style status from siginfo. An exit code sits in bits 8 to 15 (exit 3 gives
// 0x300), a killing signal in the low 7 bits (SIGKILL gives 9), and a core dump adds 0x80 (SIGSEGV
// gives 0x8B).
int raw_wait_status(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_KILLED: return info.si_status & 0x7f;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return info.si_status;
    }
}

// Whether the script has ended, without reaping it.
std::optional<int> peek_exit(pid_t pid) {
    // Zero-initialized, so si_pid stays 0 when WNOHANG finds no exit; the check below relies on
    // that.
    siginfo_t info{};
    int r;
    do {
        // WNOWAIT leaves the child a zombie, so the same exit can be seen again and the pid is not
        // freed.
        r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r != 0 || info.si_pid != pid) return std::nullopt;
    return raw_wait_status(info);
}

}  // namespace

// The current script is released first, which kills it if still running and reaps it. Then the
// other's pid is taken and replaced with -1, so the moved-from object's destructor does nothing.
// The move constructor calls this on a fresh object whose pid is -1, where release is a no-op.
RunningScript& RunningScript::operator=(RunningScript&& other) noexcept {
    if (this == &other) return *this;
    release();
    output = std::move(other.output);
    pid = std::exchange(other.pid, -1);
    name = std::move(other.name);
    exit_status = other.exit_status;
    exit_seen_at = other.exit_seen_at;
    output_closed = other.output_closed;
    return *this;
}

RunningScript::~RunningScript() { release(); }

void RunningScript::kill_group() const {
    // A negative pid makes kill signal the process group whose id is pid.
    if (pid > 0) ::kill(-pid, SIGKILL);
}

void RunningScript::release() {
    if (pid <= 0) return;
    // The group is killed only while the script has not ended. When the exit was already seen, no
    // signal is sent and the script is only reaped.
    if (!exit_seen_at && !peek_exit(pid)) kill_group();
    int status = 0;
    // Blocks until the child is reaped, retrying on EINTR; the kill above ensures a running script
    // ends.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    output.close();
}

// Examples: "run.PY" gives "py", "a." gives an empty extension, and ".bashrc" and "notes" give
// none. ".." needs its own check because its last dot is at index 1, not 0.
std::optional<std::string> script_extension(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0 || file_name == "..") return std::nullopt;
    std::string ext = file_name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

std::expected<RunningScript, std::string> launch_script_process(
    const ScriptEnvironment& environment, const std::string& path, const std::vector<std::string>& args,
    std::uint64_t tab_id, std::optional<std::uint64_t> stream_start,
    const std::vector<std::pair<std::string, std::string>>& session_environment) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes; a folder or missing path fails here
    // with a message.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("Script not found: " + path);
    std::error_code ec;
    // The child runs with its working folder set to the script's folder, so a relative path would
    // no longer name the script; argv carries the absolute path.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(path + ": " + base::os_error_text(ec.value()));
    const std::string absolute_text = absolute.string();
    const std::optional<std::string> extension = script_extension(absolute.filename().string());

    base::ProcessSpec spec;
    const bool python = extension == "py";
    if (python) {
        // -u makes Python unbuffered, so lines reach the readers as they are printed.
        spec.argv = {"python3", "-u", absolute_text};
    } else if (extension == "lua") {
        std::string runner;
        // Lua scripts are run by the executable named in TARNWICK_LUA_EXE, or else by this
        // program's own executable from /proc/self/exe, with --lua.
        if (const char* own = std::getenv("TARNWICK_LUA_EXE")) {
            runner = own;
        } else {
            runner = fs::read_symlink("/proc/self/exe", ec).string();
            if (ec) return std::unexpected(base::os_error_text(ec.value()));
        }
        spec.argv = {runner, "--lua", absolute_text};
    } else {
        // Any other extension, or none, is run as a program itself.
        spec.argv = {absolute_text};
    }
    // User arguments follow the script path.
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());

    set_api_variables(spec.env, environment, tab_id, stream_start);
    // Session variables are applied after the API variables and can override them. PYTHONPATH and
    // PWD are set afterwards and override any session value of the same name.
    for (const auto& [name, value] : session_environment) spec.env[name] = value;
    if (python) spec.env["PYTHONPATH"] = python_path(environment.python_dir);
    const std::string folder = absolute.parent_path().string();
    spec.env["PWD"] = folder;
    spec.working_dir = folder;
    spec.capture_stdout = true;
    spec.capture_stderr = true;

    int error_number = 0;
    auto child = base::spawn_process(spec, &error_number);
    if (!child) {
        const std::string reason = base::os_error_text(error_number);
        if (python) return std::unexpected("Could not start python3 (" + reason + "). Install Python 3 to run .py scripts.");
        return std::unexpected("Could not start the script: " + reason);
    }

    RunningScript script;
    // Both readers share this sender. The receiver reports closed only once every sender copy is
    // gone, which happens when both threads end and the local copy goes out of scope on return.
    auto [sender, receiver] = base::channel<base::OutputLine>(kScriptOutputQueue);
    script.output = std::move(receiver);
    script.pid = child->pid;
    script.name = base::decode_utf8_lossy(absolute.filename().string());
    start_reader(child->stdout_fd, false, sender);
    start_reader(child->stderr_fd, true, sender);
    return script;
}

std::vector<base::OutputLine> drain_script_output_channel(RunningScript& script, bool& closed) {
    std::vector<base::OutputLine> lines;
    while (std::optional<base::OutputLine> line = script.output.try_recv()) lines.push_back(std::move(*line));
    // output_closed is sticky: once set, it stays set even though later calls find nothing new.
    closed = script.output.senders_gone() && script.output.disconnected();
    if (closed) script.output_closed = true;
    return lines;
}

std::vector<base::OutputLine> prefix_script_output_lines(std::vector<base::OutputLine> lines, const std::string& name) {
    // For example, "run.py" and "hello" give "run.py: hello".
    for (base::OutputLine& line : lines) line.text = name + ": " + line.text;
    return lines;
}

bool poll_script_exit(RunningScript& script, std::chrono::steady_clock::time_point now) {
    // The first time the exit is seen is kept. Later calls return true without calling waitid, so
    // exit_seen_at is never moved forward.
    if (script.exit_seen_at) return true;
    if (script.pid <= 0) return false;
    const std::optional<int> status = peek_exit(script.pid);
    if (!status) return false;
    script.exit_status = *status;
    script.exit_seen_at = now;
    return true;
}

bool script_finished(const RunningScript& script, std::chrono::steady_clock::time_point now) {
    if (!script.exit_seen_at) return false;
    // The one-second grace matters because a process still holding the pipes can keep the output
    // open after the script exits. With the exit seen at t, the script is unfinished at t+0.5s
    // while output is open and finished at t+1s.
    return script.output_closed || now - *script.exit_seen_at >= std::chrono::seconds(1);
}

base::OutputLine script_end_line(const RunningScript& script) {
    // Only a raw status of 0, meaning exit code 0, counts as success. Any other exit code or a
    // death by signal is reported as Failed.
    if (script.exit_status == 0) return {false, "Finished " + script.name};
    return {true, "Failed " + script.name + " (" + connection::describe_wait_status(script.exit_status) + ")"};
}

void write_python_modules(const std::string& python_dir) {
    std::error_code ec;
    // If the folder cannot be made, nothing is written; write errors are discarded too.
    fs::create_directories(python_dir, ec);
    if (ec) return;
    for (const char* name : {"tarnwick.py", "gorsell.py"})
        (void)base::write_file_atomic(fs::path(python_dir) / name, embedded_text(name));
}

std::string python_dir_for(const std::string& socket_path) {
    const fs::path parent = fs::path(socket_path).parent_path();
    // For example, "/var/run/t/api.sock" gives "/var/run/t/python". A bare "api.sock" has an empty
    // parent and gives "/tmp/python".
    return ((parent.empty() ? fs::path("/tmp") : parent) / "python").string();
}

}  // namespace tarnwick::script
