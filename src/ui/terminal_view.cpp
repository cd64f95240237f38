#include "ui/terminal_view.hpp"

#include "app/font_lookup.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "tab/cell_display.hpp"
#include "tab/key_translation.hpp"
#include "tab/mouse_scroll.hpp"
#include "tab/terminal_view.hpp"
#include "tab/vga_font.hpp"
#include "ui/context_menus.hpp"
#include "ui/gl_texture.hpp"

#include <imgui.h>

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

struct Quad {
    ImVec2 a, b, uv_a, uv_b;
    ImU32 col;
};

// Quads gathered per texture and emitted in one reserved block each.
struct Mesh {
    std::vector<Quad> atlas_under;  // backgrounds, text, lines
    std::vector<Quad> vga;
    std::vector<std::pair<uint32_t, Quad>> images;
    std::vector<Quad> atlas_over;  // cursor and bell
    void clear() {
        atlas_under.clear();
        vga.clear();
        images.clear();
        atlas_over.clear();
    }
};

// Indices are 16-bit: one reservation may hold at most 65536 vertices, so a large grid goes in
// blocks (each block starts a new vertex offset, and so one more draw command).
constexpr size_t kQuadsPerBlock = 16000;

void emit(ImDrawList* draw, uint32_t texture, const std::vector<Quad>& quads) {
    if (quads.empty() || texture == 0) return;
    draw->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)));
    for (size_t first = 0; first < quads.size(); first += kQuadsPerBlock) {
        const size_t n = std::min(kQuadsPerBlock, quads.size() - first);
        draw->PrimReserve(int(n * 6), int(n * 4));
        for (size_t i = first; i < first + n; ++i) {
            const Quad& q = quads[i];
            draw->PrimRectUV(q.a, q.b, q.uv_a, q.uv_b, q.col);
        }
    }
    draw->PopTextureID();
}

// A quad cut to the rows [top, bottom), its texture coordinates cut alike.
bool clip_vertical(Quad& q, float top, float bottom) {
    if (q.b.y <= top || q.a.y >= bottom) return false;
    const float h = q.b.y - q.a.y;
    if (q.a.y < top) {
        q.uv_a.y += (q.uv_b.y - q.uv_a.y) * (top - q.a.y) / h;
        q.a.y = top;
    }
    if (q.b.y > bottom) {
        q.uv_b.y -= (q.uv_b.y - q.uv_a.y) * (q.b.y - bottom) / (q.b.y - q.a.y);
        q.b.y = bottom;
    }
    return true;
}

struct Painter {
    GlyphAtlas& atlas;
    Mesh& mesh;
    ImVec2 white;
    float ppp;

    void solid(std::vector<Quad>& to, float x0, float y0, float x1, float y1, ImU32 col) {
        to.push_back({{x0, y0}, {x1, y1}, white, white, col});
    }

    // One text run: laid out from its pen at the run's x, stretched on double rows.
    void text(const tab::TextRun& run, float x, float row_y, float cw, float ch, float font_size,
              const std::string& family, vt100::LineAttr attr) {
        const float px = font_size * ppp;
        const FaceMetrics m = atlas.metrics(family, px);
        const float sx = attr == vt100::LineAttr::Single ? 1.0f : 2.0f;
        const float sy = (attr == vt100::LineAttr::DoubleHeightTop || attr == vt100::LineAttr::DoubleHeightBottom) ? 2.0f
                                                                                                                   : 1.0f;
        const float shift = attr == vt100::LineAttr::DoubleHeightBottom ? ch : 0.0f;
        const float base_offset = std::round(((ch - (m.ascender + m.descender) / ppp) / 2 + m.ascender / ppp) * ppp) / ppp;
        float pen = std::round(x * ppp) / ppp;
        const ImU32 col = rgba(run.colour);
        base::for_each_code_point(run.text, [&](char32_t c) {
            const AtlasGlyph g = atlas.glyph(family, px, c);
            if (!g.empty) {
                Quad q;
                if (g.colour) {
                    // Colour emoji fill the cells the character covers, kept in proportion.
                    const float w = run.cells * cw, gw = g.x1 - g.x0, gh = g.y1 - g.y0;
                    const float scale = gw > 0 ? std::min(w / gw, ch / gh) : 1.0f;
                    const float top = row_y + (ch - gh * scale) / 2;
                    q = {{x, top}, {x + gw * scale, top + gh * scale}, {g.u0, g.v0}, {g.u1, g.v1}, IM_COL32_WHITE};
                } else {
                    const float gx0 = pen + (g.x0 / ppp) * sx, gx1 = pen + (g.x1 / ppp) * sx;
                    const float gy0 = row_y + (base_offset + g.y0 / ppp) * sy - shift;
                    const float gy1 = row_y + (base_offset + g.y1 / ppp) * sy - shift;
                    q = {{gx0, gy0}, {gx1, gy1}, {g.u0, g.v0}, {g.u1, g.v1}, col};
                }
                if (clip_vertical(q, row_y, row_y + ch)) mesh.atlas_under.push_back(q);
            }
            pen += g.advance / ppp * sx;
        });
    }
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

uint32_t build_vga_font_texture() {
    auto pixels = tab::vga_texture_pixels();
    return make_rgba_texture(pixels, tab::kVgaTextureWidth, tab::kVgaTextureHeight, Sampling::Nearest);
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
    const uint64_t atlas_resets = atlas.resets();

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
    draw->AddRectFilled({x0 - 8, y0 - 8}, {x0 + area.w + 8, y0 + area.h + 8}, rgba(profile.background));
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
    if (mouse_result.open_context_menu) ImGui::OpenPopup("terminal-context");
    if (ImGui::BeginPopup("terminal-context")) {
        if (inputs.context_menu) inputs.context_menu(actions);
        ImGui::EndPopup();
    }

    // 6: rows.
    Mesh mesh;
    Painter painter{atlas, mesh, {atlas.white_u(), atlas.white_v()}, ppp};
    const bool blink_on = (base::unix_millis_now() / tab::kBlinkMillis) % 2 == 0;
    bool any_blink = false;
    tab::RowInputs rin;
    rin.palette = {profile.foreground, profile.background, profile.ansi_bbs, profile.ice_colours, screen.reverse_video};
    rin.cell_width = m.cell_width;
    rin.cell_height = m.cell_height;
    rin.columns = m.columns;
    rin.vga_font = profile.vga_font;
    rin.blink_on = blink_on;
    const uint64_t rebuilds_before = view.row_cache.rebuilds();
    std::vector<tab::ImageQuad> image_quads;
    for (uint16_t i = 0; i < m.rows; ++i) {
        const float y = y0 + i * m.cell_height;
        if (y > y0 + area.h) break;
        const uint64_t buffer_row = first_row + i;
        if (buffer_row >= grid.buffer_size()) break;
        const vt100::Row row = grid.buffer_row(buffer_row);
        const uint64_t absolute = buffer_row + grid.dropped_rows;
        rin.selection = tab::selection_span(view.selection, absolute);
        rin.find = tab::find_span(view.find_match, absolute);
        const tab::RowDisplay& d = view.row_cache.get(i, row, rin, t.keyword_highlights);
        any_blink = any_blink || d.has_blink;
        for (const auto& bg : d.backgrounds)
            painter.solid(mesh.atlas_under, x0 + bg.x, y, x0 + bg.x + bg.width, y + m.cell_height, rgba(bg.colour));
        for (const auto& run : d.texts)
            painter.text(run, x0 + run.x, y, d.cell_width, m.cell_height, m.font_size, family, d.line_attr);
        for (const auto& line : d.lines)
            painter.solid(mesh.atlas_under, x0 + line.x, y + line.y, x0 + line.x + line.width, y + line.y + 1,
                          rgba(line.colour));
        for (const auto& g : d.glyphs) {
            const tab::GlyphUv uv = tab::vga_glyph_uv(g.glyph, d.line_attr);
            mesh.vga.push_back({{x0 + g.x, y}, {x0 + g.x + g.width, y + m.cell_height}, {uv.left, uv.top},
                                {uv.right, uv.bottom}, rgba(g.colour)});
        }
        // 7: images of the row.
        image_quads.clear();
        tab::row_image_quads(row, screen.images, m.cell_width, m.cell_height, image_quads);
        for (const auto& q : image_quads) {
            auto tex = view.picture_textures.find(q.image_id);
            if (tex == view.picture_textures.end()) {
                auto placed = std::find_if(screen.images.begin(), screen.images.end(),
                                           [&](const vt100::PlacedImage& p) { return p.image_id == q.image_id; });
                const vt100::SixelImage& img = *placed->image;
                // "sixel-<id>": linear, made once per picture.
                uint32_t made = make_rgba_texture(img.pixels, img.width, img.height, Sampling::Linear);
                tex = view.picture_textures.emplace(q.image_id, made).first;
            }
            Quad quad{{x0 + q.x, y + q.y}, {x0 + q.x + q.width, y + q.y + q.height}, {q.u0, q.v0}, {q.u1, q.v1},
                      IM_COL32_WHITE};
            mesh.images.emplace_back(uint32_t(tex->second), quad);
        }
    }
    // Texture pruning: pictures that left the ring.
    for (auto it = view.picture_textures.begin(); it != view.picture_textures.end();) {
        const bool kept = std::any_of(screen.images.begin(), screen.images.end(),
                                      [&](const vt100::PlacedImage& p) { return p.image_id == it->first; });
        if (kept) {
            ++it;
        } else {
            delete_texture(uint32_t(it->second));
            it = view.picture_textures.erase(it);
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
    if (cursor.draw) {
        const auto& c = *cursor.draw;
        const float cx = x0 + c.x, cy = y0 + c.y;
        if (c.kind == tab::CursorKind::Block) {
            painter.solid(mesh.atlas_over, cx, cy, cx + c.width, cy + c.height, rgba(c.colour, 97));
            painter.solid(mesh.atlas_over, cx, cy, cx + c.width, cy + 1, rgba(c.colour));
            painter.solid(mesh.atlas_over, cx, cy + c.height - 1, cx + c.width, cy + c.height, rgba(c.colour));
            painter.solid(mesh.atlas_over, cx, cy + 1, cx + 1, cy + c.height - 1, rgba(c.colour));
            painter.solid(mesh.atlas_over, cx + c.width - 1, cy + 1, cx + c.width, cy + c.height - 1, rgba(c.colour));
        } else {
            painter.solid(mesh.atlas_over, cx, cy, cx + c.width, cy + c.height, rgba(c.colour));
        }
    }
    if (cursor.blinking) toolkit.request_repaint(kBlinkRepaint);
    // 9: blinking text.
    if (any_blink && !profile.ice_colours) toolkit.request_repaint(kBlinkRepaint);
    // 10: visual bell.
    if (t.bell_flash_until) {
        if (*t.bell_flash_until > now) {
            painter.solid(mesh.atlas_over, x0, y0, x0 + area.w, y0 + area.h, rgba(profile.foreground, 64));
            toolkit.request_repaint(kBellRepaint);
        } else {
            t.bell_flash_until.reset();
        }
    }

    draw->PushClipRect({x0, y0}, {x0 + area.w, y0 + area.h}, true);
    const uint32_t atlas_texture = atlas.texture();
    emit(draw, atlas_texture, mesh.atlas_under);
    emit(draw, inputs.vga_texture, mesh.vga);
    for (const auto& [texture, quad] : mesh.images) emit(draw, texture, {quad});
    emit(draw, atlas_texture, mesh.atlas_over);
    draw->PopClipRect();

    // 11: scrollbar.
    const tab::ScrollbarGeometry bar = tab::scrollbar_geometry(geometry, grid.size.rows, scrollback, view.scroll_offset);
    draw->AddRectFilled({bar.track.x0, bar.track.y0}, {bar.track.x1, bar.track.y1}, IM_COL32(237, 237, 237, 255), 2);
    draw->AddRectFilled({bar.thumb.x0, bar.thumb.y0}, {bar.thumb.x1, bar.thumb.y1}, IM_COL32(190, 190, 190, 255), 2);

    // 12: keys and text, while the view has the keyboard: its pane is the focused one, no dialog
    // is open and no other widget takes text.
    if (inputs.events && inputs.focused_pane && !inputs.modal && !io.WantTextInput) {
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

    // A full atlas started over in this frame: what was drawn before then is drawn again.
    if (atlas.resets() != atlas_resets) t.needs_repaint = true;

    // 13.
    if (t.needs_repaint) {
        t.needs_repaint = false;
        toolkit.request_repaint(std::chrono::milliseconds(0));
    }
    renderer.last.quads = mesh.atlas_under.size() + mesh.vga.size() + mesh.images.size() + mesh.atlas_over.size();
    renderer.last.rows_rebuilt = view.row_cache.rebuilds() - rebuilds_before;
    return actions;
}

std::optional<app::PaneTerminalActions> draw_pane_terminal(app::AppState& state, app::ToolkitContext& toolkit,
                                                           const Rect& area, size_t tab_index, bool focused,
                                                           std::vector<tab::InputEvent>* events,
                                                           tab::KeyModifiers modifiers) {
    if (tab_index >= state.tabs.size()) return std::nullopt;
    app::TabEntry& entry = state.tabs[tab_index];
    if (!entry.tab) return std::nullopt;
    if (state.font_definitions.generation == 0) app::install_default_fonts(state.font_definitions);
    if (state.vga_font_texture == 0) state.vga_font_texture = build_vga_font_texture();
    TerminalRenderer& renderer = terminal_renderer();
    renderer.atlas.use_fonts(state.font_definitions);
    TerminalViewInputs inputs;
    inputs.vga_texture = uint32_t(state.vga_font_texture);
    const auto& profile = entry.tab->profile;
    inputs.font_family =
        app::find_font_file(state, toolkit, profile.vga_font ? std::string() : profile.font_family).value_or("");
    inputs.modal = state.dialog.has_value();
    inputs.focused_pane = focused;
    inputs.events = events;
    inputs.modifiers = modifiers;
    inputs.context_menu = draw_terminal_context_menu;
    ImGui::PushID(static_cast<int>(entry.id));
    // The view's background reaches past its area to cover a child window's padding; in a pane
    // it must not paint over the panels around it.
    ImGui::PushClipRect({area.x, area.y}, {area.x + area.w, area.y + area.h}, true);
    auto actions = show_terminal_view(area, entry, inputs, toolkit, renderer);
    ImGui::PopClipRect();
    ImGui::PopID();
    if (!focused) return std::nullopt;
    return app::PaneTerminalActions{entry.id, std::move(actions)};
}

}  // namespace tarnwick::ui
