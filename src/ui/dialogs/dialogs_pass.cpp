/*
 * Runs the dialogs pass and supplies the frame and shared pieces of every dialog window.
 * show_dialogs polls the key-pair job, then draws the open dialog through show_open_dialog's
 * switch. After that it draws the key-pair generator if that has not happened yet, ends a key
 * capture outside Session Options, and draws any pending confirmation last. A keygen_drawn flag
 * passed down both paths keeps the generator to one window per frame. begin_dialog_window centres
 * and sizes each window and records its area and close box; the labels, combos and hinted field
 * give the windows a common look.
 */
#include "ui/dialogs/dialog_windows.hpp"

#include "app/dialogs/dialogs_pass.hpp"
#include "app/dialogs/key_generator.hpp"
#include "config/enums.hpp"
#include "ui/session_options/options_window.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <string>

namespace tarnwick::ui {

namespace {

constexpr float kHeadingPoints = 17.0f;
constexpr float kNotePoints = 12.0f;
const ImVec4 kMessageColour(185 / 255.0f, 50 / 255.0f, 45 / 255.0f, 1.0f);
const ImVec4 kHintColour(150 / 255.0f, 156 / 255.0f, 163 / 255.0f, 1.0f);
const ImVec4 kHeadingColour(44 / 255.0f, 65 / 255.0f, 80 / 255.0f, 1.0f);

// The key-pair generator's window, drawn at most once per frame.
void show_keygen(app::AppState& state, app::ToolkitContext& toolkit, bool& drawn) {
    // Both calls from show_dialogs share `drawn`, so whichever runs first draws the window and the
    // other returns.
    if (drawn || !state.key_gen_form) return;
    drawn = true;
    show_keygen_window(state, toolkit);
}

// The agent is asked once when the window opens (and after each action); closing it makes the
// next opening ask again.
void show_ssh_agent(app::AppState& state, app::ToolkitContext& toolkit) {
    if (!state.agent_window.loaded) keys::refresh_agent_status(state.agent_window);
    bool open = true, close = false;
    if (begin_dialog_window(app::dialog_placement(state, app::Dialog::SshAgent), &open))
        show_agent_window(state, toolkit, close);
    end_dialog_window();
    if (!open || close) {
        state.agent_window.loaded = false;
        app::close_dialog_by_box(state, app::Dialog::SshAgent);
    }
}

void show_open_dialog(app::AppState& state, app::ToolkitContext& toolkit, std::vector<tab::InputEvent>& input,
                      bool& keygen_drawn) {
    if (!state.dialog) return;
    const app::Dialog dialog = *state.dialog;
    app::DialogLists lists;
    // When prepare_dialog declines, nothing of the dialog is drawn this frame.
    if (!app::prepare_dialog(state, dialog, lists)) return;
    switch (dialog) {
    case app::Dialog::QuickConnect: show_quick_connect(state, lists, input); break;
    case app::Dialog::NewSession: show_new_session_wizard(state, lists); break;
    case app::Dialog::SaveSessionAs: show_save_session_as(state); break;
    case app::Dialog::SessionOptions:
        // A pending request starts the generator's form before show_keygen looks for one.
        if (state.keygen_requested) app::start_keygen_form(state);
        // The key-pair generator is drawn before the options window.
        show_keygen(state, toolkit, keygen_drawn);
        {
            // The lists are moved into the context; nothing later in this case reads them.
            const app::OptionsPageContext context = app::options_page_context(
                state, std::move(lists.serial_ports), std::move(lists.credential_names), std::move(lists.button_bars));
            app::carry_out_options_result(state, show_session_options_window(state, toolkit, context, &input));
        }
        break;
    case app::Dialog::Credentials: show_credentials_window(state); break;
    case app::Dialog::ButtonBars: show_button_bars_window(state); break;
    case app::Dialog::SshAgent: show_ssh_agent(state, toolkit); break;
    case app::Dialog::GlobalOptions: show_global_options(state, toolkit, lists); break;
    case app::Dialog::Find: show_find_window(state, input); break;
    case app::Dialog::About: show_about(state); break;
    case app::Dialog::KeyboardShortcuts: show_keyboard_shortcuts(state, lists); break;
    case app::Dialog::CommandPalette: show_command_palette(state, toolkit, input); break;
    case app::Dialog::ImportBbsList: show_import_bbs_list(state, toolkit); break;
    case app::Dialog::RunScript: show_run_script(state, toolkit); break;
    }
}

}  // namespace

bool begin_dialog_window(const app::DialogPlacement& placement, bool* open, int extra_flags) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot (0.5, 0.5) puts the window's centre at the given point: on a 1200 × 800 display
    // with offset_up 100, the centre is at (600, 300).
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f - placement.offset_up), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | extra_flags;
    // A positive height fixes the size. Otherwise equal minimum and maximum widths pin the width,
    // while AlwaysAutoResize lets the height follow the content.
    if (placement.height > 0) {
        ImGui::SetNextWindowSize(ImVec2(placement.width, placement.height), ImGuiCond_Always);
    } else {
        ImGui::SetNextWindowSizeConstraints(ImVec2(placement.width, 0), ImVec2(placement.width, FLT_MAX));
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    const bool visible = ImGui::Begin(placement.title, open, flags);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    record_area("dialog", placement.title, app::Rect{at.x, at.y, size.x, size.y}, placement.title);
    // A null `open` means no close box, so none is recorded.
    if (open) {
        // Where the toolkit puts the title bar's close box, so that tests can press it.
        const ImGuiStyle& style = ImGui::GetStyle();
        // The box is a square as wide as the font size plus both horizontal frame paddings, at the
        // title bar's right end: a 13-pixel font with padding 4 gives 21 pixels.
        const float side = ImGui::GetFontSize() + style.FramePadding.x * 2;
        record_area("close-box", std::string(placement.title) + " close",
                    app::Rect{at.x + size.x - side, at.y, side,
                              ImGui::GetFontSize() + style.FramePadding.y * 2});
    }
    // Begin's result only says whether to draw the content; End must still follow, which
    // end_dialog_window does.
    return visible;
}

void end_dialog_window() { ImGui::End(); }

void dialog_heading(std::string_view id, std::string_view text) {
    // The scale is the wanted size over the current one: with a 14-pixel font, 17 / 14 ≈ 1.21. It
    // is reset to 1 afterwards so that later widgets keep the normal size.
    ImGui::SetWindowFontScale(kHeadingPoints / ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, kHeadingColour);
    label(id, text);
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
}

void dialog_message(std::string_view id, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kMessageColour);
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void weak_note(std::string_view id, std::string_view text) {
    ImGui::SetWindowFontScale(kNotePoints / ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
}

bool protocol_combo(std::string_view id, float width, std::span<const config::Protocol> protocols,
                    config::Protocol current, config::Protocol& chosen) {
    const std::string name(config::protocol_display_name(current));
    // The ## prefix hides the label, so the combo shows only the current protocol's name while id
    // still forms ImGui's id.
    const std::string imgui_id = "##" + std::string(id);
    ImGui::SetNextItemWidth(width);
    // Caps the drop-down list at 300 pixels; longer lists scroll.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 300));
    bool picked = false;
    const bool opened = ImGui::BeginCombo(imgui_id.c_str(), name.c_str());
    // Recorded right after BeginCombo so that the last item is the combo itself, whether or not
    // its list is open.
    record_last_item("combo", id, name);
    if (opened) {
        for (config::Protocol p : protocols) {
            const std::string entry(config::protocol_display_name(p));
            if (selectable(std::string(id) + "-" + entry, entry, p == current)) {
                chosen = p;
                picked = true;
            }
        }
        ImGui::EndCombo();
    }
    return picked;
}

void serial_device_combo(std::string_view id, const std::vector<std::string>& ports, std::string& device, float width) {
    const std::string imgui_id = "##" + std::string(id);
    ImGui::SetNextItemWidth(width);
    const bool opened = ImGui::BeginCombo(imgui_id.c_str(), "Detected");
    record_last_item("combo", id, "Detected");
    if (!opened) return;
    // An empty port list shows a note instead of entries.
    if (ports.empty()) label(std::string(id) + "-none", "No serial ports found");
    for (const std::string& port : ports)
        if (selectable(std::string(id) + "-" + port, port, port == device)) device = port;
    ImGui::EndCombo();
}

bool hinted_text_input(std::string_view id, std::string& text, std::string_view hint, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool changed = text_input(id, text, width);
    // The hint shows only while the field is empty and not being edited. It is drawn over the
    // frame at the padding where typed text starts.
    if (text.empty() && !ImGui::IsItemActive()) {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                                            ImGui::GetColorU32(kHintColour), hint.data(), hint.data() + hint.size());
    }
    return changed;
}

void note_text(std::string_view id, std::string_view text) {
    ImGui::SetWindowFontScale(kNotePoints / ImGui::GetFontSize());
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    ImGui::SetWindowFontScale(1.0f);
}

// Called just before the field, because SetKeyboardFocusHere acts on the next widget. Any active
// widget or a held left mouse button skips it.
void focus_field_unless_busy(std::string_view) {
    // Once the field holds the focus it is the active widget, and nothing needs doing.
    if (ImGui::GetActiveID() == 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) ImGui::SetKeyboardFocusHere();
}

void with_mono_font(const std::function<void()>& body) {
    // A test's headless context has its own atlas, which holds no face of ours.
    ImFont* mono = ui_font(UiFont::Mono);
    // The face is pushed and popped only when it belongs to this context's atlas; body runs in
    // either case.
    const bool usable = mono && mono->ContainerAtlas == ImGui::GetIO().Fonts;
    if (usable) ImGui::PushFont(mono);
    body();
    if (usable) ImGui::PopFont();
}

void show_dialogs(app::AppState& state, app::ToolkitContext& toolkit, std::vector<tab::InputEvent>& input) {
    bool keygen_drawn = false;
    // A finished Generate is taken even while no window shows its form.
    app::poll_keygen_job(state);
    show_open_dialog(state, toolkit, input, keygen_drawn);
    // Also in the frame in which the options window closed, when step 1 did not draw it.
    show_keygen(state, toolkit, keygen_drawn);
    // A key capture ends as soon as its page is left; only Session Options holds one.
    if (state.dialog != app::Dialog::SessionOptions) app::cancel_key_capture(state);
    // The pending question is drawn last, after every window it may stand in front of.
    if (state.confirmation) show_confirmation(state, input);
}

}  // namespace tarnwick::ui
