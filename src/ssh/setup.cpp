/*
 * Builds an authenticated libssh session for a profile, through any chain of jump hosts.
 * ssh_connect_and_authenticate parses the profile's SSH options and turns ProxyJump into one
 * profile per hop, with the target last. For each hop it then creates a session, sets its options,
 * links it through the previous hop, connects, checks the host key and logs in. Host-key checking
 * acts on the known-hosts state first and consults StrictHostKeyChecking only for keys it does not
 * know, asking through the terminal when that setting is Ask. The target's session comes back as a
 * ConnectedSession holding the box, the parsed profile and the parsed options.
 */
#include "ssh/setup.hpp"

#include "base/agent_info.hpp"
#include "base/paths.hpp"
#include "config/ssh_algorithms.hpp"
#include "ssh/auth.hpp"
#include "ssh/jump_host.hpp"

#include <fcntl.h>

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarnwick::ssh {

namespace {

// Used when ConnectTimeout is absent or zero.
constexpr long kDefaultTimeoutSeconds = 20;

// Returns "(unknown)" when the server key or its hash cannot be had. The key is freed as soon as
// it is hashed, and the hash once the text is built.
std::string fingerprint_text(SshSessionBox& box) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(box.raw(), &key) != SSH_OK || !key) return "(unknown)";
    unsigned char* hash = nullptr;
    size_t length = 0;
    int got = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
    ssh_key_free(key);
    if (got != SSH_OK || !hash) return "(unknown)";
    std::string text = fmt::format(
        "SHA256:{}", encode_base64(std::string_view(reinterpret_cast<const char*>(hash), length), false));
    ssh_clean_pubkey_hash(&hash);
    return text;
}

// Writes the entry through libssh first, then prints the warning, so no warning appears when
// writing fails.
std::expected<void, std::string> add_known_host(SshSessionBox& box, SshSessionIo& terminal, const std::string& label,
                                                const std::string& fingerprint) {
    if (ssh_session_update_known_hosts(box.raw()) != SSH_OK) return std::unexpected(ssh_error_text(box.raw()));
    terminal_write(terminal,
                   fmt::format("Warning: Permanently added '{}' ({}) to the list of known hosts.\n", label, fingerprint));
    return {};
}

// The lock is held for the whole check, except while the user answers the question. It is taken
// again before the entry is written.
std::expected<void, std::string> verify_host_key(SshSessionBox& box, const config::SessionProfile& profile,
                                                 const config::ParsedSshOptions& options, const std::string& removal_name,
                                                 SshSessionIo& terminal) {
    auto guard = box.lock();
    // SSH_KNOWN_HOSTS_ERROR gives libssh's error text, and no fingerprint is computed.
    const ssh_known_hosts_e state = ssh_session_is_known_server(box.raw());
    if (state == SSH_KNOWN_HOSTS_ERROR) return std::unexpected(ssh_error_text(box.raw()));
    const std::string fingerprint = fingerprint_text(box);
    const std::string label = host_label(profile.hostname, profile.port);
    const std::string refused = "Host key verification failed.";
    auto refuse_changed_key = [&] {
        // The removal hint names the host as the known-hosts file holds it: bracketed with its
        // port when that is not 22.
        terminal_write(terminal,
                       fmt::format("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
                                   "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
                                   "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
                                   "The host key for '{}' does not match the one in your known_hosts file.\n"
                                   "Someone could be intercepting the connection, or the server's key was changed.\n"
                                   "The server's key fingerprint is {}.\n"
                                   "Remove the old entry (ssh-keygen -R {}) if the change is expected.\n",
                                   label, fingerprint, removal_name));
        return std::unexpected(refused);
    };
    // An OK state passes, while CHANGED and OTHER are refused. Every other state, such as an
    // unknown host or a missing file, falls through to StrictHostKeyChecking.
    switch (state) {
        case SSH_KNOWN_HOSTS_OK:
            return {};
        case SSH_KNOWN_HOSTS_CHANGED:
            return refuse_changed_key();
        case SSH_KNOWN_HOSTS_OTHER:
            // A known host that now shows a key of another type is what a man in the middle
            // would show: it is refused like a changed key, whatever StrictHostKeyChecking says.
            terminal_write(terminal, fmt::format("The known_hosts file has a different type of host key for '{}' "
                                                 "than the one the server offered now.\n",
                                                 label));
            return refuse_changed_key();
        default:
            break;
    }
    using config::StrictHostKeyChecking;
    // No and AcceptNew add the key without asking, Yes refuses, and Ask goes on to the question.
    switch (options.strict_host_key_checking) {
        case StrictHostKeyChecking::No:
        case StrictHostKeyChecking::AcceptNew:
            return add_known_host(box, terminal, label, fingerprint);
        case StrictHostKeyChecking::Yes:
            terminal_write(terminal, fmt::format("No matching host key is known for '{}' (fingerprint {}) and "
                                                 "StrictHostKeyChecking is on.\n",
                                                 label, fingerprint));
            return std::unexpected(refused);
        case StrictHostKeyChecking::Ask:
            break;
    }
    terminal_write(terminal, fmt::format("The authenticity of host '{}' can't be established.\n"
                                         "Host key fingerprint is {}.\n",
                                         label, fingerprint));
    guard.unlock();
    auto answer = ask_host_key_question(terminal);
    if (!answer) return std::unexpected(answer.error());
    // A "no" answer gives the refusal text; a failed prompt gives the prompt's own error.
    if (!*answer) return std::unexpected(refused);
    guard.lock();
    return add_known_host(box, terminal, label, fingerprint);
}

// The host and port that libssh holds after the configuration file is applied, plus the label
// built from them.
struct HopOptions {
    std::string label;  // connection label
    std::string host;
    unsigned port = 22;
};

// first decides whether the profile's proxy command is used. target decides compression and GSSAPI
// delegation.
std::expected<HopOptions, std::string> set_hop_options(SshSessionBox& box, const config::SessionProfile& profile,
                                                       const config::ParsedSshOptions& options,
                                                       const config::AlgorithmLists& lists, bool first, bool target) {
    auto set = [&](ssh_options_e option, const void* value) { return set_raw_ssh_option(box, option, value); };
    auto set_text = [&](ssh_options_e option, const std::string& value) { return set(option, value.c_str()); };
    auto set_list = [&](ssh_options_e option, const std::string& value) -> std::expected<void, std::string> {
        // Errors from algorithm lists get the FIPS note added through with_fips_note.
        if (auto done = set_text(option, value); !done) return std::unexpected(with_fips_note(profile, done.error()));
        return {};
    };
// Returns the error of the first step that fails, so later options are not set.
#define TRY(expr)                                                  \
    do {                                                           \
        if (auto done_ = (expr); !done_) return std::unexpected(done_.error()); \
    } while (0)

    // The host is set before the configuration file is parsed, so the file's Host blocks are
    // matched against it.
    TRY(set_text(SSH_OPTIONS_HOST, trimmed_text(profile.hostname)));
    if (profile.ssh_ignore_config) {
        bool off = false;
        TRY(set(SSH_OPTIONS_PROCESS_CONFIG, &off));
    } else {
        auto guard = box.lock();
        if (ssh_options_parse_config(box.raw(), nullptr) != SSH_OK) {
            // Otherwise ssh_connect reads the file again and fails on it.
            bool off = false;
            ssh_options_set(box.raw(), SSH_OPTIONS_PROCESS_CONFIG, &off);
        }
    }
    // Port 22 is the default: setting it would hide a Port the configuration file maps.
    if (profile.port != 22 || profile.ssh_ignore_config) {
        // Example: port 2222 is set. Port 22 is set only when the configuration file is ignored.
        unsigned port = profile.port;
        TRY(set(SSH_OPTIONS_PORT, &port));
    }
    if (auto user = trimmed_text(profile.username); !user.empty()) TRY(set_text(SSH_OPTIONS_USER, user));
    if (auto file = trimmed_text(profile.known_hosts_file); !file.empty())
        TRY(set_text(SSH_OPTIONS_KNOWNHOSTS, base::expand_tilde(file)));
    // libssh adds the configuration file's ConnectTimeout to the microseconds given here.
    long zero = 0;
    TRY(set(SSH_OPTIONS_TIMEOUT, &zero));
    // Example: ConnectTimeout 5 gives 5,000,000 µs. If it is unset or 0, the default gives
    // 20,000,000 µs.
    long seconds = options.connecttimeout && *options.connecttimeout ? static_cast<long>(*options.connecttimeout)
                                                                      : kDefaultTimeoutSeconds;
    long usec = seconds * 1'000'000L;
    TRY(set(SSH_OPTIONS_TIMEOUT_USEC, &usec));
    // Only the first hop runs the proxy command. Later hops reach their host through
    // link_jump_host.
    const std::string proxy_command = first ? trimmed_text(profile.proxy_command) : std::string();
    if (!proxy_command.empty()) TRY(set_text(SSH_OPTIONS_PROXYCOMMAND, proxy_command));
    using config::AlgorithmCategory;
    struct AlgorithmOption {
        AlgorithmCategory category;
        const std::string& text;
        ssh_options_e first;
        // Cipher and MAC lists are set for both directions, so client-to-server and
        // server-to-client match.
        std::optional<ssh_options_e> second;  // the other direction, set to the same list
    };
    const AlgorithmOption algorithm_options[] = {
        {AlgorithmCategory::Kex, lists.kex, SSH_OPTIONS_KEY_EXCHANGE, std::nullopt},
        {AlgorithmCategory::Ciphers, lists.ciphers, SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C},
        {AlgorithmCategory::Macs, lists.macs, SSH_OPTIONS_HMAC_C_S, SSH_OPTIONS_HMAC_S_C},
        {AlgorithmCategory::HostKeys, lists.host_keys, SSH_OPTIONS_HOSTKEYS, std::nullopt},
        {AlgorithmCategory::Pubkey, lists.pubkey, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, std::nullopt},
    };
    for (const auto& option : algorithm_options) {
        // An empty text leaves libssh's own list for that category.
        if (option.text.empty()) continue;
        // libssh 0.10.6 refuses OpenSSH's "+", "-" and "^" marks: they are resolved first.
        auto list = config::expand_algorithm_marks(option.category, option.text);
        if (!list) return std::unexpected(with_fips_note(profile, list.error()));
        TRY(set_list(option.first, *list));
        if (option.second) TRY(set_list(*option.second, *list));
    }
    // Without it every small SFTP request waits for the peer's delayed acknowledgement.
    {
        int on = 1;
        TRY(set(SSH_OPTIONS_NODELAY, &on));
    }
    if (profile.fips_algorithms) {
        // In FIPS mode, RSA keys smaller than 2048 bits are not accepted.
        int min_size = 2048;
        TRY(set(SSH_OPTIONS_RSA_MIN_SIZE, &min_size));
    }
    // The agent socket is given to libssh only when the program runs its own agent and a socket
    // path exists.
    if (base::has_own_agent())
        if (auto socket = base::get_agent_socket_path()) TRY(set_text(SSH_OPTIONS_IDENTITY_AGENT, *socket));
    // Compression is asked for only on the target, never on a jump hop.
    if (target && profile.compression) TRY(set_text(SSH_OPTIONS_COMPRESSION, "yes"));
    // Credentials go to the host the user means to reach, never to the hops on the way.
    if (target && profile.gssapi && profile.gssapi_delegate) {
        int on = 1;
        TRY(set(SSH_OPTIONS_GSSAPI_DELEGATE_CREDENTIALS, &on));
    }
#undef TRY

    HopOptions hop;
    {
        auto guard = box.lock();
        char* host = nullptr;
        // Reads back the host libssh resolved, which may come from a HostName line in the
        // configuration file. It falls back to the trimmed profile name.
        if (ssh_options_get(box.raw(), SSH_OPTIONS_HOST, &host) == SSH_OK && host) {
            hop.host = host;
            ssh_string_free_char(host);
        } else {
            hop.host = trimmed_text(profile.hostname);
        }
        // If this fails, hop.port keeps 22.
        ssh_options_get_port(box.raw(), &hop.port);
    }
    hop.label = connection_label(hop.host, hop.port);
    if (!proxy_command.empty()) {
        // libssh puts the host and user into the proxy command unquoted and runs it with the
        // shell; a name from a downloaded list must not be able to add commands.
        std::string user;
        auto guard = box.lock();
        char* held = nullptr;
        if (ssh_options_get(box.raw(), SSH_OPTIONS_USER, &held) == SSH_OK && held) {
            user = held;
            ssh_string_free_char(held);
        }
        // Both the resolved host and the user are checked. An empty user passes, because
        // safe_for_proxy_command accepts an empty name.
        if (!safe_for_proxy_command(hop.host) || !safe_for_proxy_command(user))
            return std::unexpected(fmt::format(
                "The host '{}' cannot be reached through the proxy command: its host or user name holds characters "
                "other than letters, digits and . - _ : %.",
                profile.hostname));
    }
    return hop;
}

void set_link_probes(int fd, const TcpLinkProbes& probes) {
    // A negative descriptor means there is no socket, and nothing is set.
    if (fd < 0) return;
    // Best effort: a socket that refuses an option is used as it is.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &probes.idle_seconds, sizeof probes.idle_seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &probes.interval_seconds, sizeof probes.interval_seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes.probes, sizeof probes.probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &probes.user_timeout_ms, sizeof probes.user_timeout_ms);
}

}  // namespace

// Example: port 22 gives the bare name, and port 2222 gives "[host]:2222", the form a known-hosts
// file uses.
std::string host_label(std::string_view hostname, unsigned port) {
    if (port == 22) return std::string(hostname);
    return fmt::format("[{}]:{}", hostname, port);
}

// Allows only ASCII letters, digits and . - _ : %. For example, "a;b" fails, and an empty name
// passes.
bool safe_for_proxy_command(std::string_view name) {
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == ':' || c == '%';
        if (!ok) return false;
    }
    return true;
}

// Asks again until the answer is clear. After trimming and lowering, "yes" accepts, "no" or "n"
// refuses, and "y" is not taken as yes.
std::expected<bool, std::string> ask_host_key_question(SshSessionIo& terminal) {
    for (;;) {
        auto answer = terminal_prompt(terminal, "Are you sure you want to continue connecting (yes/no)? ", true);
        if (!answer) return std::unexpected(answer.error());
        const std::string word = ascii_lowered(trimmed_text(*answer));
        if (word == "yes") return true;
        if (word == "no" || word == "n") return false;
        terminal_write(terminal, "Please type 'yes' or 'no'.\n");
    }
}

std::expected<ConnectedSession, std::string> ssh_connect_and_authenticate(const config::SessionProfile& session_profile,
                                                                          SshSessionIo& terminal,
                                                                          std::optional<TcpLinkProbes> probes) {
    // A profile whose options the engine cannot use fails before any connection is made.
    auto parsed = config::parse_ssh_options(session_profile);
    if (!parsed) return std::unexpected(fmt::format("The built-in SSH engine cannot use {}.", parsed.error()));
    const config::SessionProfile& profile = parsed->profile;
    auto jumps = parse_proxy_jump(profile.proxy_jump);
    if (!jumps) return std::unexpected(jumps.error());
    std::vector<config::SessionProfile> hops = build_jump_host_profiles(*jumps, profile);
    // The target goes last, so the final index is the host the user asked for.
    hops.push_back(profile);

    SharedSshSession previous;
    std::string previous_label;
    for (std::size_t index = 0; index < hops.size(); ++index) {
        const config::SessionProfile& hop = hops[index];
        const bool target = index + 1 == hops.size();
        auto lists = config::ssh_algorithm_lists(hop, *parsed);
        if (!lists) return std::unexpected(lists.error());
        auto created = new_ssh_session();
        if (!created) return std::unexpected(created.error());
        SharedSshSession box = std::move(*created);
        // Index 0 is the first hop, the only one that may use the proxy command.
        auto options = set_hop_options(*box, hop, *parsed, *lists, index == 0, target);
        if (!options) return std::unexpected(options.error());
        const std::string prefix = target ? "" : "the jump host ";
        if (previous) {
            // The previous hop's session is moved into the link, and the new session is carried
            // through it to options->host and options->port.
            auto linked = link_jump_host(std::move(previous), previous_label, *box, options->host, options->port);
            if (!linked) return std::unexpected(linked.error());
        }
        {
            auto guard = box->lock();
            const bool connected = ssh_connect(box->raw()) == SSH_OK;
            // libssh opens its socket without close-on-exec; programs started later (by this
            // program or by a library) must not hold this connection open.
            if (int fd = ssh_get_fd(box->raw()); fd >= 0) {
                int flags = fcntl(fd, F_GETFD);
                if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
            if (!connected) {
                std::string text = fmt::format("Cannot connect to {}{}: {}", prefix, options->label,
                                               ssh_error_text(box->raw()));
                if (hop.fips_algorithms)
                    text += "\nFIPS mode is on: the server must offer FIPS-approved algorithms (ECDSA or RSA host "
                            "keys, AES ciphers, SHA-2 MACs, NIST curve or group 14/16/18 key exchange).";
                return std::unexpected(text);
            }
            // TCP probes are set only on the first hop's own socket, and not when a proxy command
            // carries the connection.
            if (probes && index == 0 && trimmed_text(hop.proxy_command).empty())
                set_link_probes(ssh_get_fd(box->raw()), *probes);
        }
        if (auto verified = verify_host_key(*box, hop, *parsed, host_label(options->host, options->port), terminal); !verified)
            return std::unexpected(verified.error());
        if (auto logged_in = authenticate_ssh(*box, hop, *parsed, terminal); !logged_in)
            return std::unexpected(logged_in.error());
        // After login the auth callback is cleared, so no later prompt reaches the terminal
        // through it.
        box->set_auth_callback(nullptr, nullptr);
        // The ConnectedSession carries the parsed target profile and takes ownership of the parsed
        // options.
        if (target) return ConnectedSession{std::move(box), profile, std::move(*parsed)};
        previous = std::move(box);
        // The label is kept so link errors can name the hop they go through.
        previous_label = options->label;
    }
    return std::unexpected(std::string("Cannot connect"));
}

}  // namespace tarnwick::ssh
