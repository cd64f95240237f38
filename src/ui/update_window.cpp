/*
 * Draws the update dialog from the app state's update status, a variant whose alternative chooses
 * the body text and the buttons. `show_update_window` starts a result from the state, and the
 * body, the notification checkbox and the buttons write into that result. The result is handed to
 * `apply_update_window_result` only after the window has ended, so a press takes effect after
 * drawing. While a check or an install is running, it asks the toolkit for repaints so that the
 * spinner keeps turning.
 */
#include "ui/update_window.hpp"

#include "base/utf8.hpp"
#include "base/version.hpp"
#include "ui/dialogs/dialog_faces.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/main_frame.hpp"
#include "ui/update_buttons.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <initializer_list>

namespace tarnwick::ui {

namespace {

namespace us = app::update_status;

// The dialog's fixed width, passed to the window placement.
constexpr float kWidth = 470;
// Notes taller than this scroll inside their child region.
constexpr float kNotesMaxHeight = 180;

// A wrap position of 0 wraps at the window's content edge; `weak` borrows the disabled-text colour
// for secondary lines.
void wrapped(std::string_view id, std::string_view text, bool weak = false) {
    if (weak) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    if (weak) ImGui::PopStyleColor();
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// Moves the cursor so that buttons with these labels end at the window's right edge.
void right_align(std::initializer_list<std::string_view> labels, bool after_item = true) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = 0;
    for (std::string_view text : labels) width += ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + style.FramePadding.x * 2;
    width += style.ItemSpacing.x * static_cast<float>(labels.size() - 1);
    if (after_item) ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
}

void close_button(app::UpdateWindowResult& result) {
    if (button("update-close", "Close")) result.close = true;
}

}  // namespace

void draw_update_checking() {
    spinner();
    ImGui::SameLine();
    label("update-checking", "Checking for a new version…");
}

void draw_update_installing(const std::string& version) {
    spinner();
    ImGui::SameLine();
    label("update-installing", fmt::format("Downloading and installing Tarnwick Terminal {}…", version));
}

void draw_update_notes(const config::Release& release, app::InstallKind kind) {
    dialog_heading("update-available", fmt::format("Tarnwick Terminal {} is available", release.version));
    const std::string released =
        release.released.empty() ? std::string() : fmt::format(" The new version was released on {}.", release.released);
    wrapped("update-have", fmt::format("You have version {}.{}", base::PROGRAM_VERSION, released));
    // Notes that are only whitespace count as empty and get no notes area.
    const std::string_view notes = base::trim_unicode(release.notes);
    if (!notes.empty()) {
        space(8);
        // The wrap width leaves room for the scrollbar, so the measured height matches the text as
        // the child draws it.
        const float wrap = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
        const float height = ImGui::CalcTextSize(notes.data(), notes.data() + notes.size(), false, wrap).y;
        // The child is sized to the measured text plus 2, capped at `kNotesMaxHeight`: notes 60
        // points tall get a 62-point area, while 400 points get 180 and scroll.
        if (ImGui::BeginChild("update-notes", ImVec2(0, std::min(height + 2, kNotesMaxHeight)), false)) {
            ImGui::PushTextWrapPos(wrap);
            label("update-notes", notes);
            ImGui::PopTextWrapPos();
        }
        // `EndChild` runs whatever `BeginChild` returned.
        ImGui::EndChild();
    }
    space(8);
    wrapped("update-how",
            kind == app::InstallKind::NoPackage
                ? "This copy was not installed from a package, so Update Now opens the download page."
                : "Update Now downloads the new package and installs it. You will be asked for your password.",
            true);
}

void draw_update_buttons(const app::UpdateStatus& status, app::UpdateWindowResult& result) {
    // Skip records the offered version. Checking and Installing draw no buttons, and the close box
    // is then the only way out (and Installing has none).
    if (const auto* offer = std::get_if<us::NewVersion>(&status)) {
        if (button("update-skip", "Skip This Version")) result.skip = offer->release.version;
        right_align({"Update Now", "Not Now"});
        draw_update_offer_buttons(offer->release, result.install, result.close);
    } else if (std::holds_alternative<us::UpToDate>(status)) {
        right_align({"Close"}, false);
        close_button(result);
    } else if (std::holds_alternative<us::CheckFailed>(status) || std::holds_alternative<us::InstallFailed>(status)) {
        // Offered both when the check failed and when the install failed.
        if (button("update-open-page", "Open Download Page")) result.open_page = app::builtin_download_page();
        right_align({"Close"});
        close_button(result);
    } else if (std::holds_alternative<us::Installed>(status)) {
        right_align({"Restart Now", "Later"}, false);
        draw_restart_buttons(result.restart, result.close);
    }
}

void show_update_window(app::AppState& state, app::ToolkitContext& toolkit) {
    if (!state.update_status) return;
    const app::UpdateStatus& status = *state.update_status;
    app::UpdateWindowResult result = app::start_update_window_result(state);
    // Checking and Installing are the states that show a spinner.
    const bool busy = std::holds_alternative<us::Checking>(status) || std::holds_alternative<us::Installing>(status);
    // Installing cannot be closed: no close box then.
    const bool closable = !std::holds_alternative<us::Installing>(status);
    app::DialogPlacement placement;
    placement.title = kUpdateWindowTitle;
    placement.width = kWidth;
    // Passing null removes the close box, so the window stays up until the install ends; otherwise
    // the close box clears `result.window_open`.
    if (begin_dialog_window(placement, closable ? &result.window_open : nullptr)) {
        // It floats over the main window's panels, whichever was clicked last.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        if (std::holds_alternative<us::Checking>(status)) {
            draw_update_checking();
        } else if (const auto* offer = std::get_if<us::NewVersion>(&status)) {
            draw_update_notes(offer->release, app::package_install_kind(state));
        } else if (std::holds_alternative<us::UpToDate>(status)) {
            wrapped("update-latest", fmt::format("You have the latest version ({}).", base::PROGRAM_VERSION));
        } else if (const auto* failed = std::get_if<us::CheckFailed>(&status)) {
            wrapped("update-check-failed", "Tarnwick Terminal could not check for a new version.");
            space(4);
            wrapped("update-error", failed->error, true);
        } else if (const auto* installing = std::get_if<us::Installing>(&status)) {
            draw_update_installing(installing->version);
        } else if (const auto* installed = std::get_if<us::Installed>(&status)) {
            wrapped("update-installed", fmt::format("Tarnwick Terminal {} is installed. Restart Tarnwick Terminal to use it.",
                                                    installed->version));
            wrapped("update-restart-note", "Restarting closes all open sessions.", true);
        } else if (const auto* install_failed = std::get_if<us::InstallFailed>(&status)) {
            wrapped("update-install-failed", "The update was not installed.");
            space(4);
            wrapped("update-error", install_failed->error, true);
            space(4);
            wrapped("update-yourself", "You can download it yourself from the Tarnwick Terminal page.");
        }
        // The notification checkbox shows in every state, bound to the result's copy of the
        // setting.
        space(10);
        checkbox("update-notify", "Tell me when a new version is available", result.notify);
        space(6);
        // The separator gets 6 points of space above and below, whatever the style's vertical
        // spacing is.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
        ImGui::Separator();
        ImGui::PopStyleVar();
        draw_update_buttons(status, result);
    }
    end_dialog_window();
    // The spinner turns only while frames come.
    if (busy) toolkit.request_repaint(kBusyRepaint);
    // Runs after `end_dialog_window`, so nothing acted on here can change the window during its
    // own frame.
    app::apply_update_window_result(state, result);
}

}  // namespace tarnwick::ui
