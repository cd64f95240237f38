#include "base/askpass.hpp"

#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::base {

// Only expanded inside double quotes, so a secret with spaces, quotes or "$" is printed as is.
const std::string_view ASKPASS_SCRIPT =
    "#!/bin/sh\n"
    "if [ -n \"$TARNWICK_ASKPASS_MARK\" ]; then\n"
    "    n=1\n"
    "    while :; do\n"
    "        [ \"$n\" -gt \"${TARNWICK_ASKPASS_TIMES:-1}\" ] && exit 1\n"
    "        ( set -C; : > \"$TARNWICK_ASKPASS_MARK.$n\" ) 2>/dev/null && break\n"
    "        n=$((n + 1))\n"
    "    done\n"
    "fi\n"
    "printf '%s\\n' \"$TARNWICK_KEY_PASSPHRASE\"\n";

namespace {

std::filesystem::path askpass_parent() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec)) return runtime;
    }
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    return "/tmp";
}

// An optional "+" and then decimal digits only, at most 4294967295.
std::optional<uint32_t> parse_count(const char* text) {
    std::string_view s = text;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_askpass_script() {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    long long nanos = since_epoch.count() < 0 ? 0 : duration_cast<nanoseconds>(since_epoch).count();
    std::filesystem::path folder = askpass_parent() / fmt::format("tarnwick-askpass-{}-{}", getpid(), nanos);
    auto failed = [](int err) { return std::unexpected("Cannot prepare key generation: " + os_error_text(err)); };
    // mkdir fails on anything already there, a planted link included: a folder is never reused.
    if (::mkdir(folder.c_str(), 0700) != 0) return failed(errno);
    std::filesystem::path script = folder / "askpass";
    int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        if (!write_all(fd, ASKPASS_SCRIPT) || ::fchmod(fd, 0700) != 0) err = errno;
        if (::close(fd) != 0 && err == 0) err = errno;
    }
    if (err != 0) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return failed(err);
    }
    return folder;
}

std::map<std::string, std::optional<std::string>> askpass_environment(const std::filesystem::path& folder,
                                                                      const std::optional<std::string>& secret,
                                                                      std::optional<uint32_t> times) {
    std::map<std::string, std::optional<std::string>> env{
        {"SSH_ASKPASS", std::nullopt},           {"SSH_ASKPASS_REQUIRE", "never"},
        {"TARNWICK_ASKPASS", std::nullopt},      {"TARNWICK_KEY_PASSPHRASE", std::nullopt},
        {"TARNWICK_ASKPASS_MARK", std::nullopt}, {"TARNWICK_ASKPASS_TIMES", std::nullopt},
    };
    if (!secret) return env;
    env["SSH_ASKPASS"] = (folder / "askpass").string();
    env["SSH_ASKPASS_REQUIRE"] = "force";
    env["TARNWICK_ASKPASS"] = "1";
    env["TARNWICK_KEY_PASSPHRASE"] = *secret;
    env["DISPLAY"] = std::nullopt;
    if (times) {
        env["TARNWICK_ASKPASS_MARK"] = (folder / "answered").string();
        env["TARNWICK_ASKPASS_TIMES"] = std::to_string(*times);
    }
    return env;
}

bool claim_askpass_attempt(std::string_view mark, uint32_t n) {
    std::string marker = fmt::format("{}.{}", mark, n);
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool run_askpass_helper() {
    const char* mark = std::getenv("TARNWICK_ASKPASS_MARK");
    // An empty mark means no limit, as in the script: it must not make marker files named ".1"
    // in whatever folder the tool runs in.
    if (!mark || !*mark) return true;
    uint32_t count = 1;
    if (const char* times = std::getenv("TARNWICK_ASKPASS_TIMES")) count = parse_count(times).value_or(1);
    for (uint32_t n = 1; n <= count; ++n) {
        if (claim_askpass_attempt(mark, n)) return true;
        // A missing folder or a refused permission fails every later marker too; a huge count
        // must not turn that into billions of attempts.
        if (errno != EEXIST || n == UINT32_MAX) break;
    }
    return false;
}

int run_askpass_mode() {
    if (!run_askpass_helper()) return 1;
    const char* secret = std::getenv("TARNWICK_KEY_PASSPHRASE");
    if (!secret || !is_valid_utf8(secret)) return 0;
    std::string answer = std::string(secret) + "\n";
    // A cut-off answer would be taken as a wrong passphrase: report it as a refusal instead.
    return write_all(STDOUT_FILENO, answer) ? 0 : 1;
}

}  // namespace tarnwick::base
