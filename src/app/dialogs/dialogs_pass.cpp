/*
 * Supports the dialog windows around their drawing: a title and size for each dialog, the lists a
 * dialog shows, gathered just before it is drawn, a close-box handler, the start of the key-pair
 * form, the end of a key capture, and two helpers that pull one key press out of the frame's
 * input. prepare_dialog runs before a window is drawn and can cancel it by clearing the open
 * dialog. The take_ helpers erase the event they find, so a later consumer in the same frame no
 * longer sees it.
 */
#include "app/dialogs/dialogs_pass.hpp"

#include "app/dialogs/key_generator.hpp"
#include "app/session_actions.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tarnwick::app {

// Each case gives title, width, height and upward offset. Quick Connect, for example, is 454 wide,
// follows its content in height and sits 18 above the centre. An enum value that no case matches
// falls through to the default placement.
DialogPlacement dialog_placement(const AppState& state, Dialog dialog) {
    switch (dialog) {
    case Dialog::QuickConnect: return {"Quick Connect", 454, 0, 18};
    case Dialog::SessionOptions: {
        const SessionOptionsEditor& editor = state.options_editor;
        // The title is built every frame; only the multi-session one carries a count, kept in a
        // per-thread buffer so that the placement stays a plain value.
        static thread_local std::string several;
        const char* title = "Session Options";
        if (editor.editing_defaults) title = "Default Session Options";
        else if (editor.edit_ids.size() > 1) {
            // For three ids this gives "Edit 3 Sessions — only changed settings apply". The
            // returned pointer stays valid until this thread builds the next such title.
            several = fmt::format("Edit {} Sessions — only changed settings apply", editor.edit_ids.size());
            title = several.c_str();
        }
        return {title, 760, 560, 0};
    }
    case Dialog::GlobalOptions: return {"Global Options", 550, 0, 0};
    case Dialog::Find: return {"Find", 430, 0, 0};
    case Dialog::About: return {"About Tarnwick Terminal", 460, 0, 0};
    case Dialog::KeyboardShortcuts: return {"Keyboard Shortcuts", 660, 0, 0};
    case Dialog::CommandPalette: return {"Command Palette", 480, 0, 100};
    case Dialog::SaveSessionAs: return {"Save Session As", 430, 0, 0};
    // The title follows the wizard's BBS flag, read afresh on each call.
    case Dialog::NewSession: return {state.wizard_bbs ? "New BBS Session" : "New Session", 520, 0, 0};
    case Dialog::Credentials: return {"Credentials", 520, 0, 0};
    // Wider than 640: the four columns of the button rows at their own widths need 720.
    case Dialog::ButtonBars: return {"Button Bars", 720, 0, 0};
    case Dialog::ImportBbsList: return {"Import BBS List", 560, 0, 0};
    case Dialog::RunScript: return {"Run Script", 520, 0, 0};
    case Dialog::SshAgent: return {"SSH Agent", 640, 0, 0};
    }
    return {};
}

// Names come in settings order with duplicates kept; no credentials give an empty vector.
std::vector<std::string> collect_credential_names(const config::Settings& settings) {
    std::vector<std::string> names;
    names.reserve(settings.credentials.size());
    for (const config::Credential& c : settings.credentials) names.push_back(c.name);
    return names;
}

// The (id, name) pairs come in settings order, the shape global_bar_label searches.
std::vector<std::pair<std::string, std::string>> list_button_bars(const config::Settings& settings) {
    std::vector<std::pair<std::string, std::string>> bars;
    bars.reserve(settings.button_bars.size());
    for (const config::ButtonBar& bar : settings.button_bars) bars.emplace_back(bar.id, bar.name);
    return bars;
}

// Only the fields the given dialog needs are written; the other fields of `lists` keep whatever
// they held.
bool prepare_dialog(AppState& state, Dialog dialog, DialogLists& lists) {
    switch (dialog) {
    case Dialog::QuickConnect:
        // Serial ports are listed only while the form's protocol is Serial, through the cached
        // listing.
        if (state.quick_connect.protocol == config::Protocol::Serial) lists.serial_ports = list_serial_ports_cached(state);
        break;
    case Dialog::NewSession:
        if (state.wizard_profile.protocol == config::Protocol::Serial) lists.serial_ports = list_serial_ports_cached(state);
        break;
    case Dialog::SessionOptions:
        lists.serial_ports = list_serial_ports_cached(state);
        lists.credential_names = collect_credential_names(state.settings);
        lists.button_bars = list_button_bars(state.settings);
        break;
    case Dialog::GlobalOptions: lists.button_bars = list_button_bars(state.settings); break;
    case Dialog::KeyboardShortcuts:
        // With no active tab, fn_keys_remote keeps its earlier value.
        if (const TabEntry* entry = active_entry(state)) lists.fn_keys_remote = entry->tab->profile.fn_keys_remote;
        break;
    case Dialog::Find:
        // The refusal happens before drawing: the dialog is cleared, a status is set, and false
        // tells the caller to skip the window this frame.
        if (const TabEntry* entry = active_entry(state); entry && entry->tab->rdp) {
            state.dialog.reset();
            set_status(state, "Find is not available for RDP sessions.");
            return false;
        }
        break;
    default: break;
    }
    return true;
}

void close_dialog_by_box(AppState& state, Dialog drawn) {
    // A close from the About box is ignored once another dialog is the open one, so it cannot
    // clear that dialog.
    if (drawn == Dialog::About && state.dialog != Dialog::About) return;
    state.dialog.reset();
}

void start_keygen_form(AppState& state) {
    // The request flag is cleared first, so one request starts one form.
    state.keygen_requested = false;
    KeyGenForm form = default_key_path();
    form.comment = key_comment_for(state.options_editor.profile.name);
    // A new serial ties later key-tool results to this form; poll_keygen_job drops results whose
    // serial differs.
    form.serial = next_form_serial(state);
    // Records which editor opened the form; the generated key path is written back only into that
    // editor.
    form.editor_serial = state.options_editor.serial;
    form.session = state.options_editor.profile;
    // An earlier form's passphrases are wiped before the new form replaces it.
    if (state.key_gen_form) {
        wipe_secret(state.key_gen_form->passphrase);
        wipe_secret(state.key_gen_form->confirm_passphrase);
    }
    state.key_gen_form = std::move(form);
}

void cancel_key_capture(AppState& state) {
    // The Key Mappings page keeps its capture row with the flag; both go together.
    state.key_capture_active = false;
    state.option_row_pages.keymap.capture_row.reset();
}

// Only the first matching press is removed, so a second press of the same key stays for the next
// consumer. Shift may be held; Ctrl or Alt disqualify the press.
bool take_key_press(std::vector<tab::InputEvent>& input, tab::KeyId key) {
    auto it = std::find_if(input.begin(), input.end(), [&](const tab::InputEvent& e) {
        const auto* k = std::get_if<tab::KeyEvent>(&e);
        return k && k->pressed && k->key == key && !k->modifiers.ctrl && !k->modifiers.alt;
    });
    if (it == input.end()) return false;
    input.erase(it);
    return true;
}

// Unlike take_key_press, any modifiers match, and they are returned so the caller can tell Enter
// from Ctrl+Enter; nullopt when there was no press.
std::optional<tab::KeyModifiers> take_enter_press(std::vector<tab::InputEvent>& input) {
    auto it = std::find_if(input.begin(), input.end(), [](const tab::InputEvent& e) {
        const auto* k = std::get_if<tab::KeyEvent>(&e);
        return k && k->pressed && k->key == tab::KeyId::Enter;
    });
    if (it == input.end()) return std::nullopt;
    // The modifiers are copied out before erase invalidates the iterator.
    const tab::KeyModifiers modifiers = std::get<tab::KeyEvent>(*it).modifiers;
    input.erase(it);
    return modifiers;
}

}  // namespace tarnwick::app
