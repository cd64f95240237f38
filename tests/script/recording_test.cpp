// The macro recorder's scripts: exact Lua and Python text for the recorded items, and every Lua
// script accepted by the real Lua 5.4 compiler.
#include "script/recording.hpp"

#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace tarnwick::script {
namespace {

using Kind = tab::RecordedInput::Kind;

// Every Lua rendering starts with these bytes. The size check in the first test catches any change
// to them.
const std::string kLuaHeader =
    "-- Recorded by Tarnwick Terminal. Add WaitForString calls where the\n"
    "-- script must wait for a prompt.\n"
    "local app = require(\"tarnwick\").app\n"
    "local screen = app:GetScriptTab().Screen\n\n";
// The Python counterpart, with its own comment sign, import line and a blank line before the
// screen line.
const std::string kPythonHeader =
    "# Recorded by Tarnwick Terminal. Add WaitForString calls where the\n"
    "# script must wait for a prompt.\n"
    "from tarnwick import app\n\n"
    "screen = app.GetScriptTab().Screen\n\n";

// One recording: the input items and the exact Lua and Python text expected after each header.
struct Case {
    const char* name;
    std::vector<tab::RecordedInput> items;
    std::string lua;     // after the header
    std::string python;  // after the header
};

// Password input becomes a comment line in both languages. Lua escapes every non-ASCII or control
// byte as decimal \ddd, while Python keeps valid UTF-8 text as it is and writes control bytes as
// \x escapes. Raw bytes become a quoted string in Lua and bytes([...]) of decimals in Python.
std::vector<Case> cases() {
    return {
        {"nothing", {}, "", ""},
        {"password input only", {{Kind::HiddenInput, {}}},
         "-- (input at a password prompt was not recorded)\n", "# (input at a password prompt was not recorded)\n"},
        {"marker, text, marker",
         {{Kind::HiddenInput, {}}, {Kind::Text, "ls -l\r"}, {Kind::HiddenInput, {}}},
         "-- (input at a password prompt was not recorded)\nscreen:Send(\"ls -l\\r\")\n"
         "-- (input at a password prompt was not recorded)\n",
         "# (input at a password prompt was not recorded)\nscreen.Send(\"ls -l\\r\")\n"
         "# (input at a password prompt was not recorded)\n"},
        {"bytes 01 B0 FF", {{Kind::Bytes, "\x01\xb0\xff"}},
         "screen:SendBytes(\"\\001\\176\\255\")\n", "screen.SendBytes(bytes([1, 176, 255]))\n"},
        {"a non-ASCII letter", {{Kind::Text, "\xc3\xa9t\xc3\xa9"}},
         "screen:Send(\"\\195\\169t\\195\\169\")\n", "screen.Send(\"\xc3\xa9t\xc3\xa9\")\n"},
        {"escapes", {{Kind::Text, "\t\n\r\"\\\x1b\x7f\x01 ~"}},
         "screen:Send(\"\\t\\n\\r\\\"\\\\\\027\\127\\001 ~\")\n", "screen.Send(\"\\t\\n\\r\\\"\\\\\\x1b\\x7f\\x01 ~\")\n"},
        {"escape bytes", {{Kind::Bytes, "\x1b[A"}}, "screen:SendBytes(\"\\027[A\")\n", "screen.SendBytes(bytes([27, 91, 65]))\n"},
        {"empty bytes", {{Kind::Bytes, ""}}, "screen:SendBytes(\"\")\n", "screen.SendBytes(bytes([]))\n"},
    };
}

TEST(Recording, ItemsBecomeExactLuaAndPythonLines) {
    // Pins the header lengths so an edit to either header fails here as well as in the comparisons
    // below.
    EXPECT_EQ(kLuaHeader.size(), 180u);
    EXPECT_EQ(kPythonHeader.size(), 162u);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The second argument picks the language: true gives Lua, false gives Python.
        EXPECT_EQ(render_recording(c.items, true), kLuaHeader + c.lua);
        EXPECT_EQ(render_recording(c.items, false), kPythonHeader + c.python);
    }
}

TEST(Recording, LuaScriptsCompileAndPythonScriptsParse) {
    const std::string luac = tarnwick::testing::require_program("luac5.4", "lua5.4");
    const std::string python = tarnwick::testing::require_program("python3", "python3");
    if (luac.empty() || python.empty()) return;
    tarnwick::testing::TempDir dir;
    // luac5.4 checks one file a run (Debian's aborts on several); one python3 run parses them all.
    std::vector<base::ProcessSpec> runs;
    base::ProcessSpec py;
    py.argv = {python, "-c", "import ast, sys\nfor f in sys.argv[1:]: ast.parse(open(f, encoding='utf-8').read(), f)"};
    int n = 0;
    for (const Case& c : cases()) {
        // `luac -p` only parses the file, so nothing is written and nothing runs.
        runs.emplace_back().argv = {luac, "-p", dir.write("r" + std::to_string(n) + ".lua", render_recording(c.items, true)).string()};
        py.argv.push_back(dir.write("r" + std::to_string(n) + ".py", render_recording(c.items, false)).string());
        ++n;
    }
    runs.push_back(py);
    for (const base::ProcessSpec& spec : runs) {
        auto checked = base::run_process(spec);
        ASSERT_TRUE(checked);
        // The failing file's path, the last argument, and the checker's stderr go into the
        // message.
        EXPECT_TRUE(checked->success()) << spec.argv.back() << ": " << checked->err;
    }
}

}  // namespace
}  // namespace tarnwick::script
