#include "rdp/rdp_text.hpp"

#include "base/utf8.hpp"

#include <array>

namespace tarnwick::rdp {

std::pair<std::string, std::string> split_rdp_user_name(std::string_view user, std::string_view domain) {
    std::string_view u = base::trim_unicode(user);
    std::string_view d = base::trim_unicode(domain);
    // Only the first backslash splits the name. With "CORP\alice", a domain of "" gives ("alice",
    // "CORP"), while a domain of "EU" gives ("alice", "EU").
    if (auto slash = u.find('\\'); slash != std::string_view::npos) {
        std::string name(u.substr(slash + 1));
        return {name, d.empty() ? std::string(u.substr(0, slash)) : std::string(d)};
    }
    return {std::string(u), std::string(d)};
}

std::string friendly_rdp_error(std::string_view text) {
    // Only ASCII letters are lowered, so the phrase match ignores case for those letters alone.
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Row {
        std::array<std::string_view, 3> phrases;
        std::string_view result;
    };
    static constexpr Row rows[] = {
        {{"logon failure", "sec_e_logon_denied", "logon_denied"}, "The server refused the user name or password."},
        {{"account restriction", "account_restriction", ""}, "The server refused the login (account restriction)."},
        {{"password expired", "password_expired", "must change"},
         "The password has expired; change it on the server first."},
    };
    // Rows are tried in order and the first hit wins; empty phrase slots are skipped. When nothing
    // matches, the original text is returned, not the lowered copy.
    for (const auto& row : rows)
        for (auto phrase : row.phrases)
            if (!phrase.empty() && lower.find(phrase) != std::string::npos) return std::string(row.result);
    return std::string(text);
}

std::string format_rdp_connect_error(std::string_view stack_error) {
    // The prefix takes part in the phrase search and stays in the result when no row matches.
    return friendly_rdp_error("Login failed: " + std::string(stack_error));
}

std::string format_rdp_session_error(std::string_view stack_error) {
    return friendly_rdp_error("RDP error: " + std::string(stack_error));
}

bool compare_rdp_settings(const config::SessionProfile& a, const config::SessionProfile& b) {
    return a.hostname != b.hostname || a.port != b.port || a.username != b.username || a.rdp_domain != b.rdp_domain ||
           a.rdp_credential != b.rdp_credential || a.rdp_width != b.rdp_width || a.rdp_height != b.rdp_height ||
           a.rdp_fit != b.rdp_fit || a.rdp_clipboard != b.rdp_clipboard ||
           a.rdp_ignore_certificate != b.rdp_ignore_certificate || a.rdp_external != b.rdp_external ||
           a.rdp_program != b.rdp_program;
}

std::string rdp_client_name(const char* hostname_variable) {
    if (!hostname_variable) return "tarnwick";
    std::string_view value(hostname_variable);
    if (!base::is_valid_utf8(value) || base::trim_unicode(value).empty()) return "tarnwick";
    std::string out;
    size_t pos = 0;
    // This counts code points rather than bytes, so a name of multibyte characters is never cut
    // inside a character. The output is taken from the untrimmed value.
    for (int count = 0; count < 15 && pos < value.size(); ++count) base::append_utf8(out, base::next_code_point(value, pos));
    return out;
}

}  // namespace tarnwick::rdp
