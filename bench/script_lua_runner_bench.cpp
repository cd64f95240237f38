// The Lua runner against Debian's lua5.4, both started in the same run: an empty script (start
// cost), and prompt search, escape removal and 20 trigger patterns over 4 MiB of BBS output
// (the runner's natives against lua5.4's string.find and gsub, plain and with patterns).
#include "base/process.hpp"
#include "support/fixtures.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tarnwick::testing::TempDir;

// Runs a program to its end; false when it failed.
bool run(const std::vector<std::string>& argv) {
    tarnwick::base::ProcessSpec spec;
    spec.argv = argv;
    auto result = tarnwick::base::run_process(spec);
    return result && result->success();
}

std::string lua5_4() { return tarnwick::base::find_program("lua5.4").value_or(""); }

// 4 MiB of what a board sends: colours, a title, box lines, menus and prompts.
std::string board_output() {
    std::string out;
    for (int i = 0; out.size() < (std::size_t {4} << 20); ++i) {
        out += "\x1b[1;3" + std::to_string(i % 8) + "m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 Message " + std::to_string(i) +
               "\x1b[0m from sysop: the quick brown fox jumps over the lazy dog\r\n";
        if (i % 50 == 0) out += "\x1b]0;Board node 1\x1b\\[Q]uit [R]ead [P]ost: ";
    }
    return out;
}

// Twenty patterns a script might watch for; none of the CP437 or escape bytes in them.
constexpr const char* kPatterns =
    "'Press %[ENTER%]', 'More%?', 'Password:', 'Login:', 'NO CARRIER', 'node (%d+)', 'Message 99999', "
    "'%[Q%]uit', 'Goodbye', 'New user', 'Hit a key', 'Read new mail', 'Continue%?', 'Pause', 'Time left: (%d+)', "
    "'Last caller', 'Main menu', 'File area', 'Chat request', 'Logoff'";

std::string search_script(bool ours) {
    std::string s = "local data = io.open(arg[1], 'rb'):read('a')\nlocal patterns = {" + std::string(kPatterns) + "}\n";
    if (ours) {
        s += "local n = __tarnwick_native\n"
             "for at = 1, #data, 4096 do\n"
             "  local chunk = data:sub(at, at + 4095)\n"
             "  n.find(chunk, 'Password:')\n"
             "  n.strip(chunk)\n"
             "  for _, p in ipairs(patterns) do n.regex_find(chunk, (p:gsub('%%(.)', '\\\\%1'))) end\n"
             "end\n";
    } else {
        s += "for at = 1, #data, 4096 do\n"
             "  local chunk = data:sub(at, at + 4095)\n"
             "  chunk:find('Password:', 1, true)\n"
             "  chunk:gsub('\\27%[[0-?]*[ -/]*[@-~]', ''):gsub('\\27%][^\\7]-\\27\\\\', '')\n"
             "  for _, p in ipairs(patterns) do chunk:find(p) end\n"
             "end\n";
    }
    return s;
}

void EmptyScript(benchmark::State& state, bool ours) {
    TempDir dir;
    const std::string script = dir.write("empty.lua", "").string();
    const std::string lua = lua5_4();
    if (lua.empty()) {
        state.SkipWithError("lua5.4 is missing (package lua5.4)");
        return;
    }
    for (auto _ : state)
        if (!run(ours ? std::vector<std::string> {TARNWICK_BINARY, "--lua", script} : std::vector<std::string> {lua, script}))
            state.SkipWithError("the script failed");
}

void SearchBoardOutput(benchmark::State& state, bool ours) {
    TempDir dir;
    const std::string data = dir.write("board.txt", board_output()).string();
    const std::string script = dir.write("search.lua", search_script(ours)).string();
    const std::string lua = lua5_4();
    if (lua.empty()) {
        state.SkipWithError("lua5.4 is missing (package lua5.4)");
        return;
    }
    for (auto _ : state)
        if (!run(ours ? std::vector<std::string> {TARNWICK_BINARY, "--lua", script, data}
                      : std::vector<std::string> {lua, script, data}))
            state.SkipWithError("the script failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::size_t {4} << 20));
}

BENCHMARK_CAPTURE(EmptyScript, tarnwick_lua, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(EmptyScript, lua5_4, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchBoardOutput, tarnwick_natives, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchBoardOutput, lua5_4_string_find, false)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
