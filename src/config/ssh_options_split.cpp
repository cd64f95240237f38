/*
 * Sorts the non-blank lines of SSH option text into those that may travel to other computers and
 * those that stay on this one, going by each line's leading keyword. for_each_line drops lines
 * that are blank after trimming. ssh_option_keyword picks out the keyword, and
 * is_machine_local_ssh_keyword checks it against a fixed list. merge_synced_ssh_options reuses the
 * split on the incoming text and then appends this computer's own machine-local lines.
 */
#include "config/ssh_options_split.hpp"

#include "base/utf8.hpp"

#include <array>

namespace tarnwick::config {

namespace {

// Every entry is lower-case because equal_ignoring_ascii_case folds only its first argument.
constexpr std::array<std::string_view, 15> kMachineLocalKeywords = {
    "proxycommand",     "localcommand",         "permitlocalcommand", "knownhostscommand",
    "xauthlocation",    "pkcs11provider",       "securitykeyprovider", "match",
    "include",          "userknownhostsfile",   "globalknownhostsfile", "identityfile",
    "certificatefile",  "identityagent",        "controlpath",
};

// Only `a` is folded; `lower` must already be lower-case, and bytes outside A-Z are compared
// unchanged, so "ProxyCommand" matches "proxycommand".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    // `<=` also visits the part after the last line feed. Text ending in "\n" yields one empty
    // segment, which the blank check drops, and `start` then passes the size to end the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // The line is handed on untrimmed, so the output keeps each line as written.
        if (!base::trim_unicode(line).empty()) fn(line);
        start = end + 1;
    }
}

void append_line(std::string& out, std::string_view line) {
    // The separator goes only between lines, so the result never ends with a line feed.
    if (!out.empty()) out += '\n';
    out += line;
}

}  // namespace

std::string_view ssh_option_keyword(std::string_view line) {
    std::string_view trimmed = base::trim_unicode(line);
    // "  IdentityFile=~/.ssh/id" gives "IdentityFile". A line with no separator yields its whole
    // trimmed text.
    std::size_t end = trimmed.find_first_of(" \t=");
    return trimmed.substr(0, end);
}

bool is_machine_local_ssh_keyword(std::string_view keyword) {
    for (std::string_view k : kMachineLocalKeywords)
        if (equal_ignoring_ascii_case(keyword, k)) return true;
    return false;
}

SplitSshOptions split_machine_local_ssh_options(std::string_view text) {
    SplitSshOptions split;
    for_each_line(text, [&](std::string_view line) {
        // One pass keeps each line's original order within its own string.
        append_line(is_machine_local_ssh_keyword(ssh_option_keyword(line)) ? split.machine_local : split.shared,
                    line);
    });
    return split;
}

std::string merge_synced_ssh_options(std::string_view incoming, std::string_view local) {
    // Incoming machine-local lines are discarded here, and only machine-local lines are taken from
    // `local`.
    std::string merged = split_machine_local_ssh_options(incoming).shared;
    for_each_line(local, [&](std::string_view line) {
        if (is_machine_local_ssh_keyword(ssh_option_keyword(line))) append_line(merged, line);
    });
    return merged;
}

}  // namespace tarnwick::config
