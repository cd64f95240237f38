#include "ui/session_manager_panel.hpp"

#include "app/menu_entries.hpp"
#include "ui/bar_widgets.hpp"
#include "ui/icons.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tarnwick::ui {

namespace {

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
    char buffer[512];
    const std::size_t n = std::min(state.session_search.size(), sizeof buffer - 1);
    state.session_search.copy(buffer, n);
    buffer[n] = 0;
    if (ImGui::InputTextWithHint("##session-search", "Filter sessions", buffer, sizeof buffer))
        state.session_search = buffer;
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void draw_rows(app::AppState& state, SessionManagerResult& out) {
    const std::vector<app::SessionRow>& rows = app::session_rows(state);
    const float width = ImGui::GetContentRegionAvail().x - 5;
    const float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    const ImVec2 origin = ImGui::GetCursorPos();
    ScopedFontSize font(kListFontSize);
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
    float y = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const app::SessionRow& row = rows[i];
        const float h = row_height(row);
        // Rows out of view only take their space.
        if (y + h < top || y > bottom) {
            y += h;
            continue;
        }
        ImGui::PushID(static_cast<int>(i));
        if (row.header) {
            ImGui::SetCursorPos(ImVec2(origin.x, origin.y + y + kHeaderGap));
            ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kDarkText));
            ImGui::TextUnformatted(row.text.c_str());
            ImGui::PopStyleColor();
            // The folder menu joins with the Session Manager's dialogs.
        } else {
            ImGui::SetCursorPos(ImVec2(origin.x + 2, origin.y + y));
            ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(row.ssh_colour ? kSshName : kDarkText));
            const bool selected = state.selected_sessions.contains(row.id);
            if (ImGui::Selectable(row.text.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(width, kRowHeight))) {
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    if (row.session_index < state.settings.sessions.size())
                        out.sessions_to_open.push_back(state.settings.sessions[row.session_index]);
                } else {
                    app::click_session_row(state, row.id, ImGui::GetIO().KeyCtrl);
                }
            }
            ImGui::PopStyleColor();
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.hover.c_str());
        }
        ImGui::PopID();
        y += h;
    }
    ImGui::PopStyleVar();
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + y));
    if (state.settings.sessions.empty()) {
        ImGui::Dummy(ImVec2(0, 20));
        ImGui::TextDisabled("%s", std::string(app::kNoSavedSessions).c_str());
    } else {
        ImGui::Dummy(ImVec2(0, 0));
    }
}

void draw_header(const Rect& r, SessionManagerResult& out) {
    ImGui::Dummy(ImVec2(0, 5 - ImGui::GetStyle().ItemSpacing.y));
    const float row_y = ImGui::GetCursorScreenPos().y;
    {
        ScopedFontSize font(15);
        ImGui::SetCursorScreenPos(ImVec2(r.x + 8, row_y + (28 - ImGui::GetTextLineHeight()) / 2));
        ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(kDarkText));
        ImGui::TextUnformatted("Session Manager");
        ImGui::PopStyleColor();
    }
    ImGui::SetCursorScreenPos(ImVec2(r.x + r.w - 8 - 32, row_y));
    if (icon_button("##manager-hide", IconKind::Close, "Hide Session Manager", true)) out.hide = true;
    ImGui::SetCursorScreenPos(ImVec2(r.x + r.w - 8 - 32 - 3 - 32, row_y));
    if (icon_button("##manager-new", IconKind::Plus, "New Session", true)) out.new_session = true;
    ImGui::SetCursorScreenPos(ImVec2(r.x + 8, row_y + 28 + 5));
}

void draw_buttons(SessionManagerResult& out) {
    if (ImGui::Button("Connect")) out.connect = true;
    ImGui::SameLine(0, 3);
    if (ImGui::Button("New…")) out.new_session = true;
    ImGui::SameLine(0, 3);
    if (ImGui::Button("Edit…")) out.edit = true;
    ImGui::SameLine(0, 3);
    if (ImGui::Button("Delete")) out.remove = true;
    ImGui::Separator();
}

void draw_splitter(app::AppState& state, const Rect& r) {
    ImGui::SetCursorScreenPos(ImVec2(r.x + r.w - kManagerSplitterWidth / 2, r.y));
    ImGui::InvisibleButton("##manager-splitter", ImVec2(kManagerSplitterWidth, r.h));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive())
        state.manager_width = std::clamp(state.manager_width + ImGui::GetIO().MouseDelta.x, kManagerMin, kManagerMax);
}

}  // namespace

SessionManagerResult draw_session_manager(app::AppState& state, const Rect& r) {
    SessionManagerResult out;
    if (begin_panel("##session-manager", r, ImVec2(0, 0))) {
        draw_header(r, out);
        ImGui::SetCursorScreenPos(ImVec2(r.x + 8, ImGui::GetCursorScreenPos().y));
        draw_search_field(state, r.w - 16);
        ImGui::Dummy(ImVec2(0, 7 - ImGui::GetStyle().ItemSpacing.y));
        ImGui::SetCursorScreenPos(ImVec2(r.x + 4, ImGui::GetCursorScreenPos().y));
        const float left = r.y + r.h - ImGui::GetCursorScreenPos().y;
        const float list_height = std::max(0.0f, left - 40);
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
        if (ImGui::BeginChild("##session-list", ImVec2(r.w - 8, list_height), false)) draw_rows(state, out);
        ImGui::EndChild();
        ImGui::PopStyleVar();
        ImGui::SetCursorScreenPos(ImVec2(r.x + 8, ImGui::GetCursorScreenPos().y + 6 - ImGui::GetStyle().ItemSpacing.y));
        draw_buttons(out);
    }
    end_panel();
    draw_splitter(state, r);
    return out;
}

}  // namespace tarnwick::ui
