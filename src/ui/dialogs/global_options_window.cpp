/*
 * Draws the Global Options dialog, which edits state.settings and its default_session in place. It
 * covers default terminal appearance, startup and paste preferences, the global button bar, a
 * storage note and a sync section. Two local helpers draw an outlined group frame and the button
 * bar combo. A folder picked through Browse is read back with take_form_choice, keyed by the form
 * and state.global_options_serial, before the sync fields are drawn. The open, OK and Sync Now
 * results are gathered and handed together to app::apply_global_options after the window ends.
 */
#include "app/chooser.hpp"
#include "app/dialogs/global_options.hpp"
#include "config/settings_store.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace tarnwick::ui {

namespace {

const ImVec4 kStatusColour(35 / 255.0f, 35 / 255.0f, 35 / 255.0f, 1.0f);
const ImVec4 kProblemColour(180 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1.0f);

// The toolkit's group frame: a 6-point margin inside a thin outline, as wide as the window.
template <class Body>
void group_box(const char* id, Body&& body) {
    constexpr float kMargin = 6;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
    ImGui::PushID(id);
    ImGui::BeginGroup();
    // PushTextWrapPos takes a window-local x, so the window position is subtracted from the
    // screen-space right edge; wrapped text then stops kMargin short of the outline.
    ImGui::PushTextWrapPos(right - ImGui::GetWindowPos().x - kMargin);
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGui::PopID();
    // After EndGroup, GetItemRectMax is the rectangle of the whole group, so the frame's bottom
    // sits kMargin below the body's last line.
    const float bottom = ImGui::GetItemRectMax().y + kMargin;
    ImGui::GetWindowDrawList()->AddRect(start, ImVec2(right, bottom), ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    // Going back to the start and placing a Dummy the size of the whole box reserves its space, so
    // the next item lands below the outline rather than inside it.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(right - start.x, bottom - start.y));
}

// Each entry in bars is an id paired with its shown name. Picking None clears bar_id, and picking
// a bar stores that bar's id.
void global_bar_combo(std::string& bar_id, const std::vector<std::pair<std::string, std::string>>& bars) {
    const std::string shown = app::global_bar_label(bar_id, bars);
    ImGui::SetNextItemWidth(220);
    const bool opened = ImGui::BeginCombo("##global-bar", shown.c_str());
    // The item is recorded before the open check, so it is logged on frames where the popup is
    // closed too.
    record_last_item("combo", "global-bar", shown);
    if (!opened) return;
    if (selectable("global-bar-none", "None", bar_id.empty())) bar_id.clear();
    // Row ids use the list index, so two bars with the same shown name still get distinct ids.
    for (std::size_t i = 0; i < bars.size(); ++i)
        if (selectable("global-bar-" + std::to_string(i), bars[i].second, bars[i].first == bar_id)) bar_id = bars[i].first;
    ImGui::EndCombo();
}

// Fields write straight into state.settings.sync. sync_now is an out flag set only by the Sync Now
// button.
void sync_section(app::AppState& state, app::ToolkitContext& toolkit, bool& sync_now) {
    config::SyncSettings& sync = state.settings.sync;
    // A chosen folder replaces sync.folder before the text field is drawn, so the new path shows
    // in the same frame. Only the first chosen path is used.
    if (auto chosen = app::take_form_choice(state, app::ChooserForm::GlobalOptions, state.global_options_serial, "sync-folder"))
        sync.folder = chosen->front();
    label("global-sync-title", "Sync");
    checkbox("global-sync-enabled", "Sync sessions with other computers through a shared folder", sync.enabled);
    ImGui::AlignTextToFramePadding();
    label("global-sync-folder-label", "Sync folder:");
    ImGui::SameLine();
    hinted_text_input("global-sync-folder", sync.folder, "Nextcloud, Syncthing or Dropbox folder, or a share", 340);
    ImGui::SameLine();
    // Browse is disabled while app::chooser_busy reports true.
    if (button("global-sync-browse", "Browse…", 0, 0, app::chooser_busy(state))) {
        app::start_form_chooser(state, toolkit, app::ChooserForm::GlobalOptions, state.global_options_serial, "sync-folder",
                                app::ChooserKind::Folder, {});
    }
    weak_note("global-sync-note",
              fmt::format("Tarnwick keeps {} in this folder. Sessions and their folders, credential user names, button "
                          "bars and the default session are synced. Passwords are not: set them on each computer in Tools "
                          "> Credentials. Local shell, serial port, key file, log and transfer folder settings stay on "
                          "each computer.",
                          app::kSyncFileName));
    // The button is disabled when app::sync_now_enabled returns false for the current settings.
    // Its click is copied out through sync_now.
    sync_now = button("global-sync-now", "Sync Now", 0, 0, !app::sync_now_enabled(state.settings));
    ImGui::SameLine();
    const std::string status = app::sync_status_line(state);
    // The status line takes kProblemColour when app::sync_status_is_problem is true, otherwise
    // kStatusColour.
    ImGui::PushStyleColor(ImGuiCol_Text, app::sync_status_is_problem(state) ? kProblemColour : kStatusColour);
    note_text("global-sync-status", status);
    ImGui::PopStyleColor();
}

}  // namespace

// Every control edits settings directly. Only open, ok and sync_now are collected, and
// apply_global_options receives them on every frame, even when the body was skipped.
void show_global_options(app::AppState& state, app::ToolkitContext& toolkit, const app::DialogLists& lists) {
    bool open = true, ok = false, sync_now = false;
    config::Settings& settings = state.settings;
    config::SessionProfile& defaults = settings.default_session;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::GlobalOptions), &open)) {
        dialog_heading("global-heading", "Global Options");
        ImGui::Dummy(ImVec2(0, 10));
        label("global-appearance", "Terminal appearance for new sessions");
        ImGui::Dummy(ImVec2(0, 5));
        ImGui::AlignTextToFramePadding();
        label("global-font-size-label", "Terminal font size:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(220);
        // AlwaysClamp keeps typed values inside 6–48 px as well as dragged ones.
        ImGui::SliderFloat("##global-font-size", &defaults.font_size, 6.0f, 48.0f, "%.0f px", ImGuiSliderFlags_AlwaysClamp);
        record_last_item("slider", "global-font-size", fmt::format("{:.0f} px", defaults.font_size));
        checkbox("global-line-wrap", "Enable line wrapping", defaults.line_wrap);
        if (button("global-light", "Light terminal colors")) app::apply_colour_preset(defaults, false);
        ImGui::SameLine();
        if (button("global-dark", "Dark terminal colors")) app::apply_colour_preset(defaults, true);
        weak_note("global-defaults-note", "Options > Edit Default Session has every setting for new sessions.");
        ImGui::Dummy(ImVec2(0, 10));
        checkbox("global-quick-startup", "Show Quick Connect on startup", settings.quick_at_startup);
        checkbox("global-use-wizard", "Use the New Session wizard (otherwise open Session Options)", settings.use_wizard);
        checkbox("global-confirm-paste", "Ask before pasting several lines into a terminal", settings.confirm_multiline_paste);
        checkbox("global-updates", "Tell me when a new version of Tarnwick Terminal is available",
                 settings.update_notifications);
        ImGui::AlignTextToFramePadding();
        label("global-bar-label", "Button bar:");
        ImGui::SameLine();
        global_bar_combo(settings.global_button_bar, lists.button_bars);
        ImGui::Dummy(ImVec2(0, 10));
        group_box("global-storage", [&] {
            label("global-storage-title", "Session storage");
            label("global-storage-text",
                  fmt::format("Profiles are stored in {}. Passwords are never saved there; credential passwords go to "
                              "the desktop password store.",
                              config::config_dir().string()));
        });
        ImGui::Dummy(ImVec2(0, 10));
        group_box("global-sync", [&] { sync_section(state, toolkit, sync_now); });
        ImGui::Dummy(ImVec2(0, 14));
        ImGui::Separator();
        if (button("global-restore", "Restore Defaults…"))
            state.confirmation = app::Confirmation{app::ConfirmationKind::RestoreDefaults, {}, {}, 0};
        // Places the 60-wide OK button flush with the right edge of the content region.
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 60);
        ok = button("global-ok", "OK", 60);
    }
    end_dialog_window();
    app::apply_global_options(state, open, ok, sync_now);
}

}  // namespace tarnwick::ui
