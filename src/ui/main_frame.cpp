#include "ui/main_frame.hpp"

#include "app/tab_pass.hpp"
#include "app/terminal_actions.hpp"
#include "app/button_bar_choice.hpp"
#include "ui/button_bar.hpp"
#include "ui/terminal_view.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace tarnwick::ui {

namespace {

constexpr const char* kAppTitle = "Tarnwick Terminal";
constexpr std::uint64_t kMinimizeFrame = 3;

ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

const ImU32 kBarFill = rgb(243, 243, 243);
const ImU32 kBarStroke = rgb(204, 204, 204);
const ImU32 kPaneFill = rgb(249, 249, 249);
const ImU32 kCentralFill = rgb(238, 238, 238);
const ImU32 kDarkText = rgb(35, 35, 35);

struct PanelPaint {
    ImU32 fill;
    bool stroke;
};

void paint_panel(ImDrawList* draw, const Rect& r, PanelPaint paint) {
    ImVec2 a(r.x, r.y), b(r.x + r.w, r.y + r.h);
    draw->AddRectFilled(a, b, paint.fill);
    if (paint.stroke) draw->AddRect(a, b, kBarStroke, 0.0f, 0, 1.0f);
}

std::string window_title(const app::AppState&) {
    // Tabs give their own titles once the tab runtime is part of the program.
    return kAppTitle;
}

void draw_status_bar(const app::AppState& state, const Rect& r) {
    constexpr float kMarginX = 9, kMarginY = 3;
    ImGui::SetCursorScreenPos(ImVec2(r.x + kMarginX, r.y + kMarginY));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kDarkText));
    label("status-text", app::visible_status(state).value_or("Ready"));
    ImGui::PopStyleColor();
}

}  // namespace

namespace {

const config::ButtonBar* active_button_bar(const app::AppState& state) {
    if (state.active_tab >= state.tabs.size() || !state.tabs[state.active_tab].tab) return nullptr;
    return app::choose_button_bar(state.settings, state.tabs[state.active_tab].tab->profile);
}

}  // namespace

PanelSwitches panel_switches(const app::AppState& state) {
    const auto& s = state.settings;
    PanelSwitches out;
    out.toolbar = s.show_toolbar;
    out.status_bar = s.show_status;
    out.command_window = s.show_command;
    if (s.show_manager) out.manager_width = 240.0f;
    out.tab_strip = s.show_tabs;
    out.button_bar = active_button_bar(state) != nullptr;
    return out;
}

void record_window_state(config::WindowState& window, const WindowFacts& facts) {
    if (!facts.maximized && !facts.minimized && !facts.fullscreen) {
        if (facts.inner && facts.inner->w > 0 && facts.inner->h > 0) {
            window.width = facts.inner->w;
            window.height = facts.inner->h;
        }
        window.x = facts.outer ? std::optional(facts.outer->x) : std::nullopt;
        window.y = facts.outer ? std::optional(facts.outer->y) : std::nullopt;
    }
    window.maximized = facts.maximized;
    window.minimized = facts.minimized;
    window.fullscreen = facts.fullscreen;
}

CaptureStep finish_main_frame(app::AppState& state, app::ToolkitContext& toolkit, std::optional<RgbaImage> screenshot,
                              const WindowFacts& facts) {
    if (!state.screenshot_target) {
        if (state.start_minimized && state.frame_count >= kMinimizeFrame) {
            state.start_minimized = false;
            toolkit.minimize();
        }
        record_window_state(state.settings.window, facts);
    }
    if (state.quit_requested) toolkit.close();
    std::string title = window_title(state);
    if (title != state.last_title) {
        toolkit.set_title(title);
        state.last_title = std::move(title);
    }
    if (state.screenshot_target) return capture_step(state, toolkit, std::move(screenshot));
    // Busy tabs and running scripts ask for the quick pace as their layers join.
    toolkit.request_repaint(kIdleRepaint);
    return {};
}

CaptureStep update_main_frame(app::AppState& state, app::ToolkitContext& toolkit, FrameInput& input) {
    ++state.frame_count;
    app::poll_all_tabs(state, toolkit);
    PanelRects panels = panel_layout(input.window, panel_switches(state));

    ImGui::SetNextWindowPos(ImVec2(input.window.x, input.window.y));
    ImGui::SetNextWindowSize(ImVec2(input.window.w, input.window.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoBackground;
    ImGui::Begin("##tarnwick-main", nullptr, kFlags);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_panel(draw, panels.menu_bar, {kBarFill, false});
    if (panels.toolbar) paint_panel(draw, *panels.toolbar, {kBarFill, false});
    if (panels.status_bar) paint_panel(draw, *panels.status_bar, {kBarFill, true});
    if (panels.button_bar) paint_panel(draw, *panels.button_bar, {kBarFill, true});
    if (panels.command_window) paint_panel(draw, *panels.command_window, {kPaneFill, true});
    if (panels.script_output) paint_panel(draw, *panels.script_output, {kPaneFill, true});
    if (panels.manager) paint_panel(draw, *panels.manager, {kBarFill, true});
    if (panels.tab_strip) paint_panel(draw, *panels.tab_strip, {kBarFill, false});
    paint_panel(draw, panels.central, {kCentralFill, false});
    state.terminal_actions.reset();
    if (state.active_tab < state.tabs.size())
        state.terminal_actions = draw_pane_terminal(state, toolkit, panels.central, state.active_tab, true,
                                                    &input.input, input.modifiers);
    if (panels.status_bar) draw_status_bar(state, *panels.status_bar);
    std::optional<ButtonBarClick> bar_click;
    if (const config::ButtonBar* bar = active_button_bar(state); bar && panels.button_bar)
        bar_click = draw_button_bar(*bar, *panels.button_bar);
    ImGui::End();
    ImGui::PopStyleVar(3);
    if (state.terminal_actions) {
        app::PaneTerminalActions pane = std::move(*state.terminal_actions);
        state.terminal_actions.reset();
        app::apply_tab_actions(state, toolkit, pane.tab_id, std::move(pane.actions));
    }
    if (bar_click) app::run_button_action(state, toolkit, bar_click->action, bar_click->value);

    return finish_main_frame(state, toolkit, std::move(input.screenshot), input.facts);
}

}  // namespace tarnwick::ui
