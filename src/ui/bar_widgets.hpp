// Small pieces the bars, the tab strip and the Session Manager share: text at a given size,
// colours from the application's RGB triples, and the child area a panel draws in.
#pragma once

#include "app/command_line.hpp"
#include "app/menu_entries.hpp"
#include "ui/platform/window.hpp"

#include <imgui.h>

namespace tarnwick::ui {

inline ImU32 rgb_u32(app::Rgb8 c) { return IM_COL32(c.r, c.g, c.b, 255); }
inline ImVec4 rgb_vec(app::Rgb8 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, 1.f); }

inline constexpr app::Rgb8 kDarkText{35, 35, 35};
inline constexpr app::Rgb8 kHintText{150, 156, 163};
inline constexpr app::Rgb8 kBarOutline{204, 204, 204};
inline constexpr app::Rgb8 kAccent{0, 100, 173};

// Text of the widgets drawn while it lives is `size` points high (the one interface font,
// scaled).
class ScopedFontSize {
public:
    explicit ScopedFontSize(float size);
    // The shared atlas's `face` at `size` points; in a context with another atlas (the headless
    // tests) the current font at that size.
    ScopedFontSize(UiFont face, float size);
    ~ScopedFontSize();
    ScopedFontSize(const ScopedFontSize&) = delete;
    ScopedFontSize& operator=(const ScopedFontSize&) = delete;

private:
    ScopedFontSize(ImFont* font, float size);
    ImFont* font_;
    float old_scale_;
};

// A child window over `r` without background, padding or scroll bars; true when it is shown.
// Always pair with EndPanel.
bool begin_panel(const char* id, const app::Rect& r, ImVec2 padding = ImVec2(0, 0), ImGuiWindowFlags extra = 0);
void end_panel();

}  // namespace tarnwick::ui
