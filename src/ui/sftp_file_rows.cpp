/*
 * Draws the header and the visible rows of an SFTP pane's file table, and turns clicks on rows
 * into selection changes. Each row is a full-width Selectable with a hidden label, and the entry's
 * name is then drawn over it as plain text: bold with "/" for folders, oblique with " ->" for
 * symlinks. A single click hands the row to sftp::click_row with the Shift and Ctrl/Super state,
 * which edits `selection`. A double click is reported as `activated` and leaves the selection
 * alone on that frame. The permissions cell is drawn only when asked for and when the entry has a
 * mode.
 */
#include "ui/sftp_file_rows.hpp"

#include "sftp/browser.hpp"
#include "sftp/messages.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tarnwick::ui {

namespace {

// Point size for the permissions text; the mono font is scaled from its own size to this one, e.g.
// a 16-point mono font gets a scale of 0.75.
constexpr float kMonoSize = 12.0f;

// Passes an explicit end pointer, so the view need not be null-terminated and a `%` in it is never
// read as a format.
void text_cell(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void header_cell(const char* text) {
    ImGui::TableNextColumn();
    ImGui::PushFont(ui_font(UiFont::Bold));
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
}

}  // namespace

FileRowsResult draw_sftp_file_rows(std::string_view id, bool show_permissions,
                                   const std::vector<base::FolderEntry>& entries, std::vector<std::size_t>& selection) {
    FileRowsResult result;
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (const char* title : {"Name", "Size", "Modified"}) header_cell(title);
    if (show_permissions) header_cell("Permissions");

    // Selection by membership; built once per frame, not per row.
    std::vector<bool> selected(entries.size(), false);
    // Indices at or past the end of `entries`, for example left over after the folder shrank, are
    // skipped rather than indexing out of range.
    for (std::size_t index : selection)
        if (index < entries.size()) selected[index] = true;

    // The clipper steps only over rows inside the scrolled view, so a large folder costs only its
    // visible rows each frame; its row numbers index `entries` directly.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const std::size_t index = static_cast<std::size_t>(row);
            const base::FolderEntry& entry = entries[index];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Gives each row's "##name" Selectable its own ID, so the rows don't share click
            // state.
            ImGui::PushID(row);
            // The name is outside text: drawn as it is, never read as an ImGui label or format.
            std::string name = entry.name;
            ImFont* font = nullptr;
            if (entry.is_dir) name += "/", font = ui_font(UiFont::Bold);
            else if (entry.is_symlink) name += " ->", font = ui_font(UiFont::Oblique);
            // Saved before the Selectable so the name can be drawn back at this same spot, on top
            // of it.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float height = ImGui::GetTextLineHeight();
            const bool clicked = ImGui::Selectable("##name", selected[index],
                                                   ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_SpanAllColumns |
                                                       ImGuiSelectableFlags_AllowItemOverlap,
                                                   ImVec2(0, height));
            const bool hovered = ImGui::IsItemHovered();
            const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            // The trace id string is built only while tracing is on, so rows cost no extra
            // allocations otherwise.
            if (widget_trace_on()) {
                const std::string trace_id = std::string(id) + "-row-" + std::to_string(index);
                WidgetState state;
                state.hovered = hovered;
                state.clicked = clicked;
                state.checked = selected[index];
                record_last_item("selectable", trace_id, entry.name, state);
            }
            // SameLine followed by moving the cursor back to `at` puts the name inside the
            // Selectable's box instead of after it.
            ImGui::SameLine(0, 0);
            ImGui::SetCursorScreenPos(at);
            if (font) ImGui::PushFont(font);
            text_cell(name);
            if (font) ImGui::PopFont();
            if (double_clicked) {
                result.activated = index;
            } else if (clicked) {
                const ImGuiIO& io = ImGui::GetIO();
                sftp::click_row(selection, index, io.KeyShift, io.KeyCtrl || io.KeySuper);
                result.changed = true;
            }
            ImGui::TableNextColumn();
            // Folders leave the Size cell empty.
            if (!entry.is_dir) text_cell(sftp::format_size(entry.size));
            ImGui::TableNextColumn();
            text_cell(sftp::format_modified(entry.modified));
            if (show_permissions) {
                ImGui::TableNextColumn();
                if (entry.mode) {
                    ImFont* mono = ui_font(UiFont::Mono);
                    ImGui::PushFont(mono);
                    // The scale is reset to 1 right after this cell, so later cells draw at their
                    // normal size.
                    ImGui::SetWindowFontScale(kMonoSize / mono->FontSize);
                    text_cell(sftp::format_permissions(*entry.mode, entry.is_dir));
                    ImGui::SetWindowFontScale(1.0f);
                    ImGui::PopFont();
                }
            }
            ImGui::PopID();
        }
    }
    return result;
}

}  // namespace tarnwick::ui
