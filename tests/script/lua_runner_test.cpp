// `tarnwick --lua` as a user starts it: the command line, the script file, the set-up of the
// Lua state, and the native functions, run in the real program.
#include "base/process.hpp"
#include "script/lua_natives.hpp"
#include "script/lua_runner.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick::script {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::TempDir;

// Starts the real binary as `tarnwick --lua ARGS`, optionally in `cwd`, and waits up to 60
// seconds. Each of the six names below is given no value in both its TARNWICK_ and GORSELL_ form,
// twelve entries in all, so nothing from the test's own environment tells the script where an API
// is. Entries in `env` are applied afterwards and so win over that clearing. When the process
// cannot be run, the failure is recorded and a default result comes back, so callers go on
// comparing against empty output.
base::ProcessResult run_lua(const std::vector<std::string>& args, const std::optional<std::string>& cwd = std::nullopt,
                            std::map<std::string, std::optional<std::string>> env = {}) {
    base::ProcessSpec spec;
    spec.argv = {TARNWICK_BINARY, "--lua"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.working_dir = cwd;
    for (const char* name : {"TOKEN", "API_PORT", "SOCKET_PATH", "SOCKET", "TAB", "STREAM_START"}) {
        spec.env[std::string("TARNWICK_") + name] = std::nullopt;
        spec.env[std::string("GORSELL_") + name] = std::nullopt;
    }
    // Applied after the clearing loop so a caller can give one of the twelve variables back a
    // value.
    for (auto& [name, value] : env) spec.env[name] = value;
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    // EXPECT rather than ASSERT: the helper returns a value, and the default result lets the
    // calling test report its own mismatches.
    EXPECT_TRUE(result.has_value());
    return result.value_or(base::ProcessResult {});
}

TEST(LuaRunner, CommandLineAndScriptFiles) {
    TempDir dir;
    // Exactly 16 MiB: a print and a comment filling the rest.
    const std::string exact = "print(1)--" + std::string(kLuaFileLimit - 10, 'x');
    // "print(1)--" is 10 bytes, so this file is exactly kLuaFileLimit bytes long and must still
    // run.
    dir.write("exact.lua", exact);
    // One byte past the limit, which must be refused before anything runs.
    dir.write("over.lua", exact + "x");
    dir.write("bom.lua", "\xEF\xBB\xBF#!/usr/bin/env tarnwick\nlocal a = 1\nerror('third line')\n");
    // A shebang with no line feed and nothing after it runs as an empty chunk and exits 0.
    dir.write("shebang-only.lua", "#!/bin/lua");
    dir.write("fails.lua", "local t = nil\nreturn t.x\n");
    // The expected stdout "out" with status 3 means buffered output reaches the pipe even though
    // os.exit ends the script.
    dir.write("exits.lua", "io.write('out') os.exit(3)");
    // A returned value is not an exit status: the case expects 0.
    dir.write("returns.lua", "return 7");
    dir.write("bad-syntax.lua", "x = = 1");
    // Prints arg[0], the vararg count, #arg, whether the first vararg equals arg[1], then arg[1]
    // and arg[2], so each case can check that `...` and `arg` agree.
    dir.write("args.lua", "local n = select('#', ...)\nprint(arg[0], n, #arg, (...) == arg[1], arg[1], arg[2])");
    // Run through this link, the script must still report the canonical path of args.lua as
    // arg[0].
    fs::create_symlink(dir / "args.lua", dir / "link.lua");
    // lib.lua and pkg/init.lua sit beside uses.lua. The last case runs it from "/", so the
    // runner's module search must cover the script's own folder in both the ?.lua and ?/init.lua
    // forms.
    dir.write("sub/lib.lua", "return { answer = 42 }");
    dir.write("sub/pkg/init.lua", "return { name = 'pkg' }");
    dir.write("sub/uses.lua", "print(require('lib').answer, require('pkg').name)");
    // Canonical, because the runner reports resolved paths and the temporary folder itself may sit
    // behind a link.
    const std::string args_path = fs::canonical(dir / "args.lua").string();

    // `status` is the expected exit code and `out` the exact stdout. `err_start` is a prefix
    // stderr must begin with; when it is empty, stderr must be empty.
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
        int status;
        std::string out;
        std::string err_start;
    };
    const std::string d = dir.path().string();
    // Only the first argument is read as an option: "--version x" still prints the version, while
    // "args.lua --version" hands "--version" to the script as arg[1]. No arguments gives the usage
    // text with status 2. /dev/zero must stop at the size limit instead of reading forever.
    const std::vector<Case> cases = {
        {{}, d, 2, "", "Usage: tarnwick --lua script.lua [arguments...]\n"},
        {{"--version"}, d, 0, "Tarnwick Lua 1.9.3 (Lua 5.4)\n", ""},
        {{"--version", "x"}, d, 0, "Tarnwick Lua 1.9.3 (Lua 5.4)\n", ""},
        {{"args.lua", "--version"}, d, 0, args_path + "\t1\t1\ttrue\t--version\tnil\n", ""},
        {{"missing.lua"}, d, 1, "", "missing.lua: No such file or directory\n"},
        {{d}, d, 1, "", fs::canonical(d).string() + ": Is a directory\n"},
        {{"exact.lua"}, d, 0, "1\n", ""},
        {{"over.lua"}, d, 1, "", "Lua script exceeds 16 MB.\n"},
        {{"/dev/zero"}, d, 1, "", "Lua script exceeds 16 MB.\n"},
        {{"bom.lua"}, d, 1, "", fs::canonical(dir / "bom.lua").string() + ":3: third line"},
        {{"shebang-only.lua"}, d, 0, "", ""},
        {{"fails.lua"}, d, 1, "", fs::canonical(dir / "fails.lua").string() + ":2: attempt to index"},
        {{"bad-syntax.lua"}, d, 1, "", fs::canonical(dir / "bad-syntax.lua").string() + ":1: unexpected symbol"},
        {{"exits.lua"}, d, 3, "out", ""},
        {{"returns.lua"}, d, 0, "", ""},
        // Relative, through a link, with arguments: arg[0] is the resolved path.
        {{"./args.lua", "a", "b"}, d, 0, args_path + "\t2\t2\ttrue\ta\tb\n", ""},
        {{"link.lua", "a"}, d, 0, args_path + "\t1\t1\ttrue\ta\tnil\n", ""},
        {{"../args.lua"}, (dir / "sub").string(), 0, args_path + "\t0\t0\ttrue\tnil\tnil\n", ""},
        // Modules beside the script, from another working folder.
        {{(dir / "sub/uses.lua").string()}, "/", 0, "42\tpkg\n", ""},
    };
    for (const Case& c : cases) {
        const base::ProcessResult r = run_lua(c.args, c.cwd);
        const std::string name = c.args.empty() ? "<none>" : c.args.front();
        // At most 300 bytes of stderr go into a failure message, since a failing case could print
        // a lot.
        EXPECT_EQ(r.exit_code, c.status) << name << " " << r.err.substr(0, 300);
        EXPECT_EQ(r.out, c.out) << name;
        // Only a prefix is compared because Lua messages such as "attempt to index" go on with
        // details about the value.
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << name << ": " << r.err.substr(0, 300);
        // An empty prefix alone would match anything, so an expected-clean run needs an exactly
        // empty stderr.
        if (c.err_start.empty()) EXPECT_EQ(r.err, "") << name;
    }
}

// Checks that all nine standard libraries are tables and that require exists. __tarnwick_native
// and __gorsell_native must be one table holding exactly the nine native names. Reading the
// unknown global `expect` loads the compatibility layer, which fails because there is no tab, and
// package.loaded.syncterm stays nil afterwards. require('tarnwick') returns the same table each
// time, with an `app` table inside, and require('gorsell') gives a different table.
TEST(LuaRunner, StateHasEveryLibraryAndTheHookLoadsOnlyItsNames) {
    TempDir dir;
    // The script gets no arguments; only its path is passed.
    const base::ProcessResult r = run_lua({dir.write("libs.lua", R"LUA(
for _, name in ipairs({'coroutine', 'table', 'io', 'os', 'string', 'utf8', 'math', 'debug', 'package'}) do
  assert(type(_G[name]) == 'table', name)
end
assert(type(require) == 'function' and type(__tarnwick_native) == 'table' and __tarnwick_native == __gorsell_native)
local keys = {}
for k in pairs(__tarnwick_native) do keys[#keys + 1] = k end
table.sort(keys)
print(table.concat(keys, ' '))
print(undefined_global, package.loaded.syncterm)
-- Without the application, loading the compatibility layer asks for the tab and fails there.
local ok, err = pcall(function() return expect end)
print(ok, err, package.loaded.syncterm)
print(type(require('tarnwick').app), require('tarnwick') == require('tarnwick'), require('gorsell') == require('tarnwick'))
)LUA").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The native keys print sorted and space-separated, so adding or renaming a native changes
    // this first line.
    EXPECT_EQ(r.out, "base64 find now read_file regex_find rpc sleep strip write_file\n"
                     "nil\tnil\n"
                     "false\tsyncterm.lua:14: TarnwickError: Run scripts from Tarnwick Terminal's Script menu.\tnil\n"
                     "table\ttrue\tfalse\n");
}

}  // namespace
}  // namespace tarnwick::script

namespace tarnwick::script {
namespace {

// Each case: a Lua expression over `n` (the native table) and `dir` (a scratch folder), and what
// its results print as, joined by "|" ("error: TEXT" when it raises; the position is left off).
struct NativeCase {
    // Each expression gets "return " put before it and is loaded from one line of the cases file,
    // so it must fit on a single line.
    const char* expr;
    // Floats print with %.17g and an "f" suffix, so the expected text tells 2 apart from 2.0 and
    // keeps every digit.
    const char* shown;
};

// The Lua side of the table: evaluates each expression and prints one line per case.
constexpr const char* kCaseRunner = R"LUA(
local n, dir = __tarnwick_native, ...
local function show(...)
  local out = table.pack(...)
  for i = 1, out.n do
    local v = out[i]
    out[i] = math.type(v) == 'float' and string.format('%.17g', v) .. 'f' or tostring(v)
  end
  return table.concat(out, '|', 1, out.n)
end
for line in io.lines(dir .. '/cases') do
  local f = assert(load('local n, dir = ...; return ' .. line))
  local result = table.pack(pcall(f, n, dir))
  if result[1] then print(show(table.unpack(result, 2, result.n)))
  else print('error: ' .. tostring(result[2]):gsub('^[^:]*:%d+: ', '')) end
end
)LUA";

// Writes each expression as one line of "cases" and the runner as cases.lua, then runs the runner
// once with the folder path as its only argument, which becomes `dir`. Every case runs in the same
// process and in order, so a file one case writes is there for the next. Output lines are matched
// to cases in order; a missing line reads "<no line>".
void expect_native_cases(const std::vector<NativeCase>& cases, TempDir& dir) {
    std::string lines;
    for (const NativeCase& c : cases) lines += std::string(c.expr) + "\n";
    dir.write("cases", lines);
    const base::ProcessResult r = run_lua({dir.write("cases.lua", kCaseRunner).string(), dir.path().string()});
    // If the runner itself fails, its output cannot be paired with the cases, so the test stops
    // here.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream out(r.out);
    std::string got;
    for (const NativeCase& c : cases) {
        if (!std::getline(out, got)) got = "<no line>";
        EXPECT_EQ(got, c.shown) << c.expr;
    }
}

// strip drops CSI sequences and OSC sequences ending in BEL or ESC-backslash. A lone trailing ESC
// and an OSC with no terminator are left as they were.
TEST(LuaNatives, TextSearchEscapesAndRegularExpressions) {
    TempDir dir;
    expect_native_cases({
        // find: UTF-16 positions, the text ahead, case folding of the pattern and the text.
        {"n.find('a\\u{e9}b', '\\u{e9}')", "1|2|a"},
        {"n.find('\\u{1F600}b', 'b')", "2|3|\xF0\x9F\x98\x80"},
        {"n.find('\\u{1F600}\\u{1F600}x', '\\u{1F600}x')", "2|5|\xF0\x9F\x98\x80"},
        {"n.find('xabc', '')", "-1|-1|"},
        {"n.find('ab', 'abc')", "-1|-1|"},
        {"n.find('xabc', 'ABC', true)", "1|4|x"},
        {"n.find('xabc', 'ABC', false)", "-1|-1|"},
        {"n.find('xabc', 'ABC', 0)", "1|4|x"},
        {"n.find('\\u{c9}T\\u{c9}', '\\u{e9}t\\u{e9}', true)", "0|3|"},
        {"n.find('\\u{c9}T\\u{c9}', '\\u{c9}T\\u{c9}', true)", "0|3|"},
        {"n.find('a\\255b', 'b')", "2|3|a\xEF\xBF\xBD"},
        {"n.find(12345, 34)", "2|4|12"},
        {"n.find({}, 'a')", "error: bad argument #1 to 'find' (string expected, got table)"},
        // strip: CSI and OSC sequences, each OSC ending at its own terminator.
        {"n.strip('\\27[1;31mred\\27[0m')", "red"},
        {"n.strip('a\\27]0;title\\7b')", "ab"},
        {"n.strip('x\\27')", "x\x1b"},
        {"n.strip('\\27]8;;http://x\\27\\\\link\\27]8;;\\27\\\\ after')", "link after"},
        {"n.strip('\\27]0;t\\27\\\\prompt: \\27]2;u\\7$')", "prompt: $"},
        {"n.strip('\\27[?25l\\27[2 qz')", "z"},
        {"n.strip('\\27]0;never ends')", "\x1b]0;never ends"},
        // regex_find: bytes, start positions, groups, limits.
        {"n.regex_find('abc', 'b')", "2|2"},
        {"n.regex_find('abc', '(x)?b')", "2|2|false"},
        {"n.regex_find('abc', '')", "1|0"},
        {"n.regex_find('abc', 'b', 5)", "nil"},
        {"n.regex_find('abc', '', 4)", "4|3"},
        {"n.regex_find('abc', 'c', 4)", "nil"},
        {"n.regex_find('abc', '.', -1)", "3|3"},
        {"n.regex_find('abc', '.', -10)", "1|1"},
        {"n.regex_find('abc', '$', 0)", "4|3"},
        {"n.regex_find('x\\xb0y', '\\xb0')", "2|2"},
        {"n.regex_find('x\\xb0\\xb1y', '(\\xb0.)')", "2|3|\xb0\xb1"},
        {"n.regex_find('\\u{e9}', '^(.)')", "1|1|\xc3"},
        {"n.regex_find('abc', '(')", "error: bad regex (: missing closing parenthesis"},
        {"n.regex_find(string.rep('a', 30) .. 'b', '(a+)+$')", "error: regex error: match limit exceeded"},
        {"n.regex_find('ab', '(a)(b)?(c)?')", "1|2|a|b|false"},
    }, dir);
}

// These cases show that rpc, sleep and the file helpers report refusals and system errors as nil
// and a message, while a wrong argument type raises. System errors end in "(os error N)".
TEST(LuaNatives, JsonBridgeClockSleepBase64AndFiles) {
    TempDir dir;
    ::chmod(dir.write("private.txt", "secret").c_str(), 0600);
    // Exactly kLuaFileLimit bytes, which read_file must return whole: 16777216.
    dir.write("exact.bin", std::string(kLuaFileLimit, 'e'));
    dir.write("over.bin", std::string(kLuaFileLimit + 1, 'o'));
    // A folder, onto which write_file must fail with "Is a directory".
    fs::create_directory(dir / "folder");
    dir.write("target.txt", "old");
    // Writing through link.txt must change target.txt and leave link.txt a link (checked after the
    // cases).
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    // rpc validates the whole request before it looks for a connection. Because none is
    // configured, a request that passes reports the missing script menu instead.
    expect_native_cases({
        // What the API cannot take is refused before any connection (none is configured here).
        {"n.rpc({1, 2, 3})", "nil|API request must be a table with string keys."},
        {"n.rpc('tabs')", "nil|API request must be a table with string keys."},
        {"n.rpc()", "nil|API request must be a table with string keys."},
        {"n.rpc({op = 'tabs'})", "nil|Run scripts from Tarnwick Terminal's Script menu."},
        {"n.rpc({})", "nil|Run scripts from Tarnwick Terminal's Script menu."},
        {"n.rpc({op = 0/0})", "nil|API numbers must be finite."},
        {"n.rpc({op = math.huge})", "nil|API numbers must be finite."},
        {"n.rpc({op = '\\255'})", "nil|API text must be UTF-8; use Screen:SendBytes for binary data."},
        {"n.rpc({['\\255'] = 1})", "nil|API keys must be UTF-8."},
        {"n.rpc({[1] = 1, [3] = 3})", "nil|API tables need string keys or dense one-based array indexes."},
        {"n.rpc({a = {[1.5] = 1}})", "nil|API tables need string keys or dense one-based array indexes."},
        {"n.rpc({a = {1, x = 2}})", "nil|API tables need string keys or dense one-based array indexes."},
        {"n.rpc({f = print})", "nil|The API accepts strings, numbers, booleans, nil and tables."},
        {"n.rpc({c = coroutine.create(print)})", "nil|The API accepts strings, numbers, booleans, nil and tables."},
        {"(function() local t = {} t.t = t return n.rpc(t) end)()", "nil|API tables are nested too deeply or contain a cycle."},
        // 31 tables inside the request, a number in the innermost: depth 32 passes, 33 does not.
        {"(function() local t = {v = 1} for i = 1, 30 do t = {t} end return select(2, n.rpc({a = t})) end)()",
         "Run scripts from Tarnwick Terminal's Script menu."},
        {"(function() local t = {v = 1} for i = 1, 31 do t = {t} end return select(2, n.rpc({a = t})) end)()",
         "API tables are nested too deeply or contain a cycle."},
        // Clock and sleep.
        {"(function() local a = n.now() local b = n.now() return a >= 0 and b >= a end)()", "true"},
        {"n.sleep(0)", "true"},
        {"n.sleep(-1)", "nil|Sleep requires milliseconds between 0 and 2147483647."},
        {"n.sleep(2147483648)", "nil|Sleep requires milliseconds between 0 and 2147483647."},
        {"n.sleep(0/0)", "nil|Sleep requires milliseconds between 0 and 2147483647."},
        {"(function() local a = n.now() return n.sleep('250'), n.now() - a >= 0.25 end)()", "true|true"},
        {"n.sleep('soon')", "error: bad argument #1 to 'sleep' (number expected, got string)"},
        {"n.base64('hello')", "aGVsbG8="},
        {"n.base64('\\0\\255')", "AP8="},
        {"n.base64('')", ""},
        {"n.base64()", "error: bad argument #1 to 'base64' (string expected, got no value)"},
        // Files: sizes at the limit, devices without end, system errors.
        {"#n.read_file(dir .. '/exact.bin')", "16777216"},
        {"n.read_file(dir .. '/over.bin')", "nil|Lua file helpers are limited to 16 MB."},
        {"n.read_file('/dev/zero')", "nil|Lua file helpers are limited to 16 MB."},
        {"n.read_file(dir .. '/missing')", "nil|No such file or directory (os error 2)"},
        {"n.read_file(dir)", "nil|Is a directory (os error 21)"},
        {"n.read_file('\\255')", "error: bad argument #1 to 'read_file' (path must be UTF-8)"},
        {"n.write_file(dir .. '/new.txt', 'abc'), n.read_file(dir .. '/new.txt')", "true|abc"},
        {"n.write_file(dir .. '/private.txt', 'x'), n.read_file(dir .. '/private.txt')", "true|x"},
        {"n.write_file(dir .. '/link.txt', 'via link'), n.read_file(dir .. '/target.txt')", "true|via link"},
        {"n.write_file(dir .. '/folder', 'x')", "nil|Is a directory (os error 21)"},
        {"n.write_file(dir .. '/big', string.rep('x', 16777217))", "nil|Lua file helpers are limited to 16 MB."},
    }, dir);
    // After the cases have run: replacing private.txt must keep its 0600 mode.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored right away. A new file
    // is then expected to get 0666 with the mask's bits removed.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    // The write through the link changed the target's contents, not the link itself.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    // Nothing but what the cases made: no temporary file stayed behind.
    std::vector<std::string> names;
    // Sorted listing of the folder. The refused "big" write must leave no file, and no temporary
    // file from any write may remain.
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cases", "cases.lua", "exact.bin", "folder", "link.txt", "new.txt",
                                               "over.bin", "private.txt", "target.txt"}));
}

// Calls replace_file_contents directly with links planted at two temporary names built from this
// process's id, both pointing at "victim".
TEST(LuaNatives, WriteFileNeverFollowsALinkPlantedAtATemporaryName) {
    TempDir dir;
    const fs::path victim = dir.write("victim", "keep");
    // Both the name an older scheme used and the one our writes use now.
    fs::create_symlink(victim, dir / ("out.tmp-" + std::to_string(::getpid())));
    // The name pattern ".NAME.PID.tmp" next to the file being written.
    fs::create_symlink(victim, dir / (".out.txt." + std::to_string(::getpid()) + ".tmp"));
    // If the write succeeds or fails, the victim must keep "keep". The new contents are only
    // checked when the write reports success.
    const auto written = replace_file_contents((dir / "out.txt").string(), "new");
    EXPECT_EQ(tarnwick::testing::read_text(victim), "keep");
    if (written) EXPECT_EQ(tarnwick::testing::read_text(dir / "out.txt"), "new");
    // The link at the other temporary name is left where it was.
    EXPECT_TRUE(fs::is_symlink(dir / ("out.tmp-" + std::to_string(::getpid()))));
}

// The same pure-Lua script under Debian's lua5.4 and under the runner: every standard library.
TEST(PeerLuaRunner, PureLuaPrintsTheSameAsTheStandAloneInterpreter) {
    // An empty path means lua5.4 is not available, and the comparison ends here.
    const std::string lua = tarnwick::testing::require_program("lua5.4", "lua5.4");
    if (lua.empty()) return;
    TempDir dir;
    // Found through LUA_PATH under lua5.4 and through the script's folder in the runner.
    dir.write("helper.lua", "return { twice = function(x) return 2 * x end }");
    const std::string script = dir.write("pure.lua", R"LUA(
local helper = require("helper")
print(helper.twice(21), math.type(1), math.type(1.0), math.maxinteger, 7 // 2, 7 / 2, 2^53)
print(string.format("%5.2f|%q|%x", math.pi, "a\nb", 255), ("abc"):rep(2, "-"), ("x=1, y=2"):gsub("(%w+)=(%w+)", "%2=%1"))
print(utf8.char(233, 8364), utf8.len("\u{e9}\u{20ac}"), #utf8.char(0x1F600))
local t = {5, 3, 9, 1}
table.sort(t)
print(table.concat(t, ","), table.unpack({1, 2, 3}), select("#", table.unpack({}, 1, 3)))
local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
print(co(1), co(10))
print(os.time({year = 2020, month = 1, day = 1, hour = 12}) ~= nil, type(os.clock()), os.getenv("NO_SUCH_VARIABLE_HERE"))
local f = assert(io.open(arg[1], "w")) f:write("line1\nline2\n") f:close()
local lines = {} for l in io.lines(arg[1]) do lines[#lines + 1] = l end
print(#lines, lines[2], os.remove(arg[1]))
print(debug.getinfo(1, "S").short_src:match("pure.lua$"), type(debug.traceback()), select("#", ...), ...)
print(pcall(error, {code = 1}), pcall(error, "msg", 0), load("return 1 + 1")())
print(string.pack(">I2", 258):byte(1, -1), #string.pack("z", "ab"), ("%d"):format(3.0))
local ok, err = pcall(require, "tarnwick")
print(ok, err)
)LUA").string();
    // The script writes two lines to this path through arg[1], reads them back and removes the
    // file.
    const std::string scratch = (dir / "scratch.txt").string();
    base::ProcessSpec plain;
    // Same arguments under both interpreters: the scratch path and "extra", which the script
    // prints through `...`.
    plain.argv = {lua, script, scratch, "extra"};
    plain.working_dir = dir.path().string();
    // The module beside the program is found the same way under both.
    plain.env["LUA_PATH"] = dir.path().string() + "/?.lua;" + std::string(TARNWICK_SOURCE_DIR) + "/scripts/?.lua";
    const auto expected = base::run_process(plain);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->exit_code, 0) << expected->err;
    // Runs in the same folder as the lua5.4 run, so relative lookups match.
    const base::ProcessResult ours = run_lua({script, scratch, "extra"}, dir.path().string());
    EXPECT_EQ(ours.exit_code, 0) << ours.err;
    // Under lua5.4 the module cannot load; in the runner it loads (and only its first request fails).
    std::string want = expected->out;
    // The final line under lua5.4: require('tarnwick') fails because the module is not running
    // inside the application.
    const std::string refused = "false\tRun this script from Tarnwick Terminal's Script menu\n";
    ASSERT_TRUE(want.ends_with(refused)) << want;
    // In the runner require succeeds and prints a table, whose address differs from run to run. So
    // the expected text ends at "table: " and only that prefix of our output is compared.
    want.replace(want.size() - refused.size(), refused.size(), "true\ttable: ");
    EXPECT_EQ(ours.out.substr(0, want.size()), want);
}

}  // namespace
}  // namespace tarnwick::script
