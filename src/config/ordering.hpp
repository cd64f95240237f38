// The one case-insensitive order of named lists: texts folded by the full Unicode lower-case
// mapping (root locale, never the process locale) and compared by their UTF-8 bytes. Used
// with a stable sort, so equal keys keep their order.
#pragma once

#include "base/list_helpers.hpp"
#include "config/bbs_records.hpp"
#include "config/session_profile.hpp"
#include "config/sync_entry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config {

std::string fold_text(std::string_view text);

bool session_display_order(const SessionProfile& a, const SessionProfile& b);
bool sync_session_order(const sync::Entry& a, const sync::Entry& b);
bool folder_entry_order(const base::FolderEntry& a, const base::FolderEntry& b);
bool bbs_entry_name_order(const bbsdir::Entry& a, const bbsdir::Entry& b);

// Stable sorts that fold each key once.
void sort_sessions_for_display(std::vector<SessionProfile>& sessions);
void sort_sync_sessions(std::vector<sync::Entry>& entries);
void sort_folder_entries(std::vector<base::FolderEntry>& entries);
void sort_bbs_entries_by_name(std::vector<bbsdir::Entry>& entries);

}  // namespace tarnwick::config
