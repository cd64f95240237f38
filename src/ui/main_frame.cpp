#include "ui/main_frame.hpp"

#include "app/button_bar_choice.hpp"
#include "app/chooser.hpp"
#include "app/detached_windows.hpp"
#include "app/api_dispatch.hpp"
#include "app/menu_commands.hpp"
#include "app/script_host.hpp"
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "app/tab_pass.hpp"
#include "app/terminal_actions.hpp"
#include "ui/bbs_directory_window.hpp"
#include "sftp/window.hpp"
#include "ui/activity_pane.hpp"
#include "ui/button_bar.hpp"
#include "ui/command_window.hpp"
#include "ui/dialogs/dialog_windows.hpp"
#include "ui/menu_bar.hpp"
#include "ui/message_box.hpp"
#include "ui/session_manager_panel.hpp"
#include "ui/sftp_browser.hpp"
#include "ui/tab_strip.hpp"
#include "ui/terminal_view.hpp"
#include "ui/terminal_view_panes.hpp"
#include "ui/toolbar.hpp"
#include "ui/update_window.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {

namespace {

constexpr const char* kAppTitle = "Tarnwick Terminal";
constexpr std::uint64_t kMinimizeFrame = 3;

ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

const ImU32 kBarFill = rgb(243, 243, 243);
const ImU32 kBarStroke = rgb(204, 204, 204);
const ImU32 kPaneFill = rgb(249, 249, 249);
const ImU32 kCentralFill = rgb(238, 238, 238);

struct PanelPaint {
    ImU32 fill;
    bool stroke;
};

void paint_panel(ImDrawList* draw, const Rect& r, PanelPaint paint) {
    ImVec2 a(r.x, r.y), b(r.x + r.w, r.y + r.h);
    draw->AddRectFilled(a, b, paint.fill);
    if (paint.stroke) draw->AddRect(a, b, kBarStroke, 0.0f, 0, 1.0f);
}

// Named after the active tab, as a detached window is after its own.
std::string window_title(const app::AppState& state) {
    if (state.active_tab >= state.tabs.size()) return kAppTitle;
    return app::detached_window_title(state.tabs[state.active_tab]);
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
    if (state.script_host.output_visible) out.script_output_height = state.activity.height;
    if (s.show_manager) out.manager_width = state.manager_width;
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
    if (state.screenshot_target) {
        // A browser still connecting or listing is waited for, up to about ten seconds.
        constexpr std::uint64_t kMaxHeldFrames = 600;
        const bool loading = std::ranges::any_of(state.sftp_windows, [](const app::SideWindow& w) {
            const auto* browser = static_cast<const sftp::SftpWindow*>(w.state.get());
            return browser && browser->busy;
        });
        if (loading && !state.screenshot_requested && state.screenshot_held_frames < kMaxHeldFrames)
            ++state.screenshot_held_frames;
        return capture_step(state, toolkit, std::move(screenshot));
    }
    const bool busy = app::any_tab_busy(state) || app::script_running(state, std::nullopt);
    if (busy) toolkit.request_repaint(kBusyRepaint);
    else toolkit.request_repaint_near(kIdleRepaint, kIdleSlack);
    return {};
}

namespace {
double frame_poll_ms = 0;
}  // namespace

double last_frame_poll_ms() { return frame_poll_ms; }

CaptureStep update_main_frame(app::AppState& state, app::ToolkitContext& toolkit, FrameInput& input) {
    ++state.frame_count;
    const auto polling = std::chrono::steady_clock::now();
    app::poll_all_tabs(state, toolkit);
    frame_poll_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - polling).count();
    // Scripts' requests after the tabs' news, then their output and ends.
    app::serve_api_requests_in_frame(state, toolkit);
    app::watch_scripts(state);
    // A file chooser that closed since the last frame: its answer goes to what asked for it.
    app::poll_chooser(state, toolkit);
    // Window facts the tab strip reads; the main window says whether it can open others.
    state.pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    state.main_inner_rect.reset();
    if (input.facts.inner) {
        const Rect& in = *input.facts.inner;
        const float ppp = state.pixels_per_point;
        state.main_inner_rect = Rect{in.x * ppp, in.y * ppp, in.w * ppp, in.h * ppp};
    }
    std::optional<std::uint64_t> active_before;
    if (state.active_tab < state.tabs.size()) active_before = state.tabs[state.active_tab].id;
    if (app::dock_detached_windows(state)) toolkit.focus_window({});
    const bool main_left_empty = state.active_tab >= state.tabs.size();
    const std::size_t tabs_after_docking = state.tabs.size();
    const app::DialogSnapshot dialogs_before = app::dialog_snapshot(state);
    // Shortcuts before the panels, so that what they take never reaches the terminal view, and
    // after docking, so that they act on the tab this window now shows.
    app::run_shortcut_action(state, toolkit, input.input);
    PanelRects panels = panel_layout(input.window, panel_switches(state));

    begin_host_window("##tarnwick-main", input.window, ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_panel(draw, panels.menu_bar, {kBarFill, false});
    draw_menu_bar_row(state, toolkit, panels.menu_bar);
    // A check box of the View menu takes effect in this frame's later panels.
    panels = panel_layout(input.window, panel_switches(state));
    if (panels.toolbar) {
        paint_panel(draw, *panels.toolbar, {kBarFill, false});
        if (std::optional<std::string_view> action = draw_toolbar(state, *panels.toolbar)) {
            app::run_toolbar_action(*action, state, toolkit);
            panels = panel_layout(input.window, panel_switches(state));
        }
    }
    if (panels.status_bar) {
        paint_panel(draw, *panels.status_bar, {kBarFill, true});
        draw_status_bar(state, *panels.status_bar);
    }
    if (panels.button_bar) paint_panel(draw, *panels.button_bar, {kBarFill, true});
    if (panels.command_window) {
        paint_panel(draw, *panels.command_window, {kPaneFill, true});
        show_command_window(state, *panels.command_window);
    }
    if (panels.script_output) {
        // Before the pane area, so that a copy request it takes never reaches the terminal.
        paint_panel(draw, *panels.script_output, {kPaneFill, true});
        ScriptOutputResult activity = draw_script_output_pane(state, *panels.script_output);
        finish_script_output_pane(state, toolkit, *panels.script_output, std::move(activity), input.input);
    } else {
        state.activity.hovered = false;
    }
    if (panels.manager) {
        paint_panel(draw, *panels.manager, {kBarFill, true});
        SessionManagerResult manager = draw_session_manager(state, *panels.manager);
        if (manager.hide) state.settings.show_manager = false;
        if (manager.new_session) app::run_menu_command(app::MenuCommand::NewSession, state, toolkit);
        if (manager.connect) app::connect_selected_sessions(state);
        if (manager.edit) app::edit_selected_sessions(state);
        if (manager.remove) app::ask_delete_selected_sessions(state);
        if (manager.session_menu) app::run_session_menu_command(state, *manager.session_menu, manager.sessions_to_open);
        if (manager.folder_menu) app::run_folder_menu_command(state, *manager.folder_menu);
        app::open_sessions(state, std::move(manager.sessions_to_open));
    }
    state.tab_strip_rect.reset();
    if (panels.tab_strip) {
        paint_panel(draw, *panels.tab_strip, {kBarFill, false});
        state.tab_strip_rect = *panels.tab_strip;
        app::TabStripResult strip = draw_tab_strip(state, *panels.tab_strip);
        for (const app::DetachRequest& request : app::apply_tab_strip_result(state, strip))
            app::request_detach_tab(state, request);
        if (strip.new_session) app::run_menu_command(app::MenuCommand::QuickConnect, state, toolkit);
    } else {
        state.tab_drag.reset();
    }
    // A tab's terminal covers the whole central panel with its own background: filling it first
    // would only cost the renderer a window-sized pass per frame.
    const bool terminal_covers = state.active_tab < state.tabs.size() && state.tabs[state.active_tab].tab;
    if (!terminal_covers) paint_panel(draw, panels.central, {kCentralFill, false});
    state.terminal_actions.reset();
    state.terminal_actions = show_pane_area(state, toolkit, panels.central, &input.input, input.modifiers);
    draw_tab_strip_overlays(state);
    std::optional<ButtonBarClick> bar_click;
    if (const config::ButtonBar* bar = active_button_bar(state); bar && panels.button_bar)
        bar_click = draw_button_bar(*bar, *panels.button_bar);
    end_host_window();
    show_bbs_directory(state, toolkit);
    if (state.terminal_actions) {
        app::PaneTerminalActions pane = std::move(*state.terminal_actions);
        state.terminal_actions.reset();
        app::apply_tab_actions(state, toolkit, pane.tab_id, std::move(pane.actions));
    }
    if (bar_click) app::run_button_action(state, toolkit, bar_click->action, bar_click->value);
    // The SFTP browsers float over the panels; a closed one goes, and its worker with it.
    for (app::SideWindow& browser : state.sftp_windows) show_sftp_browser(browser, toolkit, input.drop, input.window.w);
    std::erase_if(state.sftp_windows, [](const app::SideWindow& browser) { return !browser.open; });
    show_copy_key_windows(state, toolkit);
    // The dialogs, unless a detached window opened them and still shows them.
    if (!state.dialog_window || !app::is_detached(state, *state.dialog_window)) show_dialogs(state, toolkit, input.input);
    // A script's question in front of them all.
    show_message_box(state);
    // A dialog opened from the main window is drawn there.
    app::settle_dialog_owner(state, dialogs_before, std::nullopt);
    // The update checker's news, then its window over everything else.
    app::run_update_steps(state, toolkit);
    show_update_window(state, toolkit);
    // With every tab in a window of its own the active tab comes back once the frame is drawn,
    // unless a tab was opened meanwhile.
    if (main_left_empty && state.active_tab >= state.tabs.size() && state.tabs.size() == tabs_after_docking) {
        state.active_tab = 0;
        for (std::size_t i = 0; active_before && i < state.tabs.size(); ++i)
            if (state.tabs[i].id == *active_before) state.active_tab = i;
    }
    if (state.active_tab < state.tabs.size() && !app::is_detached(state, state.tabs[state.active_tab].id))
        state.main_window_tab = state.tabs[state.active_tab].id;

    return finish_main_frame(state, toolkit, std::move(input.screenshot), input.facts);
}

}  // namespace tarnwick::ui
