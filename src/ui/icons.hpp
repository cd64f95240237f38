// The program's sixteen icons, drawn as vector shapes at any size, and the small square
// button that carries one.
#pragma once

#include <array>
#include <cstdint>

struct ImDrawList;
struct ImVec2;

namespace tarnwick::ui {

enum class IconKind : std::uint8_t {
    New, QuickConnect, Disconnect, SessionManager, LocalShell, Copy, Paste, Find, Log, Clear, Options,
    Palette, Sftp, Close, Plus, BbsDirectory,
};

// Draws `kind` in the square of `size` points at `left`,`top`, clipped to that square.
// `colour` is packed as ImGui packs colours.
void paint_icon(ImDrawList* draw, float left, float top, IconKind kind, std::uint32_t colour, float size);

// The 25 points of the Disconnect ring, as screen coordinates.
std::array<std::array<float, 2>, 25> make_arc_points(float left, float top, float s);

// A 32 × 28 button with the icon at 19 points; true when clicked.
bool icon_button(const char* id, IconKind kind, const char* hover_text, bool enabled);

}  // namespace tarnwick::ui
