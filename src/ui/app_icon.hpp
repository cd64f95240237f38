// The program's window icon, drawn in code at 256 × 256.
#pragma once

#include "ui/platform/png.hpp"

namespace tarnwick::ui {

RgbaImage load_app_icon();

}  // namespace tarnwick::ui
