/*
 * Turns a list of recorded inputs into a Lua or Python script that replays them: a fixed header
 * that fetches the script tab's screen, then one line per input. Text items become Send calls and
 * byte items SendBytes calls, while hidden input leaves only a comment. lua_literal builds string
 * literals byte by byte, python_literal builds them code point by code point, and both draw on
 * common_escape.
 */
#include "script/recording.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

namespace tarnwick::script {

namespace {

constexpr std::string_view kLuaHeader =
    "-- Recorded by Tarnwick Terminal. Add WaitForString calls where the\n"
    "-- script must wait for a prompt.\n"
    "local app = require(\"tarnwick\").app\n"
    "local screen = app:GetScriptTab().Screen\n"
    "\n";

constexpr std::string_view kPythonHeader =
    "# Recorded by Tarnwick Terminal. Add WaitForString calls where the\n"
    "# script must wait for a prompt.\n"
    "from tarnwick import app\n"
    "\n"
    "screen = app.GetScriptTab().Screen\n"
    "\n";

// The escapes both languages write alike; none for any other byte.
std::string_view common_escape(char c) {
    switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return {};
    }
}

}  // namespace

// Every byte outside printable ASCII becomes a three-digit decimal escape, so ESC (27) gives \027
// and the UTF-8 "é" gives \195\169. The fixed width keeps a following digit from joining the
// escape.
std::string lua_literal(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::string_view escape = common_escape(c); !escape.empty()) out += escape;
        else if (byte >= 0x20 && byte <= 0x7E) out += c;
        else out += fmt::format("\\{:03d}", byte);
    }
    return out + "\"";
}

// Walks the text by code point. A shared escape is used only when the code point took one byte, so
// no byte inside a multi-byte sequence is escaped on its own. C0 controls and DEL become \xNN (ESC
// gives \x1b), and every other code point is written back as UTF-8.
std::string python_literal(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = base::next_code_point(text, pos);
        if (std::string_view escape = common_escape(text[at]); pos == at + 1 && !escape.empty()) out += escape;
        else if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\x{:02x}", std::uint32_t(cp));
        else base::append_utf8(out, cp);
    }
    return out + "\"";
}

std::string render_recording(const std::vector<tab::RecordedInput>& items, bool lua) {
    std::string out(lua ? kLuaHeader : kPythonHeader);
    for (const tab::RecordedInput& item : items) {
        switch (item.kind) {
        case tab::RecordedInput::Kind::Text:
            out += lua ? "screen:Send(" + lua_literal(item.data) + ")" : "screen.Send(" + python_literal(item.data) + ")";
            break;
        case tab::RecordedInput::Kind::Bytes:
            if (lua) {
                out += "screen:SendBytes(" + lua_literal(item.data) + ")";
            } else {
                // Python receives the bytes as a list of decimal values, so "\x1b[A" becomes
                // bytes([27, 91, 65]).
                out += "screen.SendBytes(bytes([";
                for (std::size_t i = 0; i < item.data.size(); ++i)
                    out += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(item.data[i]));
                out += "]))";
            }
            break;
        case tab::RecordedInput::Kind::HiddenInput:
            // The hidden input's content is never written; only this comment marks where it was.
            out += lua ? "-- (input at a password prompt was not recorded)" : "# (input at a password prompt was not recorded)";
            break;
        }
        out += '\n';
    }
    return out;
}

}  // namespace tarnwick::script
