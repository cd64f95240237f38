// What the screen does with each complete control sequence, escape sequence, operating system
// command and device control string the parser reports.
#pragma once

#include "vt100/parser.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::vt100 {

class Screen;

void csi_dispatch(Screen& screen, const Params& params, std::string_view intermediates, bool ignore, char final);
// "CSI values m" where each value is a parameter of its own (see `ParserSink::select_graphic_rendition`).
void select_graphic_rendition(Screen& screen, std::span<const uint16_t> values);
void esc_dispatch(Screen& screen, std::string_view intermediates, bool ignore, uint8_t final);
void osc_dispatch(Screen& screen, std::span<const std::string_view> params, bool bell_terminated);
void hook(Screen& screen, const Params& params, std::string_view intermediates, bool ignore, char action);
void put(Screen& screen, uint8_t byte);
void unhook(Screen& screen);

// Parameters as the diagnostics write them: decimal values, the values of one parameter joined
// by " : ", the parameters by " ; ".
std::string format_params(const Params& params);

// The text of a title command (everything after its first ";"), or none when it is not valid
// UTF-8. A command cut at the parser's length limit may end inside a character; that partial
// character is dropped rather than refusing the whole title.
std::optional<std::string> osc_text(std::span<const std::string_view> params);

}  // namespace tarnwick::vt100
