/*
 * Computes the non-drawing content of the Session Options pages from the session being edited. It
 * supplies protocol and engine notes, the port change when the protocol changes, and the entries
 * of the choice boxes. The key-file status is a cached stat on the expanded path, held in a
 * KeyFileCheck that the caller keeps between frames and passes back with the current text and
 * time. The SSH engine notes depend on whether config::parse_ssh_options accepts the session's
 * options.
 */
#include "app/session_options/options_pages.hpp"

#include "base/paths.hpp"
#include "config/ssh_options.hpp"
#include "ssh/engine.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <sys/stat.h>

namespace tarnwick::app {

using config::Protocol;

std::optional<std::string> protocol_page_note(const config::SessionProfile& profile,
                                              std::span<const Protocol> protocols, std::string_view page_name) {
    // A page that covers the session's protocol shows no note. Otherwise the note names the page's
    // protocols and the session's protocol by its display name.
    if (std::ranges::find(protocols, profile.protocol) != protocols.end()) return std::nullopt;
    return fmt::format("These settings apply to {} sessions. This session uses {}.", page_name,
                       config::protocol_display_name(profile.protocol));
}

void change_protocol(config::SessionProfile& profile, Protocol to) {
    const Protocol from = profile.protocol;
    if (from == to) return;
    profile.protocol = to;
    // A port the user typed, for example 2222, is kept across the switch. Only an unset port, or
    // one equal to the old protocol's default, takes the new protocol's default.
    if (profile.port == 0 || profile.port == config::default_port(from)) profile.port = config::default_port(to);
}

std::string_view connection_note(const config::SessionProfile& profile) {
    switch (profile.protocol) {
    case Protocol::Ssh2:
        // The built-in engine runs the session unless its options need the OpenSSH client.
        if (profile.ssh_engine == config::SshEngine::Builtin && config::parse_ssh_options(profile))
            return "SSH2 sessions use the built-in engine; passwords are typed in the terminal and never stored.";
        // An SSH2 session set to OpenSSH, or with options the parser rejects, gets the OpenSSH
        // note shared with SFTP.
        [[fallthrough]];
    case Protocol::Sftp:
        return "SSH and SFTP use the system OpenSSH client; passwords are typed in the terminal and never stored.";
    case Protocol::Telnet:
    case Protocol::Rlogin:
    case Protocol::Raw: return "Telnet, RLogin and raw TCP connections are built in.";
    case Protocol::LocalShell: return "The shell program and starting folder are on the Local Shell page.";
    case Protocol::Serial: return "Serial settings are on the Serial page.";
    case Protocol::Rdp:
        return "Remote Desktop is built in. Desktop size, clipboard, certificates and the system RDP program are on "
               "the RDP page.";
    }
    // Reached only for a protocol value outside the listed cases; it returns an empty note.
    return {};
}

std::string ssh_engine_note(const config::SessionProfile& profile) {
    if (profile.ssh_engine == config::SshEngine::OpenSsh) return "The OpenSSH client (ssh) runs in the terminal.";
    // The parser's error text is what the sentence names as the reason OpenSSH is needed.
    if (auto parsed = config::parse_ssh_options(profile); !parsed)
        return fmt::format("This session uses the OpenSSH client because it needs {}.", parsed.error());
    // The session's protocol is not checked here, so an SFTP session on the built-in engine also
    // gets this text.
    return "The built-in engine asks for passwords, passphrases and new host keys in the terminal and uses "
           "~/.ssh/known_hosts like OpenSSH. SFTP sessions use the sftp program.";
}

std::string fips_note() {
    return fmt::format("This limits the algorithms used; Tarnwick itself is not a FIPS 140 validated module. {}",
                       ssh::openssl_fips_active() ? "OpenSSL's FIPS provider is active on this computer."
                                                  : "OpenSSL's FIPS provider is not active on this computer.");
}

std::vector<ChoiceEntry<std::string>> button_bar_entries(const std::string& current,
                                                         const std::vector<std::pair<std::string, std::string>>& bars) {
    std::vector<ChoiceEntry<std::string>> out;
    out.reserve(bars.size() + 3);
    // The empty value stands for the global selection and "none" for no bar, so these two come
    // before any bar id.
    out.push_back({"", "Use the global selection"});
    out.push_back({"none", "No button bar"});
    for (const auto& [id, name] : bars) out.push_back({id, name});
    // A value that names no listed bar, for example a deleted bar's id, gets its own entry so the
    // choice box can still show it.
    if (std::ranges::none_of(out, [&](const auto& e) { return e.value == current; }))
        out.push_back({current, "(deleted bar: global selection)"});
    return out;
}

std::vector<ChoiceEntry<std::string>> credential_entries(std::string_view none_label,
                                                         const std::vector<std::string>& names) {
    std::vector<ChoiceEntry<std::string>> out;
    out.reserve(names.size() + 1);
    // The empty value always comes first and stands for no credential.
    out.push_back({"", std::string(none_label)});
    for (const std::string& name : names) out.push_back({name, name});
    return out;
}

bool key_file_found(KeyFileCheck& check, const std::string& text, std::chrono::steady_clock::time_point now) {
    using namespace std::chrono_literals;
    // A cached answer is reused only for the same text and within one second. A new KeyFileCheck
    // has no time stored, so its first call always checks the file.
    if (check.checked && check.text == text && now - *check.checked < 1s) return check.found;
    const std::string path = base::expand_tilde(text);
    struct stat st {};
    // stat follows symbolic links. A missing path, a failed stat or a directory all count as not
    // found.
    check.found = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    check.text = text;
    check.checked = now;
    return check.found;
}

}  // namespace tarnwick::app
