/*
 * Cuts the window into panel rectangles by peeling strips off the space still left, in a fixed
 * order. Each take_ helper clamps its size to what remains and shrinks the rest in place.
 */
#include "ui/panel_layout.hpp"

#include <algorithm>

namespace tarnwick::ui {

namespace {

Rect take_top(Rect& rest, float height) {
    height = std::clamp(height, 0.0f, rest.h);
    Rect r{rest.x, rest.y, rest.w, height};
    rest.y += height;
    rest.h -= height;
    return r;
}

Rect take_bottom(Rect& rest, float height) {
    height = std::clamp(height, 0.0f, rest.h);
    rest.h -= height;
    return Rect{rest.x, rest.y + rest.h, rest.w, height};
}

Rect take_left(Rect& rest, float width) {
    width = std::clamp(width, 0.0f, rest.w);
    Rect r{rest.x, rest.y, width, rest.h};
    rest.x += width;
    rest.w -= width;
    return r;
}

}  // namespace

PanelRects panel_layout(Rect window, const PanelSwitches& s) {
    PanelRects out;
    Rect rest = window;
    out.menu_bar = take_top(rest, kMenuBarHeight);
    if (s.toolbar) out.toolbar = take_top(rest, kToolbarHeight);
    // The bottom bars stack upwards in this order, so the status bar sits lowest. In a 100-high
    // window, the menu bar, toolbar and status bar leave 12, so a button bar gets 12 and a command
    // window gets 0.
    if (s.status_bar) out.status_bar = take_bottom(rest, kStatusBarHeight);
    if (s.button_bar) out.button_bar = take_bottom(rest, kButtonBarHeight);
    if (s.command_window) out.command_window = take_bottom(rest, kCommandWindowHeight);
    if (s.script_output_height) out.script_output = take_bottom(rest, std::max(*s.script_output_height, kScriptOutputMin));
    if (s.manager_width) out.manager = take_left(rest, std::clamp(*s.manager_width, kManagerMin, kManagerMax));
    // Taken after the manager, so the tab strip spans only the width to its right.
    if (s.tab_strip) out.tab_strip = take_top(rest, kTabStripHeight);
    out.central = rest;
    return out;
}

}  // namespace tarnwick::ui
