/*
 * Draws the Activity pane for one frame and then carries out what it asked for.
 * draw_script_output_pane places the resize strip over the panel's top edge, then opens the panel
 * and draws the header row and the scrolling text. Both write their requests into a
 * ScriptOutputResult instead of acting on them. finish_script_output_pane must run after the
 * panel: it notes whether the pointer is over the pane, turns a pending copy request into a copy
 * of the pane's selection, then applies the clipboard, Clear and Hide. The selection is kept in
 * state.activity as anchor and head points into pane.layout's wrapped rows.
 */
#include "ui/activity_pane.hpp"

#include "app/script_host.hpp"
#include "ui/bar_widgets.hpp"
#include "ui/panel_layout.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tarnwick::ui {

namespace {

// Padding inside the panel on every side, in pixels.
constexpr float kPanelMargin = 6;
// Height of the grab strip along the panel's top edge.
constexpr float kResizeEdge = 4;

// Size of one cell of the monospaced text; it maps mouse positions to rows and columns and rows to
// y positions.
struct TextMetrics {
    float char_width;
    float line_height;
};

TextMetrics text_metrics() {
    const float size = ImGui::GetFontSize();
    // GetCharAdvance gives the advance at the font's base size, so it is scaled by the current
    // size over the base size. Both metrics are kept at least 1 because draw_script_output_text
    // divides by them.
    const float width = ImGui::GetFont()->GetCharAdvance('M') * (size / ImGui::GetFont()->FontSize);
    return {std::max(width, 1.0f), std::max(ImGui::GetTextLineHeight(), 1.0f)};
}

std::optional<std::string> selection_text(const app::AppState& state) {
    const app::ActivityPaneState& pane = state.activity;
    // Either end missing, or both ends at the same point, means nothing is selected.
    if (!pane.anchor || !pane.head || *pane.anchor == *pane.head) return std::nullopt;
    std::string text = app::activity_selection_text(state.script_host.output, pane.layout.first_entry(), *pane.anchor,
                                                    *pane.head);
    // An empty joined text also counts as no selection, so callers get nullopt rather than "".
    if (text.empty()) return std::nullopt;
    return text;
}

// The top edge of the panel: dragging it up makes the panel taller.
void draw_resize_edge(app::AppState& state, const app::Rect& panel) {
    ImGui::SetCursorScreenPos(ImVec2(panel.x, panel.y));
    // The width is kept at least 1, because ImGui does not accept an invisible button with a zero
    // size.
    ImGui::InvisibleButton("##activity-resize", ImVec2(std::max(panel.w, 1.0f), kResizeEdge));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) {
        const float window = ImGui::GetIO().DisplaySize.y;
        // Moving the mouse up gives a negative delta, so subtracting it grows the panel: a
        // 20-pixel drag up from 200 gives 220. The max keeps the upper bound at or above the lower
        // one when the window is shorter than kScriptOutputMin, as std::clamp requires.
        state.activity.height = std::clamp(state.activity.height - ImGui::GetIO().MouseDelta.y, kScriptOutputMin,
                                           std::max(kScriptOutputMin, window));
    }
    record_area("resize", "activity-resize", {panel.x, panel.y, panel.w, kResizeEdge});
}

}  // namespace

void draw_script_output_header(const app::AppState& state, ScriptOutputResult& result) {
    {
        ScopedFontSize title(UiFont::Bold, 12.5f);
        label("activity-title", "Activity");
    }
    ImGui::SameLine(0, 6);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0, 6);
    {
        ScopedFontSize size(12);
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        label("activity-subtitle", "Script output and errors");
        ImGui::PopStyleColor();
    }
    // Right-aligned, right to left: Hide, Clear, Copy All.
    const ImGuiStyle& style = ImGui::GetStyle();
    // A button's width is its text plus frame padding on both sides; the three buttons have two
    // ItemSpacing gaps between them.
    auto width_of = [&](const char* text) { return ImGui::CalcTextSize(text).x + 2 * style.FramePadding.x; };
    const float buttons = width_of("Copy All") + width_of("Clear") + width_of("Hide") + 2 * style.ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The larger of the two positions is used so that on a narrow panel the buttons follow the
    // subtitle instead of overlapping it.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - buttons));
    // Only the text is taken here; the clipboard is written in finish_script_output_pane.
    if (button("activity-copy-all", "Copy All")) result.copy_text = app::copy_script_output(state);
    ImGui::SameLine();
    if (button("activity-clear", "Clear")) result.clear_clicked = true;
    ImGui::SameLine();
    if (button("activity-hide", "Hide")) result.hide_clicked = true;
}

void draw_script_output_text(app::AppState& state, ScriptOutputResult& result) {
    app::ActivityPaneState& pane = state.activity;
    const app::ActivityLog& log = state.script_host.output;
    ScopedFontSize face(UiFont::Mono12, 12);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoMove;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(255, 255, 255, 255));
    // EndChild below runs whether or not the child is shown, as ImGui requires.
    const bool shown = ImGui::BeginChild("##activity-text", ImVec2(0, 0), true, kFlags);
    ImGui::PopStyleColor();
    if (shown) {
        const TextMetrics m = text_metrics();
        const float width = ImGui::GetContentRegionAvail().x;
        // The number of whole characters that fit: 400 pixels at 7 pixels a character gives 57. It
        // is at least 1, and the layout wraps rows to this width.
        const auto columns = static_cast<std::size_t>(std::max(1.0f, std::floor(width / m.char_width)));
        // Measured before the rows grow: at the bottom now, the bottom stays in view.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        pane.layout.sync(log, state.script_host.output_count, columns);
        const auto& rows = pane.layout.rows();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // The dummy reserves the height of every row so the scroll bar covers the whole log,
        // although only the visible rows are drawn.
        ImGui::Dummy(ImVec2(width, static_cast<float>(rows.size()) * m.line_height));
        // The view does not follow new output during a drag, so the selection does not move under
        // the mouse.
        if (at_bottom && !pane.dragging) ImGui::SetScrollHereY(1.0f);

        const ImVec2 mouse = ImGui::GetIO().MousePos;
        auto point_under_mouse = [&] {
            const float y = (mouse.y - origin.y) / m.line_height;
            // A pointer above the first row maps to the very start of the log.
            if (y < 0) return pane.layout.point_at(log, 0, 0);
            // Rounding puts the point at the nearest character boundary: 17.5 pixels at 7 pixels a
            // character is 2.5, which rounds to column 3.
            const float x = std::max(0.0f, std::round((mouse.x - origin.x) / m.char_width));
            return pane.layout.point_at(log, static_cast<std::size_t>(y), static_cast<std::size_t>(x));
        };
        // A click on a non-empty log sets anchor and head to the same point, which selects nothing
        // yet. Holding the button moves only the head, and release ends the drag.
        if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !rows.empty()) {
            pane.anchor = pane.head = point_under_mouse();
            pane.dragging = true;
        } else if (pane.dragging && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            pane.head = point_under_mouse();
        } else {
            pane.dragging = false;
        }

        // Only the rows in view are drawn.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowSize().y;
        // The first visible row is found from how far the child's top lies below the content
        // origin: 150 pixels at 15 pixels a line is row 10.
        const auto first = static_cast<std::size_t>(std::max(0.0f, (top - origin.y) / m.line_height));
        const ImU32 normal = ImGui::GetColorU32(ImGuiCol_Text), error = rgb_u32(kActivityErrorText);
        const ImU32 selected = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
        for (std::size_t r = first; r < rows.size(); ++r) {
            const float y = origin.y + static_cast<float>(r) * m.line_height;
            // Rows are in order, so drawing stops at the first one that starts below the window.
            if (y > bottom) break;
            const app::ActivityRow& row = rows[r];
            if (pane.anchor && pane.head) {
                const auto span = pane.layout.selected_in_row(log, r, *pane.anchor, *pane.head);
                if (!span.empty()) {
                    const float x0 = origin.x + static_cast<float>(span.first) * m.char_width;
                    // When the span includes a line end, it gets an extra half character so the
                    // selected newline, even on an empty row, stays visible.
                    const float x1 = origin.x + static_cast<float>(span.last) * m.char_width + (span.newline ? m.char_width / 2 : 0);
                    draw->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + m.line_height), selected);
                }
            }
            const std::string_view text = pane.layout.row_text(log, row);
            if (!text.empty())
                draw->AddText(ImVec2(origin.x, y), row.error ? error : normal, text.data(), text.data() + text.size());
            // Rows are recorded, with their text, only while the widget trace is on.
            if (widget_trace_on())
                record_area(row.error ? "error-row" : "row", "activity-row-" + std::to_string(r),
                            {origin.x, y, width, m.line_height}, text);
        }

        // The context menu of the text.
        if (ImGui::BeginPopupContextWindow("##activity-menu", ImGuiPopupFlags_MouseButtonRight)) {
            const std::optional<std::string> chosen = selection_text(state);
            // Copy is greyed out when there is no selection.
            if (ImGui::MenuItem("Copy", nullptr, false, chosen.has_value())) result.copy_text = chosen;
            record_last_item("menu-item", "activity-menu-copy", "Copy", {.disabled = !chosen});
            if (ImGui::MenuItem("Copy All")) result.copy_text = app::copy_script_output(state);
            record_last_item("menu-item", "activity-menu-copy-all", "Copy All");
            ImGui::EndPopup();
        }
    }
    ImGui::EndChild();
    // An empty string here means no selection, as opposed to nullopt, which means nothing was
    // reported.
    result.pane_selection = selection_text(state).value_or(std::string());
}

ScriptOutputResult draw_script_output_pane(app::AppState& state, const app::Rect& panel) {
    ScriptOutputResult result;
    draw_resize_edge(state, panel);
    // The panel keeps the rows of a log that changed since the last frame; the text is joined
    // only when copied, so a busy script costs one entry's layout a frame, not the whole log.
    state.script_host.output_dirty = false;
    if (begin_panel("##activity-pane", panel, ImVec2(kPanelMargin, kPanelMargin))) {
        draw_script_output_header(state, result);
        draw_script_output_text(state, result);
    }
    // end_panel runs even when begin_panel returned false, since each BeginChild needs its
    // EndChild.
    end_panel();
    return result;
}

void finish_script_output_pane(app::AppState& state, app::ToolkitContext& toolkit, const app::Rect& panel,
                               ScriptOutputResult result, std::vector<tab::InputEvent>& input) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Half-open bounds: a pointer on the right or bottom edge counts as outside.
    state.activity.hovered = mouse.x >= panel.x && mouse.x < panel.x + panel.w && mouse.y >= panel.y &&
                             mouse.y < panel.y + panel.h;
    // Only with a non-empty selection and the pointer over the pane, the first CopyRequest is
    // taken out of the input so the terminal does not act on it. The selection then replaces any
    // text a button asked to copy.
    if (result.pane_selection && !result.pane_selection->empty() && state.activity.hovered) {
        const auto copy = std::ranges::find_if(input, [](const tab::InputEvent& e) {
            return std::holds_alternative<tab::CopyRequest>(e);
        });
        if (copy != input.end()) {
            input.erase(copy);
            result.copy_text = std::move(*result.pane_selection);
        }
    }
    if (result.copy_text) toolkit.copy_text(*result.copy_text);
    if (result.clear_clicked) {
        app::clear_script_output(state);
        // The old points would refer to text that is gone, so the selection is dropped with the
        // log.
        state.activity.anchor.reset();
        state.activity.head.reset();
    }
    if (result.hide_clicked) app::hide_script_output(state);
}

}  // namespace tarnwick::ui
