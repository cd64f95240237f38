/*
 * Authenticates an SSH session. authenticate_ssh first tries the none method, then asks the server
 * each round which methods it still accepts and runs the first untried one in the profile's order:
 * password, publickey, keyboard-interactive or GSSAPI, prompting through the terminal. Each libssh
 * call runs under the session box's lock. A partial success frees password and
 * keyboard-interactive for another try, so a second factor can use them. ssh_auth_publickey walks
 * the profile's and the configured key files, skips keys FIPS mode refuses and pairs a certificate
 * with the first key; an Ed25519 certificate goes through a private one-key agent on a socket
 * pair, served by a companion thread that the session box owns.
 */
#include "ssh/auth.hpp"

#include "base/agent_info.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "connection/fd.hpp"
#include "ssh/single_key_agent.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::ssh {

namespace {

// Bits tested against the mask from ssh_userauth_list, both when choosing a method and when
// listing the offered ones in permission_denied_text.
constexpr int kMethodPassword = 2;
constexpr int kMethodPublickey = 4;
constexpr int kMethodKbdint = 16;
constexpr int kMethodGssapi = 32;
constexpr int kPasswordTries = 3;
constexpr int kPassphraseTries = 3;

// An unknown name gives 0, which the chooser in authenticate_ssh skips, so a misspelt method in
// the order is never tried.
int method_bit(std::string_view name) {
    if (name == "password") return kMethodPassword;
    if (name == "publickey") return kMethodPublickey;
    if (name == "keyboard-interactive") return kMethodKbdint;
    if (name == "gssapi-with-mic") return kMethodGssapi;
    return 0;
}

// Any code not listed, SSH_AUTH_ERROR included, becomes the session's error text.
std::expected<AuthStatus, std::string> auth_status(SshSessionBox& session, int code) {
    switch (code) {
        case SSH_AUTH_SUCCESS: return AuthStatus::Success;
        case SSH_AUTH_DENIED: return AuthStatus::Denied;
        case SSH_AUTH_PARTIAL: return AuthStatus::Partial;
        case SSH_AUTH_INFO: return AuthStatus::Info;
        case SSH_AUTH_AGAIN: return AuthStatus::Again;
        default: return std::unexpected(ssh_error_text(session.raw()));
    }
}

// The "ssh-cert-agent" thread of a certificate login. It serves until libssh closes its end of
// the socket pair with the session; the box ends it after the session is freed. A second handle
// on libssh's end ends it even if libssh let go of that socket without closing it.
struct AgentThread final : SessionCompanion {
    explicit AgentThread(connection::UniqueFd libssh_end) : libssh_end(std::move(libssh_end)) {}
    ~AgentThread() override {
        // shutdown acts on the socket, not just this descriptor, so the agent's end sees end of
        // stream even while libssh still holds its own descriptor; only then can the join return.
        if (libssh_end.valid()) shutdown(libssh_end.get(), SHUT_RDWR);
        if (thread.joinable()) thread.join();
    }
    connection::UniqueFd libssh_end;
    std::thread thread;
};

// Passes the terminal to passphrase_callback through libssh's void* data.
struct PassphraseContext {
    SshSessionIo* terminal;
};

// libssh asks for a key's passphrase from inside a call; the question goes to the terminal.
int passphrase_callback(const char* prompt, char* buffer, size_t length, int echo, int, void* data) {
    auto* context = static_cast<PassphraseContext*>(data);
    // Returning -1 tells libssh that no passphrase was given.
    if (!context || !buffer || length == 0) return -1;
    std::string text = prompt ? prompt : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    auto answer = terminal_prompt(*context->terminal, text + " ", echo != 0);
    if (!answer) return -1;
    // The answer must fit with its terminating NUL: with length 8, seven characters fit and eight
    // are refused.
    if (answer->size() >= length) {
        wipe(*answer);
        return -1;
    }
    std::memcpy(buffer, answer->c_str(), answer->size() + 1);
    wipe(*answer);
    return 0;
}

// The error_code form returns false for a missing or unreadable path instead of throwing.
bool is_regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Frees the loaded key on every continue and return in the key loop of ssh_auth_publickey.
struct KeyHolder {
    ssh_key key = nullptr;
    ~KeyHolder() {
        if (key) ssh_key_free(key);
    }
};

// Loads a private key, asking for its passphrase up to three times. Nothing means "go on with
// the next key"; an error means a cancelled question.
std::expected<ssh_key, std::string> load_private_key(const std::string& path, SshSessionIo& terminal) {
    ssh_key key = nullptr;
    // The key is first tried without a passphrase; only if that fails and the file exists is a
    // passphrase asked for.
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK) return key;
    if (!is_regular_file(path)) {
        terminal_write(terminal, fmt::format("The key file {} does not exist.\n", path));
        return nullptr;
    }
    for (int attempt = 0; attempt < kPassphraseTries; ++attempt) {
        auto answer = terminal_prompt(terminal, fmt::format("Enter passphrase for key '{}': ", path), false);
        // A cancelled question ends the whole login, not just this key.
        if (!answer) return std::unexpected(answer.error());
        int loaded = ssh_pki_import_privkey_file(path.c_str(), answer->c_str(), nullptr, nullptr, &key);
        wipe(*answer);
        if (loaded == SSH_OK) return key;
        terminal_write(terminal, "Bad passphrase, try again.\n");
    }
    // After three bad passphrases the key is skipped.
    return nullptr;
}

// Types refused in FIPS mode, each with its certificate form; any other type passes.
std::optional<std::string> fips_refusal(ssh_keytypes_e type) {
    switch (type) {
        case SSH_KEYTYPE_DSS:
        case SSH_KEYTYPE_DSS_CERT01: return "a DSA key";
        case SSH_KEYTYPE_ED25519:
        case SSH_KEYTYPE_ED25519_CERT01: return "an Ed25519 key";
        case SSH_KEYTYPE_SK_ECDSA:
        case SSH_KEYTYPE_SK_ECDSA_CERT01:
        case SSH_KEYTYPE_SK_ED25519:
        case SSH_KEYTYPE_SK_ED25519_CERT01: return "a security-key (FIDO) key";
        default: return std::nullopt;
    }
}

// Callers must check *error rather than an empty result, since an empty file also returns empty
// text.
std::string read_file_text(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = connection::system_error_text(errno);
        return {};
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The Ed25519 certificate path: a private agent offers the certificate with the key. Returns
// the status of the agent login, or a message for the terminal.
std::expected<AuthStatus, std::string> login_with_ed25519_certificate(SshSessionBox& session, ssh_key key,
                                                                      const std::string& cert_path,
                                                                      const std::string& cert_text) {
    auto line = decode_certificate_line(cert_text);
    if (!line) return std::unexpected(fmt::format("Cannot read the certificate {}", cert_path));
    const std::string unusable = fmt::format("Cannot use the private key of the certificate {}", cert_path);
    // Only an Ed25519 private key can serve the one-key agent.
    if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) return std::unexpected(unusable);
    char* exported = nullptr;
    // Exporting the key without a passphrase gives the unencrypted OpenSSH form from which the raw
    // seed is read.
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &exported) != SSH_OK || !exported)
        return std::unexpected(unusable);
    std::string pem(exported);
    // libssh's copy of the key text is cleared before it is freed.
    std::memset(exported, 0, pem.size());
    ssh_string_free_char(exported);
    std::string body;
    std::istringstream lines(pem);
    // Dropping the "-----" armour lines and joining the rest leaves the base64 body.
    for (std::string text; std::getline(lines, text);)
        if (!text.starts_with("-----")) body += text;
    wipe(pem);
    auto decoded = base::base64_decode(body);
    wipe(body);
    if (!decoded) return std::unexpected(unusable);
    auto private_key = decode_openssh_ed25519_key(*decoded);
    wipe(*decoded);
    if (!private_key) return std::unexpected(unusable);
    // The certificate blob begins with the type, a nonce and the public key; that key must equal
    // the private key's own.
    std::size_t at = 0;
    auto type = read_ssh_string(line->blob, at);
    auto nonce = type ? read_ssh_string(line->blob, at) : std::nullopt;
    auto public_key = nonce ? read_ssh_string(line->blob, at) : std::nullopt;
    if (!public_key || *public_key != private_key->public_key) {
        // The seed is zeroed on every path out of this function.
        private_key->seed.fill(0);
        return std::unexpected(fmt::format("The certificate {} does not match its private key", cert_path));
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        private_key->seed.fill(0);
        return std::unexpected(connection::system_error_text(errno));
    }
    connection::UniqueFd libssh_end(pair[0]);
    auto identity = std::make_shared<SingleKeyIdentity>(SingleKeyIdentity{line->blob, line->comment, private_key->seed});
    private_key->seed.fill(0);
    // agent_end goes to the agent thread; only a failure to start the thread closes it here.
    const int agent_end = pair[1];
    // The companion keeps a duplicate of libssh's end so its destructor can shut the socket down.
    auto agent = std::make_unique<AgentThread>(connection::duplicate_fd(libssh_end.get()).fd);
    try {
        agent->thread = base::spawn_named("ssh-cert-agent", [identity, agent_end] { single_key_agent(agent_end, std::move(*identity)); });
    } catch (const std::system_error& error) {
        close(agent_end);
        identity->seed.fill(0);
        return std::unexpected(std::string(error.what()));
    }
    // The companion joins the box before the socket is handed to libssh, so from here on the box
    // owns the thread on every return.
    session.add_companion(std::move(agent));
    auto guard = session.lock();
    // On failure libssh_end still owns the socket and closes it on return.
    if (ssh_set_agent_socket(session.raw(), libssh_end.get()) != SSH_OK)
        return std::unexpected(std::string("Cannot offer the certificate to the server"));
    // libssh closes the agent socket with the session.
    libssh_end.release();
    // libssh 0.10.6 has no IdentitiesOnly option: it offers every agent key anyway.
    int code = ssh_userauth_agent(session.raw(), nullptr);
    auto status = auth_status(session, code);
    return status;
}

}  // namespace

// A blank order gives the default. Otherwise the text is split at commas and each piece trimmed
// and lowercased, so " Password, PublicKey" gives {"password", "publickey"}. An empty piece such
// as the middle of "a,,b" gives "", which method_bit maps to 0, so it is never chosen.
std::vector<std::string> auth_order(const config::SessionProfile& profile) {
    std::string text = trimmed_text(profile.auth_order);
    if (text.empty()) return {"publickey", "keyboard-interactive", "password"};
    std::vector<std::string> order;
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        order.push_back(ascii_lowered(trimmed_text(std::string_view(text).substr(start, comma == std::string::npos ? comma : comma - start))));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return order;
}

// Names must match the disabled entries exactly; case is not folded here.
void remove_disabled_methods(std::vector<std::string>& order, const config::ParsedSshOptions& options) {
    std::erase_if(order, [&](const std::string& name) {
        return std::ranges::find(options.disabled_methods, name) != options.disabled_methods.end();
    });
}

// After a partial success password and keyboard-interactive may serve again as a further factor;
// publickey and gssapi-with-mic stay tried.
void allow_repeat_after_partial(std::vector<std::string>& tried) {
    std::erase_if(tried, [](const std::string& name) { return name == "password" || name == "keyboard-interactive"; });
}

// Names come in a fixed order, so a mask with the publickey and password bits gives "Permission
// denied (publickey,password)." The FIPS hint is added only when publickey is among them.
std::string permission_denied_text(int methods, bool fips) {
    std::vector<std::string_view> names;
    for (std::string_view name : {"publickey", "keyboard-interactive", "password", "gssapi-with-mic"})
        if (methods & method_bit(name)) names.push_back(name);
    std::string text = fmt::format("Permission denied ({}).", fmt::join(names, ","));
    if ((methods & kMethodPublickey) && fips)
        text += " FIPS mode is on: only ECDSA and RSA (2048 bits or more) keys can be used.";
    return text;
}

// Expects "type base64 [comment words]". Fewer than two words or bad base64 give nothing; the
// comment words are rejoined with single spaces.
std::optional<CertificateLine> decode_certificate_line(std::string_view text) {
    std::istringstream words{std::string(text)};
    CertificateLine line;
    std::string encoded;
    if (!(words >> line.type >> encoded)) return std::nullopt;
    auto blob = base::base64_decode(encoded);
    if (!blob) return std::nullopt;
    line.blob = std::move(*blob);
    for (std::string word; words >> word;) line.comment += (line.comment.empty() ? "" : " ") + word;
    return line;
}

// Reads an unencrypted OpenSSH private key: cipher "none", KDF name and options skipped, exactly
// one key, its public blob skipped, then a private section whose two check numbers must match.
std::optional<Ed25519PrivateKey> decode_openssh_ed25519_key(std::string_view data) {
    static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
    if (!data.starts_with(kMagic)) return std::nullopt;
    std::size_t at = kMagic.size();
    auto cipher = read_ssh_string(data, at);
    if (!cipher || *cipher != "none") return std::nullopt;
    if (!read_ssh_string(data, at) || !read_ssh_string(data, at)) return std::nullopt;  // KDF name, options
    auto count = read_u32(data, at);
    if (!count || *count != 1 || !read_ssh_string(data, at)) return std::nullopt;
    auto section = read_ssh_string(data, at);
    if (!section) return std::nullopt;
    std::size_t p = 0;
    auto check1 = read_u32(*section, p);
    auto check2 = read_u32(*section, p);
    if (!check1 || !check2 || *check1 != *check2) return std::nullopt;
    auto type = read_ssh_string(*section, p);
    if (!type || *type != "ssh-ed25519") return std::nullopt;
    auto public_key = read_ssh_string(*section, p);
    auto secret = public_key ? read_ssh_string(*section, p) : std::nullopt;
    // The public key must be 32 bytes and the secret at least 32; only the secret's first 32 bytes
    // are kept as the seed.
    if (!public_key || public_key->size() != 32 || !secret || secret->size() < 32) return std::nullopt;
    Ed25519PrivateKey key;
    std::memcpy(key.seed.data(), secret->data(), 32);
    key.public_key = std::string(*public_key);
    return key;
}

std::expected<AuthStatus, std::string> ssh_auth_publickey(SshSessionBox& session, const config::SessionProfile& profile,
                                                          const config::ParsedSshOptions& options,
                                                          SshSessionIo& terminal) {
    const std::string identity = trimmed_text(profile.identity_file);
    const std::string certificate = trimmed_text(profile.certificate_file);
    constexpr std::string_view kCertEnding = "-cert.pub";
    // A certificate without a key file is accepted only when its name ends in "-cert.pub" with
    // something before it: "id_ed25519-cert.pub" gives the key "id_ed25519".
    if (!certificate.empty() && identity.empty() &&
        !(certificate.ends_with(kCertEnding) && certificate.size() > kCertEnding.size())) {
        terminal_write(terminal, "The certificate needs its private key: set the key file on the SSH2 page.\n");
        return AuthStatus::Denied;
    }
    std::vector<std::string> keys;
    if (!identity.empty()) keys.push_back(identity);
    else if (!certificate.empty()) keys.push_back(certificate.substr(0, certificate.size() - kCertEnding.size()));
    // Configured identity files follow, exact duplicates skipped; paths are compared before tilde
    // expansion.
    for (const std::string& path : options.identity_files)
        if (std::ranges::find(keys, path) == keys.end()) keys.push_back(path);

    bool quiet_missing = false;
    if (keys.empty()) {
        if (options.identities_only) {
            // libssh 0.10.6 cannot keep publickey_auto away from the agent, so the default key
            // files are walked here instead, absent ones without a word.
            keys = {"~/.ssh/id_ed25519", "~/.ssh/id_ecdsa", "~/.ssh/id_rsa"};
            quiet_missing = true;
        } else {
            // The agent is tried first; an error or a denial falls through to libssh's automatic
            // key search, and any other outcome is returned as is.
            if (base::get_agent_socket_path()) {
                auto guard = session.lock();
                int code = ssh_userauth_agent(session.raw(), nullptr);
                if (code != SSH_AUTH_ERROR && code != SSH_AUTH_DENIED) return auth_status(session, code);
            }
            auto guard = session.lock();
            return auth_status(session, ssh_userauth_publickey_auto(session.raw(), nullptr, nullptr));
        }
    }

    // Stays Denied when no key loads or is usable.
    AuthStatus result = AuthStatus::Denied;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const std::string path = base::expand_tilde(keys[index]);
        if (quiet_missing && !is_regular_file(path)) continue;
        auto loaded = load_private_key(path, terminal);
        // A cancelled passphrase question ends the publickey method.
        if (!loaded) return std::unexpected(loaded.error());
        if (!*loaded) continue;
        KeyHolder key{*loaded};
        if (profile.fips_algorithms) {
            if (auto refused = fips_refusal(ssh_key_type(key.key))) {
                terminal_write(terminal, fmt::format("FIPS mode: {} is {}, which is not a FIPS-approved algorithm. "
                                                     "Use an ECDSA (nistp256/384/521) or RSA key.\n",
                                                     path, *refused));
                continue;
            }
        }
        std::expected<AuthStatus, std::string> status;
        // A certificate is paired only with the first key, the profile's key file or the one
        // derived from the certificate's name.
        if (index == 0 && !certificate.empty()) {
            const std::string cert_path = base::expand_tilde(certificate);
            std::string read_error;
            std::string cert_text = read_file_text(cert_path, &read_error);
            std::string_view stripped = cert_text;
            while (!stripped.empty() && std::isspace(static_cast<unsigned char>(stripped.front()))) stripped.remove_prefix(1);
            // Only a readable "ssh-ed25519-cert" file takes the private agent path; other types
            // and files that could not be read go through libssh's certificate import.
            if (read_error.empty() && stripped.starts_with("ssh-ed25519-cert")) {
                status = login_with_ed25519_certificate(session, key.key, cert_path, cert_text);
                // A certificate that cannot be used is reported and the next key is tried.
                if (!status) {
                    terminal_write(terminal, status.error() + "\n");
                    continue;
                }
            } else {
                ssh_key cert = nullptr;
                if (ssh_pki_import_cert_file(cert_path.c_str(), &cert) != SSH_OK) {
                    terminal_write(terminal, fmt::format("Cannot read the certificate {}\n", cert_path));
                    continue;
                }
                KeyHolder cert_holder{cert};
                if (ssh_pki_copy_cert_to_privkey(cert, key.key) != SSH_OK) {
                    terminal_write(terminal, fmt::format("The certificate {} does not match its private key\n", cert_path));
                    continue;
                }
                auto guard = session.lock();
                status = auth_status(session, ssh_userauth_publickey(session.raw(), nullptr, key.key));
            }
        } else {
            auto guard = session.lock();
            status = auth_status(session, ssh_userauth_publickey(session.raw(), nullptr, key.key));
        }
        // An error ends the method and Success or Partial is returned at once; any other status is
        // remembered and the next key is tried.
        if (!status) return status;
        if (*status == AuthStatus::Success || *status == AuthStatus::Partial) return status;
        result = *status;
    }
    return result;
}

std::expected<void, std::string> authenticate_ssh(SshSessionBox& session, const config::SessionProfile& profile,
                                                  const config::ParsedSshOptions& options, SshSessionIo& terminal) {
    {
        auto guard = session.lock();
        // The none method comes first; if it succeeds no other method runs.
        auto none = auth_status(session, ssh_userauth_none(session.raw(), nullptr));
        if (!none) return std::unexpected(none.error());
        if (*none == AuthStatus::Success) return {};
    }
    std::string user;
    {
        auto guard = session.lock();
        char* held = nullptr;
        if (ssh_options_get(session.raw(), SSH_OPTIONS_USER, &held) == SSH_OK && held) {
            user = held;
            ssh_string_free_char(held);
        }
    }
    // The user name appears only in the password prompt; the session's own setting wins over the
    // profile's.
    if (user.empty()) user = profile.username;
    std::vector<std::string> order = auth_order(profile);
    // GSSAPI is put first when the profile enables it and the order lacks it; disabled methods are
    // removed afterwards, so a disabled GSSAPI stays out.
    if (profile.gssapi && std::ranges::find(order, "gssapi-with-mic") == order.end())
        order.insert(order.begin(), "gssapi-with-mic");
    remove_disabled_methods(order, options);

    PassphraseContext context{&terminal};
    // The callback points at context on this stack, so RemoveCallback clears it on every return
    // from this function.
    session.set_auth_callback(passphrase_callback, &context);
    struct RemoveCallback {
        SshSessionBox& session;
        ~RemoveCallback() { session.set_auth_callback(nullptr, nullptr); }
    } remove_callback{session};
    std::vector<std::string> tried;
    for (;;) {
        int methods;
        {
            auto guard = session.lock();
            // Asked again each round, since a partial success changes which methods the server
            // accepts.
            methods = ssh_userauth_list(session.raw(), nullptr);
        }
        // The first method in the order that is known, offered by the server and not yet tried.
        auto chosen = std::ranges::find_if(order, [&](const std::string& name) {
            return method_bit(name) != 0 && (methods & method_bit(name)) &&
                   std::ranges::find(tried, name) == tried.end();
        });
        // With nothing left to try, the error lists the methods the server still offers.
        if (chosen == order.end()) return std::unexpected(permission_denied_text(methods, profile.fips_algorithms));
        const std::string method = *chosen;
        tried.push_back(method);
        std::expected<AuthStatus, std::string> status = AuthStatus::Denied;
        if (method == "password") {
            for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
                auto answer = terminal_prompt(terminal, fmt::format("{}@{}'s password: ", user, profile.hostname), false);
                if (!answer) return std::unexpected(answer.error());
                {
                    auto guard = session.lock();
                    status = auth_status(session, ssh_userauth_password(session.raw(), nullptr, answer->c_str()));
                }
                wipe(*answer);
                // The tries stop on an error or any status other than Denied; Success and Partial
                // are handled after the method branches.
                if (!status || *status != AuthStatus::Denied) break;
                // The retry message appears only when another try follows.
                if (attempt + 1 < kPasswordTries) terminal_write(terminal, "Permission denied, please try again.\n");
            }
        } else if (method == "publickey") {
            status = ssh_auth_publickey(session, profile, options, terminal);
        } else if (method == "keyboard-interactive") {
            // A server that keeps sending rounds that ask nothing would hold the login (and
            // the tab) forever: the method is given up after this many in a row.
            constexpr int kEmptyRoundsLimit = 10;
            int empty_rounds = 0;
            for (;;) {
                {
                    auto guard = session.lock();
                    status = auth_status(session, ssh_userauth_kbdint(session.raw(), nullptr, nullptr));
                }
                if (!status || *status != AuthStatus::Info) break;
                std::string name, instruction;
                std::vector<std::pair<std::string, bool>> prompts;
                {
                    auto guard = session.lock();
                    // What the server wrote reaches the terminal only as plain text.
                    name = trimmed_text(printable_server_text(ssh_userauth_kbdint_getname(session.raw()) ?: ""));
                    instruction =
                        trimmed_text(printable_server_text(ssh_userauth_kbdint_getinstruction(session.raw()) ?: ""));
                    int count = ssh_userauth_kbdint_getnprompts(session.raw());
                    for (int i = 0; i < count; ++i) {
                        char echo = 0;
                        const char* text = ssh_userauth_kbdint_getprompt(session.raw(), static_cast<unsigned>(i), &echo);
                        prompts.emplace_back(printable_server_text(text ? text : ""), echo != 0);
                    }
                }
                // The count resets whenever a round asks something, so only consecutive empty
                // rounds reach the limit.
                empty_rounds = prompts.empty() ? empty_rounds + 1 : 0;
                if (empty_rounds >= kEmptyRoundsLimit) {
                    status = AuthStatus::Denied;
                    break;
                }
                if (!name.empty()) terminal_write(terminal, name + "\n");
                if (!instruction.empty()) terminal_write(terminal, instruction + "\n");
                for (std::size_t i = 0; i < prompts.size(); ++i) {
                    auto answer = terminal_prompt(terminal, prompts[i].first, prompts[i].second);
                    if (!answer) return std::unexpected(answer.error());
                    auto guard = session.lock();
                    // Answers are set by prompt index before the next ssh_userauth_kbdint call
                    // sends them.
                    int set = ssh_userauth_kbdint_setanswer(session.raw(), static_cast<unsigned>(i), answer->c_str());
                    wipe(*answer);
                    if (set < 0) return std::unexpected(ssh_error_text(session.raw()));
                }
            }
        } else if (method == "gssapi-with-mic") {
            {
                auto guard = session.lock();
                status = auth_status(session, ssh_userauth_gssapi(session.raw()));
            }
            // GSSAPI is settled here: any other result, an error included, is reported and the
            // next method is tried.
            if (status && *status == AuthStatus::Success) return {};
            if (status && *status == AuthStatus::Partial) {
                allow_repeat_after_partial(tried);
                continue;
            }
            terminal_write(terminal, "Kerberos (GSSAPI) login was not accepted; trying the other methods.\n");
            continue;
        }
        if (!status) return std::unexpected(status.error());
        if (*status == AuthStatus::Success) return {};
        // Denied or Partial goes back to the top to choose among the methods the server now
        // offers.
        if (*status == AuthStatus::Partial) allow_repeat_after_partial(tried);
    }
}

}  // namespace tarnwick::ssh
