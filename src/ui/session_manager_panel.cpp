/*
 * Draws the session manager straight into the main window: a header with hide and new buttons, a
 * search field, a scrolling list of folder headings and session rows, four action buttons and a
 * width splitter. Most clicks only set flags or requests in the returned SessionManagerResult for
 * the caller to act on; the search text, menu targets and panel width go into AppState, and row
 * clicks are handed to app functions along with the state. The list is virtualised: row_tops
 * caches every row's top, and both hit-testing and painting binary-search that table. Right-click
 * menus keep a session id or folder text, so they still work after the rows are rebuilt.
 */
#include "ui/session_manager_panel.hpp"

#include "app/menu_entries.hpp"
#include "ui/bar_widgets.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tarnwick::ui {

namespace {

// A heading takes 4 + 19 = 23 points; a session row takes a 27-point body plus a 2-point gap, 29
// in all.
constexpr float kHeaderGap = 4, kHeaderLine = 19, kRowHeight = 27, kRowGap = 2;
constexpr float kListFontSize = 13;
constexpr app::Rgb8 kSshName{41, 84, 112};

float row_height(const app::SessionRow& row) { return row.header ? kHeaderGap + kHeaderLine : kRowHeight + kRowGap; }

// Text input with the hint in the hint colour; ImGui 1.86 has no italic face, so the hint is
// told apart by colour alone.
void draw_search_field(app::AppState& state, float width) {
    ScopedFontSize font(kListFontSize);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, (25 - kListFontSize) / 2));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, rgb_vec(kHintText));
    ImGui::SetNextItemWidth(width);
    // Text longer than 511 bytes is cut when copied in, and an edit then stores the cut text.
    char buffer[512];
    const std::size_t n = std::min(state.session_search.size(), sizeof buffer - 1);
    state.session_search.copy(buffer, n);
    buffer[n] = 0;
    // The state changes only on an edit; otherwise the longer original text is kept.
    if (ImGui::InputTextWithHint("##session-search", "Filter sessions", buffer, sizeof buffer))
        state.session_search = buffer;
    record_last_item("text-input", "session-search", state.session_search);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

// The top of every row and, last, the list's height; worked out again only when the rows were.
const std::vector<float>& row_tops(const app::AppState& state, const std::vector<app::SessionRow>& rows) {
    // The cache is static, so it is shared by every call and serves a single list.
    static std::vector<float> tops;
    static std::uint64_t generation = 0;
    // The size check also rebuilds when the rows change without a new generation. Example: a
    // heading and two sessions give tops 0, 23, 52 and a total height of 81.
    if (generation != state.session_list.generation || tops.size() != rows.size() + 1) {
        generation = state.session_list.generation;
        tops.clear();
        float y = 0;
        for (const app::SessionRow& row : rows) {
            tops.push_back(y);
            y += row_height(row);
        }
        tops.push_back(y);
    }
    return tops;
}

// A right click opens the menu of the row or heading; the menu keeps the session's id or the
// folder's text, never the row itself, which may be gone by the next frame.
void open_row_menu(app::AppState& state, const app::SessionRow& row) {
    // Both targets are cleared, so at most one menu has something to act on.
    state.session_menu_id.reset();
    state.folder_menu_text.reset();
    if (row.header) {
        state.folder_menu_text = row.text;
        ImGui::OpenPopup("folder-menu");
    } else {
        state.session_menu_id = row.id;
        ImGui::OpenPopup("session-menu");
    }
}

bool menu_entry(std::string_view menu, std::string_view text) {
    const std::string label(text);
    const bool chosen = ImGui::MenuItem(label.c_str());
    record_last_item("menu-item", std::string(menu) + "/" + label, label, {ImGui::IsItemHovered(), false, chosen});
    return chosen;
}

void draw_session_menu(app::AppState& state, SessionManagerResult& out) {
    if (!ImGui::BeginPopup("session-menu")) return;
    const auto& sessions = state.settings.sessions;
    // The session is looked up again by id each frame; if it was deleted the menu closes instead
    // of acting on a stale row.
    const auto row = state.session_menu_id
                         ? std::find_if(sessions.begin(), sessions.end(),
                                        [&](const config::SessionProfile& s) { return s.id == *state.session_menu_id; })
                         : sessions.end();
    if (row == sessions.end()) {
        ImGui::CloseCurrentPopup();
    } else {
        app::adjust_selection_for_menu(state, row->id);
        for (const app::SessionMenuEntry& entry : app::session_menu_entries(state, *row)) {
            if (entry.separator_before) ImGui::Separator();
            // When several entries are chosen in one frame, the last one wins.
            if (menu_entry("session-menu", entry.label)) out.session_menu = app::SessionMenuRequest{entry.command, row->id};
        }
    }
    ImGui::EndPopup();
}

void draw_folder_menu(app::AppState& state, SessionManagerResult& out) {
    if (!ImGui::BeginPopup("folder-menu")) return;
    if (!state.folder_menu_text) {
        ImGui::CloseCurrentPopup();
    } else {
        for (const app::FolderMenuEntry& entry : app::kFolderMenu)
            if (menu_entry("folder-menu", entry.label))
                out.folder_menu = app::FolderMenuRequest{entry.command, *state.folder_menu_text};
    }
    ImGui::EndPopup();
}

// The list is one interactive area over all rows; only the rows in view are painted, and the
// row under the pointer is found from its position, so thousands of sessions cost no more
// than the few shown.
void draw_rows(app::AppState& state, SessionManagerResult& out) {
    const std::vector<app::SessionRow>& rows = app::session_rows(state);
    const std::vector<float>& tops = row_tops(state, rows);
    const float width = ImGui::GetContentRegionAvail().x - 5;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float view_top = ImGui::GetScrollY(), view_bottom = view_top + ImGui::GetWindowHeight();
    // One button covers the whole list so hover and clicks are tested once; its size is at least 1
    // on each axis so it is never zero-sized.
    if (!rows.empty()) ImGui::InvisibleButton("##rows", ImVec2(std::max(width, 1.0f), std::max(tops.back(), 1.0f)));

    // The row or heading under the pointer; `pointed` only for a session row.
    std::optional<std::size_t> under, pointed;
    if (!rows.empty() && ImGui::IsItemHovered()) {
        const float y = ImGui::GetIO().MousePos.y - origin.y;
        // With tops 0, 23, 52, 81 and y = 30, upper_bound lands on 52, so i = 1, a session
        // starting at 23; since 30 < 50 it is pointed. At y = 51 the pointer is in the gap, and
        // neither is set.
        const auto it = std::upper_bound(tops.begin(), tops.end() - 1, y);
        if (it != tops.begin()) {
            const std::size_t i = static_cast<std::size_t>(it - tops.begin()) - 1;
            // A heading counts over its full height, but a session row only over its 27-point
            // body, so the gap between rows selects nothing.
            if (rows[i].header || y < tops[i] + kRowHeight) under = i;
            if (!rows[i].header && y < tops[i] + kRowHeight) pointed = i;
        }
    }
    if (under && ImGui::IsItemClicked(ImGuiMouseButton_Right)) open_row_menu(state, rows[*under]);
    if (pointed) {
        const app::SessionRow& row = rows[*pointed];
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            // The first click of a double-click has already gone through click_session_row on the
            // frame before.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                // The index is bounds-checked because the rows may be older than the sessions
                // list.
                if (row.session_index < state.settings.sessions.size())
                    out.sessions_to_open.push_back(state.settings.sessions[row.session_index]);
            } else {
                app::click_session_row(state, row.id, ImGui::GetIO().KeyCtrl);
            }
        }
        ImGui::SetTooltip("%s", row.hover.c_str());
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float text_height = kListFontSize;
    // upper_bound finds the first row starting below the scroll position; stepping back one gives
    // the row that contains it, which may be partly scrolled off.
    std::size_t first = static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end() - 1, view_top) - tops.begin());
    first = first > 0 ? first - 1 : 0;
    // Painting stops at the first row whose top lies below the visible area.
    for (std::size_t i = first; i < rows.size() && tops[i] <= view_bottom; ++i) {
        const app::SessionRow& row = rows[i];
        const float y = origin.y + tops[i];
        if (row.header) {
            draw->AddText(font, kListFontSize, ImVec2(origin.x, y + kHeaderGap), rgb_u32(kDarkText), row.text.c_str());
            record_area("label", "folder:" + row.text, Rect{origin.x, y + kHeaderGap, width, kListFontSize}, row.text);
            continue;
        }
        const ImVec2 min(origin.x + 2, y), max(origin.x + 2 + width, y + kRowHeight);
        if (state.selected_sessions.contains(row.id))
            draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_Header));
        else if (pointed == i)
            draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_HeaderHovered));
        // A name wider than the list is cut by the list's own clipping.
        draw->AddText(font, kListFontSize, ImVec2(min.x + 4, y + (kRowHeight - text_height) / 2),
                      rgb_u32(row.ssh_colour ? kSshName : kDarkText), row.text.c_str());
        record_area("selectable", "session:" + std::to_string(row.id), Rect{min.x, min.y, max.x - min.x, kRowHeight},
                    row.text);
    }
    // The cursor is moved to the list's end, and the Dummy in each branch below places an item
    // there so the scroll range covers the whole list.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + tops.back()));
    // The menus take an ordinary window's padding, not the panel's none.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    draw_session_menu(state, out);
    draw_folder_menu(state, out);
    ImGui::PopStyleVar();
    if (state.settings.sessions.empty()) {
        ScopedFontSize size(kListFontSize);
        ImGui::Dummy(ImVec2(0, 20));
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        label("no-saved-sessions", app::kNoSavedSessions);
        ImGui::PopStyleColor();
    } else {
        ImGui::Dummy(ImVec2(0, 0));
    }
}

// Right-aligned, right to left.
void draw_manager_header_buttons(const Rect& r, float row_y, SessionManagerResult& out) {
    // The hide button sits 8 points in from the right edge and is 32 wide; the new button sits 3
    // points to its left.
    ImGui::SetCursorScreenPos(ImVec2(r.x + r.w - 8 - 32, row_y));
    if (icon_button("##manager-hide", IconKind::Close, "Hide Session Manager", true)) out.hide = true;
    record_last_item("button", "manager-hide", "Hide Session Manager");
    ImGui::SetCursorScreenPos(ImVec2(r.x + r.w - 8 - 32 - 3 - 32, row_y));
    if (icon_button("##manager-new", IconKind::Plus, "New Session", true)) out.new_session = true;
    record_last_item("button", "manager-new", "New Session");
}

void draw_header(const Rect& r, SessionManagerResult& out) {
    // Subtracting the item spacing leaves a real 5-point gap above the header row.
    ImGui::Dummy(ImVec2(0, 5 - ImGui::GetStyle().ItemSpacing.y));
    const float row_y = ImGui::GetCursorScreenPos().y;
    {
        ScopedFontSize font(15);
        // Centres the title in the 28-point header row at whatever line height 15 points gives.
        ImGui::SetCursorScreenPos(ImVec2(r.x + 8, row_y + (28 - ImGui::GetTextLineHeight()) / 2));
        ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kDarkText));
        ImGui::TextUnformatted("Session Manager");
        ImGui::PopStyleColor();
    }
    draw_manager_header_buttons(r, row_y, out);
    ImGui::SetCursorScreenPos(ImVec2(r.x + 8, row_y + 28 + 5));
}

void draw_manager_buttons(SessionManagerResult& out) {
    // Compact, so the four fit the narrowest panel.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, ImGui::GetStyle().FramePadding.y));
    if (button("manager-connect", "Connect")) out.connect = true;
    ImGui::SameLine(0, 3);
    if (button("manager-new-session", "New…")) out.new_session = true;
    ImGui::SameLine(0, 3);
    if (button("manager-edit", "Edit…")) out.edit = true;
    ImGui::SameLine(0, 3);
    if (button("manager-delete", "Delete")) out.remove = true;
    ImGui::PopStyleVar();
    ImGui::Separator();
}

void draw_splitter(app::AppState& state, const Rect& r) {
    // The splitter straddles the panel's right edge, half inside and half outside, and is placed
    // after the panel's clip rect is popped.
    ImGui::SetCursorScreenPos(ImVec2(r.x + r.w - kManagerSplitterWidth / 2, r.y));
    ImGui::InvisibleButton("##manager-splitter", ImVec2(kManagerSplitterWidth, r.h));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive())
        state.manager_width = std::clamp(state.manager_width + ImGui::GetIO().MouseDelta.x, kManagerMin, kManagerMax);
}

}  // namespace

SessionManagerResult draw_session_manager(app::AppState& state, const Rect& r) {
    SessionManagerResult out;
    // Drawn straight into the main window, clipped to the panel: a child window of its own
    // would cost a good part of the panel's frame.
    ImGui::PushID("##session-manager");
    ImGui::PushClipRect(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), true);
    ImGui::SetCursorScreenPos(ImVec2(r.x, r.y));
    {
        draw_header(r, out);
        ImGui::SetCursorScreenPos(ImVec2(r.x + 8, ImGui::GetCursorScreenPos().y));
        draw_search_field(state, r.w - 16);
        ImGui::Dummy(ImVec2(0, 7 - ImGui::GetStyle().ItemSpacing.y));
        ImGui::SetCursorScreenPos(ImVec2(r.x + 4, ImGui::GetCursorScreenPos().y));
        const float left = r.y + r.h - ImGui::GetCursorScreenPos().y;
        // 40 points are kept below the list for the button row; a very short panel gives the list
        // a height of 0 rather than a negative one.
        const float list_height = std::max(0.0f, left - 40);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
        if (ImGui::BeginChild("##session-list", ImVec2(r.w - 8, list_height), false)) draw_rows(state, out);
        ImGui::EndChild();
        ImGui::PopStyleVar();
        // As in the header, subtracting the item spacing leaves a real 6-point gap above the
        // buttons.
        ImGui::SetCursorScreenPos(ImVec2(r.x + 8, ImGui::GetCursorScreenPos().y + 6 - ImGui::GetStyle().ItemSpacing.y));
        draw_manager_buttons(out);
    }
    ImGui::PopClipRect();
    draw_splitter(state, r);
    ImGui::PopID();
    return out;
}

}  // namespace tarnwick::ui
