// Chooses the mode of the process and starts it.
#include "app/command_line.hpp"
#include "base/askpass.hpp"
#include "base/quit_signals.hpp"
#include "script/lua_runner.hpp"
#include "ssh/session_thread.hpp"
#include "ui/run_gui.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace tarnwick;
    // The askpass answer comes before anything else, the command line included.
    if (std::getenv("TARNWICK_ASKPASS")) return base::run_askpass_mode();

    std::vector<std::string> args(argv, argv + argc);
    // The Lua runner: nothing else of the program runs in that process.
    if (args.size() >= 2 && args[1] == "--lua") return script::run_lua_script({args.begin() + 2, args.end()});

    app::StartChoice choice = app::parse_start_arguments(args);
    switch (choice.role) {
    case app::StartRole::Help:
        std::fputs(app::usage_text().c_str(), stdout);
        return 0;
    case app::StartRole::Version:
        std::fputs(app::version_line().c_str(), stdout);
        return 0;
    case app::StartRole::Gui:
        break;
    }
    // Before any thread starts, so that only the window run's "signals" thread takes them.
    base::block_quit_signals();
    // The connection layer cannot see the SSH engine above it; the engine signs itself in here.
    ssh::register_ssh_engine();
    return ui::run_gui(args, choice);
}
