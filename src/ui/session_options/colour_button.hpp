// A swatch that edits one opaque colour through a picker window of its own.
#pragma once

#include "config/colour.hpp"

#include <string>
#include <string_view>

namespace tarnwick::ui {

// "#" and six lower-case hexadecimal digits, red first.
std::string colour_hex(const config::Colour& colour);

// Draws the swatch and, while it is open, the picker window titled `title`: a colour picker, a
// hex field that takes any text `parse_colour` reads, and "Close". Edits `colour` in place; true
// when its three bytes differ at the end of the call from what they were at its start. The open
// state lives in the toolkit's per-window memory under `id`; the hex text lives in the toolkit's
// text-field state while the field has the keyboard, so the field shows the colour again as soon
// as it loses it.
bool colour_button(std::string_view id, std::string_view title, config::Colour& colour);

}  // namespace tarnwick::ui
