#include "ui/detached_frame.hpp"

#include "app/detached_windows.hpp"
#include "app/tab_pass.hpp"
#include "app/terminal_actions.hpp"
#include "ui/terminal_view.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tarnwick::ui {

namespace {

const ImU32 kBarFill = IM_COL32(243, 243, 243, 255);
const ImU32 kBarStroke = IM_COL32(204, 204, 204, 255);
const ImU32 kPaneFill = IM_COL32(238, 238, 238, 255);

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

// The bar and the pane; true when the dock button was pressed.
bool draw_content(const app::TabEntry& entry, const Rect& window) {
    ImGui::SetNextWindowPos(ImVec2(window.x, window.y));
    ImGui::SetNextWindowSize(ImVec2(window.w, window.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground;
    ImGui::Begin("##tarnwick-detached", nullptr, kFlags);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    Rect bar{window.x, window.y, window.w, kDetachedBarHeight};
    draw->AddRectFilled(ImVec2(bar.x, bar.y), ImVec2(bar.x + bar.w, bar.y + bar.h), kBarFill);
    draw->AddRect(ImVec2(bar.x, bar.y), ImVec2(bar.x + bar.w, bar.y + bar.h), kBarStroke);
    draw->AddRectFilled(ImVec2(window.x, bar.y + bar.h), ImVec2(window.x + window.w, window.y + window.h), kPaneFill);
    record_area("panel", "detached-bar", bar);
    ImGui::SetCursorScreenPos(ImVec2(bar.x + 6, bar.y + 3));
    bool dock = button("dock-button", "Dock to Main Window");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move this tab back into the main window");
    ImGui::SameLine(0, 12);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
    label("detached-status", entry.tab ? entry.tab->status_text : std::string());
    ImGui::End();
    ImGui::PopStyleVar(3);
    return dock;
}

}  // namespace

void update_detached_frame(app::AppState& state, app::ToolkitContext& toolkit, std::uint64_t tab_id, FrameInput& input) {
    if (!window_of(state, tab_id)) return;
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

    // The tab is the active one while its window draws; the main window's choice comes back after.
    std::optional<std::uint64_t> main_active;
    if (state.active_tab < state.tabs.size()) main_active = state.tabs[state.active_tab].id;
    std::size_t tabs_before = state.tabs.size();
    state.active_tab = *index;
    if (draw_content(state.tabs[*index], input.window)) app::request_dock(state, tab_id, toolkit);
    const Rect below{input.window.x, input.window.y + kDetachedBarHeight, input.window.w,
                     input.window.h - kDetachedBarHeight};
    if (auto view = draw_window_terminal(state, toolkit, "##tarnwick-detached", below, *index, &input.input,
                                         input.modifiers))
        app::apply_tab_actions(state, toolkit, view->tab_id, std::move(view->actions));
    if (auto* w = window_of(state, tab_id)) w->focus_terminal = false;

    if (state.tabs.size() > tabs_before && state.active_tab + 1 == state.tabs.size()) {
        toolkit.request_repaint({});  // a tab opened from here shows in the main window
    } else if (main_active) {
        auto back = index_of(state, *main_active);
        state.active_tab = back ? *back : std::min(state.active_tab, state.tabs.empty() ? 0 : state.tabs.size() - 1);
    } else {
        state.active_tab = std::min(state.active_tab, state.tabs.empty() ? 0 : state.tabs.size() - 1);
    }
    auto still = index_of(state, tab_id);
    bool busy = still && state.tabs[*still].tab && app::tab_is_busy(*state.tabs[*still].tab);
    toolkit.request_viewport_repaint(app::detached_viewport_id(tab_id), busy ? kBusyRepaint : kIdleRepaint);
}

}  // namespace tarnwick::ui
