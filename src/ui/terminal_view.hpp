// The terminal view of one tab, drawn with the grid's own glyph atlas, and the pane view that
// hands on the focused pane's actions with the id of the tab they belong to.
#pragma once

#include "app/app_state.hpp"
#include "app/toolkit.hpp"
#include "tab/input_event.hpp"
#include "tab/terminal_action.hpp"
#include "ui/glyph_atlas.hpp"
#include "ui/panel_layout.hpp"
#include "ui/terminal_renderer.hpp"
#include "ui/terminal_view_compose.hpp"
#include "ui/terminal_view_compose_pool.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct ImDrawList;

namespace tarnwick::ui {

struct TerminalViewInputs {
    std::string font_family;  // empty: the monospace family
    bool modal = false;
    bool focused_pane = true;
    bool take_focus = false;
    // The frame's input; the view removes the wheel, key and text events it acts on.
    std::vector<tab::InputEvent>* events = nullptr;
    tab::KeyModifiers modifiers;  // held now
    // Fills the popup "terminal-context" opened by a secondary click; its entries add actions.
    std::function<void(std::vector<tab::TerminalAction>&)> context_menu;
};

// What one view drew, for the frame benchmark and the tests.
struct TerminalFrameStats {
    size_t quads = 0;
    size_t rows_rebuilt = 0;
    size_t rows_composed = 0;
    size_t pixel_rows_uploaded = 0;
    // Wall time on the drawing thread, in milliseconds: copying the rows out of the grid, the
    // rows' display lists with composing and uploading the changed rows, and copying the grid
    // to the window (while the window renders); and of the second, the part spent uploading.
    double rows_ms = 0, compose_ms = 0, copy_ms = 0, upload_ms = 0;
};

// A tab's grid as one window last drew it: its pixels, the texture they go to, and which
// display list each row's band shows.
struct GridSurface {
    // What every row's pixels depend on besides its display list.
    struct Key {
        std::string family;
        float font_px = 0, ppp = 0, cell_width = 0, cell_height = 0;
        config::Colour background;
        uint64_t fonts = 0;
        bool operator==(const Key&) const = default;
    };
    Key key;
    GridPixels pixels;
    // The pixels' memory when shared with the display server, which then copies the grid to
    // the window itself; the texture is then filled only where the window needs it.
    std::unique_ptr<SharedImage> shared;
    bool texture_stale = false;  // pixels changed that the texture lacks
    uint32_t texture = 0;
    uint32_t framebuffer = 0;  // reads the texture, for copying it to the window
    bool flip = false;         // turned with each upload, so the frame's draw data differ
    std::vector<uint64_t> composed;  // per row: the display list's serial (0: blank, UINT64_MAX: stale)
    // "sixel-<id>" textures of the tab's pictures, by picture id: a window's own, as textures
    // belong to the GL context that made them.
    std::map<uint64_t, uint32_t> pictures;
    std::unique_ptr<ComposeFont> font;  // the glyphs prepared for composing, kept across frames
    int last_frame = 0;
    GridSurface() = default;
    GridSurface(const GridSurface&) = delete;
    GridSurface& operator=(const GridSurface&) = delete;
    ~GridSurface();
};

// The grid's font machinery and the tabs' grid textures of one GL context.
// An RDP tab's desktop as one window's texture: windows share no GL objects, so each keeps its
// own, and a tab moved to another window uploads its whole desktop there.
struct RdpDesktopTexture {
    uint32_t texture = 0;
    uint16_t width = 0, height = 0;
    uint64_t attempt = 0;
    uint32_t pointer_texture = 0;
    uint64_t pointer_serial = 0;
    RdpDesktopTexture() = default;
    RdpDesktopTexture(const RdpDesktopTexture&) = delete;
    RdpDesktopTexture& operator=(const RdpDesktopTexture&) = delete;
    ~RdpDesktopTexture();
};

class TerminalRenderer {
public:
    GlyphAtlas atlas;
    TerminalFrameStats last;
    std::unordered_map<uint64_t, std::unique_ptr<GridSurface>> grids;  // by tab id
    std::unordered_map<uint64_t, std::unique_ptr<RdpDesktopTexture>> rdp_desktops;  // by tab id
    int max_texture = 0;
    // The grid copies of the frame being built, which its draw commands point at.
    struct GridCopy {
        double* copy_ms;
        GridSurface* surface;
        float x, y;  // the grid's top-left corner in points
        uint32_t width, height;
        // Set when the frame is rendered: the grid goes to the screen as a shared image, and
        // only these window rectangles (under later draws) are copied into the back buffer.
        bool put = false;
        std::vector<PixelRect> over;
    };
    std::deque<GridCopy> copies;
    int copies_frame = -1;
    std::shared_ptr<ComposePool> pool;  // composes changed rows, made at the first frame
    bool puts_images = false;            // the window can show grids as shared images
    // Width of the text "M" laid out a hundred times, over a hundred, in points.
    float measure_cell_width(float font_size, const std::string& family, float pixels_per_point);
};

// The renderer of the current ImGui context's window.
TerminalRenderer& terminal_renderer();

std::vector<tab::TerminalAction> show_terminal_view(const Rect& area, app::TabEntry& entry,
                                                    const TerminalViewInputs& inputs, app::ToolkitContext& toolkit,
                                                    TerminalRenderer& renderer);

// Paints a pane's background around `inner`, where its terminal goes: only the margins when the
// terminal view paints all of `inner` itself (a software driver pays for every pixel filled
// twice), the whole pane when the tab has no terminal picture to show.
void fill_pane_background(ImDrawList* draw, const Rect& pane, const Rect& inner, const app::TabEntry& entry);

// Draws the tab at `tab_index` into a pane. The focused pane's actions come back with its tab's
// id; an unfocused pane's actions are dropped.
std::optional<app::PaneTerminalActions> draw_pane_terminal(app::AppState& state, app::ToolkitContext& toolkit,
                                                           const Rect& area, size_t tab_index, bool focused,
                                                           std::vector<tab::InputEvent>* events = nullptr,
                                                           tab::KeyModifiers modifiers = {}, bool take_focus = false);

}  // namespace tarnwick::ui
