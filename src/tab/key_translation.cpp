/*
 * Turns key presses and a frame's input events into what a terminal session receives.
 * translate_key tries three encoders in order and the first that yields bytes wins: the terminal
 * type's own encoder for unmodified keys, then the ANSI sequences of ansi_key, then the Ctrl and
 * Alt chords of chord_key. read_terminal_input walks the events in order. It answers copy, cut and
 * paste requests, passes text through, and sends translate_key's bytes or a mapped button action
 * for each press. The suppress_next_text flag, shared with the caller, drops the text event that
 * follows a press already answered.
 */
#include "tab/key_translation.hpp"

#include "stream/terminal_translator.hpp"

namespace tarnwick::tab {

namespace {

using stream::TerminalKey;

constexpr char ESC = '\x1b';

// The stream encoder's key for a KeyId, or none for keys it has no code for; F1 to F12 all become
// Function, and their number travels separately.
std::optional<TerminalKey> terminal_key_of(KeyId key) {
    switch (key) {
        case KeyId::ArrowUp: return TerminalKey::Up;
        case KeyId::ArrowDown: return TerminalKey::Down;
        case KeyId::ArrowLeft: return TerminalKey::Left;
        case KeyId::ArrowRight: return TerminalKey::Right;
        case KeyId::Home: return TerminalKey::Home;
        case KeyId::End: return TerminalKey::End;
        case KeyId::PageUp: return TerminalKey::PageUp;
        case KeyId::PageDown: return TerminalKey::PageDown;
        case KeyId::Insert: return TerminalKey::Insert;
        case KeyId::Delete: return TerminalKey::Delete;
        case KeyId::Backspace: return TerminalKey::Backspace;
        case KeyId::Enter: return TerminalKey::Enter;
        case KeyId::Tab: return TerminalKey::Tab;
        default: break;
    }
    unsigned n = config::function_key_number(key);
    if (n >= 1 && n <= 12) return TerminalKey::Function;
    return std::nullopt;
}

// Lower-cases only `a` before comparing, so `b` must already be lower case: ("VT220", "vt220") is
// equal but ("vt220", "VT220") is not.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != b[i]) return false;
    }
    return true;
}

// The non-ANSI terminal types' own codes for unmodified keys.
std::optional<std::string> non_ansi_key(KeyId key, const config::SessionProfile& profile) {
    std::optional<TerminalKey> tk = terminal_key_of(key);
    if (!tk) return std::nullopt;
    // The whole type compared in ASCII lower case, as the encoder itself does: "VT100" is vt100.
    const bool plain_vt = ascii_iequals(profile.terminal_type, "vt100") || ascii_iequals(profile.terminal_type, "vt220");
    // On plain vt100 and vt220 these four keys fall through to ansi_key, so the profile's
    // backspace and delete choices still apply to them.
    if (plain_vt && (key == KeyId::Tab || key == KeyId::Backspace || key == KeyId::Enter || key == KeyId::Delete))
        return std::nullopt;
    // The function key number tells the encoder which F key is meant when the key is Function; an
    // empty result here also falls through to ansi_key.
    return stream::encode_key_for_terminal(profile.terminal_type, *tk, config::function_key_number(key));
}

std::string csi(std::string_view tail) {
    std::string s{ESC, '['};
    s += tail;
    return s;
}
std::string ss3(char final) { return std::string{ESC, 'O', final}; }

std::optional<std::string> ansi_key(KeyId key, const KeyModifiers& m, bool app_cursor, const config::SessionProfile& p) {
    const bool bbs = p.bbs_keys;
    // Cursor keys use SS3 in application cursor mode (ESC O A for up) and CSI otherwise (ESC [ A).
    auto cursor = [&](char final) { return app_cursor ? ss3(final) : csi(std::string(1, final)); };
    switch (key) {
        case KeyId::ArrowUp: return cursor('A');
        case KeyId::ArrowDown: return cursor('B');
        case KeyId::ArrowRight: return cursor('C');
        case KeyId::ArrowLeft: return cursor('D');
        // With bbs_keys, Home, End, PageUp, PageDown and Insert take fixed one-letter CSI codes
        // and ignore application cursor mode.
        case KeyId::Home: return bbs ? csi("H") : cursor('H');
        case KeyId::End: return bbs ? csi("K") : cursor('F');
        case KeyId::PageUp: return csi(bbs ? "V" : "5~");
        case KeyId::PageDown: return csi(bbs ? "U" : "6~");
        case KeyId::Insert: return csi(bbs ? "@" : "2~");
        case KeyId::Delete:
            if (bbs) return std::string("\x7f");
            return p.delete_backspace ? std::string("\x08") : csi("3~");
        // Under bbs_keys the profile's swaps are ignored: Backspace always gives 0x08 and Delete
        // 0x7f.
        case KeyId::Backspace:
            if (bbs) return std::string("\x08");
            return std::string(p.backspace_delete ? "\x7f" : "\x08");
        case KeyId::Enter: return std::string("\r");
        case KeyId::Escape: return std::string(1, ESC);
        // Only Tab looks at a modifier here; every other key in this switch gives the same code
        // with Shift, Ctrl or Alt held, so Ctrl+Up sends what Up sends.
        case KeyId::Tab: return m.shift ? csi("Z") : std::string("\t");
        default: break;
    }
    // Indexed by function key number, so slot 0 is unused; F1 to F4 use the first letter after
    // SS3, and F5 to F12 use the CSI tail, e.g. F5 gives ESC [ 1 5 ~.
    static constexpr std::string_view kFunction[] = {"",    "P",   "Q",   "R",   "S",   "15~", "17~",
                                                     "18~", "19~", "20~", "21~", "23~", "24~"};
    unsigned n = config::function_key_number(key);
    if (n >= 1 && n <= 4) return ss3(kFunction[n][0]);
    if (n >= 5 && n <= 12) return csi(kFunction[n]);
    return std::nullopt;
}

// Letters, digits and the open bracket with Ctrl or Alt.
std::optional<std::string> chord_key(KeyId key, const KeyModifiers& m) {
    const bool letter = config::is_letter_key(key);
    if (m.ctrl) {
        std::string out;
        if (letter) {
            if (m.alt) out += ESC;
            // Letter KeyIds are taken to run contiguously from A, so Ctrl+A gives 1 and Ctrl+C
            // gives 3; with Alt as well, an ESC goes before it.
            out += static_cast<char>(static_cast<int>(key) - static_cast<int>(KeyId::A) + 1);
            return out;
        }
        // Ctrl+[ sends a lone ESC; any other non-letter with Ctrl has no chord, and Alt is not
        // tried for it.
        if (key == KeyId::OpenBracket) return std::string(1, ESC);
        return std::nullopt;
    }
    if (m.alt) {
        const int index = static_cast<int>(key);
        // Alt sends ESC then the character: Alt+b gives ESC b and Alt+Shift+b gives ESC B; digits
        // count likewise from Num0, so Alt+7 gives ESC 7.
        if (letter) return std::string{ESC, static_cast<char>((m.shift ? 'A' : 'a') + index - static_cast<int>(KeyId::A))};
        if (config::is_digit_key(key)) return std::string{ESC, static_cast<char>('0' + index - static_cast<int>(KeyId::Num0))};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> translate_key(KeyId key, const KeyModifiers& modifiers, bool application_cursor,
                                         const config::SessionProfile& profile) {
    // The terminal type's own codes apply only to keys with no modifier and only while bbs_keys is
    // off.
    if (!modifiers.any() && !profile.bbs_keys)
        if (auto bytes = non_ansi_key(key, profile)) return bytes;
    if (auto bytes = ansi_key(key, modifiers, application_cursor, profile)) return bytes;
    // Keys that ansi_key has no code for end here, and get none unless Ctrl or Alt makes a chord.
    return chord_key(key, modifiers);
}

void read_terminal_input(std::span<const InputEvent> events, const KeyModifiers& current,
                         const TerminalInputContext& context, bool& suppress_next_text,
                         std::vector<TerminalAction>& actions) {
    const config::SessionProfile& profile = context.profile;
    for (const InputEvent& event : events) {
        if (std::holds_alternative<CopyRequest>(event)) {
            // Copy copies when Ctrl+Shift is held, or when copy_hotkeys is on and there is a
            // selection; otherwise the request goes to the session as the byte 0x03.
            if ((current.ctrl && current.shift) || (profile.copy_hotkeys && context.has_selection))
                actions.emplace_back(CopySelection{});
            else
                actions.emplace_back(SendBytes{"\x03"});
        } else if (std::holds_alternative<CutRequest>(event)) {
            // Cut never acts locally: it always sends 0x18.
            actions.emplace_back(SendBytes{"\x18"});
        } else if (const auto* paste = std::get_if<PasteRequest>(&event)) {
            // Paste pastes unless it came with Ctrl alone and copy_hotkeys is off, in which case
            // 0x16 is sent instead.
            if (!current.ctrl || current.shift || profile.copy_hotkeys)
                actions.emplace_back(Paste{paste->text});
            else
                actions.emplace_back(SendBytes{"\x16"});
        } else if (const auto* text = std::get_if<TextInput>(&event)) {
            // The flag drops just one text event, then clears itself.
            if (suppress_next_text) suppress_next_text = false;
            else actions.emplace_back(SendText{text->text});
        } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
            // Releases produce nothing and leave the suppress flag as it is.
            if (!key->pressed) continue;
            // A new press first clears any flag left by an earlier press whose text never came.
            suppress_next_text = false;
            KeyModifiers m = key->modifiers;
            if (const config::KeyMapping* mapping = config::find_key_mapping(context.key_mappings, key->key, m)) {
                actions.emplace_back(ButtonAction{mapping->action, mapping->value});
                // The mapped press's own text event is dropped, unless Ctrl is held.
                suppress_next_text = !m.ctrl;
                continue;
            }
            // Shift+Insert pastes without sending bytes; with Ctrl as well, it goes on to
            // translation.
            if (key->key == KeyId::Insert && m.shift && !m.ctrl) {
                actions.emplace_back(Paste{});
                continue;
            }
            const unsigned fn = config::function_key_number(key->key);
            // With fn_keys_remote off, Alt held alone on F1 to F12 is stripped, so Alt+F4 sends
            // the plain F4 code.
            if (!profile.fn_keys_remote && fn >= 1 && fn <= 12 && m.alt && !m.ctrl && !m.shift) m = KeyModifiers{};
            if (auto bytes = translate_key(key->key, m, context.application_cursor, profile)) {
                actions.emplace_back(SendBytes{std::move(*bytes)});
                // Uses the modifiers as pressed, so a stripped Alt still suppresses the following
                // text; a key with no bytes leaves the flag cleared.
                suppress_next_text = key->modifiers.alt;
            }
        }
    }
}

}  // namespace tarnwick::tab
