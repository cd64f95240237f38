// The rectangles of the main window's panels, from the outside in: top bars, bottom bars,
// the Session Manager on the left, the tab strip right of it, and the pane area in the rest.
#pragma once

#include "app/command_line.hpp"

#include <optional>

namespace tarnwick::ui {

using app::Rect;

struct PanelSwitches {
    bool toolbar = true;
    bool status_bar = true;
    bool button_bar = false;
    bool command_window = false;
    std::optional<float> script_output_height;  // shown when set
    std::optional<float> manager_width;         // shown when set
    bool tab_strip = true;
};

struct PanelRects {
    Rect menu_bar;
    std::optional<Rect> toolbar;
    std::optional<Rect> status_bar;
    std::optional<Rect> button_bar;
    std::optional<Rect> command_window;
    std::optional<Rect> script_output;
    std::optional<Rect> manager;
    std::optional<Rect> tab_strip;
    Rect central;
};

inline constexpr float kMenuBarHeight = 26, kToolbarHeight = 38, kStatusBarHeight = 24, kButtonBarHeight = 32,
                       kCommandWindowHeight = 88, kTabStripHeight = 28;
inline constexpr float kScriptOutputMin = 70, kManagerMin = 170, kManagerMax = 360;

// Panels never grow past the space left; a window too small leaves the last ones empty.
PanelRects panel_layout(Rect window, const PanelSwitches& switches);

}  // namespace tarnwick::ui
