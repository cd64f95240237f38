/*
 * Runs an outside RDP client in its own window instead of the built-in view, and watches it until
 * it ends or the user stops the session. run_system_rdp_program takes the profile's program or the
 * first FreeRDP binary found on PATH, then either writes a temporary connection file for an
 * mstsc-named program or builds FreeRDP arguments and sends the password on standard input. After
 * spawning it reports the session as connected, collects standard error on a detached thread, and
 * polls the child while draining the answer queue. The returned text is the final status.
 */
#include "rdp/rdp_external.hpp"

#include "base/line_reader.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "connection/pre_connect.hpp"
#include "rdp/rdp_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::rdp {

namespace {

using namespace std::chrono_literals;

// A stop request is noticed within about one step.
constexpr auto kWatchStep = 200ms;
// Gives the standard error reader time to store the last lines before they are searched.
constexpr auto kLastLinesWait = 100ms;

// Both slash kinds count, so "C:\Tools\mstsc.exe" and "/usr/bin/xfreerdp" give the bare file name.
std::string_view file_name_of(std::string_view program) {
    const auto slash = program.find_last_of("/\\");
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A private folder in the temporary folder, the connection file inside it; both go in every case.
class ConnectionFile {
public:
    // The file goes before its folder, since rmdir removes only an empty folder; an empty member
    // means that step never happened.
    ~ConnectionFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    // The error text when it cannot be written.
    std::optional<std::string> write(const std::string& text) {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // The pid and time only name the file; the folder mkdtemp makes, with owner-only access,
        // is what keeps the path unique.
        const std::string name = fmt::format("tarnwick-rdp-{}-{}.rdp", ::getpid(), millis);
        std::string pattern = base + "/tarnwick-rdp-XXXXXX";
        if (!::mkdtemp(pattern.data())) return fmt::format("Cannot write {}/{}: {}", base, name, base::os_error_text(errno));
        folder_ = pattern;
        const std::string path = folder_ + "/" + name;
        // O_EXCL and O_NOFOLLOW refuse an existing file or a link at the path; 0600 keeps it
        // owner-only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fmt::format("Cannot write {}: {}", path, base::os_error_text(errno));
        path_ = path;
        std::size_t done = 0;
        // Retries short writes and EINTR; a zero-byte write is reported as EIO.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int e = n < 0 ? errno : EIO;
                ::close(fd);
                return fmt::format("Cannot write {}: {}", path, base::os_error_text(e));
            }
            done += std::size_t(n);
        }
        // close can report a delayed write error; path_ is already set, so the destructor still
        // removes the file.
        if (::close(fd) != 0) return fmt::format("Cannot write {}: {}", path, base::os_error_text(errno));
        return std::nullopt;
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

// Short writes and EINTR are retried, other failures stop silently, and the descriptor is always
// closed, so the child sees end of input.
void write_password(int fd, const std::string& line) {
    base::SigpipeBlock block;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
}

// Newest line first, so the latest line with ERROR or error is returned trimmed; none gives empty
// text.
std::string last_error_line(const base::ErrorTail& tail) {
    const auto lines = tail.copy();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->find("ERROR") != std::string::npos || it->find("error") != std::string::npos)
            return std::string(base::trim_unicode(*it));
    return {};
}

}  // namespace

// ASCII-only lower-casing of the bare name, so "/opt/MSTSC.EXE" matches.
bool is_mstsc_program(std::string_view program) {
    std::string name(file_name_of(program));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name == "mstsc" || name == "mstsc.exe";
}

// Each name is tried in every PATH folder before the next name, so name order beats folder order;
// Wayland names lead only when wayland is set, and an empty PATH entry tries "/name".
std::optional<std::string> find_system_rdp_program(const char* path, bool wayland) {
    if (!path) return std::nullopt;
    std::vector<std::string_view> candidates;
    if (wayland) candidates = {"wlfreerdp3", "wlfreerdp"};
    for (std::string_view name : {"xfreerdp3", "xfreerdp", "sdl-freerdp3", "sdl-freerdp"}) candidates.push_back(name);
    const std::string_view dirs(path);
    for (std::string_view name : candidates) {
        std::size_t start = 0;
        for (;;) {
            // find gives npos after the last colon, which min clamps to the end, so the last
            // folder is tried too.
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string full = fmt::format("{}/{}", dirs.substr(start, end - start), name);
            if (is_regular_file(full)) return full;
            if (end >= dirs.size()) break;
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::string rdp_program_address(std::string_view host, std::uint16_t port) {
    // FreeRDP reads "/v:::1:3389" as a malformed option; brackets keep the literal whole.
    if (host.find(':') != std::string_view::npos && !host.starts_with('['))
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::vector<std::string> freerdp_program_arguments(const config::SessionProfile& profile, const std::string& user,
                                                   const std::string& domain) {
    const std::uint16_t port = profile.port == 0 ? 3389 : profile.port;
    std::vector<std::string> args{"/v:" + rdp_program_address(base::trim_unicode(profile.hostname), port)};
    if (!user.empty()) args.push_back("/u:" + user);
    if (!domain.empty()) args.push_back("/d:" + domain);
    if (profile.rdp_fit) args.push_back("/dynamic-resolution");
    else args.push_back(fmt::format("/size:{}x{}", profile.rdp_width, profile.rdp_height));
    args.push_back(profile.rdp_clipboard ? "+clipboard" : "-clipboard");
    // tofu keeps FreeRDP's trust-on-first-use check unless the profile ignores certificates.
    args.push_back(profile.rdp_ignore_certificate ? "/cert:ignore" : "/cert:tofu");
    args.push_back("/title:" + config::profile_display_title(profile));
    // Makes FreeRDP read the password from standard input, where write_password sends it.
    args.push_back("/from-stdin:force");
    return args;
}

std::string rdp_connection_file_text(const config::SessionProfile& profile, const std::string& user,
                                     const std::string& domain) {
    const std::uint16_t port = profile.port == 0 ? 3389 : profile.port;
    std::string out = "full address:s:" + rdp_program_address(base::trim_unicode(profile.hostname), port) + "\r\n";
    if (!user.empty()) out += "username:s:" + (domain.empty() ? user : domain + "\\" + user) + "\r\n";
    if (profile.rdp_fit) {
        out += "dynamic resolution:i:1\r\nsmart sizing:i:1\r\n";
    } else {
        out += fmt::format("desktopwidth:i:{}\r\ndesktopheight:i:{}\r\n", profile.rdp_width, profile.rdp_height);
    }
    out += "screen mode id:i:1\r\n";
    out += fmt::format("redirectclipboard:i:{}\r\n", profile.rdp_clipboard ? 1 : 0);
    out += fmt::format("authentication level:i:{}\r\n", profile.rdp_ignore_certificate ? 0 : 2);
    return out;
}

std::string run_system_rdp_program(const config::SessionProfile& profile, const RdpConnectSettings& settings,
                                   RdpShared& shared, RdpAnswers& answers) {
    std::string program(base::trim_unicode(profile.rdp_program));
    if (program.empty()) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        auto found = find_system_rdp_program(std::getenv("PATH"), wayland && *wayland);
        if (!found)
            return "No system RDP program was found. Install FreeRDP (xfreerdp or wlfreerdp), or turn off \"Use the "
                   "system RDP program\" in Session Options > RDP.";
        program = *found;
    }

    base::ProcessSpec spec;
    spec.argv.push_back(program);
    spec.capture_stdout = false;
    spec.discard_stdout = true;
    spec.capture_stderr = true;
    // Lives until this function returns, so the file outlasts the child and is then removed.
    ConnectionFile file;
    if (is_mstsc_program(program)) {
        auto [user, domain] = split_rdp_user_name(profile.username, profile.rdp_domain);
        // No password is asked for on this path; only user and domain go into the file.
        if (auto error = file.write(rdp_connection_file_text(profile, user, domain))) return *error;
        spec.argv.push_back(file.path());
    } else {
        // Credentials in settings are used as given; otherwise the user is asked, and a cancel
        // ends before any process starts.
        std::optional<RdpCredentials> credentials = settings.credentials;
        if (!credentials) {
            credentials = wait_for_rdp_credentials(shared, answers, settings.user, settings.domain,
                                                   "The password is passed to FreeRDP on its standard input.");
            if (!credentials) return "Login cancelled";
        }
        auto [user, domain] = split_rdp_user_name(
            credentials->user, credentials->domain.empty() ? std::string_view(profile.rdp_domain) : credentials->domain);
        for (auto& arg : freerdp_program_arguments(profile, user, domain)) spec.argv.push_back(std::move(arg));
        // Only a pipe: the bytes are written below, never through the spawner.
        spec.stdin_bytes = credentials->password + "\n";
    }

    int error_number = 0;
    auto child = base::spawn_process(spec, &error_number);
    if (!child) return fmt::format("Cannot start {}: {}", program, base::os_error_text(error_number ? error_number : EIO));
    if (child->stdin_fd >= 0) write_password(child->stdin_fd, *spec.stdin_bytes);
    auto tail = std::make_shared<base::ErrorTail>();
    if (child->stderr_fd >= 0) {
        const int fd = child->stderr_fd;
        // tail is shared through shared_ptr, so the detached reader keeps it alive after this
        // function returns.
        std::thread([fd, tail] { base::keep_rdp_program_errors(fd, tail); }).detach();
    }

    // Reported connected as soon as the child starts; the login is the outside program's from
    // here.
    set_rdp_worker_state(shared, RdpWorkerState{RdpWorkerState::Connected{}});
    push_rdp_event(shared, tab::RdpEvent{tab::RdpEvent::Kind::Connected, {}, false});
    post_rdp_status(shared, fmt::format("{} is running in its own window", file_name_of(program)));

    const pid_t pid = child->pid;
    int status = 0;
    for (;;) {
        // WNOHANG checks without blocking, so stop requests and the answer queue are served
        // between checks.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return "The RDP program could not be watched: " + base::os_error_text(errno);
        if (done == pid) break;
        if (rdp_stop_requested(shared)) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return "Disconnected";
        }
        // Input, clipboard and resize requests mean nothing to the program's own window.
        base::RecvStatus recv_status;
        // recv_for waits and drains answers, which are dropped; when it reports the queue
        // disconnected, the sleep keeps the loop paced.
        if (!answers.recv_for(kWatchStep, &recv_status) && recv_status == base::RecvStatus::Disconnected)
            std::this_thread::sleep_for(kWatchStep);
    }
    std::this_thread::sleep_for(kLastLinesWait);
    // Exit code 0 is a normal close with no error text; any other status, a signal included, is
    // described.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "The RDP program closed";
    const std::string error = last_error_line(*tail);
    if (!error.empty()) return fmt::format("The RDP program ended ({}): {}", connection::describe_wait_status(status), error);
    return fmt::format("The RDP program ended ({})", connection::describe_wait_status(status));
}

}  // namespace tarnwick::rdp
