// The button bar above the status bar: the bar's name, then one button per entry; a click gives
// that button's action and value for the frame to run on the active tab.
#pragma once

#include "config/settings.hpp"
#include "ui/panel_layout.hpp"

#include <optional>
#include <string>

namespace tarnwick::ui {

struct ButtonBarClick {
    std::string action;
    std::string value;
};

std::optional<ButtonBarClick> draw_button_bar(const config::ButtonBar& bar, const Rect& panel);

}  // namespace tarnwick::ui
