/*
 * Draws the dialog that reads a SyncTERM list into state.import_list_form and imports its entries
 * as sessions. The path comes from the text field or from a chooser, whose pick is collected
 * through take_form_choice at the top of the frame and also triggers a read. Read and Import
 * clicks are only noted while drawing. app::read_import_list and app::import_bbs_list run after
 * the window ends, unless the window was closed, in which case close_import_bbs_list runs instead.
 */
#include "app/chooser.hpp"
#include "app/dialogs/import_bbs_list.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {

namespace {

constexpr float kPreviewHeight = 180;

// Lists the parsed entries first and then each problem line, in one scrolling child window.
void preview(const app::AppState& state) {
    const app::ImportListForm& form = state.import_list_form;
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const std::size_t lines = form.entries.size() + form.problems.size();
    // The height fits the rows plus window padding, with a minimum of 1, and is capped at
    // kPreviewHeight. For example, 3 rows of 17 with padding 8 give 59, while 20 rows give 348,
    // which is cut to 180.
    const float content = std::max(1.0f, row * static_cast<float>(lines) + ImGui::GetStyle().WindowPadding.y);
    ImGui::BeginChild("import-preview", ImVec2(0, std::min(content, kPreviewHeight)), false);
    // Only the rows in view are formatted: a list of thousands costs what a screenful does.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(lines), row);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto index = static_cast<std::size_t>(i);
            const std::string id = "import-row-" + std::to_string(index);
            // Indexes past entries.size() map into problems: with 5 entries, row 7 shows
            // problems[2].
            if (index < form.entries.size()) label(id, app::import_preview_row(state.settings, form.entries[index]));
            else label(id, form.problems[index - form.entries.size()]);
        }
    }
    ImGui::EndChild();
}

}  // namespace

void show_import_bbs_list(app::AppState& state, app::ToolkitContext& toolkit) {
    app::ImportListForm& form = state.import_list_form;
    bool open = true;
    bool read = false;
    bool import = false;
    if (auto chosen = app::take_form_choice(state, app::ChooserForm::ImportList, form.serial, "path")) {
        // Only the first chosen path is used, and it is read in this same frame.
        form.path = chosen->front();
        read = true;
    }
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::ImportBbsList), &open)) {
        ImGui::PushTextWrapPos(0.0f);
        label("import-intro",
              "Read a SyncTERM dialling directory (syncterm.lst) and add its BBSes as sessions with the BBS settings.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::AlignTextToFramePadding();
        label("import-path-label", "File:");
        ImGui::SameLine();
        text_input("import-path", form.path, 340);
        ImGui::SameLine();
        if (button("import-browse", "Browse…", 0, 0, app::chooser_busy(state))) {
            app::start_form_chooser(state, toolkit, app::ChooserForm::ImportList, form.serial, "path",
                                    app::ChooserKind::Open, {"", std::nullopt, "", {{"SyncTERM list", {"lst"}}}});
        }
        ImGui::SameLine();
        if (button("import-read", "Read")) read = true;
        if (!form.message.empty()) dialog_message("import-message", form.message);
        if (form.loaded) {
            ImGui::Dummy(ImVec2(0, 8));
            label("import-count", fmt::format("{} BBS(es) found", form.entries.size()));
            preview(state);
            ImGui::Dummy(ImVec2(0, 6));
            ImGui::AlignTextToFramePadding();
            label("import-folder-label", "Folder:");
            ImGui::SameLine();
            text_input("import-folder", form.folder, 300);
            checkbox("import-skip", "Skip BBSes whose name is already saved", form.skip_existing);
            // An unset vault_usable counts as false, so the keep-passwords box stays disabled
            // until it is known to be usable.
            const bool store = state.vault_usable.value_or(false);
            if (!store) ImGui::BeginDisabled();
            checkbox("import-keep", "Keep RLogin passwords as credentials in the password store", form.keep_passwords);
            if (!store) ImGui::EndDisabled();
            ImGui::Dummy(ImVec2(0, 6));
            import = button("import-run", "Import", 0, 0, form.entries.empty());
        }
    }
    end_dialog_window();
    if (!open) {
        app::close_import_bbs_list(state);
        // Returning here drops any Read or Import clicked in the same frame.
        return;
    }
    if (read) app::read_import_list(state);
    // Import is reported only when the list still has entries at this point.
    if (import && !form.entries.empty()) app::import_bbs_list(state);
}

}  // namespace tarnwick::ui
