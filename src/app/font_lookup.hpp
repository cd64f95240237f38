// Terminal font families: the program's own record of font data and family lists, and the
// lookup of a session's font family through fontconfig's `fc-match`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct AppState;
class ToolkitContext;

// One font file's bytes and the face within it.
struct FontData {
    std::string bytes;
    uint32_t face_index = 0;
};

// Font data by name, and for each family the font-data names it draws from, in order. The
// view's glyph atlas reads it; `generation` grows with every change.
struct FontDefinitions {
    std::map<std::string, FontData> data;
    std::map<std::string, std::vector<std::string>> families;
    uint64_t generation = 0;
};

inline constexpr std::string_view kMonospaceFamily = "monospace";
// The largest font file the program loads.
inline constexpr uint64_t kMaxFontFileBytes = 64u << 20;

// What `fc-match -f "%{family}\n%{file}\n%{index}"` printed.
struct FcMatch {
    std::string family;  // the matched family line (names separated by commas)
    std::string file;
    uint32_t face_index = 0;
    bool operator==(const FcMatch&) const = default;
};
// None when the output has no line break at all.
std::optional<FcMatch> parse_fc_match_output(std::string_view output);

// Runs fc-match with these arguments and gives its standard output; none when it cannot start.
using FcMatchRunner = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;
FcMatchRunner system_fc_match();

// The arguments for one family name: the name comes after "--", so a name that begins with "-"
// is never read as an option.
std::vector<std::string> fc_match_args(std::string_view family);

// The font-data name and family a session's font is installed under.
std::string user_font_data_name(std::string_view family);

// The named family once it is installed; none for an empty name, on the call that installs it
// (it takes effect from the next frame) and for a family that is not found (reported once in
// the status bar).
std::optional<std::string> find_font_file(AppState& state, ToolkitContext& toolkit, std::string_view requested,
                                          const FcMatchRunner& run = system_fc_match());

// The monospace family at start: DejaVu Sans Mono, then the CJK and colour-emoji fonts that
// fontconfig names, each when it can be read.
void install_default_fonts(FontDefinitions& fonts, const FcMatchRunner& run = system_fc_match());

}  // namespace tarnwick::app
