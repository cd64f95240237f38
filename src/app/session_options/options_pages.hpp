// The page table of the Session Options window and what its pages show that is not drawing:
// notes chosen by the session, the port that follows the protocol, the entries of the choice
// boxes and the key file's status line.
#pragma once

#include "config/enums.hpp"
#include "config/session_profile.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::app {

struct OptionsPage {
    std::string_view name;
    std::uint8_t level;  // 0 a group page, 1 a page under the group above it
    std::uint8_t icon;   // an icon kind of the window layer's icon set
    std::string_view description;
};

enum class OptionsPageId : std::uint8_t {
    Connection, Ssh2, Forwarding, LocalShell, Serial, Telnet, Rlogin, Rdp, Logon,
    Terminal, Appearance, Input, Behaviour, Highlighting, KeyMappings, Logging, Buttons, FileTransfer,
};

inline constexpr std::array<OptionsPage, 18> kOptionsPages = {{
    {"Connection", 0, 1, "Identify the session and choose how to reach it."},
    {"SSH2", 1, 8, "Engine, keys, proxies and algorithms for SSH2 and SFTP."},
    {"Forwarding", 1, 12, "Forward ports through the SSH connection."},
    {"Local Shell", 1, 4, "The program started for local shell sessions."},
    {"Serial", 1, 1, "Port settings for serial sessions."},
    {"Telnet", 1, 1, "Option negotiation for Telnet sessions."},
    {"RLogin", 1, 1, "Login details sent when an RLogin session starts."},
    {"RDP", 1, 1, "Remote Desktop connections to Windows and other RDP servers."},
    {"Logon", 1, 11, "Run commands and answer prompts when the session starts."},
    {"Terminal", 0, 4, "Emulation, size and scrollback."},
    {"Appearance", 1, 10, "Choose readable colors and a comfortable text size."},
    {"Input", 1, 6, "Keyboard, mouse, clipboard and paste behaviour."},
    {"Behaviour", 1, 10, "Bells, reconnection and keeping connections alive."},
    {"Highlighting", 1, 7, "Colour words or patterns in the terminal output."},
    {"Key Mappings", 1, 11, "Make keys send text or run an action."},
    {"Logging", 1, 8, "Record terminal output for troubleshooting or audit."},
    {"Buttons", 1, 14, "Show a row of buttons that send text or run actions."},
    {"File Transfer", 0, 12, "Folders and options for SFTP, Zmodem, Xmodem and Ymodem."},
}};

// The frame's lists the pages choose from, and whether the dialog edits more than one session
// (the default session or several saved ones), which hides the rows naming one session.
struct OptionsPageContext {
    std::vector<std::string> credential_names;
    std::vector<std::pair<std::string, std::string>> button_bar_choices;  // (id, name)
    std::vector<std::string> serial_ports;
    bool shared_edit = false;
};

// "These settings apply to … sessions. This session uses …." while the session's protocol is
// none of `protocols`; nothing otherwise.
std::optional<std::string> protocol_page_note(const config::SessionProfile& profile,
                                              std::span<const config::Protocol> protocols, std::string_view page_name);

// The protocol combo box's change: the port follows when it was 0 or the old protocol's default.
void change_protocol(config::SessionProfile& profile, config::Protocol to);

// The Connection page's closing note for the session's protocol and engine.
std::string_view connection_note(const config::SessionProfile& profile);
// The SSH2 page's note on which SSH implementation runs the session.
std::string ssh_engine_note(const config::SessionProfile& profile);
// "…; Tarnwick itself is not a FIPS 140 validated module. " and whether OpenSSL's FIPS provider
// is active (asked once per process).
std::string fips_note();

// One item of a choice box: the value stored and the label shown.
template <class T>
struct ChoiceEntry {
    T value;
    std::string label;
};

// The entries of an enumeration's values, labelled as its choice lists label them.
template <class E>
std::vector<ChoiceEntry<E>> enum_choices(std::span<const E> values) {
    std::vector<ChoiceEntry<E>> out;
    out.reserve(values.size());
    for (E v : values) out.push_back({v, std::string(config::variant_label(v))});
    return out;
}
// Every value of the enumeration in declaration order.
template <class E>
std::vector<ChoiceEntry<E>> enum_choices() {
    std::vector<ChoiceEntry<E>> out;
    for (std::size_t i = 0; i < config::variant_count<E>(); ++i) {
        const E v = static_cast<E>(i);
        out.push_back({v, std::string(config::variant_label(v))});
    }
    return out;
}

// "Use the global selection", "No button bar", the bars, and the current value when it names
// none of them ("(deleted bar: global selection)").
std::vector<ChoiceEntry<std::string>> button_bar_entries(const std::string& current,
                                                         const std::vector<std::pair<std::string, std::string>>& bars);
// The empty value labelled `none_label`, then one entry per credential name.
std::vector<ChoiceEntry<std::string>> credential_entries(std::string_view none_label,
                                                         const std::vector<std::string>& names);

// Whether the key file's text names a regular file (after "~" is expanded, links followed). The
// file is never opened. The answer is kept for a second unless the text changes.
struct KeyFileCheck {
    std::string text;
    bool found = false;
    std::optional<std::chrono::steady_clock::time_point> checked;
};
bool key_file_found(KeyFileCheck& check, const std::string& text, std::chrono::steady_clock::time_point now);

}  // namespace tarnwick::app
