/*
 * Connects script calls to session profiles through the profile's JSON value form. A script key is
 * first turned into a profile key, either by the alias table or by converting camelCase to
 * snake_case. Reads look that key up in session_profile_to_value; writes replace the one member
 * and read the whole value back, so every change passes the same reader as a loaded profile.
 * ssh_engine, protocol and the colour keys have their own text forms in both directions.
 */
#include "script/api_profile.hpp"

#include "base/text.hpp"
#include "config/colour.hpp"
#include "config/enums.hpp"
#include "records/profile_json.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnwick::script {

namespace {

// These are script names whose plain snake_case conversion would miss the profile key: "host"
// would stay "host", and "telnetSGA" would become "telnet_s_g_a". Matching is exact and
// case-sensitive.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kAliases = {{
    {"host", "hostname"},
    {"keyFile", "identity_file"},
    {"auth", "auth_order"},
    {"telnetSGA", "telnet_sga"},
    {"bareCR", "bare_cr"},
    {"initialCR", "initial_cr"},
    {"terminal", "terminal_type"},
    {"label", "tab_title"},
    {"translateCR", "translate_cr"},
    {"allowOSC52", "allow_osc52"},
    {"lineDelay", "line_delay_ms"},
    {"characterDelay", "char_delay_ms"},
    {"pasteWait", "paste_wait_ms"},
    {"uploadDirectory", "upload_dir"},
    {"downloadDirectory", "download_dir"},
    {"knownHosts", "known_hosts_file"},
    {"x11Trusted", "x11_trusted"},
    {"sshEngine", "ssh_engine"},
}};

// These texts are reported for ssh_engine. The patch side looks for "openssh" in any case, so each
// text read back selects the same engine again.
constexpr std::string_view kBuiltinEngine = "Built-in (libssh)";
constexpr std::string_view kOpenSshEngine = "OpenSSH client";

bool is_colour_key(std::string_view key) { return key == "foreground" || key == "background" || key == "cursor_color"; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Callers pass at least three parts, each at most 255, so each part prints as two hex digits:
// [255, 128, 0] gives "#ff8000".
std::string colour_text(const std::vector<std::uint64_t>& parts) {
    return fmt::format("#{:02x}{:02x}{:02x}", parts[0], parts[1], parts[2]);
}

// Scripting languages that send every number as a float can still set whole-number settings.
nlohmann::json whole_number_form(const nlohmann::json& value) {
    if (!value.is_number_float()) return value;
    const double d = value.get<double>();
    // Only finite floats without a fraction are converted: 3.0 becomes unsigned 3 and -2.0 becomes
    // signed -2, while 2.5, NaN, integers and non-numbers pass through unchanged.
    if (!std::isfinite(d) || d != std::trunc(d)) return value;
    // Out-of-range doubles are clamped instead of cast, because a cast out of the target's range
    // is undefined: 1e19 becomes 9223372036854775807, and values below the int64 range become its
    // minimum.
    if (d >= 0) {
        if (d >= 18446744073709551616.0) return std::numeric_limits<std::int64_t>::max();
        if (d > double(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
        return std::uint64_t(d);
    }
    if (d < double(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(d);
}

}  // namespace

// The table wins over conversion. Otherwise each uppercase ASCII letter becomes an underscore plus
// its lowercase, so "tabTitle" gives "tab_title", "Name" gives "_name", and a snake_case key
// passes through unchanged.
std::string api_key_alias(std::string_view key) {
    for (const auto& [alias, target] : kAliases)
        if (alias == key) return std::string(target);
    std::string out;
    out.reserve(key.size() + 4);
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += char(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::expected<nlohmann::json, std::string> profile_to_api_json(const config::SessionProfile& profile, std::string_view key) {
    const std::string mapped = api_key_alias(key);
    if (mapped == "ssh_engine")
        return nlohmann::json(std::string(profile.ssh_engine == config::SshEngine::OpenSsh ? kOpenSshEngine : kBuiltinEngine));
    if (mapped == "protocol") return nlohmann::json(std::string(config::protocol_display_name(profile.protocol)));
    const nlohmann::json object = records::session_profile_to_value(profile);
    const auto member = object.find(mapped);
    if (member == object.end()) return std::unexpected("Unknown option: " + std::string(key));
    // A colour that is not an array of three components in 0 to 255 reads as null, not as an
    // error.
    if (is_colour_key(mapped)) {
        if (!member->is_array()) return nlohmann::json(nullptr);
        const std::vector<std::uint64_t> parts = collect_json_unsigned_ints(*member);
        if (parts.size() != 3 || parts[0] > 255 || parts[1] > 255 || parts[2] > 255) return nlohmann::json(nullptr);
        return nlohmann::json(colour_text(parts));
    }
    return *member;
}

std::expected<void, std::string> patch_profile_from_json(config::SessionProfile& profile, std::string_view key,
                                                         const nlohmann::json& value) {
    const std::string mapped = api_key_alias(key);
    if (mapped == "id" || mapped == "uid" || mapped == "modified")
        return std::unexpected(std::string("The session id cannot be changed."));
    nlohmann::json stored = value;
    // A colour string becomes the [r, g, b] array form; a colour already given as an array goes
    // down the general path as it is.
    if (is_colour_key(mapped) && value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const auto colour = config::parse_colour(text);
        if (!colour) return std::unexpected("Not a colour: " + text);
        stored = nlohmann::json::array({colour->r, colour->g, colour->b});
    } else if (mapped == "ssh_engine") {
        // Any string containing "openssh" in any case selects OpenSSH, and every other value,
        // non-strings included, selects the built-in engine, so this key never fails.
        const bool openssh = value.is_string() && lower_ascii(value.get_ref<const std::string&>()).find("openssh") != std::string::npos;
        profile.ssh_engine = openssh ? config::SshEngine::OpenSsh : config::SshEngine::Builtin;
        return {};
    } else if (mapped == "protocol") {
        const std::string text = value.is_string() ? value.get<std::string>() : std::string();
        const auto protocol = config::parse_protocol_name(text);
        if (!protocol) return std::unexpected("Unknown protocol: " + text);
        profile.protocol = *protocol;
        return {};
    }
    stored = whole_number_form(stored);
    // The member is replaced in the value form and the whole profile is read back. A key absent
    // from that form is reported as unknown, and a value the reader rejects leaves `profile`
    // untouched.
    nlohmann::json object = records::session_profile_to_value(profile);
    const auto member = object.find(mapped);
    if (member == object.end()) return std::unexpected("Unknown option: " + std::string(key));
    *member = std::move(stored);
    auto read = records::read_session_profile_value(std::move(object));
    if (!read) return std::unexpected(fmt::format("Invalid value for option {}: {}", key, read.error()));
    profile = std::move(*read);
    return {};
}

// The id is sent as decimal text, and "host" carries the hostname, the name the alias table maps
// back.
nlohmann::json list_profiles_for_api(const std::vector<config::SessionProfile>& sessions) {
    nlohmann::json list = nlohmann::json::array();
    for (const config::SessionProfile& s : sessions) {
        list.push_back({{"id", std::to_string(s.id)},
                        {"name", s.name},
                        {"folder", s.folder},
                        {"protocol", std::string(config::protocol_display_name(s.protocol))},
                        {"host", s.hostname}});
    }
    return list;
}

// A non-array gives an empty vector. Negative, fractional and non-number members are skipped, so
// the result can be shorter than the array.
std::vector<std::uint64_t> collect_json_unsigned_ints(const nlohmann::json& array) {
    std::vector<std::uint64_t> out;
    if (!array.is_array()) return out;
    for (const nlohmann::json& member : array) {
        if (member.is_number_unsigned()) out.push_back(member.get<std::uint64_t>());
        else if (member.is_number_integer() && member.get<std::int64_t>() >= 0) out.push_back(std::uint64_t(member.get<std::int64_t>()));
    }
    return out;
}

std::vector<std::string> collect_json_strings(const nlohmann::json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const nlohmann::json& member : array)
        if (member.is_string()) out.push_back(member.get<std::string>());
    return out;
}

}  // namespace tarnwick::script
