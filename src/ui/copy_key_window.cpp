// The Copy Key to Server windows: any number, each with its own job; drawn after the main
// window's content, removed once closed.
#include "keys/copy_key_window.hpp"

#include "app/app_state.hpp"
#include "app/chooser.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/platform/window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {

namespace {

const ImVec4 kFailure(175 / 255.0f, 45 / 255.0f, 35 / 255.0f, 1.0f);
const ImVec4 kDone(35 / 255.0f, 115 / 255.0f, 65 / 255.0f, 1.0f);
// While a job runs, the window asks for a repaint every 100 ms so its transcript and spinner move
// without input.
constexpr std::chrono::milliseconds kJobRepaint{100};

void coloured(std::string_view id, std::string_view text, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void wrapped(std::string_view id, std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    label(id, text);
    ImGui::PopTextWrapPos();
}

// ImGui 1.86 has no spinner: a quarter arc that turns with the clock.
void spinner() {
    const float radius = ImGui::GetFontSize() * 0.4f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 centre(at.x + radius + 2, at.y + ImGui::GetFrameHeight() * 0.5f);
    // The start angle advances 6 radians a second, and the arc spans 4.7 radians from it in 16
    // segments.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + 4.7f, 16);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    // The path drawing takes no layout space; the Dummy reserves the spinner's width and a frame's
    // height.
    ImGui::Dummy(ImVec2(radius * 2 + 4, ImGui::GetFrameHeight()));
}

void show_form(app::AppState& state, app::ToolkitContext& toolkit, keys::CopyKeyWindow& w, const std::string& n,
               bool& cancel) {
    wrapped("copy-key-intro-" + n, "Adds your public key to ~/.ssh/authorized_keys on " + w.session.hostname +
                                      " so this session can log in with the key instead of a password.");
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::AlignTextToFramePadding();
    label("copy-key-key-label-" + n, "Public key:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220);
    const std::string face = keys::copy_key_face(w.key_path);
    // Every id carries the window number n, so several windows keep separate widget state.
    const std::string combo_id = "##copy-key-list" + n;
    if (ImGui::BeginCombo(combo_id.c_str(), face.c_str())) {
        for (std::size_t i = 0; i < w.candidates.size(); ++i) {
            // Candidates are paths, decoded lossily to UTF-8 for display and compared with
            // key_path as text to mark the chosen one.
            const std::string text = base::decode_utf8_lossy(w.candidates[i].native());
            if (selectable("copy-key-choice-" + n + "-" + std::to_string(i), text, text == w.key_path)) w.key_path = text;
        }
        ImGui::EndCombo();
    }
    record_last_item("combo", "copy-key-list-" + n, face);
    ImGui::SameLine();
    // Browse is disabled while a chooser is busy. The request carries this window's id and the
    // field "key" so show_copy_key_window can take the chosen path back for this window alone.
    if (button("copy-key-browse-" + n, "Browse\u2026", 0, 0, app::chooser_busy(state))) {
        app::PendingChooser request;
        request.purpose = app::ChooserPurpose::FormField;
        request.form = app::ChooserForm::CopyKey;
        request.serial = w.window_id;
        request.field = "key";
        app::FileDialog dialog;
        dialog.title = "Choose a public key";
        dialog.start_dir = keys::home_ssh_folder();
        dialog.filters = {app::FileFilter{"Public keys", {"pub"}}};
        app::start_chooser(state, toolkit, std::move(request), app::ChooserKind::Open, dialog);
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_input("copy-key-path-" + n, w.key_path);
    // Three cases: empty when no usable key is chosen, a parsed key, or an error. Only the parsed
    // key makes `ready` true below and enables the start button.
    auto check = keys::current_key_check(w);
    if (!check) {
        coloured("copy-key-check-" + n,
                 "Choose a public key (a .pub file). Tools > SSH Agent or the key generator on the SSH2 page can "
                 "make one.",
                 kFailure);
    } else if (*check) {
        std::string text = (*check)->key_type() + " key";
        if (!(*check)->comment().empty()) text += ", \"" + (*check)->comment() + "\"";
        wrapped("copy-key-check-" + n, text);
    } else {
        coloured("copy-key-check-" + n, check->error(), kFailure);
    }
    ImGui::Dummy(ImVec2(0, 6));
    weak_note("copy-key-note-" + n,
              "Tarnwick logs in (asking for the password if needed), creates ~/.ssh and authorized_keys if they are "
              "missing, sets the permissions SSH requires (700 and 600), adds the key unless it is already there, "
              "then checks that the key logs in. The server needs a Unix-like shell (Linux, BSD, macOS).");
    ImGui::Dummy(ImVec2(0, 10));
    const bool ready = check && check->has_value();
    if (button("copy-key-start-" + n, "Copy Key to Server", 0, 0, !ready)) keys::start_copy_key_job(w);
    ImGui::SameLine();
    if (button("copy-key-cancel-" + n, "Cancel")) cancel = true;
}

void show_job(keys::CopyKeyWindow& w, const std::string& n, bool& close) {
    if (!base::trim_unicode(w.transcript).empty()) {
        const std::string child = "copy-key-transcript-" + n;
        // Height is one line per newline plus one, plus 8, capped at 180. With 3 newlines and a
        // 17-point line height that gives 4 × 17 + 8 = 76.
        ImGui::BeginChild(child.c_str(), ImVec2(0, std::min(180.0f, ImGui::GetTextLineHeightWithSpacing() *
                                                                        (1.0f + static_cast<float>(std::count(
                                                                                    w.transcript.begin(),
                                                                                    w.transcript.end(), '\n'))) + 8)),
                          true);
        ImFont* mono = ui_font(UiFont::Mono);
        if (mono) ImGui::PushFont(mono);
        label(child, w.transcript);
        if (mono) ImGui::PopFont();
        // While the job runs, the view is kept scrolled to the bottom so new lines show.
        if (keys::copy_key_job_running(w)) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    }
    // With no outcome yet the job is still going. An answer field appears when transcript_prompt
    // finds a prompt, followed by the spinner and the progress text.
    if (!w.outcome) {
        const keys::PromptKind prompt = keys::transcript_prompt(w.transcript);
        if (prompt != keys::PromptKind::None) {
            ImGui::AlignTextToFramePadding();
            label("copy-key-answer-label-" + n, "Answer:");
            ImGui::SameLine();
            // Focus moves to the empty answer field only when no other widget is active, so input
            // elsewhere is not taken from it every frame.
            if (w.answer.empty() && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const std::string id = "copy-key-answer-" + n;
            // A Secret prompt masks what is typed. Enter in the field sends the answer like the
            // Send button.
            const bool entered = answer_input(id, w.answer, 280, prompt == keys::PromptKind::Secret);
            ImGui::SameLine();
            if (button("copy-key-send-" + n, "Send") || entered) keys::send_copy_key_answer(w);
        }
        spinner();
        ImGui::SameLine();
        label("copy-key-progress-" + n, w.progress);
    } else if (w.outcome->done) {
        coloured("copy-key-done-" + n, "Done", kDone);
        wrapped("copy-key-summary-" + n, w.outcome->text);
        ImGui::Dummy(ImVec2(0, 8));
        if (button("copy-key-close-" + n, "Close")) close = true;
    } else {
        coloured("copy-key-error-" + n, w.outcome->text, kFailure);
        ImGui::Dummy(ImVec2(0, 8));
        if (button("copy-key-retry-" + n, "Try Again")) keys::copy_key_try_again(w);
        ImGui::SameLine();
        if (button("copy-key-close-" + n, "Close")) close = true;
    }
}

}  // namespace

void show_copy_key_window(app::AppState& state, app::ToolkitContext& toolkit, app::SideWindow& window) {
    // static_pointer_cast does no type check; an empty state ends the call here.
    auto w = std::static_pointer_cast<keys::CopyKeyWindow>(window.state);
    if (!w) return;
    // A path picked through Browse comes back tagged with this window's id and field. An empty
    // list leaves key_path unchanged, and the first path wins when there are several.
    if (auto paths = app::take_form_choice(state, app::ChooserForm::CopyKey, w->window_id, "key"); paths && !paths->empty())
        w->key_path = base::decode_utf8_lossy(paths->front());
    keys::take_copy_key_events(*w);
    const std::string n = std::to_string(w->window_id);
    // The offset comes from the window id and is used on both axes for the first position.
    const float at = keys::copy_key_window_offset(w->window_id);
    ImGui::SetNextWindowPos(ImVec2(at, at), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(560, 360), ImGuiCond_FirstUseEver);
    // "###copy-key" plus the number fixes the window's id, so the shown title can change without
    // changing the window.
    const std::string title = keys::copy_key_title(*w) + "###copy-key" + n;
    bool open = true, close = false;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        record_area("window", "copy-key-" + n, app::Rect{pos.x, pos.y, size.x, size.y}, keys::copy_key_title(*w));
        // w->events chooses the view: job view when set, the form otherwise.
        if (w->events) show_job(*w, n, close);
        else show_form(state, toolkit, *w, n, close);
    }
    ImGui::End();
    // Either the cross or a Close button ends the window; it is marked closed here and removed by
    // show_copy_key_windows.
    if (!open || close) {
        keys::close_copy_key_window(*w);
        window.open = false;
    }
    // Checked after drawing, so a job started by this frame's button already gets its repaint.
    if (keys::copy_key_job_running(*w)) toolkit.request_repaint(kJobRepaint);
}

void show_copy_key_windows(app::AppState& state, app::ToolkitContext& toolkit) {
    for (std::size_t i = 0; i < state.copy_key_windows.size(); ++i)
        show_copy_key_window(state, toolkit, state.copy_key_windows[i]);
    // Closed windows are erased only after all have been drawn, so the vector never shrinks during
    // the loop.
    std::erase_if(state.copy_key_windows, [](const app::SideWindow& w) { return !w.open; });
}

}  // namespace tarnwick::ui
