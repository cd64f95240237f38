#include "ui/detached_frame.hpp"

#include "app/script_host.hpp"
#include "app/detached_windows.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "app/shortcut_actions.hpp"
#include "app/tab_pass.hpp"
#include "app/terminal_actions.hpp"
#include "config/enums.hpp"
#include "ui/terminal_view.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {

namespace {

const ImU32 kBarFill = IM_COL32(243, 243, 243, 255);
const ImU32 kBarStroke = IM_COL32(204, 204, 204, 255);
const ImU32 kHandleFill = IM_COL32(234, 236, 238, 255);
const ImU32 kHandleHot = IM_COL32(222, 229, 236, 255);
const ImU32 kGripDots = IM_COL32(120, 130, 140, 255);
const ImU32 kDarkText = IM_COL32(35, 35, 35, 255);
const ImVec4 kLoggingText(186 / 255.f, 55 / 255.f, 42 / 255.f, 1.f);
const ImVec4 kMessageText(96 / 255.f, 96 / 255.f, 96 / 255.f, 1.f);
constexpr float kHandleWidth = 178.0f, kHandleHeight = 22.0f;
constexpr float kLabelSize = 12.0f, kMessageSize = 11.5f;
constexpr std::chrono::milliseconds kMoveCheck{50};

std::optional<std::size_t> index_of(const app::AppState& state, std::uint64_t tab_id) {
    for (std::size_t i = 0; i < state.tabs.size(); ++i)
        if (state.tabs[i].id == tab_id) return i;
    return std::nullopt;
}

app::DetachedWindow* window_of(app::AppState& state, std::uint64_t tab_id) {
    for (app::DetachedWindow& w : state.detached_windows)
        if (w.tab_id == tab_id) return &w;
    return nullptr;
}

// A label of the bar at a size of its own, vertically centred on the bar's middle.
void bar_label(std::string_view id, const std::string& text, float size, float middle,
               std::optional<ImVec4> colour = std::nullopt) {
    ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, middle - ImGui::GetTextLineHeight() / 2));
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    label(id, text);
    if (colour) ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
}

void bar_separator(float middle) {
    constexpr float kSpacing = 6.0f;
    ImGui::SameLine(0, kSpacing);
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, middle - 8), ImVec2(at.x, middle + 8), kBarStroke);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 1, at.y));
    ImGui::SameLine(0, kSpacing);
}

struct BarResult {
    bool dock = false;
    bool over_strip = false;  // the handle is dragged over the main window's tab strip
};

// The handle dragged onto the main window's tab strip to dock the tab.
void dock_handle(app::AppState& state, app::DetachedWindow& window, const Rect& inner, float scale, float middle,
                 BarResult& result) {
    ImVec2 at(ImGui::GetCursorScreenPos().x, middle - kHandleHeight / 2);
    ImGui::SetCursorScreenPos(at);
    ImGui::InvisibleButton("dock-handle", ImVec2(kHandleWidth, kHandleHeight));
    const bool held = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool mouse_known = ImGui::IsMousePosValid(&mouse);
    if (held) {
        if (mouse_known) window.drag_pointer = app::Point{mouse.x, mouse.y};
        result.over_strip = window.drag_pointer && app::over_dock_target(*window.drag_pointer, inner, scale, state);
    } else if (window.drag_pointer) {
        app::Point dropped = *std::exchange(window.drag_pointer, std::nullopt);
        result.dock = app::over_dock_target(dropped, inner, scale, state);
    }
    const bool dragging = window.drag_pointer.has_value();
    std::string text = dragging ? "Drop on the tab bar" : "Drag to the tab bar";
    WidgetState widget_state;
    widget_state.hovered = hovered;
    widget_state.held = dragging;
    record_last_item("handle", "dock-handle", text, widget_state);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + kHandleWidth, at.y + kHandleHeight);
    draw->AddRectFilled(at, end, hovered || dragging ? kHandleHot : kHandleFill, 3.0f);
    draw->AddRect(ImVec2(at.x + 0.5f, at.y + 0.5f), ImVec2(end.x - 0.5f, end.y - 0.5f), kBarStroke, 3.0f);
    const float mid = at.y + kHandleHeight / 2;
    for (float x : {at.x + 8, at.x + 12})
        for (float y : {mid - 4, mid, mid + 4}) draw->AddCircleFilled(ImVec2(x, y), 1.2f, kGripDots);
    ImFont* font = ImGui::GetFont();
    draw->AddText(font, kLabelSize, ImVec2(at.x + 20, mid - kLabelSize / 2), kDarkText, text.c_str());
    if (hovered && !dragging) ImGui::SetTooltip("Drag this onto the main window's tab bar to dock the tab");
    if (dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    else if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// The bar: the dock button, the handle, the session's protocol, size and status, "Logging"
// while the session log is open, and the current status message at the right end.
BarResult draw_bar(app::AppState& state, app::DetachedWindow& window, const app::TabEntry& entry, const Rect& bar,
                   const std::optional<Rect>& inner, float scale) {
    BarResult result;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(bar.x, bar.y), ImVec2(bar.x + bar.w, bar.y + bar.h), kBarFill);
    draw->AddRect(ImVec2(bar.x, bar.y), ImVec2(bar.x + bar.w, bar.y + bar.h), kBarStroke);
    record_area("panel", "detached-bar", bar);
    const float middle = bar.y + bar.h / 2;
    ImGui::SetCursorScreenPos(ImVec2(bar.x + 6, bar.y + 3));
    if (button("dock-button", "Dock to Main Window")) result.dock = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move this tab back into the main window");
    // Without the window's place on the screen a drop cannot be placed: no handle then.
    if (inner && state.main_inner_rect) {
        ImGui::SameLine(0, 8);
        dock_handle(state, window, *inner, scale, middle, result);
    }
    if (!entry.tab) return result;
    const tab::Tab& tab = *entry.tab;
    bar_separator(middle);
    bar_label("detached-protocol", std::string(config::protocol_display_name(tab.profile.protocol)), kLabelSize, middle);
    bar_separator(middle);
    bar_label("detached-size", app::detached_size_label(entry), kLabelSize, middle);
    bar_separator(middle);
    bar_label("detached-status", tab.status_text, kLabelSize, middle);
    if (tab.session_log) {
        bar_separator(middle);
        bar_label("detached-logging", "Logging", kLabelSize, middle, kLoggingText);
    }
    if (auto message = app::visible_status(state)) {
        ImGui::SetWindowFontScale(kMessageSize / ImGui::GetFont()->FontSize);
        const float width = ImGui::CalcTextSize(message->c_str()).x;
        ImGui::SetWindowFontScale(1.0f);
        ImGui::SameLine();
        ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, bar.x + bar.w - 6 - width), 0));
        bar_label("detached-message", *message, kMessageSize, middle, kMessageText);
    }
    return result;
}

// The bar and the terminal below it; the view's actions come back for the tab.
BarResult draw_content(app::AppState& state, app::ToolkitContext& toolkit, std::size_t index, FrameInput& input,
                       std::vector<tab::TerminalAction>& actions) {
    const Rect& window = input.window;
    begin_host_window("##tarnwick-detached", window, ImGuiWindowFlags_NoScrollWithMouse);
    app::TabEntry& entry = state.tabs[index];
    app::DetachedWindow& detached = *window_of(state, entry.id);
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;

    // The terminal first, so that the bar's widgets (the handle's drag) sit above it.
    Rect pane{window.x, window.y + kDetachedBarHeight, window.w, std::max(0.0f, window.h - kDetachedBarHeight)};
    record_area("panel", "detached-terminal", pane);
    Rect terminal{pane.x + 8, pane.y + 5, std::max(0.0f, pane.w - 16), std::max(0.0f, pane.h - 10)};
    fill_pane_background(ImGui::GetWindowDrawList(), pane, terminal, entry);
    // The window asks its terminal for the keyboard (when it opened or came back) unless a dialog holds it.
    const bool take_focus = detached.focus_terminal && !app::terminal_views_modal(state);
    if (auto drawn = draw_pane_terminal(state, toolkit, terminal, index, true, &input.input, input.modifiers, take_focus))
        actions = std::move(drawn->actions);

    BarResult result = draw_bar(state, detached, state.tabs[index],
                                Rect{window.x, window.y, window.w, kDetachedBarHeight}, input.facts.inner, scale);
    end_host_window();
    return result;
}

}  // namespace

void update_detached_frame(app::AppState& state, app::ToolkitContext& toolkit, std::uint64_t tab_id, FrameInput& input) {
    app::DetachedWindow* window = window_of(state, tab_id);
    if (!window) return;
    // Closing a detached window docks its tab; it never closes the tab.
    if (input.close) {
        app::request_dock(state, tab_id, toolkit);
        return;
    }
    app::poll_all_tabs(state, toolkit);
    auto index = index_of(state, tab_id);
    if (!index) {
        toolkit.request_repaint({});
        return;
    }
    if (input.facts.inner && input.facts.inner->w > 0 && input.facts.inner->h > 0)
        state.window_sizes[tab_id] = {input.facts.inner->w, input.facts.inner->h};

    // A window dropped at a place the window manager did not honour is moved there, a few times.
    const std::string viewport = app::detached_viewport_id(tab_id);
    if (window->target_position) {
        const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
        if (auto move = app::position_correction(*window, input.facts.outer, scale)) {
            toolkit.move_viewport(viewport, move->x, move->y);
            toolkit.request_viewport_repaint(viewport, kMoveCheck);
        }
    }

    // The tab is the active one while its window draws; the main window's choice comes back after.
    std::optional<std::uint64_t> main_active;
    if (state.active_tab < state.tabs.size()) main_active = state.tabs[state.active_tab].id;
    const app::DialogSnapshot dialogs_before = app::dialog_snapshot(state);
    std::size_t tabs_before = state.tabs.size();
    state.active_tab = *index;
    // Commands run from here know they are not in the main window (split panes refuse).
    state.drawing_detached_window = true;
    // Shortcuts act on this window's tab, and what they take never reaches its terminal.
    app::run_shortcut_action(state, toolkit, input.input);

    index = index_of(state, tab_id);
    if (index && state.active_tab == *index && window_of(state, tab_id)) {
        std::vector<tab::TerminalAction> actions;
        BarResult bar = draw_content(state, toolkit, *index, input, actions);
        if (bar.over_strip != state.dock_highlight) {
            state.dock_highlight = bar.over_strip;
            toolkit.request_repaint({});
        }
        app::apply_tab_actions(state, toolkit, tab_id, std::move(actions));
        if (state.dialog_window == tab_id) show_dialogs(state, toolkit, input.input);
        if (bar.dock) {
            state.dock_highlight = false;
            app::request_dock(state, tab_id, toolkit);
        }
        if (auto* w = window_of(state, tab_id); w && !app::terminal_views_modal(state)) w->focus_terminal = false;
    }
    app::settle_dialog_owner(state, dialogs_before, tab_id);
    state.drawing_detached_window = false;

    if (state.tabs.size() > tabs_before && state.active_tab + 1 == state.tabs.size()) {
        toolkit.request_repaint({});  // a tab opened from here shows in the main window
    } else if (main_active) {
        auto back = index_of(state, *main_active);
        state.active_tab = back ? *back : std::min(state.active_tab, state.tabs.empty() ? 0 : state.tabs.size() - 1);
    } else {
        state.active_tab = std::min(state.active_tab, state.tabs.empty() ? 0 : state.tabs.size() - 1);
    }
    auto still = index_of(state, tab_id);
    if (!still) toolkit.request_repaint({});
    bool busy = still && ((state.tabs[*still].tab && app::tab_is_busy(*state.tabs[*still].tab)) ||
                          app::script_running(state, tab_id));
    if (busy) toolkit.request_viewport_repaint(viewport, kBusyRepaint);
    else toolkit.request_viewport_repaint_near(viewport, kIdleRepaint, kIdleSlack);
}

}  // namespace tarnwick::ui
