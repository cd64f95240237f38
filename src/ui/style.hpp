// The program's own light, cool grey-blue look for everything ImGui draws.
#pragma once

struct ImGuiStyle;

namespace tarnwick::ui {

// Fills `style` from ImGui's light theme with the program's spacing and palette; whatever the
// desktop prefers, the light palette is used.
void apply_ui_style(ImGuiStyle& style);

// The panel fill, for painted pieces that sit on panels.
struct Rgb {
    unsigned char r, g, b;
};
inline constexpr Rgb kPanelFill{242, 244, 247};

}  // namespace tarnwick::ui
