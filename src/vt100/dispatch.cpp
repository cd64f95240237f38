/*
 * Turns each complete control sequence, escape sequence, operating system command and device
 * control string into changes on a `Screen`. Cursor and editing commands go to the active `Grid`,
 * modes and character sets to the screen's fields, and graphic renditions to the screen's `Attrs`.
 * Renditions take two paths: a list of only single values runs through a table built at compile
 * time from `apply_simple_sgr`, while a list with colon sub-parameters is walked one group at a
 * time. Anything not handled goes to the debug log, checked with `debug_on` first so the text is
 * only formatted when that level is on. A DCS with final 'q' and no intermediates feeds the sixel
 * decoder through `hook`, `put` and `unhook`, which the parser calls in that order.
 */
#include "vt100/dispatch.hpp"

#include "base/utf8.hpp"
#include "vt100/log.hpp"
#include "vt100/screen.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>

namespace tarnwick::vt100 {

namespace {

// Checked before any diagnostic string is built, so unhandled sequences cost no formatting when
// debug logging is off.
bool debug_on() { return screen_log().should_log(spdlog::level::debug); }

// Parameter `i` where a missing parameter and 0 both take the default.
uint16_t arg(const Params& params, size_t i, uint16_t fallback) {
    uint16_t v = params.value(i);
    // For example CSI 0 A and CSI A both move the cursor one row.
    return v == 0 ? fallback : v;
}

// Joins the values of one parameter with " : ", so {38, 2, 1, 2, 3} gives "38 : 2 : 1 : 2 : 3"; an
// empty span gives an empty string.
std::string format_group(std::span<const uint16_t> values) {
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += " : ";
        out += std::to_string(values[i]);
    }
    return out;
}

// ---- Renditions.

// A colour from `values` at `first`: `Idx` after 5, `Rgb` after 2. Nothing when a value is
// above 255 or missing.
std::optional<Color> colour_from(uint16_t kind, std::span<const uint16_t> v) {
    // Only called after the range checks below, so the narrowing cast never drops bits.
    auto byte = [](uint16_t x) { return static_cast<uint8_t>(x); };
    if (kind == 5 && v.size() >= 1) {
        if (v[0] > 255) return std::nullopt;
        return Color::idx(byte(v[0]));
    }
    // Only the first three values are read; both callers pass exactly r, g, b.
    if (kind == 2 && v.size() >= 3) {
        if (v[0] > 255 || v[1] > 255 || v[2] > 255) return std::nullopt;
        return Color::rgb(byte(v[0]), byte(v[1]), byte(v[2]));
    }
    return std::nullopt;
}

void log_sgr(const std::string& what) {
    if (debug_on()) screen_log().debug("unhandled SGR mode: {}", what);
}

// Applies one single-valued rendition; false for a value not in the table.
constexpr bool apply_simple_sgr(Attrs& a, uint16_t p) {
    switch (p) {
    // Reset: both colours go back to the default `Color{}` and every mode bit is cleared; `extra`
    // is left as it is.
    case 0:
        a.fg = Color{};
        a.bg = Color{};
        a.mode = 0;
        return true;
    case 1: a.mode |= Attrs::bold; return true;
    case 2: a.mode |= Attrs::dim; return true;
    case 3: a.mode |= Attrs::italic; return true;
    case 4:
    case 21: a.mode |= Attrs::underline; return true;
    case 5:
    case 6: a.mode |= Attrs::blink; return true;
    case 7: a.mode |= Attrs::inverse; return true;
    case 8: a.mode |= Attrs::hidden; return true;
    case 9: a.mode |= Attrs::strikethrough; return true;
    // One value clears both intensity bits.
    case 22: a.mode &= static_cast<uint8_t>(~(Attrs::bold | Attrs::dim)); return true;
    case 23: a.mode &= static_cast<uint8_t>(~Attrs::italic); return true;
    case 24: a.mode &= static_cast<uint8_t>(~Attrs::underline); return true;
    case 25: a.mode &= static_cast<uint8_t>(~Attrs::blink); return true;
    case 27: a.mode &= static_cast<uint8_t>(~Attrs::inverse); return true;
    case 28: a.mode &= static_cast<uint8_t>(~Attrs::hidden); return true;
    case 29: a.mode &= static_cast<uint8_t>(~Attrs::strikethrough); return true;
    case 39: a.fg = Color{}; return true;
    case 49: a.bg = Color{}; return true;
    default: break;
    }
    // Indexed colours: 30–37 and 40–47 give palette entries 0–7, 90–97 and 100–107 give 8–15 (91 −
    // 82 = 9). Any other value, 38 and 48 included, leaves `a` unchanged and returns false.
    if (p >= 30 && p <= 37) a.fg = Color::idx(static_cast<uint8_t>(p - 30));
    else if (p >= 40 && p <= 47) a.bg = Color::idx(static_cast<uint8_t>(p - 40));
    else if (p >= 90 && p <= 97) a.fg = Color::idx(static_cast<uint8_t>(p - 82));
    else if (p >= 100 && p <= 107) a.bg = Color::idx(static_cast<uint8_t>(p - 92));
    else return false;
    return true;
}

// What a single-valued rendition below 108 does, as bits kept and bits set in each colour (a
// `Color` read as four bytes) and in the mode: coloured output mixes them all, so each is the
// same few operations rather than a jump to a case of its own. Worked out from
// `apply_simple_sgr`, whose effect on each field is of that form.
struct SgrEffect {
    // For each bit the result is (old & keep) | set: keep 1 and set 0 leaves the bit, keep 0 and
    // set 0 clears it, set 1 sets it. A colour is either kept whole (keep all ones) or replaced
    // whole by its `set` word.
    uint32_t fg_keep = 0, fg_set = 0, bg_keep = 0, bg_set = 0;
    uint8_t mode_keep = 0, mode_set = 0;
    // False for values `apply_simple_sgr` rejects; such an entry changes nothing and only triggers
    // a log line.
    bool known = false;
};
// Every value below this has an entry; 107 is the last bright background.
constexpr size_t simple_sgr_count = 108;
// Runs `apply_simple_sgr` twice per value: on a mode of all zeros the result shows which bits it
// sets, on all ones which bits it keeps. For 22, zeros give 0 (set nothing) and ones give 0xFF
// without bold and dim (keep everything else).
constexpr std::array<SgrEffect, simple_sgr_count> sgr_effects = [] {
    std::array<SgrEffect, simple_sgr_count> t{};
    // Simple renditions only write `Color{}` or indexed colours, so a colour still equal to this
    // RGB probe was left alone.
    const Color probe = Color::rgb(1, 2, 3);
    for (uint16_t p = 0; p < simple_sgr_count; ++p) {
        Attrs zero, ones;
        zero.fg = zero.bg = ones.fg = ones.bg = probe;
        ones.mode = 0xFF;
        SgrEffect& e = t[p];
        e.known = apply_simple_sgr(zero, p);
        apply_simple_sgr(ones, p);
        const bool fg_kept = zero.fg == probe, bg_kept = zero.bg == probe;
        e.fg_keep = fg_kept ? ~0u : 0u;
        e.fg_set = fg_kept ? 0u : std::bit_cast<uint32_t>(zero.fg);
        e.bg_keep = bg_kept ? ~0u : 0u;
        e.bg_set = bg_kept ? 0u : std::bit_cast<uint32_t>(zero.bg);
        e.mode_set = zero.mode;
        e.mode_keep = ones.mode;
    }
    return t;
}();
// The bit casts and packed colour words below need a four-byte `Color` with no padding bits.
static_assert(sizeof(Color) == 4 && std::has_unique_object_representations_v<Color>);

// Renditions whose parameters are all single values, the usual form: read straight from the list
// of values, the colours and the mode held in registers until the end.
void single_valued_sgr(Attrs& a, std::span<const uint16_t> v) {
    // Works on copies; `a` is written once after the loop, also when a malformed extended colour
    // stops it early, so renditions before that point still take effect.
    uint32_t fg = std::bit_cast<uint32_t>(a.fg), bg = std::bit_cast<uint32_t>(a.bg);
    uint8_t mode = a.mode;
    const size_t n = v.size();
    for (size_t i = 0; i < n;) {
        const uint16_t p = v[i];
        // 38 and 48 are below 108 but need the values that follow them, so they skip the table.
        if (p < simple_sgr_count && p != 38 && p != 48) [[likely]] {
            const SgrEffect& e = sgr_effects[p];
            fg = (fg & e.fg_keep) | e.fg_set;
            bg = (bg & e.bg_keep) | e.bg_set;
            mode = static_cast<uint8_t>((mode & e.mode_keep) | e.mode_set);
            if (!e.known) [[unlikely]] log_sgr(std::to_string(p));
            ++i;
            continue;
        }
        // Values of 108 and above have no table entry: logged and skipped.
        if (p != 38 && p != 48) {
            log_sgr(std::to_string(p));
            ++i;
            continue;
        }
        // 38 ; 5 ; n or 38 ; 2 ; r ; g ; b: one cut short, out of range or of another kind ends
        // the list.
        if (i + 1 >= n) break;
        const uint16_t kind = v[i + 1];
        uint32_t colour;
        if (kind == 5) {
            if (i + 2 >= n || v[i + 2] > 255) break;
            // Built directly as the four-byte word that is bit cast back into a `Color` at the
            // end: tag in the low byte, each value one byte higher. 38;5;196 gives the Idx tag |
            // 196 << 8.
            colour = static_cast<uint32_t>(ColorTag::Idx) | uint32_t{v[i + 2]} << 8;
            i += 3;
        } else if (kind == 2) {
            // OR-ing the three components exceeds 255 exactly when one of them does, e.g. 300 | 0
            // | 0 = 300; `i + 4 >= n` means fewer than four values follow the 38 or 48.
            if (i + 4 >= n || (v[i + 2] | v[i + 3] | v[i + 4]) > 255) break;
            colour = static_cast<uint32_t>(ColorTag::Rgb) | uint32_t{v[i + 2]} << 8 | uint32_t{v[i + 3]} << 16 |
                     uint32_t{v[i + 4]} << 24;
            i += 5;
        } else {
            // Any other kind ends the list; values after it are not applied.
            if (debug_on()) log_sgr(fmt::format("{} {}", p, kind));
            break;
        }
        (p == 38 ? fg : bg) = colour;
    }
    a.fg = std::bit_cast<Color>(fg);
    a.bg = std::bit_cast<Color>(bg);
    a.mode = mode;
}

// No parameters resets, a list of single values takes the table path, and a list with colon
// sub-parameters is walked here one parameter at a time, each change written to `a` as it is made.
void select_graphic_rendition(Attrs& a, const Params& params) {
    if (params.empty()) {
        apply_simple_sgr(a, 0);
        return;
    }
    // A flat value count equal to the parameter count means no parameter carries sub-parameters.
    if (params.all_values().size() == params.size()) {
        single_valued_sgr(a, params.all_values());
        return;
    }
    for (size_t i = 0; i < params.size();) {
        auto group = params.group(i);
        const uint16_t p = group[0];
        const bool extended = p == 38 || p == 48;
        // Bound for every parameter but only written when `extended` is true.
        Color& target = p == 38 ? a.fg : a.bg;

        if (group.size() > 1) {
            // Colon form, one parameter: 38:5:n, 38:2:r:g:b, or 38:2:colour-space:r:g:b.
            ++i;
            std::optional<Color> colour;
            // Only exact lengths are accepted: 38:5:n is three values.
            if (extended && group[1] == 5 && group.size() == 3) {
                colour = colour_from(5, group.subspan(2));
                // An index above 255 ends the whole list; changes already made to `a` stay.
                if (!colour) return;
            } else if (extended && group[1] == 2 && (group.size() == 5 || group.size() == 6)) {
                // The last three values are r, g, b: for 38:2:r:g:b they follow the kind, and for
                // six values the colour-space value at index 2 is skipped.
                colour = colour_from(2, group.subspan(group.size() - 3));
                if (!colour) return;
            } else {
                // An unrecognised colon group is logged and skipped and the list goes on, unlike
                // the semicolon form below, which stops.
                if (debug_on()) log_sgr(format_group(group));
                continue;
            }
            target = *colour;
            continue;
        }

        if (!extended) {
            if (!apply_simple_sgr(a, p)) log_sgr(std::to_string(p));
            ++i;
            continue;
        }
        // Semicolon form: 38 ; 5 ; n or 38 ; 2 ; r ; g ; b, each a single value.
        if (i + 1 >= params.size()) return;
        const uint16_t kind = params.value(i + 1);
        // A kind written with sub-parameters, as in 38;2:1, or any kind but 2 and 5 ends the list.
        if (params.has_sub_params(i + 1) || (kind != 2 && kind != 5)) {
            if (debug_on()) log_sgr(fmt::format("{} {}", p, format_group(params.group(i + 1))));
            return;
        }
        const size_t count = kind == 5 ? 1 : 3;
        // Too few parameters left, as in 38;2;10;20: the colour is dropped and the list ends.
        if (i + 2 + count > params.size()) return;
        uint16_t values[3] = {};
        for (size_t k = 0; k < count; ++k) {
            // A component with sub-parameters ends the list rather than being read as a plain
            // value.
            if (params.has_sub_params(i + 2 + k)) return;
            values[k] = params.value(i + 2 + k);
        }
        auto colour = colour_from(kind, std::span<const uint16_t>(values, count));
        if (!colour) return;
        target = *colour;
        // Steps over 38 or 48, the kind, and the one or three components.
        i += 2 + count;
    }
}

// ---- Modes.

void set_ansi_modes(Screen& s, const Params& params, bool on) {
    // Only modes 4 and 20 are handled, and only as plain values; every parameter is visited, so an
    // unknown one does not stop later ones.
    for (size_t i = 0; i < params.size(); ++i) {
        const uint16_t mode = params.value(i);
        if (!params.has_sub_params(i) && mode == 4) s.insert_mode = on;
        else if (!params.has_sub_params(i) && mode == 20) s.newline_mode = on;
        else if (debug_on())
            screen_log().debug("unhandled {} mode: {}", on ? "SM" : "RM", format_group(params.group(i)));
    }
}

// Turning a mode off only clears it when it is the current one: with `AnyMotion` active, resetting
// `PressRelease` leaves `AnyMotion` in place.
void set_mouse_mode(Screen& s, MouseMode mode, bool on) {
    if (on) s.mouse_mode = mode;
    else if (s.mouse_mode == mode) s.mouse_mode = MouseMode::None;
}

// Same rule as the mouse mode: resetting an encoding that is not current changes nothing.
void set_mouse_encoding(Screen& s, MouseEncoding encoding, bool on) {
    if (on) s.mouse_encoding = encoding;
    else if (s.mouse_encoding == encoding) s.mouse_encoding = MouseEncoding::Default;
}

// Each DEC private mode number maps to one screen or grid change; an unknown number is logged and
// the caller still goes on to the next parameter.
void set_dec_mode(Screen& s, uint16_t mode, bool on) {
    switch (mode) {
    case 1: s.set_mode(application_cursor, on); break;
    // Mode 3 switches the column count between 132 and 80.
    case 3: s.set_columns(on ? 132 : 80); break;
    case 5: s.reverse_video = on; break;
    case 6: s.active_grid().set_origin_mode(on); break;
    case 7: s.autowrap = on; break;
    case 9: set_mouse_mode(s, MouseMode::Press, on); break;
    // Inverted: setting 25 shows the cursor, so the stored hidden flag is `!on`.
    case 25: s.set_mode(cursor_hidden, !on); break;
    // 47 only switches screens; 1047 also clears the alternate grid when leaving it, and 1049 adds
    // a save and restore around the switch.
    case 47:
        if (on) s.enter_alternate_screen();
        else s.set_mode(alternate_screen, false);
        break;
    case 66: s.set_mode(application_keypad, on); break;
    case 69:
        s.left_right_margin_mode = on;
        if (!on) {
            // Turning margin mode off resets the margins on both grids to the full width, so the
            // inactive screen keeps none either.
            for (Grid* g : {&s.grid, &s.alternate_grid}) {
                g->left_margin = 0;
                g->right_margin = sub16(g->size.cols, 1);
            }
        }
        break;
    // Inverted like 25: setting 80 turns sixel scrolling off.
    case 80: s.sixel_scrolling = !on; break;
    case 1000: set_mouse_mode(s, MouseMode::PressRelease, on); break;
    case 1002: set_mouse_mode(s, MouseMode::ButtonMotion, on); break;
    case 1003: set_mouse_mode(s, MouseMode::AnyMotion, on); break;
    case 1005: set_mouse_encoding(s, MouseEncoding::Utf8, on); break;
    case 1006: set_mouse_encoding(s, MouseEncoding::Sgr, on); break;
    case 1047:
        if (on) {
            s.enter_alternate_screen();
        } else {
            // Cleared only when the alternate screen is in use, so resetting 1047 on the main
            // screen leaves the alternate grid as it is.
            if (s.has_mode(alternate_screen)) s.alternate_grid.clear_grid();
            s.set_mode(alternate_screen, false);
        }
        break;
    case 1048:
        if (on) s.full_save();
        else s.full_restore();
        break;
    // Set saves, clears the alternate grid and then switches to it; reset runs in reverse order,
    // leaving the alternate screen before restoring.
    case 1049:
        if (on) {
            s.full_save();
            s.alternate_grid.clear_grid();
            s.enter_alternate_screen();
        } else {
            s.set_mode(alternate_screen, false);
            s.full_restore();
        }
        break;
    case 2004: s.set_mode(bracketed_paste, on); break;
    default:
        if (debug_on()) screen_log().debug("unhandled {} mode: {}", on ? "DECSET" : "DECRST", mode);
        break;
    }
}

// ---- Control sequences.

void log_unhandled_csi(const Params& params, std::string_view intermediates, char final) {
    // The first intermediate is written as its byte value, except '?', which is written as itself;
    // later intermediates are not shown.
    if (!debug_on()) return;
    if (intermediates.empty())
        screen_log().debug("unhandled csi sequence: CSI {} {}", format_params(params), final);
    else if (intermediates[0] == '?')
        screen_log().debug("unhandled csi sequence: CSI ? {} {}", format_params(params), final);
    else
        screen_log().debug("unhandled csi sequence: CSI {} {} {}", static_cast<unsigned>(static_cast<uint8_t>(intermediates[0])),
                           format_params(params), final);
}

// Handles sequences without intermediates. `n` is the first parameter with 0 or missing read as 1,
// and positions are one-based on the wire: CSI 5 ; 10 H puts the cursor at row 4, column 9 counted
// from zero.
void plain_csi(Screen& s, const Params& params, char final) {
    Grid& g = s.active_grid();
    const uint16_t n = arg(params, 0, 1);
    switch (final) {
    case '@': g.insert_chars(n); break;
    case 'A': g.cursor_up(n); break;
    case 'B':
    case 'e': g.cursor_down(n); break;
    case 'C':
    case 'a': g.cursor_forward(n); break;
    case 'D': g.cursor_back(n); break;
    case 'E':
        g.cursor_down(n);
        g.col_to_left_margin();
        break;
    case 'F':
        g.cursor_up(n);
        g.col_to_left_margin();
        break;
    case 'G':
    case '`': g.set_col(n - 1); break;
    case 'H':
    case 'f': g.set_pos(n - 1, arg(params, 1, 1) - 1); break;
    case 'I': s.tab_forward(n); break;
    // Erase and tab-clear commands read the raw value, since there 0 selects a region rather than
    // a count.
    case 'J': g.erase_in_display(params.value(0), s.attrs); break;
    case 'K': g.erase_in_line(params.value(0), s.attrs); break;
    case 'L': g.insert_lines(n); break;
    case 'M': g.delete_lines(n); break;
    case 'P': g.delete_chars(n); break;
    case 'S': g.scroll_up(n); break;
    case 'T': g.scroll_down(n); break;
    case 'X': g.erase_chars(n, s.attrs); break;
    case 'Z': s.tab_back(n); break;
    case 'b': s.repeat_last_char(n); break;
    case 'd': g.set_row(n - 1); break;
    case 'g': s.clear_tab_stops(params.value(0)); break;
    case 'h': set_ansi_modes(s, params, true); break;
    case 'l': set_ansi_modes(s, params, false); break;
    // The bottom defaults to the last row: CSI 3 r with 24 rows sets rows 2 through 23 counted
    // from zero.
    case 'r': g.set_scroll_region(n - 1, arg(params, 1, g.size.rows) - 1); break;
    // CSI s sets the left and right margins while mode 69 is on, and saves the cursor otherwise.
    case 's':
        if (s.left_right_margin_mode) g.set_margins(n - 1, arg(params, 1, g.size.cols) - 1);
        else s.full_save();
        break;
    case 'u': s.full_restore(); break;
    default: log_unhandled_csi(params, {}, final); break;
    }
}

// ---- Escape sequences.

GraphicSet designated_set(uint8_t final) {
    // '0' and '2' select the DEC special graphics set and 'A' the UK set; every other final byte
    // selects ASCII.
    if (final == '0' || final == '2') return GraphicSet::DecSpecialGraphics;
    if (final == 'A') return GraphicSet::Uk;
    return GraphicSet::Ascii;
}

void log_unhandled_esc(std::string_view intermediates, uint8_t final) {
    if (!debug_on()) return;
    if (intermediates.empty()) screen_log().debug("unhandled escape code: ESC {}", final);
    else screen_log().debug("unhandled escape code: ESC {} {}", static_cast<uint8_t>(intermediates[0]), final);
}

}  // namespace

// CSI 38:2:1:2:3;1 m is written "38 : 2 : 1 : 2 : 3 ; 1".
std::string format_params(const Params& params) {
    std::string out;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) out += " ; ";
        out += format_group(params.group(i));
    }
    return out;
}

// The unnamed flag is not read. Without intermediates the final byte alone picks the command;
// otherwise the first intermediate and the final byte together pick it.
void csi_dispatch(Screen& s, const Params& params, std::string_view intermediates, bool, char final) {
    if (intermediates.empty()) {
        // Renditions are most of what coloured output sends: straight to the rendition register.
        if (final == 'm') select_graphic_rendition(s.attrs, params);
        else plain_csi(s, params, final);
        return;
    }
    const char first = intermediates[0];
    if (first == ' ' && final == 'q') {
        uint16_t style = params.value(0);
        // Cursor styles 0 through 6 are stored; 7 and above fall back to 0.
        s.cursor_style = style < 7 ? static_cast<uint8_t>(style) : 0;
    } else if (first == '!' && final == 'p') {
        s.soft_reset();
    } else if (first == '"' && final == 'q') {
        // Only 1 sets the protected attribute; 0, 2 or any other value clears it.
        if (params.value(0) == 1) s.attrs.extra |= Attrs::protected_bit;
        else s.attrs.extra &= static_cast<uint8_t>(~Attrs::protected_bit);
    } else if (first == '?' && final == 'J') {
        s.active_grid().selective_erase_in_display(params.value(0));
    } else if (first == '?' && final == 'K') {
        s.active_grid().selective_erase_in_line(params.value(0));
    } else if (first == '?' && (final == 'h' || final == 'l')) {
        // Each parameter is one mode, so CSI ? 1049 ; 2004 h sets both.
        for (size_t i = 0; i < params.size(); ++i) set_dec_mode(s, params.value(i), final == 'h');
    } else {
        log_unhandled_csi(params, intermediates, final);
    }
}

// Used for a rendition list of single values; an empty list resets as CSI m does.
void select_graphic_rendition(Screen& s, std::span<const uint16_t> values) {
    if (values.empty()) apply_simple_sgr(s.attrs, 0);
    else single_valued_sgr(s.attrs, values);
}

// The unnamed flag is not read. `g` is fetched up front because several finals act on the active
// grid.
void esc_dispatch(Screen& s, std::string_view intermediates, bool, uint8_t final) {
    Grid& g = s.active_grid();
    if (intermediates.empty()) {
        switch (final) {
        case '7': s.full_save(); break;
        case '8': s.full_restore(); break;
        case '=': s.set_mode(application_keypad, true); break;
        case '>': s.set_mode(application_keypad, false); break;
        case 'D': g.index(1); break;
        // Next line: to the left margin, then down one, scrolling at the bottom of the region.
        case 'E':
            g.col_to_left_margin();
            g.index(1);
            break;
        case 'H': s.set_tab_stop(); break;
        case 'M': g.reverse_index(1); break;
        // N and O store the number of the set for a single shift; n and o make G2 or G3 the GL
        // set.
        case 'N': s.single_shift = 2; break;
        case 'O': s.single_shift = 3; break;
        case 'c': s.full_reset(); break;
        case 'g': ++s.visual_bell_count; break;
        case 'n': s.graphic_sets.gl = 2; break;
        case 'o': s.graphic_sets.gl = 3; break;
        default: log_unhandled_esc(intermediates, final); break;
        }
        return;
    }
    switch (intermediates[0]) {
    case '#':
        switch (final) {
        case '3': g.set_line_attr(LineAttr::DoubleHeightTop); return;
        case '4': g.set_line_attr(LineAttr::DoubleHeightBottom); return;
        case '5': g.set_line_attr(LineAttr::Single); return;
        case '6': g.set_line_attr(LineAttr::DoubleWidth); return;
        case '8': g.fill_with_e(); return;
        default: break;
        }
        // Unknown finals after '#' fall through to the log below.
        break;
    // The intermediate picks the slot G0 to G3 and the final byte the set; ')' and '-' both go to
    // G1.
    case '(': s.graphic_sets.g[0] = designated_set(final); return;
    case ')':
    case '-': s.graphic_sets.g[1] = designated_set(final); return;
    case '*':
    case '.': s.graphic_sets.g[2] = designated_set(final); return;
    case '+':
    case '/': s.graphic_sets.g[3] = designated_set(final); return;
    default: break;
    }
    log_unhandled_esc(intermediates, final);
}

std::optional<std::string> osc_text(std::span<const std::string_view> params) {
    std::string text;
    // `total` rebuilds the command's length, the first parameter plus one separator and the length
    // of each later one, while `text` holds only the later parameters joined by ';'. Trimming
    // happens only when the total reached the parser's limit.
    size_t total = params.empty() ? 0 : params[0].size();
    for (size_t i = 1; i < params.size(); ++i) {
        if (i > 1) text += ';';
        text += params[i];
        total += 1 + params[i].size();
    }
    if (total >= Parser::max_osc_bytes) {
        // Cut at the limit: drop a character whose last bytes fell beyond it.
        size_t k = text.size();
        while (k > 0 && text.size() - k < 3 && (static_cast<uint8_t>(text[k - 1]) & 0xC0) == 0x80) --k;
        // `k` has stepped back over up to three trailing continuation bytes, so text[k - 1] is a
        // lead byte. If text ends in E2 82, the lead 0xE2 needs 3 bytes but 2 remain, so both are
        // dropped; a complete character or trailing ASCII is kept.
        if (k > 0) {
            auto lead = static_cast<uint8_t>(text[k - 1]);
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (need > 1 && text.size() - (k - 1) < need) text.resize(k - 1);
        }
    }
    // Any other invalid sequence rejects the whole text, and the caller then leaves the title
    // unchanged.
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

void osc_dispatch(Screen& s, std::span<const std::string_view> params, bool) {
    // Only commands 0, 1 and 2 with text: 0 sets both the icon name and the title, 1 the icon
    // name, 2 the title. The icon name is copied before the title takes the string by move.
    if (params.size() >= 2 && params[0].size() == 1 && params[0][0] >= '0' && params[0][0] <= '2') {
        if (auto text = osc_text(params)) {
            const char which = params[0][0];
            if (which == '0' || which == '1') s.icon_name = *text;
            if (which == '0' || which == '2') s.title = std::move(*text);
        }
        return;
    }
    // Unhandled commands are shown with invalid bytes decoded lossily, and only when debug logging
    // is on.
    if (!debug_on()) return;
    std::string shown;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) shown += " ; ";
        shown += base::decode_utf8_lossy(params[i]);
    }
    screen_log().debug("unhandled osc sequence: OSC {}", shown);
}

void hook(Screen& s, const Params& params, std::string_view intermediates, bool, char action) {
    // Any sixel image in progress is discarded on every DCS, before a new one may start.
    s.discard_sixel();
    if (intermediates.empty() && action == 'q') {
        // The second parameter is the one passed on to the sixel decoder.
        s.sixel_hook(params.value(1));
        return;
    }
    if (!debug_on()) return;
    if (intermediates.empty())
        screen_log().debug("unhandled dcs sequence: DCS {} {}", format_params(params), action);
    else
        screen_log().debug("unhandled dcs sequence: DCS {} {} {}", static_cast<uint8_t>(intermediates[0]),
                           format_params(params), action);
}

void put(Screen& s, uint8_t byte) {
    // Bytes of a DCS that did not start a sixel are dropped.
    if (s.sixel) s.sixel_put(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void unhook(Screen& s) { s.sixel_unhook(); }

}  // namespace tarnwick::vt100
