/*
 * Backs the SSH Agent window. Each button handler calls one agent operation, and
 * report_agent_result turns its outcome into the window's message, wipes the three secret fields
 * and lists the agent again. As a result, `running`, `locked`, the keys and the status text always
 * describe the listing made after the last action. The enable checks read only those fields and
 * the typed text. PKCS#11 libraries are offered from a fixed list of candidate paths that exist.
 */
#include "keys/agent_window.hpp"

#include "base/paths.hpp"
#include "base/utf8.hpp"

#include <openssl/crypto.h>

#include <filesystem>
#include <sys/stat.h>

namespace tarnwick::keys {

namespace {

// Runs after every action, successful or not, so a passphrase, PIN or password is never kept for
// the next action.
void empty_secrets(AgentWindow& window) {
    wipe_secret(window.passphrase);
    wipe_secret(window.pin);
    wipe_secret(window.lock_password);
}

std::string trimmed(const std::string& text) { return std::string(base::trim_unicode(text)); }

}  // namespace

// OPENSSL_cleanse overwrites the bytes in a way the compiler may not remove. clear() then sets the
// size to 0 without touching the overwritten buffer again.
void wipe_secret(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// A path counts when stat succeeds, which follows links, so a link whose target is gone is not
// listed.
std::vector<std::string> collect_existing_paths(std::span<const std::string_view> candidates) {
    std::vector<std::string> found;
    for (std::string_view candidate : candidates) {
        struct stat st {};
        const std::string path(candidate);
        if (::stat(path.c_str(), &st) == 0) found.push_back(path);
    }
    return found;
}

std::vector<std::string> found_pkcs11_libraries() { return collect_existing_paths(kPkcs11Candidates); }

// The flags and keys are reset before asking, so an Error or NotRunning answer leaves `running`
// false and the key list empty.
void refresh_agent_status(AgentWindow& window, const std::vector<std::string>& libraries) {
    window.loaded = true;
    window.running = false;
    window.locked = false;
    window.keys.clear();
    AgentStatus status = agent_status();
    if (auto* keys = std::get_if<AgentStatus::Keys>(&status.value)) {
        window.running = true;
        window.keys = std::move(keys->keys);
        const std::size_t n = window.keys.size();
        if (n == 0) window.status_text = "The agent is running and holds no keys.";
        else if (n == 1) window.status_text = "The agent holds 1 key.";
        else window.status_text = "The agent holds " + std::to_string(n) + " keys.";
        // has_own_agent tells whether the listed agent is one started here, which is the one
        // stopped at exit.
        if (has_own_agent()) window.status_text += " (Tarnwick started this agent; it stops when Tarnwick exits.)";
    } else if (std::holds_alternative<AgentStatus::Locked>(status.value)) {
        window.running = true;
        window.locked = true;
        window.status_text = "The agent is locked. Unlock it with its password to use its keys.";
    } else if (auto* error = std::get_if<AgentStatus::Error>(&status.value)) {
        window.status_text = error->text;
    } else {
        window.status_text =
            "No SSH agent is running for Tarnwick. Start one below, or log in to a desktop that starts one.";
    }
    // The library field is filled only when empty, so a library the user chose or typed survives
    // each refresh.
    if (window.pkcs11_library.empty() && !libraries.empty()) window.pkcs11_library = libraries.front();
}

void refresh_agent_status(AgentWindow& window) { refresh_agent_status(window, found_pkcs11_libraries()); }

// The secrets are wiped before the refresh, so they are already empty whatever the listing finds.
void report_agent_result(AgentWindow& window, const AgentResult& result, std::string_view default_text) {
    if (result) {
        window.message_is_error = false;
        window.message = result->empty() ? std::string(default_text) : *result;
    } else {
        window.message_is_error = true;
        window.message = result.error();
    }
    empty_secrets(window);
    refresh_agent_status(window);
}

void open_agent_window(AgentWindow& window) {
    refresh_agent_status(window);
    window.message.clear();
}

bool agent_add_section_enabled(const AgentWindow& window) { return window.running && !window.locked; }
bool agent_lock_section_enabled(const AgentWindow& window) { return window.running; }
bool agent_remove_all_enabled(const AgentWindow& window) { return window.running && !window.keys.empty(); }
bool agent_add_key_enabled(const AgentWindow& window) { return !base::trim_unicode(window.key_path).empty(); }
bool agent_smartcard_enabled(const AgentWindow& window) { return !base::trim_unicode(window.pkcs11_library).empty(); }
// A password is used as typed: one space is a password.
bool agent_lock_enabled(const AgentWindow& window) { return !window.lock_password.empty(); }

// Minutes are capped at 10080 before being multiplied by 60, so the lifetime is at most 604800
// seconds. Ninety minutes becomes 5400 seconds, and 0 means no time limit.
void agent_window_add_key(AgentWindow& window) {
    const std::uint32_t minutes = std::min(window.lifetime_minutes, kAgentLifetimeMaxMinutes);
    report_agent_result(window, agent_add_key(window.key_path, window.passphrase, minutes * 60, window.confirm),
                        "Key added");
}

void agent_window_remove_key(AgentWindow& window, const std::string& fingerprint) {
    report_agent_result(window, agent_remove_key(fingerprint), "Key removed");
}

void agent_window_remove_all(AgentWindow& window) {
    report_agent_result(window, agent_remove_all_keys(), "All keys removed");
}

void agent_window_start(AgentWindow& window) { report_agent_result(window, agent_start(), "Agent started"); }

// agent_stop reports nothing, so the stop is always shown as a success, followed by a fresh
// listing.
void agent_window_stop(AgentWindow& window) {
    agent_stop();
    report_agent_result(window, AgentResult("Agent stopped"), "Agent stopped");
}

void agent_window_add_smartcard(AgentWindow& window) {
    // The trimmed library path is passed on; the PIN is wiped afterwards by report_agent_result.
    report_agent_result(window, agent_add_smartcard(trimmed(window.pkcs11_library), window.pin),
                        "Smartcard keys added");
}

void agent_window_remove_smartcard(AgentWindow& window) {
    report_agent_result(window, agent_remove_smartcard(trimmed(window.pkcs11_library)), "Smartcard keys removed");
}

void agent_window_lock(AgentWindow& window) {
    report_agent_result(window, agent_lock(window.lock_password), "Agent locked");
}

void agent_window_unlock(AgentWindow& window) {
    report_agent_result(window, agent_unlock(window.lock_password), "Agent unlocked");
}

// No action runs, so the secret fields keep what was typed.
void agent_window_refresh(AgentWindow& window) {
    refresh_agent_status(window);
    window.message.clear();
}

// The path is built from home_folder even if no .ssh folder exists.
std::string home_ssh_folder() { return (std::filesystem::path(base::home_folder()) / ".ssh").string(); }

}  // namespace tarnwick::keys
