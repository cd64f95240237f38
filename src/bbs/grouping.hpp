// The directory as the user sees it: the built-in and used entries under "Recent", the user's own
// entries next, then one group per list; and the window's display rows, filtered by its search.
#pragma once

#include "bbs/directory.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::bbsdir {

struct BbsDirectoryWindow;

inline constexpr std::string_view kRecentLabel = "Recent";
inline constexpr std::string_view kOwnLabel = "Your BBS systems";

// One entry placed in a group. The entry is borrowed from the directory: use the list at once and
// drop it before the directory next changes.
struct GroupedBbsRow {
    std::string label;
    const BbsEntry* entry = nullptr;
};

std::vector<GroupedBbsRow> group_bbs_entries(const BbsDirectory& directory);

// Replaces the window's rows (and the id → entry index the row drawer reads) and clears `regroup`.
void rebuild_bbs_rows(BbsDirectoryWindow& window);

// Whether the lower-cased name, host or description of the entry holds `needle`, which is
// already trimmed and lower-cased; an empty needle matches everything.
bool bbs_entry_matches(const BbsEntry& entry, std::string_view needle);

}  // namespace tarnwick::bbsdir
