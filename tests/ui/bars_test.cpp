// The menu bar, tab strip and Session Manager inside the real main frame, with ImGui running
// headless: the test moves and presses the mouse through ImGui's input and finds widgets by
// hovering them, so no display is needed.
#include "support/headless_imgui.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/tab_fixture.hpp"
#include "ui/main_frame.hpp"
#include "ui/style.hpp"
#include "ui/tab_strip.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace tarnwick::ui {
namespace {

using tarnwick::testing::RecordingToolkit;

class HeadlessFrame : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = testing::start_headless_imgui(1120, 760);
        apply_ui_style(ImGui::GetStyle());
        state.settings.sessions.clear();
        frame();
    }
    void TearDown() override {
        state.tabs.clear();
        ImGui::DestroyContext(context_);
    }

    void frame(std::vector<tab::InputEvent> events = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        status_bar_drawn = false;
        FrameInput input{Rect{0, 0, 1120, 760}, std::nullopt, {}, std::move(events), {}};
        update_main_frame(state, toolkit, input);
        status_bar_drawn = window_containing("##status-bar") != nullptr;
        ImGui::Render();
    }
    void move(ImVec2 p) {
        ImGui::GetIO().MousePos = p;
        frame();
    }
    void press(ImVec2 p, int button = 0) {
        move(p);
        ImGui::GetIO().MouseDown[button] = true;
        frame();
    }
    void release(int button = 0) {
        ImGui::GetIO().MouseDown[button] = false;
        frame();
    }
    void click(ImVec2 p, int button = 0) {
        press(p, button);
        release(button);
    }

    static ImGuiWindow* window_containing(const char* part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        return nullptr;
    }
    static ImGuiWindow* open_popup() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) && !(w->Flags & ImGuiWindowFlags_Tooltip)) return w;
        return nullptr;
    }

    // Sweeps the pointer over the window's rows until the widget `label` is hovered.
    std::optional<ImVec2> find(ImGuiWindow* window, const char* label, float row_y = -1) {
        if (!window) return std::nullopt;
        return find_id(window, window->GetID(label), row_y);
    }
    std::optional<ImVec2> find_id(ImGuiWindow* window, ImGuiID id, float row_y = -1) {
        const ImRect r = window->Rect();
        for (float y = row_y >= 0 ? row_y : r.Min.y + 3; y < (row_y >= 0 ? row_y + 1 : r.Max.y); y += 5)
            for (float x = r.Min.x + 3; x < r.Max.x; x += 8) {
                move(ImVec2(x, y));
                if (GImGui->HoveredIdPreviousFrame == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }

    // A menu's title in the menu bar, which ImGui keys under "##menubar".
    std::optional<ImVec2> find_menu(const char* title) {
        ImGuiWindow* bar = window_containing("##menu-bar");
        if (!bar) return std::nullopt;
        const ImGuiID id = ImHashStr(title, 0, bar->GetID("##menubar"));
        return find_id(bar, id, bar->Pos.y + bar->MenuBarHeight() / 2);
    }
    // Lets the double-click time pass.
    void pause() {
        ImGui::GetIO().DeltaTime = 1.0f;
        ImGui::NewFrame();
        FrameInput input{Rect{0, 0, 1120, 760}, std::nullopt, {}, {}, {}};
        update_main_frame(state, toolkit, input);
        ImGui::Render();
    }

    tab::Tab& add_terminal_tab(const std::string& title) {
        harnesses_.push_back(std::make_unique<tab::testing::TabHarness>());
        auto made = harnesses_.back()->make(tab::testing::TabHarness::raw_profile());
        tab::Tab& tab = *made;
        tab.title = title;
        app::add_tab(state, std::move(made));
        harnesses_.back()->connect(tab);
        return tab;
    }

    // The centre of tab i of the strip, which is laid out at a fixed place.
    ImVec2 tab_centre(std::size_t i) const {
        const Rect strip = *state.tab_strip_rect;
        return ImVec2(strip.x + 5 + i * (kTabWidth + kTabGap) + 80, strip.y + 3 + kTabHeight / 2);
    }
    ImVec2 tab_close(std::size_t i) const {
        const Rect strip = *state.tab_strip_rect;
        return ImVec2(strip.x + 5 + i * (kTabWidth + kTabGap) + kTabWidth - 12, strip.y + 3 + kTabHeight / 2);
    }

    app::AppState state;
    RecordingToolkit toolkit;
    bool status_bar_drawn = false;
    ImGuiContext* context_ = nullptr;
    std::vector<std::unique_ptr<tab::testing::TabHarness>> harnesses_;
};

TEST_F(HeadlessFrame, StatusBarCheckBoxHidesTheBarInTheSameFrameAndClosesTheMenu) {
    EXPECT_TRUE(status_bar_drawn);
    auto view = find_menu("View");
    ASSERT_TRUE(view);
    click(*view);
    ImGuiWindow* popup = open_popup();
    ASSERT_TRUE(popup);
    auto item = find(popup, "Status Bar");
    ASSERT_TRUE(item);
    press(*item);
    ImGui::GetIO().MouseDown[0] = false;
    frame();  // the click lands in this frame
    EXPECT_FALSE(state.settings.show_status);
    EXPECT_FALSE(status_bar_drawn);
    frame();
    EXPECT_FALSE(open_popup());
}

TEST_F(HeadlessFrame, ADisabledEntryLeavesTheMenuOpen) {
    auto script = find_menu("Script");
    ASSERT_TRUE(script);
    click(*script);
    ImGuiWindow* popup = open_popup();
    ASSERT_TRUE(popup);
    // "Run…" is the first entry and disabled without a tab; disabled items take no hover, so
    // it is clicked where it is drawn.
    const ImVec2 first(popup->Pos.x + 20, popup->Pos.y + popup->WindowPadding.y + ImGui::GetFontSize() / 2);
    click(first);
    frame();
    EXPECT_TRUE(open_popup());
    EXPECT_FALSE(state.dialog);
}

TEST_F(HeadlessFrame, AMiddleClickClosesATabAndTheCloseButtonNeverActivates) {
    add_terminal_tab("one");
    add_terminal_tab("two");
    add_terminal_tab("three");
    state.active_tab = 2;
    frame();
    ASSERT_TRUE(state.tab_strip_rect);
    // The close button of the first tab closes it; the active tab stays the same one.
    click(tab_close(0));
    ASSERT_EQ(state.tabs.size(), 2u);
    EXPECT_EQ(state.tabs[state.active_tab].tab->title, "three");
    // A middle click closes the tab under it.
    click(tab_centre(0), 2);
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->title, "three");
    // A primary click activates.
    add_terminal_tab("four");
    frame();
    click(tab_centre(0));
    EXPECT_EQ(state.active_tab, 0u);
}

// A shortcut pressed in the main window acts on the tab the main window shows: the detached
// windows are settled first, in the same frame.
TEST_F(HeadlessFrame, ShortcutsActAfterTheDetachedWindowsAreSettled) {
    add_terminal_tab("main");
    add_terminal_tab("apart");
    frame();
    app::DetachedWindow window;
    window.tab_id = state.tabs[1].id;
    state.detached_windows.push_back(window);
    state.main_window_tab = state.tabs[0].id;
    state.active_tab = 1;  // left so by the detached window's own frame
    tab::KeyEvent close_chord;
    close_chord.key = config::KeyId::W;
    close_chord.modifiers.ctrl = close_chord.modifiers.shift = true;
    frame({close_chord});
    ASSERT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(state.tabs[0].tab->title, "apart");
}

TEST_F(HeadlessFrame, ADragJustPastTheStartButNearTheStripKeepsTheTab) {
    add_terminal_tab("one");
    frame();
    const ImVec2 start = tab_centre(0);
    press(start);
    // 41 points down from the start, within 40 of the strip's bottom edge.
    for (float dy = 5; dy <= 41; dy += 6) move(ImVec2(start.x, start.y + dy));
    move(ImVec2(start.x, start.y + 41));
    ASSERT_TRUE(state.tab_drag);
    EXPECT_EQ(state.tab_drag->latest.y - state.tab_drag->start.y <= 41, true);
    state.multi_window = true;  // the hint shows only where windows can be opened
    EXPECT_EQ(app::tab_drag_hint(state), "Drag down to open in a new window");
    release();
    EXPECT_FALSE(state.tab_drag);
    EXPECT_EQ(state.tabs.size(), 1u);
    EXPECT_EQ(visible_status(state), std::nullopt);
}

TEST_F(HeadlessFrame, CtrlClickOnASessionRowTogglesItsSelection) {
    frame();
    ImGuiWindow* list = window_containing("##session-list");
    ASSERT_TRUE(list);
    config::SessionProfile shell = config::default_profile();
    shell.id = 5;
    shell.name = "shell";
    shell.protocol = config::Protocol::LocalShell;
    state.settings.sessions = {shell};
    frame();
    list = window_containing("##session-list");
    // The row comes after its folder header: click down the list until it is selected.
    std::optional<ImVec2> row;
    for (float y = list->Pos.y + 2; y < list->Pos.y + 80 && !row; y += 4) {
        pause();
        click(ImVec2(list->Pos.x + 40, y));
        if (!state.selected_sessions.empty()) row = ImVec2(list->Pos.x + 40, y);
    }
    ASSERT_TRUE(row);
    pause();
    click(*row);
    EXPECT_EQ(state.selected_sessions, (std::set<std::uint64_t>{5}));
    pause();
    ImGui::GetIO().KeyCtrl = true;
    click(*row);
    ImGui::GetIO().KeyCtrl = false;
    EXPECT_TRUE(state.selected_sessions.empty());
    EXPECT_EQ(state.settings.last_profile, 5u);
}

}  // namespace
}  // namespace tarnwick::ui
