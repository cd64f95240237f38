/*
 * Copies a public key into a server's authorized_keys over SSH. check_public_key_text validates
 * the .pub line and rejects characters that could end a single-quoted shell string.
 * build_copy_key_script places the key in a POSIX sh script. run_copy_key_job logs in through
 * connect_for_copy_key, runs that script over an exec channel and reads its marker lines with
 * decide_copy_key_outcome. It then tries a second login with only the private key. Progress,
 * output and results reach the caller as CopyKeyEvent messages, each followed by a repaint and a
 * wake. Login prompts are answered through a shared CopyKeyAnswerSlot whose sender is replaced at
 * each login.
 */
#include "keys/copy_key.hpp"

#include "base/atomic_file.hpp"
#include "base/hooks.hpp"
#include "base/relay.hpp"
#include "base/utf8.hpp"
#include "config/ssh_options.hpp"
#include "ssh/sftp_connect.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tarnwick::keys {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// '\n' is not in the set, because fields are taken from a single line that has already been cut at
// newlines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Runs of blanks separate fields and no empty field is produced: " a\t b " gives {"a", "b"}.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at])) ++at;
        std::size_t end = at;
        while (end < line.size() && !is_blank(line[end])) ++end;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// Only the characters are checked, not whether the text decodes, and '=' is accepted at any
// position.
bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Rejects C0 controls, DEL, C1 controls, the single quote and the backslash, tested per code point
// so that non-ASCII letters pass.
bool unsafe_comment_char(char32_t c) { return c <= 0x1F || c == '\'' || c == '\\' || (c >= 0x7F && c <= 0x9F); }

bool has_unsafe_char(std::string_view text) {
    bool unsafe = false;
    base::for_each_code_point(text, [&](char32_t c) { unsafe = unsafe || unsafe_comment_char(c); });
    return unsafe;
}

// Milliseconds, 30 seconds by default. The value is atomic, so the setter and a job thread may
// touch it at the same time.
std::atomic<long long> script_limit_ms{30000};

// The script's own lines, compared whole: a marker inside a server's greeting or an error
// message is no answer.
bool has_line(std::string_view text, std::string_view wanted) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // Each line is trimmed first, so a "\r" ending or surrounding spaces do not stop a
        // whole-line match.
        std::string_view line = base::trim_unicode(text.substr(0, end));
        if (line == wanted) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

// A failed send is ignored, since the receiver may have gone away. The repaint and wake requests
// are made either way.
void post(const base::Sender<CopyKeyEvent>& events, CopyKeyEvent event) {
    (void)events.send(std::move(event));
    base::request_repaint();
    base::wake_background();
}

// Only the written keyword is lowered, so `keyword` must be given in lower case: "IdentityFile
// ~/.ssh/x" matches "identityfile".
bool option_line_names(std::string_view line, std::string_view keyword) {
    std::string_view written = config::split_option_line(line).keyword;
    return written.size() == keyword.size() &&
           std::equal(written.begin(), written.end(), keyword.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// exit_status is empty when the server sent no exit status.
struct ScriptRun {
    std::optional<int> exit_status;
    std::string output, error;
};

// Holds the session's lock for the whole run. The script goes to `sh` on its standard input, and
// the EOF ends that input so sh runs to the end. The deadline is taken from copy_key_script_limit
// once at the start, and ChannelFree closes and frees the channel on every return.
std::expected<ScriptRun, std::string> run_script(ssh::SshSessionBox& box, const std::string& script) {
    auto guard = box.lock();
    ssh_session session = box.raw();
    ssh_channel channel = ssh_channel_new(session);
    if (!channel) return std::unexpected(ssh::ssh_error_text(session));
    struct ChannelFree {
        ssh_channel channel;
        ~ChannelFree() {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
    } release{channel};
    if (ssh_channel_open_session(channel) != SSH_OK) return std::unexpected(ssh::ssh_error_text(session));
    if (ssh_channel_request_exec(channel, "sh") != SSH_OK)
        return std::unexpected("The server refused to run a command: " + ssh::ssh_error_text(session));
    std::size_t written = 0;
    while (written < script.size()) {
        // A write may send only part of the script, so the loop continues from the count already
        // written.
        int n = ssh_channel_write(channel, script.data() + written, static_cast<std::uint32_t>(script.size() - written));
        if (n == SSH_ERROR) return std::unexpected(ssh::ssh_error_text(session));
        written += static_cast<std::size_t>(n);
    }
    if (ssh_channel_send_eof(channel) != SSH_OK) return std::unexpected(ssh::ssh_error_text(session));
    std::string output, error;
    const auto deadline = std::chrono::steady_clock::now() + copy_key_script_limit();
    std::array<char, 4096> buffer{};
    for (;;) {
        // Each round polls standard output (stream 0), then standard error (stream 1), for up to
        // 100 ms each. A timeout returns 0, so nothing is appended.
        int out = ssh_channel_read_timeout(channel, buffer.data(), buffer.size(), 0, 100);
        if (out == SSH_ERROR) return std::unexpected("Connection lost: " + ssh::ssh_error_text(session));
        output.append(buffer.data(), static_cast<std::size_t>(std::max(out, 0)));
        int err = ssh_channel_read_timeout(channel, buffer.data(), buffer.size(), 1, 100);
        if (err == SSH_ERROR) return std::unexpected("Connection lost: " + ssh::ssh_error_text(session));
        error.append(buffer.data(), static_cast<std::size_t>(std::max(err, 0)));
        // Stops only after a round in which both streams gave nothing and the channel is at EOF or
        // closed, so data that arrives together with the EOF is still read.
        if (out <= 0 && err <= 0 && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))) break;
        // Checked after each round. With the default of 30000 ms the message says "30 seconds".
        if (std::chrono::steady_clock::now() > deadline) {
            const long long seconds = copy_key_script_limit().count() / 1000;
            return std::unexpected(fmt::format("The server did not finish within {} seconds.", seconds));
        }
    }
    ScriptRun run;
    // libssh gives -1 both for "no status yet" and for a closed channel that sent none.
    if (int status = ssh_channel_get_exit_status(channel); status >= 0) run.exit_status = status;
    run.output = base::decode_utf8_lossy(output);
    // Standard error is trimmed so it can follow ": " in messages. Standard output keeps its lines
    // for the marker search.
    run.error = std::string(base::trim_unicode(base::decode_utf8_lossy(error)));
    return run;
}

// Disconnects while holding the session's lock, then drops this shared reference.
void release(ssh::SharedSshSession& session) {
    if (!session) return;
    {
        auto guard = session->lock();
        ssh_disconnect(session->raw());
    }
    session.reset();
}

}  // namespace

// Refuses invalid UTF-8 and any text containing "PRIVATE KEY", then takes the first line that is
// neither blank nor a '#' comment. "ssh-ed25519 AAAAC3Nz… me@host" gives type, data and comment
// "me@host". Comment fields are joined again with single spaces, so tabs and runs of spaces in a
// comment collapse.
std::expected<CheckedPublicKey, std::string> check_public_key_text(std::string_view text) {
    if (!base::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
    if (text.find("PRIVATE KEY") != std::string_view::npos)
        return std::unexpected("This is a private key. Choose the public key (the .pub file).");
    std::optional<std::string_view> found;
    for (std::string_view rest = text; !found;) {
        std::size_t end = rest.find('\n');
        std::string_view line = base::trim_unicode(rest.substr(0, end));
        if (!line.empty() && !line.starts_with('#')) found = line;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!found) return std::unexpected("The file has no public key in it.");
    auto fields = split_fields(*found);
    const std::string_view type = fields.empty() ? std::string_view() : fields[0];
    const std::string_view data = fields.size() > 1 ? fields[1] : std::string_view();
    static constexpr std::array<std::string_view, 8> kTypes{
        "ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
        "sk-ecdsa-sha2-nistp256@openssh.com", "sk-ssh-ed25519@openssh.com"};
    // Certificate types get their own message before the general type test.
    if (type.ends_with("-cert-v01@openssh.com"))
        return std::unexpected(
            "This is a certificate, not a public key. Certificates are trusted through the server's "
            "TrustedUserCAKeys, not authorized_keys.");
    if (std::ranges::find(kTypes, type) == kTypes.end()) {
        // The first 30 characters, never a cut character.
        std::size_t at = 0;
        // Advances by whole code points, at most 30 of them, so the quoted start never ends inside
        // a multi-byte character.
        for (int count = 0; count < 30 && at < type.size(); ++count) (void)base::next_code_point(type, at);
        return std::unexpected(fmt::format("Not an OpenSSH public key (it starts with \"{}\"). Choose a .pub file.",
                                           type.substr(0, at)));
    }
    // The data must be at least 16 characters, all from the base64 set.
    if (data.size() < 16 || !std::ranges::all_of(data, is_base64_char))
        return std::unexpected("The key data is not valid.");
    std::string comment;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (!comment.empty()) comment += ' ';
        comment += fields[i];
    }
    if (has_unsafe_char(comment))
        return std::unexpected(
            "The key's comment has characters that cannot be copied safely (quotes, backslashes or control "
            "characters). Edit the comment in the .pub file.");
    CheckedPublicKey key;
    key.key_type_ = std::string(type);
    key.key_data_ = std::string(data);
    key.comment_ = std::move(comment);
    // This type, data and comment joined by single spaces is the exact line the script appends.
    key.line_ = key.key_type_ + " " + key.key_data_;
    if (!key.comment_.empty()) key.line_ += " " + key.comment_;
    return key;
}

// Reads at most kPublicKeyFileLimit bytes. The UTF-8 test is repeated here so the message names
// the path.
std::expected<CheckedPublicKey, std::string> check_public_key_file(const std::string& path) {
    auto text = base::read_file(path, kPublicKeyFileLimit);
    if (!text) return std::unexpected("Cannot read " + path + ": " + text.error());
    if (!base::is_valid_utf8(*text)) return std::unexpected("Cannot read " + path + ": " + std::string(kNotUtf8));
    return check_public_key_text(*text);
}

std::string build_copy_key_script(const CheckedPublicKey& key) {
    // What goes between single quotes must never end them, whatever made the key.
    for (const std::string* inserted : {&key.key_data(), &key.line()}) {
        if (has_unsafe_char(*inserted)) {
            std::fputs("build_copy_key_script: a key with an unsafe character reached the script\n", stderr);
            std::abort();
        }
    }
    // The script runs under umask 077 and exits with 3 on any failed folder or file step. It
    // prints one marker line for present, one for added, and a note when only the misspelt file
    // exists.
    std::string script;
    script += "umask 077\n";
    script += "d=\"" + std::string(kRemoteKeyFolder) + "\"\n";
    script += "f=\"$d/authorized_keys\"\n";
    script += "mkdir -p \"$d\" || exit 3\n";
    script += "chmod 700 \"$d\" || exit 3\n";
    // Printed before touch creates authorized_keys, and only when authorised_keys exists while
    // authorized_keys does not yet.
    script += "if [ -e \"$d/authorised_keys\" ] && [ ! -e \"$f\" ]; then echo TARNWICK-MISSPELT; fi\n";
    script += "touch \"$f\" || exit 3\n";
    script += "chmod 600 \"$f\" || exit 3\n";
    script += "# The key counts as present only on a line that is not a comment, with the\n";
    script += "# key data as a whole field (grep -F also matched commented-out keys).\n";
    // Compares only the key data, as a whole field on a line that is not a comment, so an existing
    // entry with another comment or other options still counts as present.
    script += "if awk -v b='" + key.key_data() +
              "' '!/^[ \\t]*#/ { for (i = 1; i <= NF; i++) if ($i == b) found = 1 } END { exit !found }' \"$f\"; then\n";
    script += "  echo TARNWICK-PRESENT\n";
    script += "else\n";
    // Command substitution drops a trailing newline, so `tail -c 1` is non-empty only when the
    // last byte is not a newline. A newline is added first so the key starts a line of its own.
    script += "  if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\"; fi\n";
    script += "  printf '%s\\n' '" + key.line() + "' >> \"$f\" || exit 3\n";
    script += "  echo TARNWICK-ADDED\n";
    script += "fi\n";
    return script;
}

// The tests run in order. Status 127 means no sh. Any other status that is non-zero, or that comes
// with no present or added marker, is a failure. No status and no marker means no answer. For
// example, a missing status with an added marker counts as success, and status 0 with no marker is
// a failure.
std::expected<std::vector<std::string>, std::string> decide_copy_key_outcome(std::optional<int> exit_status,
                                                                            std::string_view standard_output,
                                                                            std::string_view standard_error) {
    const std::string detail = standard_error.empty() ? std::string() : ": " + std::string(standard_error);
    // Only the lines written once the key line is settled count: MISSPELT comes before the file
    // steps, so a run that stopped after it added nothing.
    const bool present = has_line(standard_output, "TARNWICK-PRESENT");
    const bool added = has_line(standard_output, "TARNWICK-ADDED");
    if (exit_status == 127)
        return std::unexpected(
            "The server has no POSIX shell (sh). Windows servers keep keys elsewhere (administrators_authorized_keys "
            "for administrators); add the key there by hand.");
    if (exit_status && (*exit_status != 0 || !(present || added)))
        return std::unexpected(fmt::format("Adding the key failed (exit status {}){}", *exit_status, detail));
    if (!exit_status && !(present || added)) return std::unexpected("The server gave no answer" + detail);
    std::vector<std::string> summary;
    // If both markers appear, present wins.
    summary.push_back(present ? "The key was already in authorized_keys; nothing was added."
                              : "The key was added to ~/.ssh/authorized_keys.");
    if (has_line(standard_output, "TARNWICK-MISSPELT"))
        summary.push_back(
            "Note: the server had a file called authorised_keys (British spelling), which SSH ignores. It was left "
            "alone; you can delete it.");
    return summary;
}

// The sender is used under the mutex. The function's own copy of the answer is overwritten whether
// or not it was sent.
bool CopyKeyAnswerSlot::send(connection::Bytes answer) {
    bool sent = false;
    {
        std::lock_guard lock(mutex);
        if (sender) sent = sender->send(answer);
    }
    OPENSSL_cleanse(answer.data(), answer.size());
    return sent;
}

// `gone` is declared before the lock guard, so the old sender is destroyed after the mutex is
// released.
void CopyKeyAnswerSlot::clear() {
    std::optional<base::Sender<connection::Bytes>> gone;
    std::lock_guard lock(mutex);
    gone.swap(sender);
}

std::chrono::milliseconds copy_key_script_limit() { return std::chrono::milliseconds(script_limit_ms.load()); }

void set_copy_key_script_limit(std::chrono::milliseconds limit) { script_limit_ms.store(limit.count()); }

// A relay thread turns the Data bytes of connection events into Output events for `events`. A
// thread that cannot start gives an error before any login. A fresh answer channel replaces the
// one in the slot, and the old sender is destroyed after the slot's mutex is released. The relay
// thread is joined once the login attempt returns, whatever its result.
std::expected<ssh::SharedSshSession, std::string> connect_for_copy_key(const config::SessionProfile& session,
                                                                       const base::Sender<CopyKeyEvent>& events,
                                                                       const SharedAnswerSlot& slot) {
    auto [output_sender, output] = base::channel<connection::ConnectionEvent>();
    std::thread relay;
    try {
        relay = std::thread([output = std::move(output), sender = events]() mutable {
            base::relay_connection_output(
                std::move(output), std::move(sender),
                [](const connection::ConnectionEvent& e) -> const connection::Bytes* {
                    auto* data = std::get_if<connection::Data>(&e);
                    return data ? &data->bytes : nullptr;
                },
                [](std::string text) { return CopyKeyEvent{copy_key_event::Output{std::move(text)}}; });
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    auto [answer_sender, answers] = base::channel<connection::Bytes>();
    {
        std::optional<base::Sender<connection::Bytes>> replaced(std::move(answer_sender));
        std::lock_guard lock(slot->mutex);
        slot->sender.swap(replaced);
    }
    auto connected =
        ssh::connect_sftp_session(session, connection::EventSender(std::move(output_sender), nullptr), std::move(answers));
    relay.join();
    if (!connected) {
        std::string text = connected.error();
        // Only this message is reworded, to point at ssh-copy-id. The search resumes after each
        // replacement, so every occurrence is changed and the inserted text is never searched
        // again.
        if (text.starts_with("This session needs the OpenSSH client")) {
            static constexpr std::string_view kFrom = "so the SFTP browser cannot open it. Use an SFTP tab instead.";
            static constexpr std::string_view kTo =
                "so Tarnwick cannot copy the key itself. Use ssh-copy-id in a terminal instead.";
            for (std::size_t at = text.find(kFrom); at != std::string::npos; at = text.find(kFrom, at + kTo.size()))
                text.replace(at, kFrom.size(), kTo);
        }
        return std::unexpected(std::move(text));
    }
    return std::move(*connected);
}

// The copy allows only public-key login with the given private key, with GSSAPI and the
// certificate turned off.
config::SessionProfile key_only_session(const config::SessionProfile& session, const std::string& private_key) {
    config::SessionProfile test = config::clone_session_profile(session);
    test.auth_order = "publickey";
    test.gssapi = false;
    test.certificate_file.clear();
    test.identity_file = private_key;
    // Key files named in the option text would be offered after this one and could log in for it.
    std::string options;
    std::string_view rest = session.ssh_options;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        // Each line keeps its '\n', so the lines that are kept are appended unchanged. Only
        // IdentityFile and CertificateFile lines are dropped.
        std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        if (!option_line_names(line, "identityfile") && !option_line_names(line, "certificatefile"))
            options.append(line);
        rest.remove_prefix(line.size());
    }
    test.ssh_options = std::move(options);
    return test;
}

// Each step that fails posts Failed and ends the job, and success posts one Done with the summary
// lines.
void run_copy_key_job(config::SessionProfile session, CheckedPublicKey key, std::optional<std::string> private_key,
                      base::Sender<CopyKeyEvent> events, SharedAnswerSlot slot) {
    using namespace copy_key_event;
    post(events, Progress{"Logging in to " + session.hostname + "\u2026"});
    auto login = connect_for_copy_key(session, events, slot);
    if (!login) {
        post(events, Failed{login.error()});
        return;
    }
    post(events, Progress{"Adding the key\u2026"});
    // The first session is released right after the script, before its result is examined and
    // before the test login.
    auto run = run_script(**login, build_copy_key_script(key));
    release(*login);
    if (!run) {
        post(events, Failed{run.error()});
        return;
    }
    auto summary = decide_copy_key_outcome(run->exit_status, run->output, run->error);
    if (!summary) {
        post(events, Failed{summary.error()});
        return;
    }
    if (!private_key) {
        // Without the key file the engine would fall back to the agent and the default keys, and
        // any of them logging in would prove nothing about this key.
        summary->push_back("The key login was not tested: no private key was found next to the .pub file.");
    } else {
        post(events, Progress{"Checking that the key logs in\u2026"});
        // The same slot is used, so prompts of the test login are answered through the same path
        // as the first login.
        auto test = connect_for_copy_key(key_only_session(session, *private_key), events, slot);
        if (test) {
            summary->push_back("A test login with the key worked: this session will now log in without a password.");
            release(*test);
        } else {
            summary->push_back("But a test login with only the key failed (" + test.error() +
                               "). The server may keep keys in another place (AuthorizedKeysFile), not allow key "
                               "logins, or the private key may not be next to the .pub file.");
        }
    }
    std::string text;
    // Summary lines are joined with single newlines, with no trailing newline.
    for (const auto& line : *summary) text += (text.empty() ? "" : "\n") + line;
    post(events, Done{std::move(text)});
}

}  // namespace tarnwick::keys
