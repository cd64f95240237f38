// The SSH Agent window's own state and the steps every one of its actions goes through: asking
// the agent again, showing an outcome (and emptying the secret fields), and the PKCS#11
// libraries it offers. Drawing is the user interface's; this holds what it draws and does.
#pragma once

#include "keys/agent.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::keys {

struct AgentWindow {
    std::vector<AgentKey> keys;
    std::string status_text;
    std::string key_path;
    std::string passphrase;
    std::uint32_t lifetime_minutes = 0;
    bool confirm = false;
    std::string pkcs11_library;
    std::string pin;
    std::string lock_password;
    std::string message;
    bool message_is_error = false;
    bool running = false;
    bool locked = false;
    bool loaded = false;
};

inline constexpr std::uint32_t kAgentLifetimeMaxMinutes = 10080;  // seven days

// Where smartcard and token libraries are usually installed, in the order they are offered.
inline constexpr std::array<std::string_view, 9> kPkcs11Candidates{
    "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",
    "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
    "/usr/lib/opensc-pkcs11.so",
    "/usr/lib64/opensc-pkcs11.so",
    "/usr/lib/x86_64-linux-gnu/libykcs11.so",
    "/usr/lib/x86_64-linux-gnu/libykcs11.so.2",
    "/usr/lib64/libykcs11.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/softhsm/libsofthsm2.so",
};

// The candidates whose metadata can be read (links followed; files and folders both count), in
// the same order.
std::vector<std::string> collect_existing_paths(std::span<const std::string_view> candidates);
// The existing standard libraries.
std::vector<std::string> found_pkcs11_libraries();

// Asks the agent and sets status, keys, `running`, `locked` and `loaded`; an empty library
// field gets the first of `libraries`.
void refresh_agent_status(AgentWindow& window, const std::vector<std::string>& libraries);
void refresh_agent_status(AgentWindow& window);

// Shows an action's outcome (the tool's line, else `default_text`, or the error), empties the
// secret fields whatever the outcome, and asks the agent again.
void report_agent_result(AgentWindow& window, const AgentResult& result, std::string_view default_text);

// The menu entry: asks the agent and clears the last message.
void open_agent_window(AgentWindow& window);

// Empties a secret field, overwriting what it held.
void wipe_secret(std::string& secret);

// What the window enables, from the last refresh and the fields.
bool agent_add_section_enabled(const AgentWindow& window);
bool agent_lock_section_enabled(const AgentWindow& window);
bool agent_remove_all_enabled(const AgentWindow& window);
bool agent_add_key_enabled(const AgentWindow& window);
bool agent_smartcard_enabled(const AgentWindow& window);
bool agent_lock_enabled(const AgentWindow& window);

// The actions behind the window's buttons, each reported with its default text.
void agent_window_add_key(AgentWindow& window);
void agent_window_remove_key(AgentWindow& window, const std::string& fingerprint);
void agent_window_remove_all(AgentWindow& window);
void agent_window_start(AgentWindow& window);
void agent_window_stop(AgentWindow& window);
void agent_window_add_smartcard(AgentWindow& window);
void agent_window_remove_smartcard(AgentWindow& window);
void agent_window_lock(AgentWindow& window);
void agent_window_unlock(AgentWindow& window);
// "Refresh": asks again and clears the message.
void agent_window_refresh(AgentWindow& window);

// Where "Browse…" of the key file opens: the .ssh folder of the home folder.
std::string home_ssh_folder();

}  // namespace tarnwick::keys
