// The terminal view of one tab, drawn with the grid's own glyph atlas, and the pane view that
// hands on the focused pane's actions with the id of the tab they belong to.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "tab/terminal_action.hpp"
#include "ui/glyph_atlas.hpp"
#include "ui/panel_layout.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ui {

struct TerminalViewInputs {
    uint32_t vga_texture = 0;
    std::string font_family;  // empty: the monospace family
    bool modal = false;
    bool focused_pane = true;
    bool take_focus = false;
    // Fills the popup "terminal-context" opened by a secondary click; its entries add actions.
    std::function<void(std::vector<tab::TerminalAction>&)> context_menu;
};

// What one view drew, for the frame benchmark and the tests.
struct TerminalFrameStats {
    size_t quads = 0;
    size_t rows_rebuilt = 0;
};

// The grid's font machinery of one GL context.
class TerminalRenderer {
public:
    GlyphAtlas atlas;
    TerminalFrameStats last;
    // Width of the text "M" laid out a hundred times, over a hundred, in points.
    float measure_cell_width(float font_size, const std::string& family, float pixels_per_point);
};

// The renderer of the current ImGui context's window.
TerminalRenderer& terminal_renderer();

// The 256 × 304 bitmap-font texture "vga-font" (nearest, clamped, no mipmaps).
uint32_t build_vga_font_texture();

std::vector<tab::TerminalAction> show_terminal_view(const Rect& area, app::TabEntry& entry,
                                                    const TerminalViewInputs& inputs, app::ToolkitContext& toolkit,
                                                    TerminalRenderer& renderer);

// Draws the tab at `tab_index` into a pane. The focused pane's actions come back with its tab's
// id; an unfocused pane's actions are dropped.
std::optional<app::PaneTerminalActions> draw_pane_terminal(app::AppState& state, app::ToolkitContext& toolkit,
                                                           const Rect& area, size_t tab_index, bool focused,
                                                           bool take_focus = false);

}  // namespace tarnwick::ui
