// Lua scripts run by `tarnwick --lua` through the script host of a headless application, on a
// Raw TCP tab whose peer is a python3 program on socat playing a BBS, and on a Local Shell tab.
#include "app/api_dispatch.hpp"
#include "app/chooser.hpp"
#include "app/script_host.hpp"
#include "app/session_actions.hpp"
#include "script/recording.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::TempDir;
using tarnwick::testing::wait_until;

// The board: colours, a title ended by ESC \, a link, CP437 box bytes, a prompt whose ESC
// sequence and whose title's ending are split across writes, then a login and a close.
constexpr const char* kBoardPy = R"PY(
import os, sys, time
out = sys.stdout.buffer
def line():
    got = b""
    while True:
        c = os.read(0, 1)
        if not c or c == b"\r":
            return got, bool(c)
        got += c
def w(data):
    out.write(data)
    out.flush()
    time.sleep(0.3)
# The banner waits for the script's first CR: bytes that came before the script started are not
# its to see, and a loaded machine can start the script late.
line()
w(b"\x1b[1;31mWelcome\x1b[0m to \x1b]0;Board\x1b\\the board\r\n")
w(b"\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\ after\r\nbox \xc9\xcd\xbb\r\n")
w(b"Login\x1b")
w(b"[0m: ")
name = line()[0].strip()
w(b"Hello " + name + b"\r\nbell \x1b]2;t\x1b")
w(b"\\menu> ")
while True:
    text, more = line()
    if not more or text.strip() == b"bye":
        break
    w(b"got " + text.strip() + b"\r\nmenu> ")
w(b"Goodbye\r\n")
)PY";

// Fixture for a headless application. It holds an AppState with the script host installed, a
// RecordingToolkit for frame calls, a background socat peer and a temporary folder for scripts and
// the board program.
struct PeerLua : ::testing::Test {
    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    tarnwick::testing::BackgroundProcess peer;
    TempDir dir;
    int port = 0;
    // Points TARNWICK_LUA_EXE at the built binary for the whole test.
    tarnwick::testing::ScopedEnv runner {"TARNWICK_LUA_EXE", std::string(TARNWICK_BINARY)};

    PeerLua() {
        // Reserving 16 slots keeps TabEntry elements from moving while a test opens up to 16 tabs.
        state.tabs.reserve(16);
        state.settings = config::default_settings();
        // Sessions are cleared, and saving settings succeeds without writing anything, so tabs and
        // scripts can change settings without touching a file.
        state.settings.sessions.clear();
        state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
        // The host must be installed before any start_script call.
        install_script_host(state);
    }

    // socat on a free port running `command` for each connection.
    bool start_peer(const std::string& command) {
        // A missing socat makes this return false, which fails the caller's ASSERT rather than
        // skipping the test.
        const std::string socat = tarnwick::testing::require_program("socat", "socat");
        if (socat.empty()) return false;
        port = tarnwick::testing::free_loopback_port();
        // fork gives each connection its own copy of the command, bound to 127.0.0.1. The peer
        // counts as ready only once the port accepts.
        peer.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "SYSTEM:" + command});
        return wait_until([&] { return tarnwick::testing::port_accepts(port); });
    }
    bool start_board() {
        if (tarnwick::testing::require_program("python3", "python3").empty()) return false;
        // The board program is written into the temporary folder on every start.
        return start_peer("python3 " + dir.write("board.py", kBoardPy).string());
    }

    // Opens a Raw TCP tab to the peer's port with the given encoding, with downloads under the
    // temporary folder, and polls it until connected. A timeout only records a failure, and the
    // tab is returned anyway.
    tab::Tab& open_tab(const std::string& encoding = "UTF-8") {
        config::SessionProfile p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = "board";
        p.hostname = "127.0.0.1";
        p.port = std::uint16_t(port);
        p.encoding = encoding;
        p.download_dir = (dir.path() / "down").string();
        open_session_tab(state, p);
        tab::Tab& tab = *state.tabs.back().tab;
        EXPECT_TRUE(wait_until([&] {
            tab::poll_tab(tab);
            return tab.connection_state == tab::ConnectionState::Connected;
        }));
        return tab;
    }

    // One frame as the application runs it: every tab is polled, then scripts' API requests are
    // served, then the chooser.
    void frame() {
        for (TabEntry& e : state.tabs) tab::poll_tab(*e.tab);
        serve_api_requests_in_frame(state, toolkit);
        poll_chooser(state, toolkit);
    }

    // Runs a Lua script in the tab at `index` until it ends, answering dialogs with `button`;
    // its log without the "Started" line.
    std::vector<std::string> run_lua(std::size_t index, const std::string& name, const std::string& text,
                                     const std::vector<std::string>& args = {},
                                     ScriptDialogButton button = ScriptDialogButton::Ok) {
        // Clearing the output makes the returned log hold only this script's lines.
        state.script_host.output.clear();
        start_script(state, index, dir.write(name, text).string(), args, false);
        EXPECT_TRUE(wait_until([&] {
            frame();
            watch_scripts(state);
            // Every pending dialog is answered with the same button until none is left, so a
            // script's prompt never stalls the wait.
            while (answer_script_dialog(state, button)) {
            }
            return state.script_host.running.empty();
        }, 120s));
        std::vector<std::string> out;
        for (const base::OutputLine& line : state.script_host.output)
            if (!line.text.starts_with("Started ")) out.push_back((line.is_stderr ? "E " : "") + line.text);
        return out;
    }
};

// The script's first CR releases the board's banner. "Login: " is matched as the second pattern
// even though ESC [0m reaches the tab split across writes. The variable before holds the text
// ahead of the match, with the title's OSC sequence removed, the link's text kept and CR LF shown
// by esc as \13\10. The on() handler counts each "menu> " until off(), so hits reaches 2 and the
// third menu is not counted.
TEST_F(PeerLua, SynctermScriptLogsIntoTheBoard) {
    ASSERT_TRUE(start_board());
    open_tab("CP437");
    const std::vector<std::string> log = run_lua(0, "login.lua", R"LUA(
local function esc(s) return (s:gsub("[^\32-\126]", function(c) return "\\" .. c:byte() end)) .. "|" end
print("before any use", package.loaded.syncterm)
send("\r")
local hits = 0
local id = on("menu> ", function(m) hits = hits + 1 end)
local i, m = expect("never", "Login: ", 10)
log("login", i, m, package.loaded.syncterm ~= nil)
log("banner", esc(before))
log("title gone", not before:find("Board"), "box", before:find("\201\205\187", 1, true) ~= nil)
sendln("sysop")
log("hello", readline(10))
log("menu", expect("menu> ", 10), hits, buffer() == "")
log("bell", esc(before))
send("one\r")
log("got", expect_pattern("got (%a+)", 10))
off(id)
send("two\r")
log("regex", expect_regex("got (t(w)o)(x)?", 10))
log("after off", hits, quiet(0.2, 5))
log("size", screen_size())
log("row", screen(2))
log("bbs", bbs.name, bbs.address, math.type(bbs.port), bbs.conn_type, bbs.password)
sendln("bye")
log("wait", expect("never", 10))
log("wait again", expect("never", 10))
log("not reached")
)LUA");
    // package.loaded.syncterm is nil until the first call of a global such as send, and set
    // afterwards. After "bye" the board closes: the first wait returns nil and "disconnected", and
    // the second stops the script with the closed-connection line, so "not reached" never appears.
    const std::vector<std::string> expected = {
        "login.lua: before any use\tnil",
        "login.lua: login 2 Login:  true",
        "login.lua: banner Welcome to the board\\13\\10link after\\13\\10box \\201\\205\\187\\13\\10|",
        "login.lua: title gone true box true",
        "login.lua: hello Hello sysop",
        "login.lua: menu 1 1 true",
        "login.lua: bell bell |",
        "login.lua: got 1 got one one",
        "login.lua: regex 1 got two two w false",
        "login.lua: after off 2 true",
        "login.lua: size 80 24",
        "login.lua: row link after",
        "login.lua: bbs board 127.0.0.1 integer Raw TCP nil",
        "login.lua: wait nil disconnected",
        "login.lua: Connection closed - script stopped.",
        "Finished login.lua",
    };
    EXPECT_EQ(log, expected);
}

// Lua's error position ("file:line: ") is left off, so the texts stay readable.
constexpr const char* kErrorsLua = R"LUA(
local function try(f)
  local ok, err = pcall(f)
  print(ok and "no error" or (tostring(err):gsub("^[^:]*:%d+: ", "")))
end
)LUA";

// The peer is cat, so every Send comes straight back as tab output.
TEST_F(PeerLua, TarnwickModuleWaitsSendsAndRaisesOnARealTab) {
    ASSERT_TRUE(start_peer("cat"));
    tab::Tab& tab = open_tab();
    dir.write("up.txt", "u");
    const std::vector<std::string> log = run_lua(0, "waits.lua", std::string(kErrorsLua) + R"LUA(
local tarnwick = require("tarnwick")
local app = tarnwick.app
local s = app:GetScriptTab().Screen
print("same", app:GetScriptTab() == app:GetScriptTab(), require("gorsell") ~= tarnwick)
s:Send("one two three\r")
print("w1", s:WaitForString("two", 10), "[" .. s:ReadString("three", 10) .. "]")
s:Send("b-then-a\r")
print("w2", s:WaitForStrings({"a", "b"}, 10), s.MatchIndex)
s:Send("xy\r")
print("tie", s:WaitForStrings({"x", "xy"}, 10), s:WaitForStrings({"xy", "y"}, 10))
s:Send("\u{1F600}\u{1F600}x1 x2\r")
print("w3", s:WaitForString("x1", 10), "[" .. s:ReadString("x2", 10) .. "]")
s:Send("KEY1 rest\r")
print("w4", s:WaitForString("key1", 10, true), "[" .. s:ReadString("rest", 10) .. "]")
print("t0", s:WaitForString("never", 200, false, true), s.MatchIndex, "[" .. s:ReadString("never", 0.2) .. "]")
s:Send("once\r")
print("twice", s:WaitForString("once", 10), s:WaitForString("once", 0.5))
s.IgnoreEscape = true
s:Send("\27[1mbold\27[0m \27]8;;u\27\\link\27]8;;\27\\ end!\r")
print("esc", "[" .. s:ReadString("!", 10):gsub("\r", "") .. "]", s.IgnoreEscape, s.Synchronous)
local count, plain = 0, __tarnwick_native.rpc
__tarnwick_native.rpc = function(r)
  if r.op == "stream" then count = count + 1 end
  return plain(r)
end
s:Send("z")
print("quiet second", s:WaitForString("never", 1), count >= 2 and count <= 60)
__tarnwick_native.rpc = plain
print("args", app.Arguments.Count, app.Arguments:GetArg(0), app.Arguments:GetArg(1))
try(function() return app.Arguments:GetArg(app.Arguments.Count) end)
try(function() return app:GetTab(0) end)
try(function() return s:WaitForString("", 1) end)
try(function() return s:WaitForStrings({}, 1) end)
try(function() return s:WaitForString("a", -1) end)
try(function() return s:WaitForString("a", math.huge) end)
try(function() s.Synchronous = false end)
try(function() s.Rows = 3 end)
try(function() s.Nope = 1 end)
try(function() s.IgnoreCase = 1 end)
try(function() s:Send(5) end)
try(function() return app.Screen:Get2(0, 0, 0, 0) end)
try(function() return app.Session.Config:GetOption("nope") end)
print("tabs", app:GetTabCount(), app:GetTab(1).id == app:GetScriptTab().id, app:GetTab(1).Index, app.Version)
print("rows", s.Rows, s.Columns, app.Session.Connected, app.Session.Path)
print("zmodem", app:GetScriptTab():ZmodemUpload("up.txt"))
print("prompt", app.Dialog:Prompt("Name?", nil, "def"))
app.Session:Disconnect()
try(function() return s:WaitForString("never") end)
try(function() s:Send("x") end)
)LUA", {"first", "second"});
    // WaitForStrings returns the index of the earliest match: "b" comes before "a" in "b-then-a",
    // giving 2. In "xy", "x" ends first and wins over "xy", so only "y" is left and the next call
    // gives 2. A match consumes its text, so the second wait for "once" fails. The wrapped rpc
    // must make between 2 and 60 stream requests during a one-second wait. GetArg is zero-based
    // and GetTab one-based. After Disconnect, both a wait and a Send raise.
    const std::vector<std::string> expected = {
        "waits.lua: same\ttrue\ttrue",
        "waits.lua: w1\ttrue\t[ ]",
        "waits.lua: w2\t2\t2",
        "waits.lua: tie\t1\t2",
        "waits.lua: w3\ttrue\t[ ]",
        "waits.lua: w4\ttrue\t[ ]",
        "waits.lua: t0\tfalse\t0\t[]",
        "waits.lua: twice\ttrue\tfalse",
        "waits.lua: esc\t[bold link end]\ttrue\ttrue",
        "waits.lua: quiet second\tfalse\ttrue",
        "waits.lua: args\t2\tfirst\tsecond",
        "waits.lua: Script argument index is out of range (zero-based)",
        "waits.lua: Tab index is out of range (one-based)",
        "waits.lua: Prompt strings must not be empty",
        "waits.lua: Provide one or more prompt strings",
        "waits.lua: Timeout must be finite and nonnegative",
        "waits.lua: Timeout must be finite and nonnegative",
        "waits.lua: Lua prompt waits always use synchronous buffered capture",
        "waits.lua: Unknown or read-only property: Rows",
        "waits.lua: Unknown or read-only property: Nope",
        "waits.lua: IgnoreCase requires a boolean",
        "waits.lua: Send requires a UTF-8 string",
        "waits.lua: TarnwickError: Screen coordinates are out of range (one-based).",
        "waits.lua: TarnwickError: Unknown option: nope",
        "waits.lua: tabs\t1\ttrue\t1\t1.9.3",
        "waits.lua: rows\t24\t80\ttrue\t",
        "waits.lua: zmodem\t1",
        "waits.lua: prompt\t\tfalse",
        "waits.lua: TarnwickError: Session disconnected while waiting for a prompt",
        "waits.lua: TarnwickError: Session is not connected",
        "Finished waits.lua",
    };
    EXPECT_EQ(log, expected);
    // The relative path went whole, joined to the script's folder rather than the program's.
    EXPECT_EQ(tab.pending_upload_files, std::vector<std::string>{(dir.path() / "up.txt").string()});
}

// cat writes every received byte to got, so the file is compared with the bytes both scripts sent.
TEST_F(PeerLua, KeysAndARecordedMacroReachThePeerByteForByte) {
    const fs::path got = dir.path() / "got";
    ASSERT_TRUE(start_peer("cat > " + got.string()));
    open_tab();
    using Kind = tab::RecordedInput::Kind;
    // The HiddenInput item adds no bytes to the expected output, and the Bytes item goes out as
    // raw bytes rather than as encoded text.
    const std::vector<tab::RecordedInput> items = {
        {Kind::Text, "ls -l\r"}, {Kind::HiddenInput, {}}, {Kind::Bytes, "\x01\xb0\xff\x1b[A"}, {Kind::Text, "\xc3\xa9\t\"\\\x7f]]"}};
    EXPECT_EQ(run_lua(0, "recorded.lua", script::render_recording(items, true)), std::vector<std::string>{"Finished recorded.lua"});
    // SendKeys turns {ENTER}, {UP}, {TAB} and {ESC} into CR, ESC [A, a tab and ESC. {F1} and the
    // lower-case {enter} are not recognised and go out as typed.
    EXPECT_EQ(run_lua(0, "keys.lua", "require('tarnwick').app.Screen:SendKeys('{ENTER}{F1}x{UP}{TAB}{ESC}{enter}')\n"),
              std::vector<std::string>{"Finished keys.lua"});
    const std::string expected = std::string("ls -l\r") + "\x01\xb0\xff\x1b[A" + "\xc3\xa9\t\"\\\x7f]]" + "\r{F1}x\x1b[A\t\x1b{enter}";
    // The file grows as cat writes, so the test waits until it equals the expected bytes and
    // prints what did arrive if it never does.
    EXPECT_TRUE(wait_until([&] { return fs::exists(got) && tarnwick::testing::read_text(got) == expected; }))
        << (fs::exists(got) ? tarnwick::testing::read_text(got) : "<nothing>");
}

// Opens a Local Shell tab running /bin/sh; connect_profile reports a failure through state.status.
TEST_F(PeerLua, ScriptsDriveALocalShellAndPrintBeforeTheyEnd) {
    config::SessionProfile p = config::default_profile();
    p.protocol = config::Protocol::LocalShell;
    p.name = "shell";
    p.shell = "/bin/sh";
    ASSERT_TRUE(connect_profile(state, p)) << state.status;
    tab::Tab& tab = *state.tabs.back().tab;
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.connection_state == tab::ConnectionState::Connected;
    }));
    // The first line must reach the log while the script still runs.
    state.script_host.output.clear();
    // The script sleeps after its wait so it is still running when its first print should already
    // have reached the log.
    start_script(state, 0, dir.write("shell.lua", "print('early')\n"
                                                  "local s = require('tarnwick').app.Screen\n"
                                                  "s:Send('echo sum=$((6*7))\\r')\n"
                                                  "print(s:WaitForString('sum=42', 20))\n"
                                                  "__tarnwick_native.sleep(3000)\n").string(), {}, false);
    // Set only when "early" is in the log while the script is still listed as running.
    bool early_while_running = false;
    EXPECT_TRUE(wait_until([&] {
        frame();
        watch_scripts(state);
        for (const base::OutputLine& line : state.script_host.output)
            if (line.text == "shell.lua: early" && !state.script_host.running.empty()) early_while_running = true;
        return state.script_host.running.empty();
    }, 60s));
    EXPECT_TRUE(early_while_running);
    std::vector<std::string> log;
    for (const base::OutputLine& line : state.script_host.output) log.push_back(line.text);
    // "true" is the printed result of the wait for sum=42, which the shell computes from $((6*7)).
    EXPECT_NE(std::find(log.begin(), log.end(), "shell.lua: true"), log.end()) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tarnwick::app
