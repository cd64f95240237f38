/*
 * Runs the SSH agent window, which shows the agent's status and keys and has forms to add a key
 * file, add or remove smartcard keys, and lock or unlock the agent, all stored in
 * `state.agent_window`. File choosers started by the Browse buttons answer in a later frame. Their
 * paths are picked up at the top of the next call, matched by `agent_window_serial` and the field
 * name. Clicks only record which action was asked for, and the `keys::` call for it runs once
 * every widget has been drawn. `close` is only ever set to true, and only by the Close button.
 */
#include "keys/agent_window.hpp"

#include "app/chooser.hpp"
#include "base/utf8.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <optional>

namespace tarnwick::ui {

namespace {

// Colour of `w.message`: `kError` when `message_is_error` is set, `kSuccess` otherwise.
const ImVec4 kSuccess(40 / 255.0f, 120 / 255.0f, 60 / 255.0f, 1.0f);
const ImVec4 kError(185 / 255.0f, 50 / 255.0f, 45 / 255.0f, 1.0f);
// Point size that `small_mono` draws fingerprints at, whatever the monospace font's own size.
constexpr float kSmallPoints = 12.0f;

// Falls back to the current font when no bold font is loaded, and tests `bold` twice so that push
// and pop stay paired. A wrap position of 0 wraps at the window's right edge.
void bold_label(std::string_view id, std::string_view text) {
    ImFont* bold = ui_font(UiFont::Bold);
    if (bold) ImGui::PushFont(bold);
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    if (bold) ImGui::PopFont();
}

// The scale is taken against the size of the font after it is pushed, so a 16-point mono font
// gives 12 / 16 = 0.75. The scale goes back to 1 before the pop so later widgets are not shrunk.
void small_mono(std::string_view id, std::string_view text) {
    ImFont* mono = ui_font(UiFont::Mono);
    if (mono) ImGui::PushFont(mono);
    ImGui::SetWindowFontScale(kSmallPoints / ImGui::GetFontSize());
    label(id, text);
    ImGui::SetWindowFontScale(1.0f);
    if (mono) ImGui::PopFont();
}

void wrapped(std::string_view id, std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
}

// Starts the chooser for one field of the window; the answer comes back in a later frame.
void browse(app::AppState& state, app::ToolkitContext& toolkit, std::string_view field,
            std::optional<std::string> start_dir) {
    // The serial ties the answer to this window's state, and `field` says which input it fills.
    // `take_browsed` must ask with the same name: any field other than "key" gets the library
    // title.
    app::PendingChooser request;
    request.purpose = app::ChooserPurpose::FormField;
    request.form = app::ChooserForm::SshAgent;
    request.serial = state.agent_window_serial;
    request.field = std::string(field);
    app::FileDialog dialog;
    dialog.title = field == "key" ? "Choose a key file" : "Choose a PKCS#11 library";
    dialog.start_dir = std::move(start_dir);
    app::start_chooser(state, toolkit, std::move(request), app::ChooserKind::Open, dialog);
}

// Only the first chosen path is used, and no answer or an empty list leaves `target` as it was.
// Lossy decoding still yields a string for a path that is not valid UTF-8.
void take_browsed(app::AppState& state, std::string_view field, std::string& target) {
    if (auto paths = app::take_form_choice(state, app::ChooserForm::SshAgent, state.agent_window_serial, field);
        paths && !paths->empty())
        target = base::decode_utf8_lossy(paths->front());
}

}  // namespace

// The browsed paths are applied before any input is drawn, so the text fields show them in this
// same frame.
void show_agent_window(app::AppState& state, app::ToolkitContext& toolkit, bool& close) {
    keys::AgentWindow& w = state.agent_window;
    take_browsed(state, "key", w.key_path);
    take_browsed(state, "library", w.pkcs11_library);
    // Read once, this disables both Browse buttons while a chooser is open, so at most one request
    // is pending.
    const bool browse_busy = app::chooser_busy(state);
    // Actions run after the widgets of the frame, so that one click does one thing.
    enum class Act {
        None, Refresh, RemoveAll, Start, Stop, AddKey, AddCard, RemoveCard, Lock, Unlock
    } act = Act::None;
    // A copy rather than a reference into `w.keys`, because the `act` call that runs first may
    // rebuild that list.
    std::optional<std::string> remove_fingerprint;

    wrapped("agent-intro",
            "The SSH agent holds your unlocked keys, so sessions can log in without asking for passphrases. The "
            "built-in SSH engine and OpenSSH sessions use it, and \"Forward the SSH agent\" lets servers use it too.");
    ImGui::Dummy(ImVec2(0, 6));
    bold_label("agent-status", w.status_text);
    // Shown only when an agent socket path is known.
    if (auto socket = keys::get_agent_socket_path()) weak_note("agent-socket", "Agent: " + *socket);
    ImGui::Dummy(ImVec2(0, 6));
    if (!w.keys.empty()) {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
        if (ImGui::BeginTable("agent-keys", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            // The fourth header is empty; that column holds each row's Remove button.
            for (const char* head : {"Type", "Fingerprint", "Comment", ""}) {
                ImGui::TableNextColumn();
                bold_label(std::string("agent-head-") + head, head);
            }
            for (std::size_t i = 0; i < w.keys.size(); ++i) {
                const keys::AgentKey& key = w.keys[i];
                // The row number makes every row's widget ids unique.
                const std::string n = std::to_string(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                label("agent-key-type-" + n, key.key_type + " " + key.bits);
                ImGui::TableNextColumn();
                small_mono("agent-key-fingerprint-" + n, key.fingerprint);
                ImGui::TableNextColumn();
                label("agent-key-comment-" + n, key.comment);
                ImGui::TableNextColumn();
                if (button("agent-key-remove-" + n, "Remove")) remove_fingerprint = key.fingerprint;
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    if (button("agent-refresh", "Refresh")) act = Act::Refresh;
    ImGui::SameLine();
    // The last argument of `button` disables it, so Remove All is greyed out unless
    // `agent_remove_all_enabled` allows it.
    if (button("agent-remove-all", "Remove All Keys", 0, 0, !keys::agent_remove_all_enabled(w))) act = Act::RemoveAll;
    // Start shows only while no agent runs, and Stop only for an agent this program started
    // itself.
    if (!w.running) {
        ImGui::SameLine();
        if (button("agent-start", "Start an Agent")) act = Act::Start;
    }
    if (keys::has_own_agent()) {
        ImGui::SameLine();
        if (button("agent-stop", "Stop This Agent")) act = Act::Stop;
    }

    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    const bool add_enabled = keys::agent_add_section_enabled(w);
    // Matched by the `EndDisabled` further down, which tests the same const flag. The key file
    // form and the smartcard section both sit inside this one disabled block.
    if (!add_enabled) ImGui::BeginDisabled();
    bold_label("agent-add-heading", "Add a key file");
    ImGui::AlignTextToFramePadding();
    label("agent-key-label", "Key file:");
    ImGui::SameLine();
    hinted_text_input("agent-key-path", w.key_path, "~/.ssh/id_ed25519", 360);
    ImGui::SameLine();
    if (button("agent-key-browse", "Browse\u2026", 0, 0, browse_busy || !add_enabled)) browse(state, toolkit, "key", keys::home_ssh_folder());
    ImGui::AlignTextToFramePadding();
    label("agent-passphrase-label", "Passphrase:");
    ImGui::SameLine();
    secret_input("agent-passphrase", w.passphrase, 200, "blank if none");
    ImGui::SameLine();
    label("agent-lifetime-label", "Keep for");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    // The range is 0 to `kAgentLifetimeMaxMinutes`, and AlwaysClamp keeps typed values inside it
    // too. At a speed of 0.25, four pixels of drag change the value by one minute.
    const std::uint32_t lo = 0, hi = keys::kAgentLifetimeMaxMinutes;
    ImGui::DragScalar("##agent-lifetime", ImGuiDataType_U32, &w.lifetime_minutes, 0.25f, &lo, &hi, "%u min",
                      ImGuiSliderFlags_AlwaysClamp);
    record_last_item("drag", "agent-lifetime", std::to_string(w.lifetime_minutes));
    ImGui::SameLine();
    weak_note("agent-lifetime-note", "(0 = until removed)");
    checkbox("agent-confirm", "Ask before each use of this key (needs ssh-askpass)", w.confirm);
    if (button("agent-add-key", "Add Key", 0, 0, !add_enabled || !keys::agent_add_key_enabled(w))) act = Act::AddKey;
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    bold_label("agent-card-heading", "Smartcard or token (PKCS#11)");
    weak_note("agent-card-note",
              "Adds the keys on a smartcard, YubiKey or other token through its PKCS#11 library (for example "
              "OpenSC's opensc-pkcs11).");
    ImGui::AlignTextToFramePadding();
    label("agent-library-label", "Library:");
    ImGui::SameLine();
    hinted_text_input("agent-library", w.pkcs11_library, "path to the card's PKCS#11 .so library", 330);
    // Searched every frame. The Found combo appears only when the search finds something, and
    // picking an entry copies its path into the library field.
    const std::vector<std::string> found = keys::found_pkcs11_libraries();
    if (!found.empty()) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(70);
        if (ImGui::BeginCombo("##pkcs11-found", "Found")) {
            for (std::size_t i = 0; i < found.size(); ++i)
                if (selectable("pkcs11-found-" + std::to_string(i), found[i], found[i] == w.pkcs11_library))
                    w.pkcs11_library = found[i];
            ImGui::EndCombo();
        }
        record_last_item("combo", "pkcs11-found", "Found");
    }
    ImGui::SameLine();
    if (button("agent-library-browse", "Browse\u2026", 0, 0, browse_busy || !add_enabled)) browse(state, toolkit, "library", std::nullopt);
    ImGui::AlignTextToFramePadding();
    label("agent-pin-label", "PIN:");
    ImGui::SameLine();
    secret_input("agent-pin", w.pin, 160);
    ImGui::SameLine();
    // Both smartcard buttons need the add section enabled as well as `agent_smartcard_enabled`.
    const bool card = add_enabled && keys::agent_smartcard_enabled(w);
    if (button("agent-add-card", "Add Smartcard Keys", 0, 0, !card)) act = Act::AddCard;
    ImGui::SameLine();
    if (button("agent-remove-card", "Remove Smartcard Keys", 0, 0, !card)) act = Act::RemoveCard;
    if (!add_enabled) ImGui::EndDisabled();

    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    const bool lock_enabled = keys::agent_lock_section_enabled(w);
    // Paired with the `EndDisabled` below through the same const flag.
    if (!lock_enabled) ImGui::BeginDisabled();
    bold_label("agent-lock-heading", "Lock or unlock the agent");
    weak_note("agent-lock-note", "A locked agent hides its keys (it shows none) until it is unlocked with the same password.");
    ImGui::AlignTextToFramePadding();
    label("agent-lock-label", "Password:");
    ImGui::SameLine();
    secret_input("agent-lock-password", w.lock_password, 200);
    ImGui::SameLine();
    const bool can_lock = lock_enabled && keys::agent_lock_enabled(w);
    if (button("agent-lock", "Lock", 0, 0, !can_lock)) act = Act::Lock;
    ImGui::SameLine();
    if (button("agent-unlock", "Unlock", 0, 0, !can_lock)) act = Act::Unlock;
    if (!lock_enabled) ImGui::EndDisabled();

    // Nothing is drawn for an empty message.
    if (!w.message.empty()) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Text, w.message_is_error ? kError : kSuccess);
        wrapped("agent-message", w.message);
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 6));
    // Right-aligns Close from its text width plus padding on both sides. For example, 40 px of
    // text and 8 px of padding give 56 px, so the button starts 56 px before the content edge.
    const float close_width = ImGui::CalcTextSize("Close").x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - close_width);
    if (button("agent-close", "Close")) close = true;

    // At most one action runs per frame, after all widgets are drawn.
    switch (act) {
    case Act::None: break;
    case Act::Refresh: keys::agent_window_refresh(w); break;
    case Act::RemoveAll: keys::agent_window_remove_all(w); break;
    case Act::Start: keys::agent_window_start(w); break;
    case Act::Stop: keys::agent_window_stop(w); break;
    case Act::AddKey: keys::agent_window_add_key(w); break;
    case Act::AddCard: keys::agent_window_add_smartcard(w); break;
    case Act::RemoveCard: keys::agent_window_remove_smartcard(w); break;
    case Act::Lock: keys::agent_window_lock(w); break;
    case Act::Unlock: keys::agent_window_unlock(w); break;
    }
    // A key removal runs after any other action of the frame.
    if (remove_fingerprint) keys::agent_window_remove_key(w, *remove_fingerprint);
}

}  // namespace tarnwick::ui
