#include "ui/terminal_view.hpp"

#include "app/font_lookup.hpp"
#include "app/shortcut_actions.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "tab/cell_display.hpp"
#include "tab/key_translation.hpp"
#include "tab/mouse_scroll.hpp"
#include "tab/terminal_view.hpp"
#include "tab/vga_font.hpp"
#include "ui/context_menus.hpp"
#include "ui/gl_texture.hpp"
#include "ui/rdp_view.hpp"
#include "ui/terminal_renderer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tarnwick::ui {

namespace {

using config::Colour;

constexpr float kWheelNotch = 50.0f;  // points per notch
constexpr auto kBlinkRepaint = std::chrono::milliseconds(tab::kBlinkMillis);
constexpr auto kBellRepaint = std::chrono::milliseconds(30);

ImU32 rgba(Colour c, uint8_t a = 255) { return IM_COL32(c.r, c.g, c.b, a); }

// Quads drawn over the grid: pictures and the cursor.
struct Quad {
    ImVec2 a, b, uv_a, uv_b;
    ImU32 col;
};

void emit(ImDrawList* draw, uint32_t texture, const Quad& q) {
    if (texture == 0) return;
    draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)), q.a, q.b, q.uv_a, q.uv_b, q.col);
}

// Grids of tabs a window has not drawn for this many frames give their memory back.
constexpr int kGridIdleFrames = 300;

std::span<const uint8_t> bytes_of(const GridPixels& p) {
    return {reinterpret_cast<const uint8_t*>(p.data()), size_t(p.width) * p.height * sizeof(uint32_t)};
}

// The tab's grid surface at this size and key; a new size or key paints it all with the
// background again and makes every row stale.
GridSurface& grid_surface(TerminalRenderer& renderer, uint64_t tab_id, uint32_t width, uint32_t height,
                          GridSurface::Key key, size_t rows, bool& repainted) {
    auto& slot = renderer.grids[tab_id];
    if (!slot) slot = std::make_unique<GridSurface>();
    GridSurface& g = *slot;
    g.last_frame = ImGui::GetFrameCount();
    const bool resized = g.pixels.width != width || g.pixels.height != height;
    repainted = resized || !(g.key == key);
    if (resized) {
        // Where the window can show shared images, the rows are composed straight into memory
        // the display server reads.
        g.shared = renderer.puts_images ? SharedImage::make(width, height) : nullptr;
        g.pixels.shared = g.shared ? g.shared->pixels() : nullptr;
        g.pixels.bgra.clear();
        g.pixels.bgra.shrink_to_fit();
        if (!g.shared) g.pixels.bgra.resize(size_t(width) * height);
    }
    if (repainted) {
        g.pixels.width = width;
        g.pixels.height = height;
        std::fill_n(g.pixels.data(), size_t(width) * height, pack_pixel(key.background));
        g.composed.assign(rows, UINT64_MAX);
    }
    if (resized) {
        delete_framebuffer(g.framebuffer);
        delete_texture(g.texture);
        g.texture = make_rgba_texture(bytes_of(g.pixels), width, height, Sampling::Nearest, PixelOrder::Bgra);
        g.framebuffer = make_read_framebuffer(g.texture);
        g.texture_stale = false;
    }
    g.composed.resize(rows, UINT64_MAX);
    g.key = std::move(key);
    return g;
}

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Draw callbacks copying a grid to the window; two alike, taken in turn as the grid changes,
// so a frame whose only change is inside the grid still differs from the last one drawn.
// Where a grid copy lands in the target: the grid's pixels inside the command's clip rectangle.
PixelRect copy_area(const TerminalRenderer::GridCopy& copy, const ImDrawCmd& cmd, const ImDrawData& data) {
    const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
    const int gx = int(std::lround((copy.x - origin.x) * scale.x)), gy = int(std::lround((copy.y - origin.y) * scale.y));
    return {std::max(gx, int(std::ceil((cmd.ClipRect.x - origin.x) * scale.x))),
            std::max(gy, int(std::ceil((cmd.ClipRect.y - origin.y) * scale.y))),
            std::min(gx + int(copy.width), int(std::floor((cmd.ClipRect.z - origin.x) * scale.x))),
            std::min(gy + int(copy.height), int(std::floor((cmd.ClipRect.w - origin.y) * scale.y)))};
}

// The grid's top-left corner in window pixels.
std::pair<int, int> grid_origin(const TerminalRenderer::GridCopy& copy, const ImDrawData& data) {
    const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
    return {int(std::lround((copy.x - origin.x) * scale.x)), int(std::lround((copy.y - origin.y) * scale.y))};
}

void copy_grid(const ImDrawCmd* cmd) {
    const auto& copy = *static_cast<const TerminalRenderer::GridCopy*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return;
    GridSurface& g = *copy.surface;
    const int target_height = int(std::lround(data->DisplaySize.y * data->FramebufferScale.y));
    const auto [gx, gy] = grid_origin(copy, *data);
    const auto start = std::chrono::steady_clock::now();
    // A grid the display server shows had its pixels beneath later draws copied before the
    // frame's drawing began.
    if (copy.put) return;
    const PixelRect r = copy_area(copy, *cmd, *data);
    if (g.texture_stale && !r.empty()) {
        // A small part (a cursor's cell) takes only its own pixels up.
        const PixelRect in_grid{r.x0 - gx, r.y0 - gy, r.x1 - gx, r.y1 - gy};
        if (in_grid == PixelRect{0, 0, int(g.pixels.width), int(g.pixels.height)} ||
            long(in_grid.x1 - in_grid.x0) * (in_grid.y1 - in_grid.y0) * 4 > long(g.pixels.width) * g.pixels.height) {
            update_rgba_rows(g.texture, bytes_of(g.pixels), g.pixels.width, 0, g.pixels.height, PixelOrder::Bgra);
            g.texture_stale = false;
        } else {
            update_rgba_rect(g.texture, bytes_of(g.pixels), g.pixels.width, uint32_t(in_grid.x0), uint32_t(in_grid.y0),
                             uint32_t(in_grid.x1 - in_grid.x0), uint32_t(in_grid.y1 - in_grid.y0), PixelOrder::Bgra);
        }
    }
    copy_to_target(g.framebuffer, r.x0 - gx, r.y0 - gy, r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0, target_height);
    *copy.copy_ms = ms_between(start, std::chrono::steady_clock::now());
}
void copy_grid_even(const ImDrawList*, const ImDrawCmd* cmd) { copy_grid(cmd); }
void copy_grid_odd(const ImDrawList*, const ImDrawCmd* cmd) { copy_grid(cmd); }

// The view's background (reaching 8 points past the area, to cover a child window's padding)
// around the grid's texture, and the texture, which holds the rest of the area. A software
// driver pays for every pixel it fills, so the texture is copied to the window rather than
// drawn where the driver can.
void draw_grid(TerminalRenderer& renderer, GridSurface& g, ImDrawList* draw, const Rect& outer, float gx,
               float gy, float ppp, ImU32 background) {
    const float ox1 = outer.x + outer.w, oy1 = outer.y + outer.h;
    if (g.texture == 0) {
        draw->AddRectFilled({outer.x, outer.y}, {ox1, oy1}, background);
        return;
    }
    const float gx1 = gx + float(g.pixels.width) / ppp, gy1 = gy + float(g.pixels.height) / ppp;
    draw->AddRectFilled({outer.x, outer.y}, {ox1, gy}, background);
    draw->AddRectFilled({outer.x, gy1}, {ox1, oy1}, background);
    draw->AddRectFilled({outer.x, gy}, {gx, gy1}, background);
    draw->AddRectFilled({gx1, gy}, {ox1, gy1}, background);
    if (g.framebuffer == 0) {
        emit(draw, g.texture, {{gx, gy}, {gx1, gy1}, {0, 0}, {1, 1}, IM_COL32_WHITE});
        return;
    }
    const int frame = ImGui::GetFrameCount();
    if (renderer.copies_frame != frame) {
        renderer.copies.clear();
        renderer.copies_frame = frame;
    }
    renderer.last.copy_ms = 0;  // until the window renders the copy
    renderer.copies.push_back({&renderer.last.copy_ms, &g, gx, gy, g.pixels.width, g.pixels.height, false, {}});
    draw->AddCallback(g.flip ? copy_grid_odd : copy_grid_even, &renderer.copies.back());
}

void prune_grids(TerminalRenderer& renderer) {
    const int now = ImGui::GetFrameCount();
    std::erase_if(renderer.grids, [&](const auto& g) { return now - g.second->last_frame > kGridIdleFrames; });
}

// Bands that changed, merged where they touch, so a screen of changes goes up in one call.
class DirtyBands {
public:
    void add(Band b) {
        if (b.bottom > b.top) bands_.push_back(b);
    }
    bool empty() const { return bands_.empty(); }
    size_t upload(const GridSurface& g, double& ms) {
        std::sort(bands_.begin(), bands_.end(), [](Band a, Band b) { return a.top < b.top; });
        std::vector<Band> runs;
        for (const Band& b : bands_) {
            if (!runs.empty() && runs.back().bottom >= b.top) {
                runs.back().bottom = std::max(runs.back().bottom, b.bottom);
            } else {
                runs.push_back(b);
            }
        }
        size_t rows = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const Band& b : runs) {
            update_rgba_rows(g.texture, bytes_of(g.pixels), g.pixels.width, b.top, b.bottom - b.top, PixelOrder::Bgra);
            rows += b.bottom - b.top;
        }
        ms += ms_between(t0, std::chrono::steady_clock::now());
        return rows;
    }

private:
    std::vector<Band> bands_;
};

// A drawn row: its cells and inputs, and what became of it this frame.
struct RowJob {
    size_t slot;
    Band band;
    vt100::Row row;
    tab::RowInputs inputs;
    const tab::RowDisplay* display = nullptr;
    enum State : uint8_t { Unchanged, Composed, NeedsGlyphs } state = Unchanged;
};

std::optional<int64_t> ms_since(base::Deadline since, base::Deadline now) {
    if (since > now) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

bool mouse_pos_valid(const ImVec2& p) { return p.x > -FLT_MAX / 2 && p.y > -FLT_MAX / 2; }

}  // namespace

float TerminalRenderer::measure_cell_width(float font_size, const std::string& family, float ppp) {
    const AtlasGlyph m = atlas.glyph(family, font_size * ppp, U'M');
    return m.advance * 100 / ppp / 100;
}

namespace {

// One renderer per window's context; a window drops its own when it closes, so a new window
// whose context lands at the same address never sees textures of a context that is gone.
std::map<ImGuiContext*, std::unique_ptr<TerminalRenderer>>& renderers() {
    static auto* all = new std::map<ImGuiContext*, std::unique_ptr<TerminalRenderer>>();
    return *all;
}

}  // namespace

TerminalRenderer& terminal_renderer() {
    auto& slot = renderers()[ImGui::GetCurrentContext()];
    if (!slot) slot = std::make_unique<TerminalRenderer>();
    return *slot;
}

void release_terminal_renderer(ImGuiContext* context) { renderers().erase(context); }

void set_grid_puts(ImGuiContext* context, bool possible) {
    auto& slot = renderers()[context];
    if (!slot) slot = std::make_unique<TerminalRenderer>();
    slot->puts_images = possible;
}

std::vector<PixelRect> covered_parts(const PixelRect& area, const std::vector<PixelRect>& later) {
    std::vector<PixelRect> out;
    for (const PixelRect& r : later) {
        const PixelRect part{std::max(area.x0, r.x0), std::max(area.y0, r.y0), std::min(area.x1, r.x1),
                             std::min(area.y1, r.y1)};
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

namespace {

bool is_grid_copy(const ImDrawCmd& cmd) {
    return (cmd.UserCallback == copy_grid_even || cmd.UserCallback == copy_grid_odd) && cmd.UserCallbackData;
}

// A rectangle in points (x0, y0, x1, y1) as the window pixels it reaches into.
PixelRect pixels_of(float x0, float y0, float x1, float y1, const ImDrawData& data) {
    const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
    return {int(std::floor((x0 - origin.x) * scale.x)), int(std::floor((y0 - origin.y) * scale.y)),
            int(std::ceil((x1 - origin.x) * scale.x)), int(std::ceil((y1 - origin.y) * scale.y))};
}

// The window pixels, inside `clip`, that the triangle at index `i` of `cmd` reaches into.
PixelRect triangle_pixels(const ImDrawList& list, const ImDrawCmd& cmd, unsigned i, const ImDrawData& data,
                          const PixelRect& clip) {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    for (unsigned k = i; k < i + 3; ++k) {
        const ImVec2 p = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + k)])].pos;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    const PixelRect r = pixels_of(x0, y0, x1, y1, data);
    return {std::max(r.x0, clip.x0), std::max(r.y0, clip.y0), std::min(r.x1, clip.x1), std::min(r.y1, clip.y1)};
}

}  // namespace

void drawn_parts(const ImDrawList& list, const ImDrawCmd& cmd, const ImDrawData& data, std::vector<PixelRect>& out) {
    const PixelRect clip = pixels_of(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w, data);
    const size_t first = out.size();
    for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
        const PixelRect r = triangle_pixels(list, cmd, i, data, clip);
        if (r.empty()) continue;
        if (out.size() > first) {
            PixelRect& last = out.back();
            if (r.x0 <= last.x1 && last.x0 <= r.x1 && r.y0 <= last.y1 && last.y0 <= r.y1) {
                last = {std::min(last.x0, r.x0), std::min(last.y0, r.y0), std::max(last.x1, r.x1),
                        std::max(last.y1, r.y1)};
                continue;
            }
        }
        out.push_back(r);
    }
}

namespace {

long long area_of(const PixelRect& r) { return r.empty() ? 0 : (long long)(r.x1 - r.x0) * (r.y1 - r.y0); }

}  // namespace

namespace {

// Whether a triangle of `cmd`, inside its clip, reaches into one of `holes`.
bool draws_into(const ImDrawList& list, const ImDrawCmd& cmd, const ImDrawData& data, const PixelRect& clip,
                const std::vector<PixelRect>& holes) {
    for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
        const PixelRect r = triangle_pixels(list, cmd, i, data, clip);
        if (!r.empty() && !covered_parts(r, holes).empty()) return true;
    }
    return false;
}

}  // namespace

void leave_out_before(ImDrawData& data, int end_list, int end, const std::vector<PixelRect>& holes) {
    const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
    for (int i = 0; i <= end_list && i < data.CmdListsCount; ++i) {
        ImDrawList& list = *data.CmdLists[i];
        const int stop = i == end_list ? end : list.CmdBuffer.Size;
        ImVector<ImDrawCmd> out;
        bool split = false;
        for (int c = 0; c < list.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list.CmdBuffer[c];
            if (c >= stop || cmd.UserCallback) {
                out.push_back(cmd);
                continue;
            }
            const PixelRect clip = pixels_of(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w, data);
            // A command that draws nothing in the holes stays one command, whatever its clip:
            // the view's background around the grid is clipped to the whole pane.
            if (covered_parts(clip, holes).empty() || !draws_into(list, cmd, data, clip, holes)) {
                out.push_back(cmd);
                continue;
            }
            split = true;
            for (const PixelRect& piece : subtract(clip, holes)) {
                ImDrawCmd part = cmd;
                part.ClipRect = {float(piece.x0) / scale.x + origin.x, float(piece.y0) / scale.y + origin.y,
                                 float(piece.x1) / scale.x + origin.x, float(piece.y1) / scale.y + origin.y};
                out.push_back(part);
            }
        }
        if (split) list.CmdBuffer.swap(out);
    }
}

void copy_grids_beneath(const ImDrawData& data) {
    const int target_height = int(std::lround(data.DisplaySize.y * data.FramebufferScale.y));
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (const ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
            if (!is_grid_copy(cmd)) continue;
            const auto& copy = *static_cast<const TerminalRenderer::GridCopy*>(cmd.UserCallbackData);
            if (!copy.put || copy.over.empty()) continue;
            GridSurface& g = *copy.surface;
            const auto [gx, gy] = grid_origin(copy, data);
            const auto start = std::chrono::steady_clock::now();
            for (const PixelRect& r : copy.over) {
                update_rgba_rect(g.texture, bytes_of(g.pixels), g.pixels.width, uint32_t(r.x0 - gx),
                                 uint32_t(r.y0 - gy), uint32_t(r.x1 - r.x0), uint32_t(r.y1 - r.y0), PixelOrder::Bgra);
                copy_to_target(g.framebuffer, r.x0 - gx, r.y0 - gy, r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0,
                               target_height);
            }
            *copy.copy_ms = ms_between(start, std::chrono::steady_clock::now());
        }
}

void plan_grid_copies(ImDrawData& data, bool puts, GridPlan& out) {
    out.clear();
    struct Found {
        TerminalRenderer::GridCopy* copy;
        PixelRect area;
        int list, command;
    };
    std::vector<Found> grids;
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (int c = 0; c < data.CmdLists[i]->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = data.CmdLists[i]->CmdBuffer[c];
            if (!is_grid_copy(cmd)) continue;
            auto* copy = static_cast<TerminalRenderer::GridCopy*>(cmd.UserCallbackData);
            copy->put = false;
            copy->over.clear();
            grids.push_back({copy, copy_area(*copy, cmd, data), i, c});
        }
    if (!puts) return;
    // Grids over one another stay in the back buffer: images would be put in the wrong order.
    for (size_t a = 0; a < grids.size(); ++a)
        for (size_t b = a + 1; b < grids.size(); ++b)
            if (!covered_parts(grids[a].area, {grids[b].area}).empty()) return;
    for (const Found& g : grids) {
        if (!g.copy->surface->shared || g.area.empty()) continue;
        std::vector<PixelRect> later;
        for (int i = g.list; i < data.CmdListsCount; ++i) {
            const ImDrawList& list = *data.CmdLists[i];
            for (int c = i == g.list ? g.command + 1 : 0; c < list.CmdBuffer.Size; ++c) {
                const ImDrawCmd& cmd = list.CmdBuffer[c];
                if (!cmd.UserCallback) drawn_parts(list, cmd, data, later);
            }
        }
        std::vector<PixelRect> over = covered_parts(g.area, later);
        long long covered = 0;
        for (const PixelRect& r : over) covered += area_of(r);
        if (covered * 4 > area_of(g.area)) continue;
        const auto [gx, gy] = grid_origin(*g.copy, data);
        g.copy->put = true;
        g.copy->over = over;
        // Those pixels are copied into the back buffer before anything is drawn (the copy then
        // waits for no drawing), so what was drawn before the grid must leave them alone, as the
        // grid's copy would have covered it.
        leave_out_before(data, g.list, g.command, over);
        out.puts.push_back({g.copy->surface->shared.get(), g.area.x0 - gx, g.area.y0 - gy, g.area});
        out.over.insert(out.over.end(), over.begin(), over.end());
    }
}

void grid_copy_areas(const ImDrawData& data, std::vector<PixelRect>& out) {
    out.clear();
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (const ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer)
            if ((cmd.UserCallback == copy_grid_even || cmd.UserCallback == copy_grid_odd) && cmd.UserCallbackData) {
                const PixelRect area =
                    copy_area(*static_cast<const TerminalRenderer::GridCopy*>(cmd.UserCallbackData), cmd, data);
                if (!area.empty()) out.push_back(area);
            }
}

GridSurface::~GridSurface() {
    for (const auto& [id, texture] : pictures) delete_texture(texture);
    delete_framebuffer(framebuffer);
    delete_texture(texture);
}

std::vector<tab::TerminalAction> show_terminal_view(const Rect& area, app::TabEntry& entry,
                                                    const TerminalViewInputs& inputs, app::ToolkitContext& toolkit,
                                                    TerminalRenderer& renderer) {
    std::vector<tab::TerminalAction> actions;
    if (!entry.tab || !entry.tab->emulator || entry.tab->rdp) return actions;
    tab::Tab& t = *entry.tab;
    app::TabViewState& view = entry.view;
    const config::SessionProfile& profile = t.profile;
    vt100::Screen& screen = t.emulator->screen;
    ImGuiIO& io = ImGui::GetIO();
    const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
    const std::string family = inputs.font_family.empty() ? std::string(app::kMonospaceFamily) : inputs.font_family;
    GlyphAtlas& atlas = renderer.atlas;

    // 1–3: grid, resize, cell pixels.
    tab::ViewSizeInputs size_in{area.w,           area.h,         profile.columns, profile.rows, profile.resize_mode,
                                profile.vga_font, profile.font_size, screen.columns_132};
    const tab::ViewMetrics m = tab::compute_view_metrics(
        size_in, [&](float size) { return renderer.measure_cell_width(size, family, ppp); });
    if (tab::apply_view_size(t, m, ppp, view.last_sent_size)) t.needs_repaint = true;
    const vt100::Grid& grid = screen.active_grid();

    // 4: the area and its interactive rectangle.
    const float x0 = area.x, y0 = area.y;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos({x0, y0});
    ImGui::InvisibleButton("terminal", {std::max(area.w, 1.0f), std::max(area.h, 1.0f)},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();

    // 5: following output, wheel, mouse.
    const uint64_t scrollback = grid.scrollback_size();
    tab::follow_output(view.scroll_offset, view.seen_rows, t.rows_produced, profile.scroll_on_output, scrollback);
    tab::MouseFrame mouse;
    if (mouse_pos_valid(io.MousePos)) mouse.pointer = std::pair(io.MousePos.x, io.MousePos.y);
    mouse.hovered = hovered;
    if (hovered && io.MouseClicked[0]) mouse.primary_clicks = std::min<int>(io.MouseClickedCount[0], 3);
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !view.selecting) {
        mouse.drag_started = true;
        mouse.drag_origin = std::pair(io.MouseClickedPos[0].x, io.MouseClickedPos[0].y);
        view.selecting = true;
    } else if (view.selecting && io.MouseDown[0]) {
        mouse.dragging = true;
    }
    if (view.selecting && !io.MouseDown[0]) {
        mouse.drag_released = true;
        view.selecting = false;
    }
    mouse.secondary_clicked = hovered && io.MouseClicked[1];
    mouse.middle_clicked = hovered && io.MouseClicked[2];
    if (hovered && io.MouseWheel != 0) {
        tab::apply_wheel(view.scroll_offset, view.wheel_remainder, io.MouseWheel * kWheelNotch, m.cell_height,
                         scrollback);
        if (inputs.events) std::erase_if(*inputs.events, [](const tab::InputEvent& e) {
            return std::holds_alternative<tab::WheelMoved>(e);
        });
    }

    const uint64_t first_row = tab::first_drawn_row(grid, view.scroll_offset, m.rows);
    const tab::ViewGeometry geometry{x0, y0, area.w, area.h, m.cell_width, m.cell_height, m.columns, m.rows, first_row};
    const tab::MouseResult mouse_result = tab::handle_mouse(
        mouse, screen, geometry, {profile.copy_on_select, profile.mouse_paste, profile.word_delimiters}, view.selection,
        actions);
    // The view takes the keyboard when clicked (the click made its area the active item) or
    // when its window asks: a text field that had the keyboard lets go of it.
    const bool taking_focus = (inputs.take_focus && !inputs.modal) || mouse_result.take_focus;
    if (taking_focus && io.WantTextInput && !active) ImGui::ClearActiveID();
    if (mouse_result.open_context_menu) ImGui::OpenPopup("terminal-context");
    if (ImGui::BeginPopup("terminal-context")) {
        if (inputs.context_menu) inputs.context_menu(actions);
        ImGui::EndPopup();
    }

    // 6: rows, each composed into the grid's pixels when its display list or the grid changed.
    // The grid sits on whole pixels so its texture maps one to one.
    const float gx = std::round(x0 * ppp) / ppp, gy = std::round(y0 * ppp) / ppp;
    const float chp = m.cell_height * ppp;
    if (renderer.max_texture == 0) renderer.max_texture = max_texture_size();
    const auto limit = float(renderer.max_texture);
    // The texture covers the whole area, so the background around the grid is copied with it
    // rather than filled.
    const auto width_px = uint32_t(std::clamp(std::ceil((x0 + area.w - gx) * ppp), 0.0f, limit));
    const auto height_px = uint32_t(std::clamp(std::ceil((y0 + area.h - gy) * ppp), 0.0f, limit));
    size_t slots = 0;
    while (slots < m.rows && float(slots) * chp < float(height_px)) ++slots;
    bool repainted = false;
    GridSurface& surface =
        grid_surface(renderer, entry.id, width_px, height_px,
                     {family, m.font_size * ppp, ppp, m.cell_width, m.cell_height, profile.background,
                      atlas.fonts_generation()},
                     slots, repainted);
    if (!surface.font || repainted)
        surface.font = std::make_unique<ComposeFont>(atlas, family, m.font_size * ppp, ppp, m.cell_height);
    ComposeFont& font = *surface.font;
    font.sync();
    DirtyBands dirty;
    if (repainted) dirty.add({0, height_px});
    const bool blink_on = (base::unix_millis_now() / tab::kBlinkMillis) % 2 == 0;
    tab::RowInputs rin;
    rin.palette = {profile.foreground, profile.background, profile.ansi_bbs, profile.ice_colours, screen.reverse_video};
    rin.cell_width = m.cell_width;
    rin.cell_height = m.cell_height;
    rin.columns = m.columns;
    rin.vga_font = profile.vga_font;
    rin.blink_on = blink_on;
    const uint64_t rebuilds_before = view.row_cache.rebuilds();
    std::vector<tab::ImageQuad> image_quads;
    std::vector<std::pair<uint32_t, Quad>> pictures;
    std::vector<RowJob> jobs;
    jobs.reserve(slots);
    view.row_cache.reserve(slots);
    const auto rows_start = std::chrono::steady_clock::now();
    // The rows are copied out of the grid here (reading it may write to it), with their inputs
    // and pictures; their display lists are built or found on the pool below.
    for (size_t i = 0; i < slots; ++i) {
        const float y = gy + float(i) * m.cell_height;
        const Band band = row_band(i, chp, height_px);
        const uint64_t buffer_row = first_row + i;
        if (buffer_row >= grid.buffer_size()) {
            if (surface.composed[i] != 0) {
                fill_band(surface.pixels, band, profile.background);
                surface.composed[i] = 0;
                dirty.add(band);
            }
            continue;
        }
        RowJob& job = jobs.emplace_back(RowJob{i, band, grid.buffer_row(buffer_row), rin});
        const uint64_t absolute = buffer_row + grid.dropped_rows;
        job.inputs.selection = tab::selection_span(view.selection, absolute);
        job.inputs.find = tab::find_span(view.find_match, absolute);
        // 7: images of the row.
        image_quads.clear();
        tab::row_image_quads(job.row, screen.images, m.cell_width, m.cell_height, image_quads);
        for (const auto& q : image_quads) {
            auto tex = surface.pictures.find(q.image_id);
            if (tex == surface.pictures.end()) {
                auto placed = std::find_if(screen.images.begin(), screen.images.end(),
                                           [&](const vt100::PlacedImage& p) { return p.image_id == q.image_id; });
                const vt100::SixelImage& img = *placed->image;
                // "sixel-<id>": linear, made once per picture.
                uint32_t made = make_rgba_texture(img.pixels, img.width, img.height, Sampling::Linear);
                tex = surface.pictures.emplace(q.image_id, made).first;
            }
            Quad quad{{gx + q.x, y + q.y}, {gx + q.x + q.width, y + q.y + q.height}, {q.u0, q.v0}, {q.u1, q.v1},
                      IM_COL32_WHITE};
            pictures.emplace_back(uint32_t(tex->second), quad);
        }
    }
    const auto compose_start = std::chrono::steady_clock::now();
    // On the pool, each row's display list is built or found and, when it changed and all its
    // glyphs are prepared, composed; each run of finished rows goes up while the rows below it
    // are still being worked on. Rows with glyphs not seen before wait for them to be looked up
    // here (the atlas is the drawing thread's) and are composed after.
    if (!renderer.pool) renderer.pool = shared_compose_pool();
    const std::span<const tab::KeywordHighlight> highlights = t.keyword_highlights;
    auto compose = [&](const RowJob& j) {
        compose_row(surface.pixels, j.band, float(j.slot) * chp, *j.display, profile.background, font);
    };
    size_t uploaded = 0;
    renderer.last.upload_ms = 0;
    // Shared pixels need no upload: the texture gets them when and where the window needs them.
    const bool shared = surface.pixels.shared != nullptr;
    bool changed = false;
    auto finish = [&](std::span<RowJob* const> done, bool stale) {
        DirtyBands finished;
        for (RowJob* j : done) {
            // A row drawn while the atlas ran over is drawn again next frame.
            surface.composed[j->slot] = stale ? UINT64_MAX : j->display->serial;
            finished.add(j->band);
            changed = true;
        }
        // A repainted grid goes up whole below.
        if (!repainted && !shared) uploaded += finished.upload(surface, renderer.last.upload_ms);
    };
    std::vector<RowJob*> done;
    renderer.pool->run_ordered(
        jobs.size(),
        [&](size_t k) {
            RowJob& j = jobs[k];
            j.display = &view.row_cache.get(j.slot, j.row, j.inputs, highlights);
            if (surface.composed[j.slot] == j.display->serial) {
                j.state = RowJob::Unchanged;
            } else if (!font.covers(*j.display)) {
                j.state = RowJob::NeedsGlyphs;
            } else {
                compose(j);
                j.state = RowJob::Composed;
            }
        },
        std::max<size_t>(jobs.size() / 6, 4),
        [&](size_t first, size_t end) {
            done.clear();
            for (size_t k = first; k < end; ++k)
                if (jobs[k].state == RowJob::Composed) done.push_back(&jobs[k]);
            finish(done, false);
        });
    std::vector<RowJob*> late;
    std::vector<const tab::RowDisplay*> displays;
    bool any_blink = false;
    for (RowJob& j : jobs) {
        any_blink = any_blink || j.display->has_blink;
        if (j.state != RowJob::NeedsGlyphs) continue;
        late.push_back(&j);
        displays.push_back(j.display);
    }
    if (!late.empty()) {
        font.prepare(displays);
        renderer.pool->run_ordered(
            late.size(), [&](size_t k) { compose(*late[k]); }, std::max<size_t>(late.size() / 6, 4),
            [&](size_t first, size_t end) {
                finish(std::span(late).subspan(first, end - first), font.overflowed());
            });
        if (font.overflowed()) toolkit.request_repaint(std::chrono::milliseconds(0));
    }
    const size_t composed = size_t(std::count_if(jobs.begin(), jobs.end(), [](const RowJob& j) {
        return j.state != RowJob::Unchanged;
    }));
    changed = changed || !dirty.empty();
    if (shared) {
        surface.texture_stale = surface.texture_stale || changed;
    } else {
        uploaded += dirty.upload(surface, renderer.last.upload_ms);
    }
    if (changed) surface.flip = !surface.flip;
    renderer.last.rows_ms = ms_between(rows_start, compose_start);
    renderer.last.compose_ms = ms_between(compose_start, std::chrono::steady_clock::now());
    prune_grids(renderer);
    // Texture pruning: pictures that left the ring.
    for (auto it = surface.pictures.begin(); it != surface.pictures.end();) {
        const bool kept = std::any_of(screen.images.begin(), screen.images.end(),
                                      [&](const vt100::PlacedImage& p) { return p.image_id == it->first; });
        if (kept) {
            ++it;
        } else {
            delete_texture(it->second);
            it = surface.pictures.erase(it);
        }
    }

    // 8: cursor.
    const base::Deadline now = t.now();
    tab::CursorInputs cin;
    cin.scroll_offset = view.scroll_offset;
    cin.connected = t.connection_state == tab::ConnectionState::Connected;
    cin.colour = profile.cursor_color.value_or(profile.foreground);
    cin.style = tab::cursor_style(screen.cursor_style, profile.cursor_shape, profile.cursor_blink);
    cin.ms_since_data = ms_since(t.last_data_at, now);
    cin.cell_width = m.cell_width;
    cin.cell_height = m.cell_height;
    cin.columns = m.columns;
    cin.first_row = first_row;
    cin.view_rows = m.rows;
    const tab::CursorResult cursor = tab::cursor_display(screen, cin);
    // In the off half of a blink the cursor keeps its quads, transparent: the frame then differs
    // from the last only in their colour, and the window redraws just the cursor's cell.
    std::optional<tab::CursorDraw> shape = cursor.draw;
    const bool cursor_shown = shape.has_value();
    if (!shape && cursor.blinking) {
        tab::CursorInputs steady = cin;
        steady.ms_since_data.reset();
        shape = tab::cursor_display(screen, steady).draw;
    }
    // The grid first, then pictures, then the cursor and the bell's flash over them.
    draw->PushClipRect({x0, y0}, {x0 + area.w, y0 + area.h}, true);
    draw_grid(renderer, surface, draw, {x0 - 8, y0 - 8, area.w + 16, area.h + 16}, gx, gy, ppp, rgba(profile.background));
    for (const auto& [texture, quad] : pictures) emit(draw, texture, quad);
    size_t quads = 1 + pictures.size();
    auto solid = [&](float ax, float ay, float bx, float by, ImU32 col) {
        draw->AddRectFilled({ax, ay}, {bx, by}, col);
        ++quads;
    };
    if (shape) {
        const auto& c = *shape;
        const float cx = gx + c.x, cy = gy + c.y;
        // AddRectFilled leaves out a transparent rectangle; the blink's off half needs its quads.
        auto part = [&](float ax, float ay, float bx, float by, ImU32 col) {
            if (!cursor_shown) col &= ~IM_COL32_A_MASK;
            draw->PrimReserve(6, 4);
            draw->PrimRect({ax, ay}, {bx, by}, col);
            ++quads;
        };
        if (c.kind == tab::CursorKind::Block) {
            part(cx, cy, cx + c.width, cy + c.height, rgba(c.colour, 97));
            part(cx, cy, cx + c.width, cy + 1, rgba(c.colour));
            part(cx, cy + c.height - 1, cx + c.width, cy + c.height, rgba(c.colour));
            part(cx, cy + 1, cx + 1, cy + c.height - 1, rgba(c.colour));
            part(cx + c.width - 1, cy + 1, cx + c.width, cy + c.height - 1, rgba(c.colour));
        } else {
            part(cx, cy, cx + c.width, cy + c.height, rgba(c.colour));
        }
    }
    if (cursor.blinking) toolkit.request_repaint(kBlinkRepaint);
    // 9: blinking text.
    if (any_blink && !profile.ice_colours) toolkit.request_repaint(kBlinkRepaint);
    // 10: visual bell.
    if (t.bell_flash_until) {
        if (*t.bell_flash_until > now) {
            solid(x0, y0, x0 + area.w, y0 + area.h, rgba(profile.foreground, 64));
            toolkit.request_repaint(kBellRepaint);
        } else {
            t.bell_flash_until.reset();
        }
    }
    draw->PopClipRect();

    // 11: scrollbar.
    const tab::ScrollbarGeometry bar = tab::scrollbar_geometry(geometry, grid.size.rows, scrollback, view.scroll_offset);
    draw->AddRectFilled({bar.track.x0, bar.track.y0}, {bar.track.x1, bar.track.y1}, IM_COL32(237, 237, 237, 255), 2);
    draw->AddRectFilled({bar.thumb.x0, bar.thumb.y0}, {bar.thumb.x1, bar.thumb.y1}, IM_COL32(190, 190, 190, 255), 2);

    // 12: keys and text, while the view has the keyboard: its pane is the focused one, no dialog
    // is open and no other widget takes text.
    if (inputs.events && inputs.focused_pane && !inputs.modal && (!io.WantTextInput || taking_focus)) {
        auto keyboard = [](const tab::InputEvent& e) {
            return std::holds_alternative<tab::KeyEvent>(e) || std::holds_alternative<tab::TextInput>(e) ||
                   std::holds_alternative<tab::CopyRequest>(e) || std::holds_alternative<tab::CutRequest>(e) ||
                   std::holds_alternative<tab::PasteRequest>(e);
        };
        std::vector<tab::InputEvent> keys;
        for (const auto& e : *inputs.events)
            if (keyboard(e)) keys.push_back(e);
        if (!keys.empty()) {
            tab::TerminalInputContext context{profile, t.key_mappings, screen.has_mode(vt100::application_cursor),
                                              view.selection.has_value()};
            tab::read_terminal_input(keys, inputs.modifiers, context, view.suppress_next_text, actions);
            std::erase_if(*inputs.events, keyboard);
        }
    }

    // 13.
    if (t.needs_repaint) {
        t.needs_repaint = false;
        toolkit.request_repaint(std::chrono::milliseconds(0));
    }
    renderer.last.quads = quads;
    renderer.last.rows_rebuilt = view.row_cache.rebuilds() - rebuilds_before;
    renderer.last.rows_composed = composed;
    renderer.last.pixel_rows_uploaded = uploaded;
    return actions;
}

void fill_pane_background(ImDrawList* draw, const Rect& pane, const Rect& inner, const app::TabEntry& entry) {
    const config::Colour bg = entry.tab ? entry.tab->profile.background : config::Colour{255, 255, 255};
    const ImU32 colour = IM_COL32(bg.r, bg.g, bg.b, 255);
    const float px1 = pane.x + pane.w, py1 = pane.y + pane.h;
    if (!entry.tab || !entry.tab->emulator || entry.tab->rdp) {
        draw->AddRectFilled({pane.x, pane.y}, {px1, py1}, colour);
        return;
    }
    const float ix1 = std::min(inner.x + inner.w, px1), iy1 = std::min(inner.y + inner.h, py1);
    const float ix0 = std::max(inner.x, pane.x), iy0 = std::max(inner.y, pane.y);
    if (iy0 > pane.y) draw->AddRectFilled({pane.x, pane.y}, {px1, iy0}, colour);
    if (py1 > iy1) draw->AddRectFilled({pane.x, iy1}, {px1, py1}, colour);
    if (ix0 > pane.x) draw->AddRectFilled({pane.x, iy0}, {ix0, iy1}, colour);
    if (px1 > ix1) draw->AddRectFilled({ix1, iy0}, {px1, iy1}, colour);
}

std::optional<app::PaneTerminalActions> draw_pane_terminal(app::AppState& state, app::ToolkitContext& toolkit,
                                                           const Rect& area, size_t tab_index, bool focused,
                                                           std::vector<tab::InputEvent>* events,
                                                           tab::KeyModifiers modifiers, bool take_focus) {
    if (tab_index >= state.tabs.size()) return std::nullopt;
    app::TabEntry& entry = state.tabs[tab_index];
    if (!entry.tab) return std::nullopt;
    if (state.font_definitions.generation == 0) app::install_default_fonts(state.font_definitions);
    TerminalRenderer& renderer = terminal_renderer();
    renderer.atlas.use_fonts(state.font_definitions);
    TerminalViewInputs inputs;
    const auto& profile = entry.tab->profile;
    inputs.font_family =
        app::find_font_file(state, toolkit, profile.vga_font ? std::string() : profile.font_family).value_or("");
    inputs.modal = app::terminal_views_modal(state);
    inputs.focused_pane = focused;
    inputs.take_focus = take_focus;
    inputs.events = events;
    inputs.modifiers = modifiers;
    inputs.context_menu = draw_terminal_context_menu;
    ImGui::PushID(static_cast<int>(entry.id));
    // The view's background reaches past its area to cover a child window's padding; in a pane
    // it must not paint over the panels around it.
    ImGui::PushClipRect({area.x, area.y}, {area.x + area.w, area.y + area.h}, true);
    std::vector<tab::TerminalAction> actions;
    if (entry.tab->rdp)
        show_rdp_view(area, entry, inputs, toolkit, renderer, [&] { app::toggle_window_full_screen(state, toolkit); });
    else actions = show_terminal_view(area, entry, inputs, toolkit, renderer);
    ImGui::PopClipRect();
    ImGui::PopID();
    if (!focused) return std::nullopt;
    return app::PaneTerminalActions{entry.id, std::move(actions)};
}

}  // namespace tarnwick::ui
