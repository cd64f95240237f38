// Folding downloaded lists into the directory: entries never used follow their list, used ones
// are never deleted or silently moved, and a BBS already present elsewhere is not added twice.
#pragma once

#include "bbs/directory.hpp"

#include <string>
#include <string_view>

namespace tarnwick::bbsdir {

struct BbsDirectoryWindow;

// Replaces `entries` in place and returns the list's summary line.
std::string merge_bbs_lists(BbsDirectory& directory, std::string_view list_name, std::string_view body);

// Applies every outcome that has arrived, without waiting; saves once the last list reported.
void apply_bbs_list_downloads(BbsDirectoryWindow& window);

}  // namespace tarnwick::bbsdir
