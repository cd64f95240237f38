/*
 * Tests key translation at two levels. translate_key turns a key, its modifiers, the
 * application-cursor flag and a profile into bytes or nothing; it is checked against a table of
 * cases and against the terminal descriptions that infocmp prints, which terminfo_keys reads with
 * decode_terminfo. read_terminal_input turns one frame's events into actions through InputFixture,
 * whose profile, mappings, selection flag and suppress flag stay between calls, so text suppressed
 * after an Alt letter carries over to the next frame.
 */
#include "tab/key_translation.hpp"

#include "base/process.hpp"
#include "support/fixtures.hpp"

#include "key_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::tab {
namespace {

using testing::mods;
using testing::press;

using config::KeyMapping;


struct KeyCase {
    std::string_view terminal;
    std::string_view flags;  // a: application_cursor, b: bbs_keys, d: delete_backspace, n: backspace_delete off
    KeyId key;
    std::string_view modifiers;
    // No value means translate_key is expected to give no bytes.
    std::optional<std::string> bytes;
};

// Flags 'b', 'd' and 'n' set the profile; backspace_delete stays on unless 'n' is given, so plain
// Backspace sends 0x7f by default. 'a' is not part of the profile and goes straight to
// translate_key.
config::SessionProfile profile_for(std::string_view terminal, std::string_view flags) {
    config::SessionProfile p;
    p.terminal_type = std::string(terminal);
    p.bbs_keys = flags.find('b') != std::string_view::npos;
    p.delete_backspace = flags.find('d') != std::string_view::npos;
    p.backspace_delete = flags.find('n') == std::string_view::npos;
    return p;
}

TEST(TranslateKey, TableOverAllStages) {
    const std::optional<std::string> none;
    // Ctrl on a letter or the open bracket keeps the low five bits of its character: 'a' gives
    // 0x01, 'z' 0x1a and '[' 0x1b. Ctrl+Alt puts ESC before a letter's control byte but not before
    // ESC itself; Alt alone sends ESC plus the letter or digit, Shift choosing the letter's case
    // only. Ctrl on a digit or Space, and Alt on a comma, give nothing.
    const KeyCase cases[] = {
        // Modifiers do not change the ANSI keys; Shift+Tab is the exception.
        {"xterm-256color", "", KeyId::ArrowUp, "", "\x1b[A"},
        {"xterm-256color", "", KeyId::ArrowUp, "S", "\x1b[A"},
        {"xterm-256color", "", KeyId::ArrowUp, "C", "\x1b[A"},
        {"xterm-256color", "", KeyId::ArrowUp, "A", "\x1b[A"},
        {"xterm-256color", "", KeyId::F5, "S", "\x1b[15~"},
        {"xterm-256color", "", KeyId::Tab, "", "\t"},
        {"xterm-256color", "", KeyId::Tab, "S", "\x1b[Z"},
        {"xterm-256color", "", KeyId::Escape, "", "\x1b"},
        {"xterm-256color", "", KeyId::F13, "", none},
        {"xterm-256color", "", KeyId::Space, "", none},
        // Application cursor keys: arrows, Home and End only.
        {"xterm-256color", "a", KeyId::ArrowUp, "", "\x1bOA"},
        {"xterm-256color", "a", KeyId::Home, "", "\x1bOH"},
        {"xterm-256color", "a", KeyId::End, "", "\x1bOF"},
        {"xterm-256color", "a", KeyId::PageUp, "", "\x1b[5~"},
        // The Delete and Backspace switches, and the BBS keys that override them.
        {"xterm-256color", "", KeyId::Backspace, "", "\x7f"},
        {"xterm-256color", "n", KeyId::Backspace, "", "\x08"},
        {"xterm-256color", "d", KeyId::Delete, "", "\x08"},
        {"xterm-256color", "b", KeyId::Backspace, "", "\x08"},
        {"xterm-256color", "bd", KeyId::Delete, "", "\x7f"},
        {"xterm-256color", "ab", KeyId::Home, "", "\x1b[H"},
        {"xterm-256color", "b", KeyId::End, "", "\x1b[K"},
        {"xterm-256color", "b", KeyId::PageUp, "", "\x1b[V"},
        {"xterm-256color", "b", KeyId::PageDown, "", "\x1b[U"},
        {"xterm-256color", "b", KeyId::Insert, "", "\x1b[@"},
        {"wyse60", "b", KeyId::ArrowUp, "", "\x1b[A"},
        // Non-ANSI types; any modifier skips their codes.
        {"wyse60", "", KeyId::ArrowUp, "", "\x0b"},
        {"wyse60", "", KeyId::F1, "", "\x01@\r"},
        {"wyse60", "", KeyId::Tab, "S", "\x1b[Z"},
        {"scoansi", "", KeyId::Delete, "", "\x7f"},
        {"vt220", "", KeyId::Home, "", "\x1b[1~"},
        {"vt220", "", KeyId::Home, "S", "\x1b[H"},
        {"vt220", "", KeyId::Delete, "", "\x1b[3~"},
        {"vt220", "d", KeyId::Delete, "", "\x08"},
        {"vt100", "n", KeyId::Backspace, "", "\x08"},
        // The type is compared in ASCII lower case: "VT100" and "VT220" are the same terminals.
        {"VT100", "n", KeyId::Backspace, "", "\x08"},
        {"VT220", "d", KeyId::Delete, "", "\x08"},
        {"VT220", "", KeyId::End, "", "\x1b[4~"},
        // Letters, digits and the open bracket with Ctrl or Alt.
        {"xterm-256color", "", KeyId::A, "C", "\x01"},
        {"xterm-256color", "", KeyId::A, "CS", "\x01"},
        {"xterm-256color", "", KeyId::Z, "C", "\x1a"},
        {"xterm-256color", "", KeyId::A, "CA", "\x1b\x01"},
        {"xterm-256color", "", KeyId::A, "A", "\x1b" "a"},
        {"xterm-256color", "", KeyId::A, "AS", "\x1b" "A"},
        {"xterm-256color", "", KeyId::Num5, "A", "\x1b" "5"},
        {"xterm-256color", "", KeyId::Num5, "AS", "\x1b" "5"},
        {"xterm-256color", "", KeyId::Num5, "C", none},
        {"xterm-256color", "", KeyId::Space, "C", none},
        {"xterm-256color", "", KeyId::OpenBracket, "C", "\x1b"},
        {"xterm-256color", "", KeyId::OpenBracket, "CA", "\x1b"},
        {"xterm-256color", "", KeyId::A, "", none},
        {"xterm-256color", "", KeyId::Comma, "A", none},
    };
    for (const KeyCase& c : cases) {
        auto p = profile_for(c.terminal, c.flags);
        // The failure message names terminal, flags, key and modifiers so the failing row can be
        // found.
        EXPECT_EQ(translate_key(c.key, mods(c.modifiers), c.flags.find('a') != std::string_view::npos, p), c.bytes)
            << c.terminal << " [" << c.flags << "] " << config::key_name(c.key) << " " << c.modifiers;
    }
}

// Terminfo strings as bytes: \E, ^X, \r, \n, \\, \^ and octal escapes.
std::string decode_terminfo(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A caret takes the next character's low five bits, so ^A is 0x01 and ^[ is ESC, while ^?
        // stands for DEL, 0x7f.
        if (c == '^' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == '?' ? '\x7f' : static_cast<char>(n & 0x1f);
        } else if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            if (n == 'E' || n == 'e') out += '\x1b';
            else if (n == 'r') out += '\r';
            else if (n == 'n') out += '\n';
            else if (n == 't') out += '\t';
            else if (n >= '0' && n <= '7') {
                // The loop reads every following octal digit, so \177 gives 1·64 + 7·8 + 7 = 127.
                int v = n - '0';
                while (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') v = v * 8 + (s[++i] - '0');
                out += static_cast<char>(v);
            } else out += n;
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> terminfo_keys(const std::string& term) {
    base::ProcessSpec spec;
    // -1 prints one capability per line and -x includes extended capabilities.
    spec.argv = {"infocmp", "-1", "-x", term};
    auto result = base::run_process(spec);
    std::map<std::string, std::string> caps;
    // A failure to run infocmp or a non-zero exit leaves the map empty, which the test then
    // reports.
    if (!result || !result->success()) return caps;
    size_t pos = 0;
    const std::string& text = result->out;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // Steps past the newline; on a last line without one, pos goes past the end and the loop
        // stops.
        pos = end + 1;
        // Capability lines start with a tab; the name line and comments do not and are skipped.
        if (!line.starts_with('\t')) continue;
        line.remove_prefix(1);
        if (line.ends_with(',')) line.remove_suffix(1);
        size_t eq = line.find('=');
        // Only string capabilities, name=value, are kept; booleans and numbers, written
        // name#value, have no '='.
        if (eq != std::string_view::npos) caps[std::string(line.substr(0, eq))] = decode_terminfo(line.substr(eq + 1));
    }
    return caps;
}

TEST(PeerTerminfoKeys, UnmodifiedKeysEqualTheTerminalDescriptions) {
    // When infocmp is not found the test returns at once without checking anything.
    if (tarnwick::testing::require_program("infocmp", "ncurses-bin").empty()) return;
    const std::pair<std::string_view, KeyId> keys[] = {
        {"kcuu1", KeyId::ArrowUp},    {"kcud1", KeyId::ArrowDown},    {"kcuf1", KeyId::ArrowRight},  {"kcub1", KeyId::ArrowLeft},
        {"khome", KeyId::Home},  {"kend", KeyId::End},      {"kpp", KeyId::PageUp},   {"knp", KeyId::PageDown},
        {"kich1", KeyId::Insert}, {"kdch1", KeyId::Delete}, {"kbs", KeyId::Backspace},
    };
    struct Terminal {
        std::string name;
        bool application_cursor;
        bool backtab;  // Shift+Tab is checked where the description's back-tab is the ANSI one
    };
    // xterm-256color's description gives the application-mode cursor keys, so it is checked with
    // application_cursor true; backtab false leaves wy60's kcbt unchecked.
    for (const Terminal& t : {Terminal{"xterm-256color", true, true}, Terminal{"scoansi", false, true},
                              Terminal{"wy60", false, false}}) {
        auto caps = terminfo_keys(t.name);
        ASSERT_FALSE(caps.empty()) << "no terminfo entry for " << t.name << " (install ncurses-term)";
        config::SessionProfile p;
        p.terminal_type = t.name;
        size_t checked = 0;
        // A capability the description lacks is skipped without counting; at least 20 of the up to
        // 24 checks must run.
        auto check = [&](const std::string& cap, KeyId key, KeyModifiers m) {
            auto it = caps.find(cap);
            if (it == caps.end()) return;
            ++checked;
            EXPECT_EQ(translate_key(key, m, t.application_cursor, p), it->second) << t.name << " " << cap;
        };
        for (auto [cap, key] : keys) check(std::string(cap), key, {});
        // kf1 to kf12 are compared with function_key(1) to function_key(12).
        for (unsigned n = 1; n <= 12; ++n) check("kf" + std::to_string(n), config::function_key(n), {});
        if (t.backtab) check("kcbt", KeyId::Tab, mods("S"));
        EXPECT_GE(checked, 20u) << t.name;
    }
}

// The events of one frame, read with a profile and mappings; returns the actions.
struct InputFixture {
    config::SessionProfile profile;
    std::vector<KeyMapping> mappings;
    bool has_selection = false;
    // Handed to read_terminal_input on every read and kept, so a flag set in one frame acts on the
    // next.
    bool suppress = false;

    std::vector<TerminalAction> read(std::vector<InputEvent> events, KeyModifiers current = {}) {
        std::vector<TerminalAction> actions;
        TerminalInputContext context{profile, mappings, false, has_selection};
        read_terminal_input(events, current, context, suppress, actions);
        return actions;
    }
};


TEST(ReadTerminalInput, CopyCutAndPasteRequests) {
    InputFixture f;
    // Without copy_hotkeys, Ctrl alone sends the key's control byte, 0x03 for copy, even with a
    // selection; Ctrl+Shift copies.
    EXPECT_EQ(f.read({CopyRequest{}}, mods("C")), std::vector<TerminalAction>{SendBytes{"\x03"}});
    f.has_selection = true;  // a selection alone does not copy while copy_hotkeys is off
    EXPECT_EQ(f.read({CopyRequest{}}, mods("C")), std::vector<TerminalAction>{SendBytes{"\x03"}});
    EXPECT_EQ(f.read({CopyRequest{}}, mods("CS")), std::vector<TerminalAction>{CopySelection{}});
    f.profile.copy_hotkeys = true;
    // With copy_hotkeys, Ctrl copies only while there is a selection and falls back to 0x03
    // without one; cut with nothing selected sends 0x18.
    EXPECT_EQ(f.read({CopyRequest{}}, mods("C")), std::vector<TerminalAction>{CopySelection{}});
    f.has_selection = false;
    EXPECT_EQ(f.read({CopyRequest{}}, mods("C")), std::vector<TerminalAction>{SendBytes{"\x03"}});
    EXPECT_EQ(f.read({CutRequest{}}, mods("CS")), std::vector<TerminalAction>{SendBytes{"\x18"}});
    // Paste on Ctrl follows copy_hotkeys too: when on, the clipboard text is pasted; when off,
    // 0x16 is sent, while Ctrl+Shift pastes either way. Shift+Insert gives an empty Paste, without
    // clipboard text.
    EXPECT_EQ(f.read({PasteRequest{"clip"}}, mods("C")), std::vector<TerminalAction>{Paste{"clip"}});
    f.profile.copy_hotkeys = false;
    EXPECT_EQ(f.read({PasteRequest{"clip"}}, mods("C")), std::vector<TerminalAction>{SendBytes{"\x16"}});
    EXPECT_EQ(f.read({PasteRequest{"clip"}}, mods("CS")), std::vector<TerminalAction>{Paste{"clip"}});
    EXPECT_EQ(f.read({press(KeyId::Insert, "S")}), std::vector<TerminalAction>{Paste{}});
    // Ctrl+Shift+Insert is no paste: Insert's own bytes go out.
    EXPECT_EQ(f.read({press(KeyId::Insert, "CS")}), std::vector<TerminalAction>{SendBytes{"\x1b[2~"}});
}

TEST(ReadTerminalInput, AltLetterIsSentOnceEvenWhenItsTextComesNextFrame) {
    InputFixture f;
    // Alt+A sends ESC a and sets suppress, so the text "a" that arrives in the next frame is
    // dropped and only "b" is sent.
    EXPECT_EQ(f.read({press(KeyId::A, "A")}), std::vector<TerminalAction>{SendBytes{"\x1b" "a"}});
    EXPECT_EQ(f.read({TextInput{"a"}, TextInput{"b"}}), std::vector<TerminalAction>{SendText{"b"}});
    // A plain press clears the flag, so its text goes out; releases change nothing.
    EXPECT_EQ(f.read({press(KeyId::A, "A"), press(KeyId::B), KeyEvent{KeyId::B, false, {}}, TextInput{"b"}}),
              (std::vector<TerminalAction>{SendBytes{"\x1b" "a"}, SendText{"b"}}));
    // Pointer, wheel and focus events produce no action here.
    EXPECT_EQ(f.read({PointerMoved{1, 2}, WheelMoved{}, FocusLost{}}), std::vector<TerminalAction>{});
}

TEST(ReadTerminalInput, MappingWinsAndDropsItsText) {
    InputFixture f;
    f.mappings = {KeyMapping{"sendline", "ls -l", true, true, false, KeyId::K},
                  KeyMapping{"send", "x", false, false, false, KeyId::F5},
                  KeyMapping{"find", "", false, false, false, KeyId::G},
                  KeyMapping{"copy", "", false, false, false, KeyId::G}};
    // The K mapping matches Ctrl+Shift+K and turns it into a ButtonAction with the mapping's name
    // and text instead of key bytes.
    EXPECT_EQ(f.read({press(KeyId::K, "CS")}), std::vector<TerminalAction>{(ButtonAction{"sendline", "ls -l"})});
    EXPECT_FALSE(f.suppress);  // Ctrl was held: no text follows
    // The F5 mapping does not match while Shift is held, so Shift+F5 is translated as the key
    // itself.
    EXPECT_EQ(f.read({press(KeyId::F5, "S")}), std::vector<TerminalAction>{SendBytes{"\x1b[15~"}});
    // Two mappings share G and the first listed, "find", wins; its text "g" is dropped and the
    // following "h" is sent, so exactly one text input is swallowed.
    EXPECT_EQ(f.read({press(KeyId::G), TextInput{"g"}, TextInput{"h"}}),
              (std::vector<TerminalAction>{ButtonAction{"find", ""}, SendText{"h"}}));
}

TEST(ReadTerminalInput, AltFunctionKeysGoToTheSessionPlain) {
    InputFixture f;
    f.profile.terminal_type = "wyse60";
    // Cleared modifiers let the terminal type's own code through.
    EXPECT_EQ(f.read({press(KeyId::F3, "A")}), std::vector<TerminalAction>{SendBytes{"\x01" "B\r"}});
    f.profile.terminal_type = "xterm-256color";
    // On xterm-256color Alt+F3 gives ESC O R; with fn_keys_remote on, wyse60 gets the same bytes
    // instead of its own code.
    EXPECT_EQ(f.read({press(KeyId::F3, "A")}), std::vector<TerminalAction>{SendBytes{"\x1bOR"}});
    f.profile.fn_keys_remote = true;
    EXPECT_EQ(f.read({press(KeyId::F3, "A")}), std::vector<TerminalAction>{SendBytes{"\x1bOR"}});
    f.profile.terminal_type = "wyse60";
    EXPECT_EQ(f.read({press(KeyId::F3, "A")}), std::vector<TerminalAction>{SendBytes{"\x1bOR"}});
}

}  // namespace
}  // namespace tarnwick::tab
