// Separating the lines of a session's SSH option text that only make sense on this computer
// (they run local programs, load local libraries or name local files) from those that may
// travel to other computers through the sync folder.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::config {

struct SplitSshOptions {
    std::string shared;         // lines that may travel, in their order, joined by "\n"
    std::string machine_local;  // lines that stay on this computer, joined by "\n"
};

// The keyword of an option line: the trimmed line up to its first space, tab or "=".
std::string_view ssh_option_keyword(std::string_view line);

// True for ProxyCommand, LocalCommand, IdentityFile, Include, Match... (ASCII case ignored).
bool is_machine_local_ssh_keyword(std::string_view keyword);

// Splits the text at line feeds; blank lines are dropped, the others are kept unchanged.
SplitSshOptions split_machine_local_ssh_options(std::string_view text);

// The text a synced session gets on this computer: the incoming lines that may travel, then
// this computer's own machine-local lines. Machine-local lines that came in are dropped.
std::string merge_synced_ssh_options(std::string_view incoming, std::string_view local);

}  // namespace tarnwick::config
