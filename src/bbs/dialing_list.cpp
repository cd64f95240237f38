/*
 * Turns each parsed section of a dialling list into one ListedBbs entry or skips it. The
 * connection type, after trimming and ASCII lower-casing, picks a row of kTypes. That row gives
 * the protocol name, the default port, and the key whose value becomes the user name. An unknown
 * type, no address, or an address that is empty, starts with '-' or holds white space or control
 * characters adds nothing. A bad port falls back to the type's default, and a doubtful user name
 * is only cleared.
 */
#include "bbs/dialing_list.hpp"

#include "base/utf8.hpp"
#include "config/validation.hpp"

#include <charconv>

namespace tarnwick::bbsdir {

namespace {

struct ConnectionType {
    std::string_view value;
    std::string_view protocol;
    std::uint16_t port;
    std::string_view user_key;
};

// A type missing from this table drops its section, and several types share one protocol.
constexpr ConnectionType kTypes[] = {
    {"telnet", "Telnet", 23, "username"},          {"rlogin", "RLogin", 513, "username"},
    {"rlogin reversed", "RLogin", 513, "password"}, {"ssh", "SSH2", 22, "username"},
    {"ssh (no auth)", "SSH2", 22, "username"},       {"raw", "Raw TCP", 23, "username"},
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

bool contains_white_space(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) { found = found || config::is_white_space(cp); });
    return found;
}

// Accepts one leading '+' and rejects empty text, trailing characters, 0 and values above 65535.
// For example, "+2323" gives 2323 and "23x" gives the fallback. An overflow in from_chars also
// sets ec, so it falls back too.
std::uint16_t port_or(std::string_view text, std::uint16_t fallback) {
    if (text.starts_with('+')) text.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return fallback;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

void read_dialing_list_section(const config::SynctermSection& section, std::vector<ListedBbs>& out) {
    // A section with no keys at all is skipped.
    if (section.keys.empty()) return;
    const std::string* type_text = section.find("connectiontype");
    // A missing type key counts as telnet, and " SSH " matches ssh.
    const std::string type = type_text ? ascii_lower(base::trim_unicode(*type_text)) : std::string("telnet");
    const ConnectionType* kind = nullptr;
    for (const ConnectionType& t : kTypes)
        if (t.value == type) kind = &t;
    if (!kind) return;

    const std::string* address_text = section.find("address");
    if (!address_text) return;
    const std::string_view address = base::trim_unicode(*address_text);
    // A control character (NUL too) would reach the connection as part of the host name.
    if (address.empty() || address.starts_with('-') || contains_white_space(address) ||
        config::contains_control_char(address))
        return;

    const std::string* port_text = section.find("port");
    const std::uint16_t port = port_text ? port_or(base::trim_unicode(*port_text), kind->port) : kind->port;

    const std::string* user_text = section.find(kind->user_key);
    std::string_view user = user_text ? base::trim_unicode(*user_text) : std::string_view();
    // A user name that starts with '-', holds '@' or has control characters is cleared, but the
    // BBS is still listed.
    if (user.starts_with('-') || user.find('@') != std::string_view::npos || config::contains_control_char(user))
        user = {};

    const std::string* comment = section.find("comment");
    // The name may end up empty, and the description is empty when there is no comment key.
    out.push_back(ListedBbs{
        .name = std::string(base::trim_unicode(section.name)),
        .protocol = std::string(kind->protocol),
        .host = std::string(address),
        .port = port,
        .username = std::string(user),
        .description = comment ? std::string(base::trim_unicode(*comment)) : std::string(),
    });
}

// Sections are handled in text order, and each adds at most one item.
std::vector<ListedBbs> read_dialing_list(std::string_view text) {
    std::vector<ListedBbs> out;
    config::for_each_syncterm_section(text,
                                      [&](const config::SynctermSection& section) { read_dialing_list_section(section, out); });
    return out;
}

}  // namespace tarnwick::bbsdir
