// Copy Key to Server: checking a public-key file, the shell script that puts its line into the
// server's authorized_keys, reading the script's answer, and the job that logs in, runs the
// script and proves the result with a login that may use only the key. The job runs on its own
// thread and reports over a channel; the questions of its logins are answered through a slot
// the window shares.
#pragma once

#include "base/channel.hpp"
#include "config/session_profile.hpp"
#include "connection/connection.hpp"
#include "ssh/engine.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::keys {

// A public key that passed the check: only the check makes one, so every key that reaches the
// remote script went through it.
class CheckedPublicKey {
public:
    const std::string& line() const { return line_; }          // type, data and comment, single spaces
    const std::string& key_type() const { return key_type_; }
    const std::string& key_data() const { return key_data_; }  // Base64 as written, not decoded
    const std::string& comment() const { return comment_; }    // possibly empty

private:
    CheckedPublicKey() = default;
    friend std::expected<CheckedPublicKey, std::string> check_public_key_text(std::string_view text);
    std::string line_, key_type_, key_data_, comment_;
};

// A public-key file is read up to this size; a larger one is not a public key.
inline constexpr std::size_t kPublicKeyFileLimit = 64 * 1024;

// The check of the file's text (what follows a successful read).
std::expected<CheckedPublicKey, std::string> check_public_key_text(std::string_view text);
// Reads a regular file of at most 64 KiB without blocking (a FIFO or device fails at once),
// then checks its text. Errors: "Cannot read {path}: {reason}" or the check's sentence.
std::expected<CheckedPublicKey, std::string> check_public_key_file(const std::string& path);

// Where the key goes on the server; its shell expands it.
inline constexpr std::string_view kRemoteKeyFolder = "$HOME/.ssh";

// The POSIX shell script run on the server for `key`. The key's data and line are placed inside
// single quotes, which the check makes safe; the builder stops the program rather than build a
// script from anything else.
std::string build_copy_key_script(const CheckedPublicKey& key);

// The lines of the summary, or the failure sentence, for what the script's run gave back.
std::expected<std::vector<std::string>, std::string> decide_copy_key_outcome(std::optional<int> exit_status,
                                                                            std::string_view standard_output,
                                                                            std::string_view standard_error);

namespace copy_key_event {
struct Done {
    std::string summary;
};
struct Failed {
    std::string text;
};
struct Output {
    std::string text;
};
struct Progress {
    std::string text;
};
}  // namespace copy_key_event
using CopyKeyEvent =
    std::variant<copy_key_event::Done, copy_key_event::Failed, copy_key_event::Output, copy_key_event::Progress>;

// The window's end of the current login's answers. Emptying it ends a login that waits at a
// question ("Disconnected").
struct CopyKeyAnswerSlot {
    std::mutex mutex;
    std::optional<base::Sender<connection::Bytes>> sender;
    // Sends an answer to the login that waits for one, if any; false when none listens.
    bool send(connection::Bytes answer);
    void clear();
};
using SharedAnswerSlot = std::shared_ptr<CopyKeyAnswerSlot>;

// How long the script may run on the server; tests shorten it.
std::chrono::milliseconds copy_key_script_limit();
void set_copy_key_script_limit(std::chrono::milliseconds limit);

// Logs in with the built-in engine: what the login prints goes out as Output events, its
// questions are answered through the slot.
std::expected<ssh::SharedSshSession, std::string> connect_for_copy_key(const config::SessionProfile& session,
                                                                       const base::Sender<CopyKeyEvent>& events,
                                                                       const SharedAnswerSlot& slot);

// The session for the proving login: only the key file may log in (no agent, no other key file
// of the option text, no certificate, no GSSAPI).
config::SessionProfile key_only_session(const config::SessionProfile& session, const std::string& private_key);

// The whole job; ends with exactly one Done or Failed.
void run_copy_key_job(config::SessionProfile session, CheckedPublicKey key, std::optional<std::string> private_key,
                      base::Sender<CopyKeyEvent> events, SharedAnswerSlot slot);

}  // namespace tarnwick::keys
