// Turning a SyncTERM dialling directory ("syncterm.lst") into new saved sessions.
#pragma once

#include "config/session_profile.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::config {

struct SynctermImport {
    // Each session with the password its section gives (possibly empty); the password is
    // never put into the profile.
    std::vector<std::pair<SessionProfile, std::string>> sessions;
    // One per section or value left out, in the order met; each begins with the section name.
    std::vector<std::string> notes;
};

// Sessions start from `template_profile` with the BBS preset. Stores nothing; never fails.
SynctermImport import_syncterm_list(std::string_view text, const SessionProfile& template_profile);

}  // namespace tarnwick::config
