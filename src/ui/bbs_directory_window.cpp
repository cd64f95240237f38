/*
 * Draws the BBS directory window each frame, along with whichever of its secondary windows are
 * open. Every click and edit is gathered into one BbsWindowRequests value, which
 * app::apply_bbs_window_requests carries out after all the windows are drawn. show_bbs_directory
 * first applies finished list downloads and then returns if the window is closed. While downloads
 * run it asks for a repaint every 200 ms, and it rebuilds the table rows when the regroup flag is
 * set. The main window stacks a search field, a header strip, a clipped table, the details and
 * notice areas and a button row. The log-in choice, entry editor, lists editor and removal
 * confirmation are each drawn only while their state in the window is set.
 */
#include "ui/bbs_directory_window.hpp"

#include "app/bbs_window.hpp"
#include "bbs/grouping.hpp"
#include "bbs/list_merge.hpp"
#include "ui/bbs_directory_rows.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace tarnwick::ui {

namespace {

using namespace std::chrono_literals;

const ImU32 kHeaderFill = IM_COL32(232, 236, 241, 255);
const ImU32 kHeaderText = IM_COL32(35, 35, 35, 255);
const ImVec4 kTableBorder(200 / 255.0f, 206 / 255.0f, 214 / 255.0f, 1.0f);
const ImVec4 kBodyText(35 / 255.0f, 35 / 255.0f, 35 / 255.0f, 1.0f);
// Header titles use this fixed size whatever the current font size is, and sit centred in the
// 20-point strip: (20 - 12.5) / 2 puts their top 3.75 points down.
constexpr float kHeaderPoints = 12.5f;

// A secondary window of the directory, `width` points wide and as high as its content, its title
// drawn as it is (a board may be named "a##b").
bool begin_bbs_window(std::string_view id, std::string_view title, float width, bool* open) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // ImGuiCond_Appearing centres the window again each time it reappears after being hidden, not
    // only the first time; the pivot (0.5, 0.5) puts its middle at the display's middle.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return begin_titled_window(id, title, width, open, 0);
}

// A wrapped text in a scroll area no higher than `max_height`; nothing at all while it is empty.
void wrapped_area(const char* child_id, std::string_view trace_id, std::string_view text, float max_height) {
    // An empty text opens no child and takes no space, but a zero-sized area is still recorded
    // under trace_id at the cursor.
    if (text.empty()) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        record_area("label", trace_id, app::Rect{at.x, at.y, 0, 0}, "");
        return;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    // The height is measured at the width less a scroll bar, so it stays correct once the bar
    // appears. If the text needs 51 points and max_height is 42, the child is 42 high and scrolls.
    const float needed =
        ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width - ImGui::GetStyle().ScrollbarSize).y;
    ImGui::BeginChild(child_id, ImVec2(0, std::min(needed, max_height)), false);
    ImGui::PushStyleColor(ImGuiCol_Text, kBodyText);
    ImGui::PushTextWrapPos(0.0f);
    label(trace_id, text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

// The width of an ImGui button sized to its label: text width plus frame padding on both sides.
// draw_buttons uses it to reserve room for the right-hand group.
float button_width(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Empty when nothing is selected, which makes wrapped_area draw nothing. Otherwise the
// description, followed on a new line by the newer host, port and protocol when the list offers a
// newer address.
std::string details_text(const bbsdir::BbsEntry* selected) {
    if (!selected) return {};
    std::string text = selected->description;
    if (selected->newer)
        text += fmt::format("\nThe list now gives {} port {} ({}). Press Use new address to switch.",
                            selected->newer->host, selected->newer->port, selected->newer->protocol);
    return text;
}

void draw_header_strip(bool table_scrolls) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 20), kHeaderFill);
    // The table's rows lie inside its 1-point frame and its scroll bar: the header's columns
    // follow them.
    const float w = width - 2.0f - (table_scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f) - 12.0f;
    for (const BbsColumn& column : kBbsColumns) {
        // Each title sits past the 1-point frame and half of the 12 points taken off. For a
        // 600-wide strip without a scroll bar, w = 586, so "Address" starts 7 + 0.33 × 586 ≈ 200.4
        // points in.
        const float x = at.x + 1 + 6 + column.start * w;
        draw->AddText(ImGui::GetFont(), kHeaderPoints, ImVec2(x, at.y + (20 - kHeaderPoints) * 0.5f), kHeaderText,
                      column.title);
    }
    // The draw-list calls above take no layout space; the Dummy reserves the 20-point strip so the
    // table starts below it.
    ImGui::Dummy(ImVec2(width, 20));
    record_last_item("panel", "bbs-header", "");
}

void draw_table(app::AppState& state, app::BbsWindowRequests& requests, float height) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    ImGui::PushStyleColor(ImGuiCol_Border, kTableBorder);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    // A 1-point padding keeps the rows inside the 1-point border, matching the header's 1-point
    // offset.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(1, 1));
    ImGui::BeginChild("bbs-table", ImVec2(0, height), true);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    record_area("panel", "bbs-table", app::Rect{at.x, at.y, size.x, size.y});
    ImGuiListClipper clipper;
    // The clipper hands out only the rows in view, each kBbsRowHeight high. Step is looped because
    // it may give its range in more than one pass.
    clipper.Begin(static_cast<int>(window.table_rows.size()), kBbsRowHeight);
    while (clipper.Step())
        draw_bbs_directory_rows(static_cast<std::size_t>(clipper.DisplayStart), static_cast<std::size_t>(clipper.DisplayEnd),
                                window.table_rows, kBbsRowHeight, window, window.selected,
                                state.screenshot_target.has_value(), requests.clicked, requests.double_clicked);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

void draw_buttons(app::AppState& state, app::BbsWindowRequests& requests) {
    const bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    const bbsdir::BbsEntry* selected = app::selected_bbs_entry(state);
    // Each button's disabled flag is the negation of its state, which comes from the selected
    // entry and whether any list download is running.
    const app::BbsButtonStates s = app::bbs_button_states(selected, window.downloads.running > 0);
    // Each pressed button overwrites requests.action, so it holds the last one pressed in the
    // frame.
    auto ask = [&](bool pressed, app::BbsAction action) {
        if (pressed) requests.action = action;
    };
    ask(button("bbs-connect", "Connect", 0, 0, !s.connect), app::BbsAction::Connect);
    ImGui::SameLine();
    ask(button("bbs-save", "Save as session", 0, 0, !s.connect), app::BbsAction::Save);
    ImGui::SameLine();
    ask(button("bbs-add", "Add…"), app::BbsAction::Add);
    ImGui::SameLine();
    ask(button("bbs-edit", s.edit_label, 0, 0, !s.edit), app::BbsAction::Edit);
    ImGui::SameLine();
    ask(button("bbs-remove", s.remove_label, 0, 0, !s.remove), app::BbsAction::Remove);
    if (s.accept_shown) {
        ImGui::SameLine();
        ask(button("bbs-accept", "Use new address"), app::BbsAction::Accept);
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right_width = button_width("Close") + button_width("Lists…") + button_width(s.update_label) + spacing * 2;
    // Right-aligns Update, Lists… and Close by placing the cursor at the content edge less their
    // widths and two gaps. The cursor never goes left of where the left group ended, so in a
    // narrow window they follow on the same line instead of overlapping.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - right_width));
    ask(button("bbs-update", s.update_label, 0, 0, !s.update), app::BbsAction::Update);
    ImGui::SameLine();
    ask(button("bbs-lists", "Lists…"), app::BbsAction::Lists);
    ImGui::SameLine();
    ask(button("bbs-close", "Close"), app::BbsAction::Close);
}

void draw_main_window(app::AppState& state, app::BbsWindowRequests& requests) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    // The first size is the display less margins, clamped. A 1280×800 display gives 920×600, and a
    // 600×400 display gives 560×380.
    ImGui::SetNextWindowSize(ImVec2(std::clamp(display.x - 40, 560.0f, 920.0f), std::clamp(display.y - 60, 380.0f, 600.0f)),
                             ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(560, 360), ImVec2(FLT_MAX, FLT_MAX));
    bool open = true;
    // "###bbs-directory" makes the window's id independent of the shown title.
    const bool visible = ImGui::Begin("BBS Directory###bbs-directory", &open,
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    record_area("dialog", "bbs-directory", app::Rect{at.x, at.y, size.x, size.y}, "BBS Directory");
    // The title-bar cross only records the request; End below still runs, since ImGui needs it
    // after every Begin.
    if (!open) requests.closed = true;
    if (visible) {
        ImGui::AlignTextToFramePadding();
        label("bbs-search-label", "Search:");
        ImGui::SameLine();
        if (hinted_text_input("bbs-search", window.search, "Name, address or description", 360))
            requests.search_changed = true;
        if (!window.search.empty()) {
            ImGui::SameLine();
            if (button("bbs-search-clear", "Clear")) {
                window.search.clear();
                requests.search_changed = true;
            }
        }
        ImGui::Dummy(ImVec2(0, 4));
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        // Vertical item spacing is zero here so the header strip and the table touch.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
        // Whatever space remains, less the 20-point header and 172 points kept for the areas
        // below, but never under 160.
        const float table_height = std::max(ImGui::GetContentRegionAvail().y - 20.0f - 172.0f, 160.0f);
        // The header must know whether the table shows a scroll bar, so rows × 20 is compared with
        // the inner height (the table less its 2-point frame). With a table 200 high, 10 rows need
        // 200 > 198, so the bar is counted.
        draw_header_strip(static_cast<float>(window.table_rows.size()) * kBbsRowHeight > table_height - 2.0f);
        draw_table(state, requests, table_height);
        ImGui::PopStyleVar();
        // Gives a 4-point gap in all. Normal item spacing already adds `spacing`, so only the rest
        // is added, and nothing when spacing is 4 or more.
        ImGui::Dummy(ImVec2(0, 4 - spacing > 0 ? 4 - spacing : 0));
        wrapped_area("bbs-details", "bbs-details", details_text(app::selected_bbs_entry(state)), 42);
        wrapped_area("bbs-notice", "bbs-notice", window.notice, 38);
        ImGui::Dummy(ImVec2(0, 4 - spacing > 0 ? 4 - spacing : 0));
        draw_buttons(state, requests);
    }
    ImGui::End();
}

void draw_login_choice(app::AppState& state, app::BbsWindowRequests& requests) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // Dereferenced without a check; show_bbs_directory calls this only while login_choice is set.
    bbsdir::BbsLoginChoice& choice = *window.login_choice;
    const bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, choice.entry_id);
    bool open = true;
    // When the entry has left the directory, the title is just "Log in to ".
    if (begin_bbs_window("bbs-login", "Log in to " + (entry ? entry->name : std::string()), 460, &open)) {
        ImGui::PushTextWrapPos(0.0f);
        label("bbs-login-text",
              "This BBS is listed for SSH. SSH logs in with your user name on this BBS, so it only works if you "
              "already have an account there.\n\nTelnet shows the BBS's own login screen, where you can log in or "
              "sign up as a new user. Most BBSes listed for SSH also answer Telnet on port 23.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        draw_bbs_override_grid(choice.telnet_port, choice.username);
        if (!choice.problem.empty()) dialog_message("bbs-login-problem", choice.problem);
        ImGui::Dummy(ImVec2(0, 8));
        if (button("bbs-login-telnet", "Connect with Telnet")) requests.login = app::BbsLoginAnswer::Telnet;
        ImGui::SameLine();
        if (button("bbs-login-ssh", "Connect with SSH")) requests.login = app::BbsLoginAnswer::Ssh;
        ImGui::SameLine();
        if (button("bbs-login-cancel", "Cancel")) requests.login = app::BbsLoginAnswer::Cancel;
    }
    ImGui::End();
    // Closing with the cross counts as Cancel and overrides any button pressed in the same frame,
    // since it is assigned last.
    if (!open) requests.login = app::BbsLoginAnswer::Cancel;
}

void draw_entry_editor(app::AppState& state, app::BbsWindowRequests& requests) {
    bbsdir::BbsEntryEditor& editor = *state.bbs_directory.editor;
    bool open = true;
    if (begin_bbs_window("bbs-editor", editor.title, 460, &open)) {
        draw_bbs_entry_editor_grid(editor);
        if (!editor.problem.empty()) dialog_message("bbs-edit-problem", editor.problem);
        if (button("bbs-edit-ok", "OK")) requests.editor = app::BbsEditorButton::Ok;
        ImGui::SameLine();
        if (button("bbs-edit-cancel", "Cancel")) requests.editor = app::BbsEditorButton::Cancel;
    }
    ImGui::End();
    // As in the log-in choice, the cross counts as Cancel and wins over OK pressed in the same
    // frame.
    if (!open) requests.editor = app::BbsEditorButton::Cancel;
}

void draw_lists_editor(app::AppState& state, app::BbsWindowRequests& requests) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    bool open = true;
    if (begin_bbs_window("bbs-lists-editor", "BBS lists", 660, &open)) {
        ImGui::PushTextWrapPos(0.0f);
        label("bbs-lists-text",
              "Lists in the SyncTERM format (.lst). They are downloaded only when you press Update lists.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 6));
        // A row's Remove is reported through requests.remove_list_row, apart from the buttons
        // below, so both can be set in one frame.
        draw_bbs_lists_grid(*window.list_editor, requests.remove_list_row);
        if (button("bbs-lists-add", "Add")) requests.lists = app::BbsListsButton::Add;
        ImGui::SameLine();
        if (button("bbs-lists-restore", "Restore the two standard lists"))
            requests.lists = app::BbsListsButton::RestoreStandard;
        if (!window.list_problem.empty()) dialog_message("bbs-lists-problem", window.list_problem);
        ImGui::Dummy(ImVec2(0, 6));
        if (button("bbs-lists-ok", "OK")) requests.lists = app::BbsListsButton::Ok;
        ImGui::SameLine();
        if (button("bbs-lists-cancel", "Cancel")) requests.lists = app::BbsListsButton::Cancel;
    }
    ImGui::End();
    // The cross counts as Cancel and wins over any lists button pressed in the same frame.
    if (!open) requests.lists = app::BbsListsButton::Cancel;
}

void draw_removal(app::AppState& state, app::BbsWindowRequests& requests) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    const bbsdir::BbsEntry* entry = bbsdir::get_bbs_entry(window.directory, *window.pending_removal);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // With no close pointer and auto-resize, the dialog is left only through its two buttons. When
    // neither is pressed, confirm_removal is left as it was.
    if (ImGui::Begin("Remove BBS###bbs-remove", nullptr,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        record_area("dialog", "bbs-remove", app::Rect{at.x, at.y, size.x, size.y}, "Remove BBS");
        // An entry no longer in the directory gives an empty name in the question.
        label("bbs-remove-text", fmt::format("Remove {} from your BBS systems?", entry ? entry->name : ""));
        ImGui::Dummy(ImVec2(0, 6));
        if (button("bbs-remove-ok", "Remove")) requests.confirm_removal = true;
        ImGui::SameLine();
        if (button("bbs-remove-cancel", "Cancel")) requests.confirm_removal = false;
    }
    ImGui::End();
}

}  // namespace

void show_bbs_directory(app::AppState& state, app::ToolkitContext& toolkit) {
    bbsdir::BbsDirectoryWindow& window = state.bbs_directory;
    // Finished downloads are applied before the open check, so they land in the window's state
    // even while it is closed.
    bbsdir::apply_bbs_list_downloads(window);
    if (!window.is_open) return;
    // While downloads run, a repaint every 200 ms lets their progress show without input.
    if (window.downloads.running > 0) toolkit.request_repaint(200ms);
    // The rows are rebuilt before drawing so the table and the header's scroll-bar test use the
    // same row count.
    if (window.regroup) bbsdir::rebuild_bbs_rows(window);
    app::BbsWindowRequests requests;
    draw_main_window(state, requests);
    // Secondary windows opened by this frame's action are drawn from the next frame.
    if (window.login_choice) draw_login_choice(state, requests);
    if (window.editor) draw_entry_editor(state, requests);
    if (window.list_editor) draw_lists_editor(state, requests);
    if (window.pending_removal) draw_removal(state, requests);
    // The requests are carried out only after every window is drawn, so no window's state changes
    // while it is being drawn.
    app::apply_bbs_window_requests(state, std::move(requests));
}

}  // namespace tarnwick::ui
