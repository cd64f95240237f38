// The command line of the executable: help, version, and a Lua run without its script.
#include "base/process.hpp"

#include <gtest/gtest.h>

using namespace tarnwick::base;

namespace {
// Runs the built executable with TARNWICK_ASKPASS removed and TARNWICK_CONFIG set to a path with a
// space, which USAGE repeats verbatim; a failed start records a failure and yields an empty
// result.
ProcessResult run_tarnwick(std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {TARNWICK_BINARY};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"TARNWICK_ASKPASS", std::nullopt}, {"TARNWICK_CONFIG", "/cfg/tarn wick"}};
    spec.time_limit = std::chrono::seconds(30);
    auto r = run_process(spec);
    EXPECT_TRUE(r);
    return r ? *r : ProcessResult{};
}

// The version line, printed alone for --version and as the first line of USAGE.
const std::string VERSION = "Tarnwick Terminal 1.9.3\n";
const std::string USAGE =
    "Tarnwick Terminal 1.9.3\n"
    "\n"
    "Usage: tarnwick [--screenshot FILE.png] [--version]\n"
    "       tarnwick --screenshot-rdp FILE.png  (a remote desktop tab; --screenshot-rdp-certificate: its certificate "
    "question)\n"
    "       tarnwick --lua script.lua [arguments]  (run a Lua script; normally started from the Script menu)\n"
    "\n"
    "Settings are kept in /cfg/tarn wick (TARNWICK_CONFIG overrides).\n";
}  // namespace

TEST(CommandLine, HelpAndVersionFirstOneWins) {
    // Whichever of --help, -h or --version comes first decides the output; other options before
    // it, such as --window and its value, are passed over.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--version"}, VERSION},
        {{"-h"}, USAGE},
        {{"--help", "--version"}, USAGE},
        {{"--version", "--help"}, VERSION},
        {{"--window", "1,2,3,4", "--maximized", "-v", "--version"}, VERSION},
        {{"--screenshot", "--version", "--help"}, USAGE},  // the file name is never an option
    };
    for (const auto& [args, out] : cases) {
        auto r = run_tarnwick(args);
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_EQ(r.out, out) << args[0];
    }
}

TEST(CommandLine, LuaModeNamesAMissingScript) {
    auto r = run_tarnwick({"--lua", "no-such-script.lua"});
    EXPECT_EQ(r.exit_code, 1);
    // A missing script gives exit code 1 and names the script on standard error, with nothing on
    // standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no-such-script.lua"), std::string::npos) << r.err;
}
