// The small pieces every part of the built-in SSH engine shares: the holder that keeps one
// libssh session with its mutex, option setting, error texts and the FIPS probe.
#pragma once

#include "config/session_profile.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ssh {

// Something that serves a session from outside it and must end after it: a jump host's pump
// thread, the private agent of a certificate login. Its destructor ends and joins its thread.
class SessionCompanion {
public:
    virtual ~SessionCompanion() = default;
};

// One libssh session and the mutex that every call on it takes. libssh keeps a pointer to the
// callback struct, so it lives here, beside the session, for as long as the session does.
class SshSessionBox {
public:
    SshSessionBox();
    ~SshSessionBox();
    SshSessionBox(const SshSessionBox&) = delete;
    SshSessionBox& operator=(const SshSessionBox&) = delete;

    ssh_session raw() const { return session_; }
    std::mutex& mutex() { return mutex_; }
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    bool valid() const { return session_ != nullptr; }

    // Kept until the session is freed, then destroyed newest first: what serves the session
    // (the socket libssh reads, the thread behind it, the hop it goes through) stays for as long
    // as libssh may use it, and no thread of it outlives the box.
    void add_companion(std::unique_ptr<SessionCompanion> companion);

    // Installs or removes (nullptr) the passphrase callback; `data` is handed back to it.
    void set_auth_callback(ssh_auth_callback callback, void* data);
    // Installs or removes (nullptr) the callback for the server's agent channels. It shares
    // `userdata` with the passphrase callback, which is gone once the user is logged in.
    void set_agent_channel_callback(ssh_channel_open_request_auth_agent_callback callback, void* data);

private:
    ssh_session session_ = nullptr;
    std::mutex mutex_;
    ssh_callbacks_struct callbacks_{};
    std::vector<std::unique_ptr<SessionCompanion>> companions_;
};

using SharedSshSession = std::shared_ptr<SshSessionBox>;

// A new session, or libssh's refusal.
std::expected<SharedSshSession, std::string> new_ssh_session();

// libssh's text for the session's last error, else `fallback`.
std::string ssh_error_text(ssh_session session, std::string_view fallback = "SSH error");

// ssh_options_set under the session's mutex; libssh's text, or "Could not set an SSH option".
std::expected<void, std::string> set_raw_ssh_option(SshSessionBox& session, ssh_options_e option, const void* value);

// "{} (FIPS mode)" when the session restricts itself to FIPS algorithms.
std::string with_fips_note(const config::SessionProfile& profile, std::string message);

// True when OpenSSL runs with its FIPS provider as the default; computed once per process.
bool openssl_fips_active();

// The text without white space at either end.
std::string trimmed_text(std::string_view text);

// ASCII letters lowered, every other byte kept.
std::string ascii_lowered(std::string text);

// Standard Base64; without `pad` the trailing "=" are left off.
std::string encode_base64(std::string_view bytes, bool pad);

}  // namespace tarnwick::ssh
