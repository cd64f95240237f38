/*
 * Reads a SyncTERM dialling list and turns each of its sections into a new session.
 * for_each_syncterm_section parses the INI-style text into named sections of lower-cased keys.
 * add_section then copies the template, applies the BBS preset and clears fields the list cannot
 * fill, and sets protocol, host, port and user from the section. Sections with an unknown
 * connection type or an unusable address are skipped, and each skip or dropped user name adds a
 * note. The password goes back beside the profile.
 */
#include "config/syncterm_import.hpp"

#include "base/utf8.hpp"
#include "config/validation.hpp"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>

namespace tarnwick::config {

namespace {

// Only A-Z change; other bytes, including UTF-8 sequences, pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

struct ConnectionType {
    std::string_view name;
    Protocol protocol;
    std::uint16_t port;
};

// Names are matched against the lower-cased ConnectionType value. The port is used when the
// section's own port is missing or invalid, and "rlogin reversed" also swaps user and password.
constexpr ConnectionType kTypes[] = {
    {"telnet", Protocol::Telnet, 23}, {"rlogin", Protocol::Rlogin, 513}, {"rlogin reversed", Protocol::Rlogin, 513},
    {"ssh", Protocol::Ssh2, 22},      {"ssh (no auth)", Protocol::Ssh2, 22}, {"raw", Protocol::Raw, 23},
};

// Rejects an empty host, a leading '-' and any Unicode white space anywhere in the text.
bool usable_host_text(std::string_view text) {
    if (text.empty() || text.starts_with('-')) return false;
    bool space = false;
    base::for_each_code_point(text, [&](char32_t cp) { space = space || is_white_space(cp); });
    return !space;
}

// The whole text must be a number from 1 to 65535: "2323" gives 2323, while "", "0", "70000" and
// "23x" give `fallback`.
std::uint16_t port_or(std::string_view text, std::uint16_t fallback) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return fallback;
    return static_cast<std::uint16_t>(value);
}

void add_section(const SynctermSection& section, const SessionProfile& tmpl, SynctermImport& out) {
    auto type_it = section.keys.find("connectiontype");
    // A section with no ConnectionType key is treated as Telnet.
    std::string type = type_it == section.keys.end() ? std::string("Telnet") : type_it->second;
    std::string lower = ascii_lower(type);
    const ConnectionType* kind = nullptr;
    // There is no break, but the names are distinct, so at most one entry matches.
    for (const auto& t : kTypes)
        if (t.name == lower) kind = &t;
    if (!kind) {
        out.notes.push_back(fmt::format("{}: {} connections are not supported; skipped.", section.name, type));
        return;
    }
    std::string address = section.value("address");
    if (!usable_host_text(address)) {
        out.notes.push_back(fmt::format("{}: no usable address; skipped.", section.name));
        return;
    }
    SessionProfile p = clone_session_profile(tmpl);
    apply_bbs_preset(p);
    // These fields are cleared so values from the template do not carry into sessions the list
    // knows nothing about.
    for (std::string* text : {&p.identity_file, &p.certificate_file, &p.forwards, &p.rlogin_client_user,
                              &p.rlogin_credential, &p.rdp_domain, &p.rdp_credential, &p.pre_connect,
                              &p.remote_command, &p.expect_send, &p.logon_script})
        text->clear();
    p.agent_forward = p.gssapi_delegate = p.x11 = p.x11_trusted = false;
    p.name = std::string(base::trim_unicode(section.name));
    p.protocol = kind->protocol;
    p.hostname = address;
    p.port = port_or(section.value("port"), kind->port);
    std::string user = section.value("username");
    std::string password = section.value("password");
    // In a reversed rlogin entry, the Username key's value becomes the password and Password's
    // value becomes the user.
    if (lower == "rlogin reversed") std::swap(user, password);
    std::string_view trimmed_user = base::trim_unicode(user);
    // These are the same '-' and '@' rules the username validation applies. A failing name is left
    // out with a note rather than skipping the whole session.
    if (!trimmed_user.empty() && (trimmed_user.starts_with('-') || trimmed_user.find('@') != std::string_view::npos)) {
        p.username.clear();
        out.notes.push_back(fmt::format("{}: the user name was not usable and was left out.", section.name));
    } else {
        p.username = std::string(trimmed_user);
    }
    if (p.protocol == Protocol::Ssh2) p.bbs_keys = false;
    // The password is trimmed and returned separately, never stored in the profile.
    out.sessions.emplace_back(std::move(p), std::string(base::trim_unicode(password)));
}

}  // namespace

void for_each_syncterm_section(std::string_view text, const std::function<void(const SynctermSection&)>& fn) {
    std::optional<SynctermSection> section;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view raw = text.substr(0, lf);
        // The remaining text becomes empty once no line feed is left, which ends the loop after
        // the last line.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        std::string_view line = base::trim_unicode(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // "[]" is enough for a header and gives an empty name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A section is handed on only when the next header begins, or at the end of the text.
            if (section) fn(*section);
            section = SynctermSection{std::string(line.substr(1, line.size() - 2)), {}};
            continue;
        }
        std::size_t eq = line.find('=');
        // Lines with no '=' and key lines before the first header are ignored.
        if (eq == std::string_view::npos || !section) continue;
        // insert_or_assign lets a later line with the same key replace an earlier one.
        section->keys.insert_or_assign(ascii_lower(base::trim_unicode(line.substr(0, eq))),
                                       std::string(base::trim_unicode(line.substr(eq + 1))));
    }
    if (section) fn(*section);
}

SynctermImport import_syncterm_list(std::string_view text, const SessionProfile& template_profile) {
    SynctermImport out;
    for_each_syncterm_section(text, [&](const SynctermSection& section) { add_section(section, template_profile, out); });
    return out;
}

}  // namespace tarnwick::config
