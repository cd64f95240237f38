// The pieces of the BBS directory window that draw its table rows and its forms: the rows in view,
// the entry editor's grid, the lists editor's grid and the log-in choice's two fields.
#pragma once

#include "bbs/window_state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ui {

// Row heights and the table's columns, as fractions of the row width less 12 points.
inline constexpr float kBbsRowHeight = 20.0f;
struct BbsColumn {
    const char* title;
    float start;  // fraction where the column begins
    float width;  // fraction it spans
};
inline constexpr BbsColumn kBbsColumns[] = {
    {"Name", 0.0f, 0.33f}, {"Address", 0.33f, 0.32f}, {"Port", 0.65f, 0.07f},
    {"Type", 0.72f, 0.10f}, {"Last connected", 0.82f, 0.18f},
};

// The entry a row names, through the window's index (checked) and else by search; none when gone.
const bbsdir::BbsEntry* bbs_row_entry(const bbsdir::BbsDirectoryWindow& window, const std::string& id);

// Draws rows [begin, end) of `rows` one under the other, each the full width and `row_height`
// high. `busy` (a screenshot run) draws no hover fill and no tooltip. A click sets `clicked` to the
// entry's id; a double click also sets `double_clicked`.
void draw_bbs_directory_rows(std::size_t begin, std::size_t end, const std::vector<bbsdir::BbsRow>& rows,
                             float row_height, const bbsdir::BbsDirectoryWindow& window,
                             const std::optional<std::string>& selected, bool busy,
                             std::optional<std::string>& clicked, std::optional<std::string>& double_clicked);

// The entry editor's six fields; a change of the connection type brings the port field in line.
void draw_bbs_entry_editor_grid(bbsdir::BbsEntryEditor& editor);
// The lists editor's rows; "Remove" on a row sets `remove_row`.
void draw_bbs_lists_grid(std::vector<std::pair<std::string, std::string>>& rows, std::optional<std::size_t>& remove_row);
// The log-in choice's Telnet port and user name.
void draw_bbs_override_grid(std::string& telnet_port, std::string& username);

}  // namespace tarnwick::ui
