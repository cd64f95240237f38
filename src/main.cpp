// Chooses the mode of the process and starts it.
#include "base/askpass.hpp"
#include "base/paths.hpp"
#include "base/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace {

using namespace tarnwick;

constexpr std::string_view SCREENSHOT_OPTIONS[] = {
    "--screenshot",        "--screenshot-keys",    "--screenshot-sftp",    "--screenshot-plain",
    "--screenshot-wizard", "--screenshot-options", "--screenshot-copykey",
};

std::string usage_text() {
    return fmt::format(
        "{0} {1}\n"
        "\n"
        "Usage: tarnwick [--screenshot FILE.png] [--version]\n"
        "       tarnwick --lua script.lua [arguments]  (run a Lua script; normally started from the Script menu)\n"
        "\n"
        "Settings are kept in {2} (TARNWICK_CONFIG overrides).\n",
        base::PROGRAM_NAME, base::PROGRAM_VERSION, base::default_config_dir().string());
}

bool is_screenshot_option(std::string_view arg) {
    for (std::string_view option : SCREENSHOT_OPTIONS)
        if (arg == option) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The askpass answer comes before anything else, the command line included.
    if (std::getenv("TARNWICK_ASKPASS")) return base::run_askpass_mode();

    if (argc >= 2 && std::string_view(argv[1]) == "--lua") {
        std::fputs("tarnwick: the Lua script runner is not built yet.\n", stderr);
        return 1;
    }

    std::optional<std::string> screenshot_target;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(fmt::format("{} {}\n", base::PROGRAM_NAME, base::PROGRAM_VERSION).c_str(), stdout);
            return 0;
        }
        if (is_screenshot_option(arg)) {
            // The next argument is the file name, never an option; nothing after clears the target.
            if (i + 1 < argc) screenshot_target = argv[++i];
            else screenshot_target.reset();
        }
    }

    std::fputs("tarnwick: the window is not built yet; only --help and --version work.\n", stderr);
    return 1;
}
