// Turning a SyncTERM dialling directory ("syncterm.lst") into new saved sessions.
#pragma once

#include "config/session_profile.hpp"

#include <functional>
#include <map>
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

// One section of a SyncTERM dialling list: its name as written between the brackets (not
// trimmed) and its keys, lower-cased ASCII, with trimmed values (a later line wins).
struct SynctermSection {
    std::string name;
    std::map<std::string, std::string, std::less<>> keys;

    const std::string* find(std::string_view key) const {
        auto it = keys.find(key);
        return it == keys.end() ? nullptr : &it->second;
    }
    std::string value(std::string_view key) const {
        const std::string* found = find(key);
        return found ? *found : std::string();
    }
};

// Walks the lines of a dialling list (split at line feeds, each trimmed; "#" and ";" lines are
// comments) and hands every named section to `fn` in order. Key lines before the first header
// belong to no section and are dropped.
void for_each_syncterm_section(std::string_view text, const std::function<void(const SynctermSection&)>& fn);

// Sessions start from `template_profile` with the BBS preset. Stores nothing; never fails.
SynctermImport import_syncterm_list(std::string_view text, const SessionProfile& template_profile);

}  // namespace tarnwick::config
