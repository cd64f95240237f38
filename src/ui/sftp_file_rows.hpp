// The rows of an SFTP pane's file table: a header and one row per entry, and the selection that
// clicks on the names make. Drawn inside a table the pane has begun.
#pragma once

#include "base/list_helpers.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::ui {

struct FileRowsResult {
    std::optional<std::size_t> activated;  // a name was double-clicked
    bool changed = false;                  // a click changed the selection
};

// Fills a table of three columns, or four with `show_permissions` (the caller's BeginTable made
// them). `id` keeps the rows of two panes apart; rows are traced as `id` + "-row-" + index.
// Only the visible rows are drawn.
FileRowsResult draw_sftp_file_rows(std::string_view id, bool show_permissions,
                                   const std::vector<base::FolderEntry>& entries, std::vector<std::size_t>& selection);

}  // namespace tarnwick::ui
