/*
 * Runs at most one file chooser at a time and routes its answer to whatever asked for it.
 * start_chooser stores a PendingChooser with a fresh token on the state and asks the toolkit to
 * open the dialog; poll_chooser asks the toolkit for the answer under that token and, once one
 * comes, clears the request and hands both to carry_out. Paths chosen for a form are parked in
 * form_choice, tagged with the form, its serial and the field, until take_form_choice collects
 * them. The serial tells an answer meant for a form that has since closed from one for the form
 * open now.
 */
#include "app/chooser.hpp"

#include "app/api_ops.hpp"
#include "app/app_state.hpp"
#include "app/menu_commands.hpp"
#include "app/session_actions.hpp"
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"

#include <algorithm>

namespace tarnwick::app {

namespace {

tab::Tab* tab_of(AppState& state, const PendingChooser& request) {
    // Without a tab id, or when the tab is gone, the cases below do nothing with the answer.
    if (!request.tab_id) return nullptr;
    TabEntry* entry = find_tab(state, *request.tab_id);
    return entry ? entry->tab.get() : nullptr;
}

void carry_out(AppState& state, PendingChooser request, ChooserAnswer answer) {
    // An empty path list counts as a cancel.
    const bool chosen = !answer.paths.empty();
    // Without a chooser the user learns why nothing happened, whatever asked for it.
    if (answer.problem) set_status(state, *answer.problem);
    switch (request.purpose) {
    case ChooserPurpose::ZmodemUpload:
        if (tab::Tab* tab = tab_of(state, request)) {
            // Cancelling ends the waiting exchange instead of leaving the remote side waiting.
            if (chosen) tab::start_file_transfer(*tab, transfer::TransferKind::ZmodemUpload, std::move(answer.paths));
            else tab::cancel_file_transfer(*tab);
        }
        break;
    case ChooserPurpose::Upload:
        if (tab::Tab* tab = tab_of(state, request); tab && chosen) {
            // The chooser offers several files; an Xmodem upload sends one.
            if (request.kind == transfer::TransferKind::XmodemUpload) answer.paths.resize(1);
            tab::start_file_transfer(*tab, request.kind, std::move(answer.paths));
        }
        break;
    case ChooserPurpose::XmodemDownload:
        if (tab::Tab* tab = tab_of(state, request); tab && chosen)
            tab::start_file_transfer(*tab, transfer::TransferKind::XmodemDownload, {answer.paths.front()});
        break;
    case ChooserPurpose::SessionLog:
        // A tab that is already logging ignores the answer.
        if (tab::Tab* tab = tab_of(state, request); tab && !tab->session_log) {
            if (!chosen) {
                if (!answer.problem) set_status(state, "Log location not selected");
                break;
            }
            auto started = tab::start_logging(*tab, answer.paths.front());
            // Both the success and the failure text of start_logging become the status.
            set_status(state, started ? *started : started.error());
        }
        break;
    case ChooserPurpose::ExportSettings:
        if (chosen) write_settings_export(state, answer.paths.front());
        break;
    case ChooserPurpose::Recording:
        // The recording does not need its tab any more; only a failed save goes back to it.
        if (!chosen) {
            if (!answer.problem) set_status(state, "Recording discarded");
            break;
        }
        // Without a tab id, 0 is passed.
        save_recording(state, request.tab_id.value_or(0), std::move(request.recording), answer.paths.front());
        break;
    case ChooserPurpose::ApiFile:
        // A cancel still answers the waiting file dialog, with an empty path.
        answer_file_dialog(state, chosen ? std::move(answer.paths.front()) : std::string());
        break;
    case ChooserPurpose::FormField:
        // A form closed meanwhile, or reopened under a new serial, drops the paths.
        if (chosen && form_is_open(state, request.form, request.serial))
            state.form_choice = FormChoice{request.form, request.serial, std::move(request.field), std::move(answer.paths)};
        break;
    }
}

}  // namespace

// Pre-increment: the first serial is 1 and 0 is never issued.
std::uint64_t next_form_serial(AppState& state) { return ++state.form_serial_counter; }

std::optional<std::uint64_t> open_form_serial(const AppState& state, ChooserForm form) {
    switch (form) {
    case ChooserForm::SessionOptions:
        // A form's serial counts only while its dialog is the one open; otherwise the result is
        // empty.
        if (state.dialog == Dialog::SessionOptions) return state.options_editor.serial;
        break;
    case ChooserForm::KeyGen:
        if (state.key_gen_form) return state.key_gen_form->serial;
        break;
    case ChooserForm::SshAgent:
        if (state.dialog == Dialog::SshAgent) return state.agent_window_serial;
        break;
    case ChooserForm::CopyKey: break;
    case ChooserForm::ImportList:
        if (state.dialog == Dialog::ImportBbsList) return state.import_list_form.serial;
        break;
    case ChooserForm::RunScript:
        if (state.dialog == Dialog::RunScript) return state.run_script_serial;
        break;
    case ChooserForm::GlobalOptions:
        if (state.dialog == Dialog::GlobalOptions) return state.global_options_serial;
        break;
    }
    return std::nullopt;
}

bool form_is_open(const AppState& state, ChooserForm form, std::uint64_t serial) {
    // CopyKey can have several windows: any open one whose id equals the serial matches.
    if (form == ChooserForm::CopyKey)
        return std::ranges::any_of(state.copy_key_windows,
                                   [&](const SideWindow& w) { return w.open && w.id == serial; });
    // An empty optional never equals the serial, so a closed form gives false.
    return open_form_serial(state, form) == serial;
}

bool chooser_busy(const AppState& state) { return state.chooser.has_value(); }

bool start_chooser(AppState& state, ToolkitContext& toolkit, PendingChooser request, ChooserKind kind,
                   const FileDialog& dialog) {
    // A second request while one is pending is refused with false and nothing is stored.
    if (state.chooser) return false;
    // The token is stored on the request before the toolkit is asked, so poll_chooser finds it.
    request.token = state.next_chooser_token++;
    const std::uint64_t token = request.token;
    state.chooser = std::move(request);
    toolkit.start_chooser(kind, dialog, token);
    return true;
}

bool start_form_chooser(AppState& state, ToolkitContext& toolkit, ChooserForm form, std::uint64_t serial,
                        std::string field, ChooserKind kind, const FileDialog& dialog) {
    PendingChooser request;
    request.purpose = ChooserPurpose::FormField;
    request.form = form;
    request.serial = serial;
    request.field = std::move(field);
    return start_chooser(state, toolkit, std::move(request), kind, dialog);
}

void poll_chooser(AppState& state, ToolkitContext& toolkit) {
    if (!state.chooser) return;
    // No answer yet leaves the request pending for the next call.
    std::optional<ChooserAnswer> answer = toolkit.poll_chooser(state.chooser->token);
    if (!answer) return;
    // Cleared before carry_out, so the state holds no chooser while the answer is carried out.
    PendingChooser request = std::move(*state.chooser);
    state.chooser.reset();
    carry_out(state, std::move(request), std::move(*answer));
}

std::optional<std::vector<std::string>> take_form_choice(AppState& state, ChooserForm form, std::uint64_t serial,
                                                         std::string_view field) {
    // A choice for another form or field is left for its owner.
    if (!state.form_choice || state.form_choice->form != form || state.form_choice->field != field) return std::nullopt;
    std::optional<std::vector<std::string>> paths;
    // The same form and field under another serial is stale: it is dropped and nothing is
    // returned.
    if (state.form_choice->serial == serial) paths = std::move(state.form_choice->paths);
    state.form_choice.reset();
    return paths;
}

}  // namespace tarnwick::app
