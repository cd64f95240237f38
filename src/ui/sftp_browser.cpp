#include "ui/sftp_browser.hpp"

#include "sftp/browser.hpp"
#include "ui/platform/window.hpp"
#include "ui/sftp_file_rows.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace tarnwick::ui {

namespace {

using sftp::SftpWindow;

constexpr float kHintSize = 12.0f;
constexpr std::chrono::milliseconds kBusyRepaint{100};

ImVec4 rgb(int r, int g, int b) { return ImVec4(float(r) / 255, float(g) / 255, float(b) / 255, 1.0f); }
const ImVec4 kErrorColour = rgb(185, 50, 45);
const ImVec4 kPaneBorder = rgb(140, 150, 162);
const ImVec4 kPaneFill = rgb(252, 252, 253);

// Outside text in a colour, never through a format string.
void coloured_label(std::string_view id, std::string_view text, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label(id, text);
    ImGui::PopStyleColor();
}

void weak_label(std::string_view id, std::string_view text) {
    coloured_label(id, text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
}

void strong_label(std::string_view id, std::string_view text) {
    ImGui::PushFont(ui_font(UiFont::Bold));
    label(id, text);
    ImGui::PopFont();
}

// A field filling the row up to a "Go" button at its right end; true on Go or Enter.
bool path_row(std::string_view id, std::string& text) {
    const float go_width = ImGui::CalcTextSize("Go").x + ImGui::GetStyle().FramePadding.x * 2;
    const float width = std::max(40.0f, ImGui::GetContentRegionAvail().x - go_width - ImGui::GetStyle().ItemSpacing.x);
    bool go = entry_field(std::string(id) + "-path", text, width);
    ImGui::SameLine();
    go = button(std::string(id) + "-go", "Go") || go;
    return go;
}

// The window title shows the label; "##" in it would cut the title short.
std::string title_text(std::string label) {
    for (std::size_t at = label.find("##"); at != std::string::npos; at = label.find("##", at + 2)) label.insert(at + 1, " ");
    return label;
}

void draw_connection_view(SftpWindow& w, std::uint64_t id) {
    const std::string ids = std::to_string(id);
    ImGui::BeginChild(("sftp-log" + ids).c_str(), ImVec2(0, std::min(240.0f, ImGui::GetContentRegionAvail().y / 2)), true);
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    ImGui::PushFont(ui_font(UiFont::Mono));
    label("sftp-log", w.log);
    ImGui::PopFont();
    if (at_end) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    if (w.closed_reason) {
        coloured_label("sftp-closed", *w.closed_reason, kErrorColour);
        return;
    }
    ImGui::Dummy(ImVec2(0, 6));
    const sftp::PromptReading prompt = sftp::read_prompt(w.log);
    label("sftp-answer-label", "Answer:");
    ImGui::SameLine();
    if (sftp::take_answer_focus(w, prompt)) ImGui::SetKeyboardFocusHere();
    const bool enter = entry_field("sftp-answer", w.answer_text, 280, prompt.secret);
    ImGui::SameLine();
    if (button("sftp-send", "Send") || enter) sftp::send_answer(w);
    label("sftp-status", w.status);
}

// The next item on this row, or on the next one when it would pass the right edge (a dialog row
// can be wider than the window).
void next_in_row(float next_width, float gap = -1) {
    ImGui::SameLine(0, gap);
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetCursorScreenPos().x + next_width > right) ImGui::NewLine();
}

float button_width(const char* text) { return ImGui::CalcTextSize(text).x + ImGui::GetStyle().FramePadding.x * 2; }

void draw_local_actions(SftpWindow& w) {
    const std::size_t selected = w.local_selection.size();
    if (button("sftp-upload", "Upload >>", 0, 0, selected == 0 || w.busy)) sftp::upload_local_selection(w);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Copy the selected files and folders to the server folder on the right");
    next_in_row(button_width("New Folder…"));
    if (button("sftp-local-new-folder", "New Folder\u2026")) sftp::open_new_folder_row(w, false);
    next_in_row(button_width("Rename…"));
    if (button("sftp-local-rename", "Rename\u2026", 0, 0, selected != 1)) sftp::open_rename_row(w, false);
    next_in_row(button_width("Delete…"));
    if (button("sftp-local-delete", "Delete\u2026", 0, 0, selected == 0)) sftp::open_delete_row(w, false);
}

void draw_remote_actions(SftpWindow& w) {
    const std::size_t selected = w.remote_selection.size();
    const bool busy = w.busy;
    if (busy) ImGui::BeginDisabled();
    if (button("sftp-download", "<< Download", 0, 0, selected == 0)) sftp::download_remote_selection(w);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Copy the selected files and folders to the folder on the left");
    next_in_row(button_width("New Folder…"));
    if (button("sftp-remote-new-folder", "New Folder\u2026", 0, 0, busy)) sftp::open_new_folder_row(w, true);
    next_in_row(button_width("Rename…"));
    if (button("sftp-remote-rename", "Rename\u2026", 0, 0, busy || selected != 1)) sftp::open_rename_row(w, true);
    next_in_row(button_width("Permissions…"));
    if (button("sftp-permissions", "Permissions\u2026", 0, 0, busy || selected == 0)) sftp::open_permissions_row(w);
    next_in_row(button_width("Delete…"));
    if (button("sftp-remote-delete", "Delete\u2026", 0, 0, busy || selected == 0)) sftp::open_delete_row(w, true);
    if (busy) ImGui::EndDisabled();
}

FileRowsResult draw_file_list(const char* pane, std::uint64_t id, const std::vector<base::FolderEntry>& rows,
                              std::vector<std::size_t>& selection, float height) {
    FileRowsResult result;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 2));
    const std::string table_id = pane + std::to_string(id);
    constexpr ImGuiTableFlags kFlags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable(table_id.c_str(), 4, kFlags, ImVec2(0, std::max(height, 40.0f)))) {
        result = draw_sftp_file_rows(pane, true, rows, selection);
        if (rows.empty()) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            weak_label(std::string(pane) + "-empty", "This folder is empty.");
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    return result;
}

void draw_local_pane(SftpWindow& w, std::uint64_t id) {
    strong_label("sftp-local-heading", "This computer");
    if (button("sftp-local-up", "Up")) sftp::local_up(w);
    ImGui::SameLine();
    if (button("sftp-local-home", "Home")) sftp::local_home(w);
    ImGui::SameLine();
    if (button("sftp-local-refresh", "Refresh")) sftp::navigate_local_or_report(w, w.local_folder);
    ImGui::SameLine();
    if (path_row("sftp-local", w.local_path_text)) sftp::local_go(w);
    draw_local_actions(w);
    FileRowsResult rows =
        draw_file_list("sftp-local", id, w.local_entries, w.local_selection, ImGui::GetContentRegionAvail().y);
    if (rows.changed) sftp::close_rows_of_side(w, false);
    if (rows.activated) sftp::activate_local_row(w, *rows.activated);
}

void draw_remote_pane(SftpWindow& w, std::uint64_t id) {
    strong_label("sftp-remote-heading", "Server: " + w.label);
    const bool busy = w.busy;
    if (button("sftp-remote-up", "Up", 0, 0, busy)) sftp::remote_up(w);
    ImGui::SameLine();
    if (button("sftp-remote-refresh", "Refresh", 0, 0, busy)) sftp::remote_refresh(w);
    ImGui::SameLine();
    if (path_row("sftp-remote", w.remote_path_text)) sftp::remote_go(w);
    draw_remote_actions(w);
    FileRowsResult rows =
        draw_file_list("sftp-remote", id, w.remote_entries, w.remote_selection, ImGui::GetContentRegionAvail().y);
    if (rows.changed) sftp::close_rows_of_side(w, true);
    if (rows.activated) sftp::activate_remote_row(w, *rows.activated);
}

void draw_name_row(SftpWindow& w, bool remote, bool rename) {
    const char* side = remote ? "on the server" : "on this computer";
    label("sftp-name-label", std::string(rename ? "New name (" : "New folder name (") + side + "):");
    ImGui::SameLine();
    const bool enter = entry_field("sftp-name", w.name_text, 260);
    const bool valid = sftp::valid_new_name(w.name_text, remote).has_value();
    ImGui::SameLine();
    const bool ok = button("sftp-name-ok", "OK", 0, 0, !valid);
    ImGui::SameLine();
    if (button("sftp-name-cancel", "Cancel")) {
        w.dialog.reset();
        return;
    }
    if (ok || (enter && valid)) sftp::submit_name_row(w);
}

void draw_delete_row(SftpWindow& w, bool remote) {
    coloured_label("sftp-delete-question", remote ? sftp::remote_delete_question(w) : sftp::local_delete_question(w),
                   kErrorColour);
    ImGui::SameLine();
    const bool confirm = button("sftp-delete-confirm", "Delete", 0, 0, remote && w.busy);
    ImGui::SameLine();
    if (button("sftp-delete-keep", "Keep")) w.dialog.reset();
    else if (confirm) sftp::confirm_delete(w);
}

void draw_permissions_row(SftpWindow& w, const sftp::dialog::Permissions& row) {
    label("sftp-permissions-label", sftp::permissions_label(row));
    static constexpr std::pair<const char*, int> kClasses[] = {{"Owner", 6}, {"Group", 3}, {"Others", 0}};
    static constexpr std::pair<const char*, std::uint32_t> kBits[] = {{"read", 4}, {"write", 2}, {"run", 1}};
    const ImGuiStyle& style = ImGui::GetStyle();
    const float box = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
    const float group_width = ImGui::CalcTextSize("Others").x + 3 * (box + style.ItemSpacing.x) +
                              ImGui::CalcTextSize("readwriterun").x;
    for (auto [name, shift] : kClasses) {
        next_in_row(group_width, 6 + style.ItemSpacing.x);
        label(std::string("sftp-perm-") + name, name);
        for (auto [what, value] : kBits) {
            const std::uint32_t bit = value << shift;
            bool on = (w.permission_mode & bit) != 0;
            ImGui::SameLine();
            if (checkbox(std::string("sftp-perm-") + name + "-" + what, what, on)) sftp::set_permission_bit(w, bit, on);
        }
    }
    const float tail = ImGui::CalcTextSize("0000").x + button_width("Apply") + button_width("Cancel") + 3 * style.ItemSpacing.x;
    next_in_row(tail, 6 + style.ItemSpacing.x);
    ImGui::PushFont(ui_font(UiFont::Mono));
    label("sftp-perm-digits", sftp::permission_digits(w.permission_mode));
    ImGui::PopFont();
    ImGui::SameLine();
    const bool apply = button("sftp-perm-apply", "Apply", 0, 0, w.busy);
    ImGui::SameLine();
    if (button("sftp-perm-cancel", "Cancel")) w.dialog.reset();
    else if (apply) sftp::apply_permissions(w);
}

void draw_dialog_row(SftpWindow& w) {
    // A copy: the row's own buttons may close (and so destroy) the variant while it is drawn.
    const sftp::SftpDialog row = *w.dialog;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, sftp::dialog::NewFolder>) draw_name_row(w, r.remote, false);
            else if constexpr (std::is_same_v<T, sftp::dialog::Rename>) draw_name_row(w, r.remote, true);
            else if constexpr (std::is_same_v<T, sftp::dialog::DeleteConfirm>) draw_delete_row(w, r.remote);
            else draw_permissions_row(w, r);
        },
        row);
}

void draw_transfer_row(SftpWindow& w) {
    const sftp::TransferProgress& p = *w.progress;
    const std::string text = sftp::progress_text(p);
    const float width = std::max(100.0f, ImGui::GetContentRegionAvail().x - 80);
    ImGui::ProgressBar(sftp::progress_fraction(p), ImVec2(width, 0), text.c_str());
    record_last_item("progress", "sftp-progress", text);
    ImGui::SameLine();
    if (button("sftp-cancel", "Cancel")) w.cancel_flag->store(true);
}

void draw_status_row(SftpWindow& w) {
    coloured_label("sftp-status", w.status, w.status_is_error ? kErrorColour : ImGui::GetStyle().Colors[ImGuiCol_Text]);
    static constexpr const char* kHint = "Drop files here to upload";
    ImGui::SetWindowFontScale(kHintSize / ImGui::GetFont()->FontSize);
    const float hint_width = ImGui::CalcTextSize(kHint).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - hint_width));
    weak_label("sftp-drop-hint", kHint);
    ImGui::SetWindowFontScale(1.0f);
}

void draw_browser_view(SftpWindow& w, std::uint64_t id) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bottom = 4 * (ImGui::GetFrameHeight() + style.ItemSpacing.y) + 8;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float pane_height = std::max(80.0f, avail.y - bottom - style.ItemSpacing.y);
    const float pane_width = std::max(100.0f, (avail.x - style.ItemSpacing.x) / 2);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, kPaneFill);
    ImGui::PushStyleColor(ImGuiCol_Border, kPaneBorder);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
    ImGui::BeginChild("sftp-local-frame", ImVec2(pane_width, pane_height), true);
    ImGui::PopStyleColor(2);
    draw_local_pane(w, id);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kPaneFill);
    ImGui::PushStyleColor(ImGuiCol_Border, kPaneBorder);
    ImGui::BeginChild("sftp-remote-frame", ImVec2(pane_width, pane_height), true);
    ImGui::PopStyleColor(2);
    draw_remote_pane(w, id);
    ImGui::EndChild();
    ImGui::PopStyleVar(3);

    ImGui::BeginChild(("sftp-bottom" + std::to_string(id)).c_str(), ImVec2(0, bottom), false);
    ImGui::Dummy(ImVec2(0, 4));
    if (w.dialog) draw_dialog_row(w);
    if (w.progress) draw_transfer_row(w);
    draw_status_row(w);
    ImGui::EndChild();
}

}  // namespace

void show_sftp_browser(app::SideWindow& record, app::ToolkitContext& toolkit, const std::optional<FileDrop>& drop,
                       float screen_width) {
    auto* w = static_cast<SftpWindow*>(record.state.get());
    if (!w) return;
    sftp::take_sftp_events(*w);
    const sftp::WindowPlacement place = sftp::default_placement(record.id, screen_width);
    ImGui::SetNextWindowPos(ImVec2(place.x, place.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(place.width, place.height), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(sftp::kMinWindowWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
    const std::string title = "SFTP \u2014 " + title_text(w->label) + "###sftp-browser" + std::to_string(record.id);
    bool open = record.open;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
        // The window's screen rectangle is recorded under an id made from the record id, with the
        // label as its text.
        record_area("window", "sftp-browser-" + std::to_string(record.id),
                    app::Rect{ImGui::GetWindowPos().x, ImGui::GetWindowPos().y, ImGui::GetWindowSize().x,
                              ImGui::GetWindowSize().y},
                    w->label);
        // While not browsing, the connection view shows the log and answer prompt; once browsing,
        // the two-pane browser replaces it.
        if (sftp::browsing(*w)) {
            // Only the browser the files were dropped on takes them.
            if (drop && ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows)) {
                // The dropped paths are copied into a vector of std::filesystem::path for
                // take_dropped_files.
                std::vector<std::filesystem::path> paths(drop->paths.begin(), drop->paths.end());
                sftp::take_dropped_files(*w, paths);
            }
            draw_browser_view(*w, record.id);
        } else {
            draw_connection_view(*w, record.id);
        }
    }
    // End is called whether or not Begin returned true, as ImGui requires.
    ImGui::End();
    // The local open flag is written back, so clicking the title bar's close button clears
    // record.open.
    record.open = open;
    // While busy, a repaint every 100 ms keeps the progress and status moving without user input.
    if (w->busy) toolkit.request_repaint(kBusyRepaint);
}

}  // namespace tarnwick::ui
