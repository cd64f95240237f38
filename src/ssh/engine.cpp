/*
 * Implements the session holder and the small helpers every part of the engine shares. The box
 * creates one libssh session and points it at its own callback struct. On destruction it
 * disconnects and frees the session under its mutex, then drops its companions newest first.
 * Option setting and both callback setters take that same mutex, so they cannot interleave with
 * another caller's libssh call on the session. Error texts fall back to the caller's message when
 * libssh has none, and the FIPS probe is computed once per process.
 */
#include "ssh/engine.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <fmt/format.h>

namespace tarnwick::ssh {

// libssh accepts the callbacks struct only with its size filled in. The struct is installed here
// while still empty, so the setters below only change fields that libssh already points at.
SshSessionBox::SshSessionBox() : session_(ssh_new()) {
    callbacks_.size = sizeof(callbacks_);
    if (session_) ssh_set_callbacks(session_, &callbacks_);
}

// Only a connected session is disconnected. The mutex is held so that no other holder of this
// box's lock is inside a libssh call while the session is freed.
SshSessionBox::~SshSessionBox() {
    if (session_) {
        std::lock_guard guard(mutex_);
        if (ssh_is_connected(session_)) ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
    }
    // Outside the lock: a jump host's companion frees the hop's session, whose own companions
    // follow, so the chain ends from the target back to the first hop.
    while (!companions_.empty()) companions_.pop_back();
}

void SshSessionBox::add_companion(std::unique_ptr<SessionCompanion> companion) {
    std::lock_guard guard(mutex_);
    companions_.push_back(std::move(companion));
}

void SshSessionBox::set_auth_callback(ssh_auth_callback callback, void* data) {
    std::lock_guard guard(mutex_);
    callbacks_.auth_function = callback;
    callbacks_.userdata = data;
}

void SshSessionBox::set_agent_channel_callback(ssh_channel_open_request_auth_agent_callback callback, void* data) {
    std::lock_guard guard(mutex_);
    callbacks_.channel_open_request_auth_agent_function = callback;
    callbacks_.userdata = data;
}

std::expected<SharedSshSession, std::string> new_ssh_session() {
    auto box = std::make_shared<SshSessionBox>();
    if (!box->valid()) return std::unexpected(std::string("Cannot create an SSH session"));
    return box;
}

// A null session and an empty libssh message both give the fallback.
std::string ssh_error_text(ssh_session session, std::string_view fallback) {
    const char* text = session ? ssh_get_error(session) : nullptr;
    if (text && *text) return text;
    return std::string(fallback);
}

std::expected<void, std::string> set_raw_ssh_option(SshSessionBox& session, ssh_options_e option, const void* value) {
    std::lock_guard guard(session.mutex());
    if (ssh_options_set(session.raw(), option, value) == SSH_OK) return {};
    return std::unexpected(ssh_error_text(session.raw(), "Could not set an SSH option"));
}

std::string with_fips_note(const config::SessionProfile& profile, std::string message) {
    if (!profile.fips_algorithms) return message;
    return fmt::format("{} (FIPS mode)", message);
}

// The lambda runs once, when the static is first initialised. A true result needs both the
// default-properties FIPS flag and an available "fips" provider.
bool openssl_fips_active() {
    static const bool active = [] {
        // A session makes libssh initialise OpenSSL before it is asked.
        if (ssh_session probe = ssh_new()) ssh_free(probe);
        return EVP_default_properties_is_fips_enabled(nullptr) == 1 && OSSL_PROVIDER_available(nullptr, "fips") == 1;
    }();
    return active;
}

std::string trimmed_text(std::string_view text) { return std::string(base::trim_unicode(text)); }

// Only the bytes A to Z change, so multibyte UTF-8 sequences, whose bytes are all 0x80 or above,
// pass through untouched.
std::string ascii_lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Two input bytes encode as three characters plus one "=". Without pad only the three characters
// remain, while three input bytes always give four characters.
std::string encode_base64(std::string_view bytes, bool pad) {
    std::string text = base::base64_encode(bytes);
    if (!pad)
        while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

}  // namespace tarnwick::ssh
