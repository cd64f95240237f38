/*
 * Drives the user's OpenSSH agent only by running ssh-add and ssh-agent as children and reading
 * their text. Listing parses `ssh-add -l` into an AgentStatus, and key, smartcard and lock
 * operations go through run_ssh_add, which hands any secret to ssh-add through an askpass folder.
 * agent_start records the started agent's socket and pid in the shared agent record and keeps a
 * pidfd, so agent_stop signals only that process. A module-level note of the socket we locked lets
 * operations refuse at once and turns an empty listing into Locked. Unlock, start, stop or a
 * listing that shows keys clears that note.
 */
#include "keys/agent.hpp"

#include "base/askpass.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "keys/tool_run.hpp"
#include "ssh/engine.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace tarnwick::keys {

namespace {

// The process of the agent we started, opened when it started: signalling it can never reach a
// process that later got the same number. Guarded by the agent record's mutex.
int own_agent_pidfd = -1;

// The socket of the agent that a lock of ours locked, until it is unlocked, stopped, replaced
// or lists keys again. A locked agent lists no keys, exactly like an empty one.
std::mutex locked_mutex;
// Compared with the current agent socket path, so a lock noted for one agent never applies to
// another agent at a different socket.
std::optional<std::string> locked_socket;

// Called on start, stop and unlock, because none of the agents left after these is one we still
// hold locked.
void forget_lock() {
    std::lock_guard lock(locked_mutex);
    locked_socket.reset();
}

// With no current socket the answer is false, even when no lock is noted either.
bool locked_by_us(const std::optional<std::string>& socket) {
    std::lock_guard lock(locked_mutex);
    return socket && locked_socket == socket;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Splits at '\n' and drops one trailing '\r' per line. A final newline adds no empty line, because
// the loop stops once the text is used up, but blank lines in the middle are kept as empty views.
// For example, "a\r\nb\n" gives {"a", "b"}. The views point into `text`, so that text must outlive
// them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// An optional "+", then at least one digit, at most 4294967295.
bool is_u32_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    // Checked after each digit, and value is at most UINT32_MAX before the step, so value * 10 + 9
    // never overflows 64 bits. "4294967296" fails on its last digit, and leading zeros such as
    // "0007" pass.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return false;
    }
    return true;
}

// Hashes the raw key blob, decoded from an `ssh-add -L` line, so the result can be compared with a
// fingerprint taken from the `ssh-add -l` listing. A failed digest gives an empty string.
std::string sha256_fingerprint(std::string_view blob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return "SHA256:" + ssh::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), length), false);
}

// The failures ssh-add reports for an agent that refuses because it is locked; an empty agent
// can say the same, so the hint comes only when the agent lists no keys.
AgentResult with_lock_hint(AgentResult result) {
    // Successes and other failures pass through unchanged. Only for these two messages does it run
    // a second `ssh-add -l` listing, and it adds the hint only when that listing is Keys with none
    // in it.
    if (result || !(contains(result.error(), "agent refused operation") ||
                    contains(result.error(), "Failed to remove all identities.")))
        return result;
    auto status = agent_status();
    if (auto* keys = std::get_if<AgentStatus::Keys>(&status.value); keys && keys->keys.empty())
        return std::unexpected(result.error() + " The agent may be locked; unlock it first.");
    return result;
}

// An operation on the agent's keys: refused at once on an agent we locked.
AgentResult key_operation(const std::vector<std::string>& args, const std::string& secret, unsigned answers) {
    // Checked before any child runs, so the user sees the locked text instead of ssh-add's
    // refusal.
    if (locked_by_us(get_agent_socket_path())) return std::unexpected(std::string(kAgentLockedText));
    return with_lock_hint(run_ssh_add(args, secret, answers));
}

// The whole string must be a positive decimal number: "", "0", "-5", "12a" and " 12" all give
// nullopt.
std::optional<pid_t> parse_pid(const std::string& text) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Through syscall(2): glibc 2.36's <sys/pidfd.h> declares these without C linkage for C++.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
// The result is ignored by its one caller, so a process that has already ended is not an error.
int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

// A negative pidfd means none was opened or recorded, and then nothing is signalled or closed.
void signal_and_close(int pidfd) {
    if (pidfd < 0) return;
    // SIGTERM, as "ssh-agent -k" sends: the agent removes its socket and ends.
    pidfd_send_signal(pidfd, SIGTERM, nullptr, 0);
    ::close(pidfd);
}

}  // namespace

// Entries from the agent environment overwrite same-named ones that tool_spec set.
base::ProcessSpec ssh_add_command() {
    base::ProcessSpec spec = tool_spec({"ssh-add"}, tool_limits().ssh_add);
    for (auto& [name, value] : get_agent_environment()) spec.env[name] = value;
    return spec;
}

AgentResult run_ssh_add(const std::vector<std::string>& args, const std::string& secret, unsigned answers) {
    base::ProcessSpec spec = ssh_add_command();
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::optional<AskpassFolder> askpass;  // removed on every way out of this function
    // An askpass folder is made only for a non-empty secret. Below, `answers` is capped at 9
    // before it reaches the askpass environment.
    if (!secret.empty()) {
        auto made = AskpassFolder::make();
        if (!made) return std::unexpected(made.error());
        askpass.emplace(std::move(*made));
    }
    // Without a secret ssh-add asks nobody: an encrypted key then fails with ssh-add's own words.
    for (auto& [name, value] : base::askpass_environment(askpass ? askpass->path() : std::filesystem::path(),
                                                         secret.empty() ? std::nullopt : std::optional(secret),
                                                         std::min(answers, 9u)))
        spec.env[name] = value;
    // Blocks until ssh-add exits or its time limit from tool_limits ends.
    auto result = base::run_process(spec);
    if (!result) return std::unexpected("Cannot run ssh-add: " + start_failure_reason("ssh-add", result.error()));
    if (result->timed_out) return std::unexpected(timed_out_text("ssh-add"));
    // Standard output and standard error are joined, each decoded lossily, and passed through
    // tool_text. A success may therefore carry an empty text, which callers replace with their
    // default.
    std::string text = tool_text(base::decode_utf8_lossy(result->out) + base::decode_utf8_lossy(result->err));
    if (result->success()) return text;
    // A failure with no output still gets a non-empty message.
    return std::unexpected(text.empty() ? std::string("ssh-add failed") : text);
}

// Splits at ';', trims each piece, and takes the first piece of the form NAME=value. In
// "SSH_AUTH_SOCK=/s; export SSH_AUTH_SOCK;\nSSH_AGENT_PID=42;", the third piece trims to
// "SSH_AGENT_PID=42" and gives "42". "SSH_AUTH_SOCK2=x" does not match SSH_AUTH_SOCK, because the
// character after the name must be '='.
std::optional<std::string> parse_agent_env_value(std::string_view output, std::string_view name) {
    while (true) {
        std::size_t end = output.find(';');
        std::string_view piece = base::trim_unicode(output.substr(0, end));
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
            return std::string(piece.substr(name.size() + 1));
        if (end == std::string_view::npos) return std::nullopt;
        output.remove_prefix(end + 1);
    }
}

// Fields are split at single spaces: bits, fingerprint, then the rest. The last " (" before a
// final ')' separates comment and type, so comments may hold spaces. "256 SHA256:abc me@host
// (ED25519)" gives bits "256", fingerprint "SHA256:abc", comment "me@host" and type "ED25519".
// Lines whose first word is not a u32, such as ssh-add's own messages, give nullopt.
std::optional<AgentKey> parse_agent_key_line(std::string_view line) {
    line = base::trim_unicode(line);
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    AgentKey key;
    if (!is_u32_text(line.substr(0, space))) return std::nullopt;
    key.bits = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    std::string_view remainder;
    if (std::size_t next = rest.find(' '); next != std::string_view::npos) {
        key.fingerprint = rest.substr(0, next);
        remainder = rest.substr(next + 1);
    } else {
        key.fingerprint = rest;
    }
    std::size_t open = remainder.rfind(" (");
    if (remainder.ends_with(')') && open != std::string_view::npos) {
        key.comment = remainder.substr(0, open);
        // For the remainder "a b (RSA)" (size 9, open 3), this takes 3 characters from index 5,
        // which is "RSA".
        key.key_type = remainder.substr(open + 2, remainder.size() - open - 3);
    } else {
        key.comment = remainder;
    }
    return key;
}

std::vector<AgentKey> collect_agent_keys(std::string_view output) {
    std::vector<AgentKey> keys;
    for (std::string_view line : split_lines(output))
        if (auto key = parse_agent_key_line(line)) keys.push_back(std::move(*key));
    return keys;
}

// Without a socket path it answers NotRunning and runs no child. Otherwise the order of the tests
// matters. Success parses keys. "no identities" (ssh-add fails on an empty agent) means empty
// Keys. "locked" means Locked. A connect failure means NotRunning. Anything else becomes Error.
AgentStatus agent_status() {
    const auto socket = get_agent_socket_path();
    if (!socket) return {AgentStatus::NotRunning{}};
    base::ProcessSpec spec = ssh_add_command();
    spec.argv.push_back("-l");
    auto run = base::run_process(spec);
    if (!run)
        return {AgentStatus::Error{"Cannot run ssh-add: " + start_failure_reason("ssh-add", run.error()) +
                                   ". Install the OpenSSH client."}};
    if (run->timed_out) return {AgentStatus::Error{timed_out_text("ssh-add")}};
    const std::string out = base::decode_utf8_lossy(run->out);
    const std::string err = base::decode_utf8_lossy(run->err);
    AgentStatus status;
    if (run->success()) status = {AgentStatus::Keys{collect_agent_keys(out)}};
    else if (contains(out, "no identities") || contains(err, "no identities")) status = {AgentStatus::Keys{}};
    else if (contains(err, "locked") || contains(out, "locked")) status = {AgentStatus::Locked{}};
    else if (contains(err, "connect") || contains(err, "Could not open")) status = {AgentStatus::NotRunning{}};
    else status = {AgentStatus::Error{tool_text(tool_text(out) + " " + tool_text(err))}};

    // A listing with keys proves this agent is unlocked, so our note for this socket is dropped.
    // An empty listing on a socket we locked is reported as Locked.
    if (auto* keys = std::get_if<AgentStatus::Keys>(&status.value)) {
        if (!keys->keys.empty()) {
            std::lock_guard lock(locked_mutex);
            if (locked_socket == socket) locked_socket.reset();
        } else if (locked_by_us(socket)) {
            status = {AgentStatus::Locked{}};
        }
    }
    return status;
}

// `ssh-agent -s` prints shell assignments. The socket and a valid pid are both required before
// anything is recorded.
AgentResult agent_start() {
    base::ProcessSpec spec = tool_spec({"ssh-agent", "-s"}, tool_limits().ssh_agent);
    auto run = base::run_process(spec);
    if (!run) return std::unexpected("Cannot run ssh-agent: " + start_failure_reason("ssh-agent", run.error()));
    if (run->timed_out) return std::unexpected(timed_out_text("ssh-agent"));
    const std::string out = base::decode_utf8_lossy(run->out);
    auto socket = parse_agent_env_value(out, "SSH_AUTH_SOCK");
    auto pid_text = parse_agent_env_value(out, "SSH_AGENT_PID");
    std::optional<pid_t> pid = pid_text ? parse_pid(*pid_text) : std::nullopt;
    if (!socket || !pid) return std::unexpected("ssh-agent did not start: " + tool_text(run->err));

    // The agent detached itself; an agent that is already gone again gets no pidfd, and so no
    // signal at stop.
    int pidfd = pidfd_open(*pid, 0);
    // A pidfd failure is only logged; the agent is still recorded and used.
    if (pidfd < 0) base::logger("keys::agent")->warn("the started ssh-agent {} cannot be watched: {}", *pid, base::os_error_text(errno));
    // The pidfd is opened outside the record's lock. The record and own_agent_pidfd are then
    // swapped together under that lock, and the previous agent is signalled only after the lock is
    // released.
    int previous = -1;
    base::with_agent_info_locked([&](std::optional<base::AgentInfo>& record) {
        record = base::AgentInfo{*socket, *pid};
        previous = own_agent_pidfd;
        own_agent_pidfd = pidfd;
    });
    signal_and_close(previous);  // the agent we started before
    // The new agent starts unlocked, so any lock noted for an earlier socket is dropped.
    forget_lock();
    return "Started an SSH agent (" + *socket + ")";
}

// Clears the record and takes the pidfd together under the record's lock, then signals outside it.
// With no record, nothing is signalled and the lock note is kept.
void agent_stop() {
    int pidfd = -1;
    bool had_agent = false;
    base::with_agent_info_locked([&](std::optional<base::AgentInfo>& record) {
        had_agent = record.has_value();
        record.reset();
        pidfd = own_agent_pidfd;
        own_agent_pidfd = -1;
    });
    if (!had_agent) return;
    forget_lock();
    signal_and_close(pidfd);
}

// A lifetime of 0 adds no -t, so the key stays without a time limit. The passphrase is offered to
// ssh-add once.
AgentResult agent_add_key(const std::string& path, const std::string& passphrase, std::uint32_t lifetime_seconds,
                          bool confirm) {
    std::vector<std::string> args;
    if (lifetime_seconds != 0) args.insert(args.end(), {"-t", std::to_string(lifetime_seconds)});
    if (confirm) args.push_back("-c");
    // The path is positional: without "--" a file typed as "-D" would empty the agent.
    args.push_back("--");
    // The tilde is expanded here because no shell runs ssh-add.
    args.push_back(base::expand_tilde(path));
    return key_operation(args, passphrase, 1);
}

// `ssh-add -d` needs a public key file. So this lists the public keys with -L and finds the line
// whose blob hashes to the requested fingerprint. It writes that line to a new file in an askpass
// folder and deletes with that file.
AgentResult agent_remove_key(const std::string& fingerprint) {
    if (locked_by_us(get_agent_socket_path())) return std::unexpected(std::string(kAgentLockedText));
    base::ProcessSpec spec = ssh_add_command();
    spec.argv.push_back("-L");
    auto run = base::run_process(spec);
    if (!run) return std::unexpected(start_failure_reason("ssh-add", run.error()));
    if (run->timed_out) return std::unexpected(timed_out_text("ssh-add"));
    std::optional<std::string> line_found;
    const std::string listed = base::decode_utf8_lossy(run->out);
    for (std::string_view line : split_lines(listed)) {
        auto first_end = line.find_first_of(" \t");
        auto second_start = line.find_first_not_of(" \t", first_end);
        if (first_end == std::string_view::npos || second_start == std::string_view::npos) continue;
        // Takes the second whitespace-separated field, the base64 blob. In "ssh-ed25519 AAAA" the
        // end search gives npos, and substr clamps the length to the rest of the line.
        std::string_view field = line.substr(second_start, line.find_first_of(" \t", second_start) - second_start);
        auto blob = base::base64_decode(field);
        if (!blob) continue;
        // Lines whose field is not valid base64 were skipped above, so only real key blobs are
        // hashed and compared here.
        if (sha256_fingerprint(*blob) == fingerprint) {
            line_found = std::string(line);
            break;
        }
    }
    if (!line_found) return std::unexpected("That key is no longer in the agent");
    auto folder = AskpassFolder::make();
    if (!folder) return std::unexpected(folder.error());
    const auto key_file = folder->path() / "key.pub";
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists or is a link. Mode 0600
    // keeps the file to its owner.
    int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(base::os_error_text(errno));
    bool written = base::write_all(fd, *line_found + "\n");
    // errno is saved straight after writing, because close can change it. A close failure replaces
    // it only when the write had succeeded, so the first error is the one reported.
    int err = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) return std::unexpected(base::os_error_text(err));
    // No secret is needed to delete. The lock check was already made at the top, so key_operation
    // is not used here.
    return with_lock_hint(run_ssh_add({"-d", "--", key_file.string()}, "", 0));
}

// `-D` removes every identity, with no secret and no prompt.
AgentResult agent_remove_all_keys() { return key_operation({"-D"}, "", 0); }

// `-s` loads the keys of a PKCS#11 library. The trimmed path is used, and the PIN is offered once.
AgentResult agent_add_smartcard(const std::string& library, const std::string& pin) {
    return key_operation({"-s", std::string(base::trim_unicode(library))}, pin, 1);
}

// `-e` removes the keys that came from the library.
AgentResult agent_remove_smartcard(const std::string& library) {
    return key_operation({"-e", std::string(base::trim_unicode(library))}, "", 0);
}

// Refuses if we already locked this agent. The lock is noted only after ssh-add succeeds and only
// when a socket path is known.
AgentResult agent_lock(const std::string& password) {
    const auto socket = get_agent_socket_path();
    if (locked_by_us(socket)) return std::unexpected(std::string(kAgentLockedText));
    // ssh-add asks for the lock password twice: entry and confirmation.
    AgentResult result = run_ssh_add({"-x"}, password, 2);
    if (result && socket) {
        std::lock_guard lock(locked_mutex);
        locked_socket = socket;
    }
    return result;
}

// Unlock is never refused early, so an agent locked elsewhere can be unlocked too. Our note is
// dropped only if it names this socket.
AgentResult agent_unlock(const std::string& password) {
    const auto socket = get_agent_socket_path();
    AgentResult result = run_ssh_add({"-X"}, password, 1);
    if (result && locked_by_us(socket)) forget_lock();
    return result;
}

}  // namespace tarnwick::keys
