/*
 * Turns the argument list into a start role and a screenshot target, and settles the first
 * window's geometry against the monitors' work areas. A help or version flag ends the scan at
 * once. A restart geometry takes precedence over the saved one, and only it supplies the position,
 * fullscreen and minimized state. The usage and version texts are formatted here too.
 */
#include "app/command_line.hpp"

#include "config/settings_store.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tarnwick::app {

namespace {

// Every option that is followed by a screenshot file name.
constexpr std::string_view SCREENSHOT_OPTIONS[] = {
    "--screenshot",        "--screenshot-keys",    "--screenshot-sftp",    "--screenshot-plain",
    "--screenshot-wizard", "--screenshot-options", "--screenshot-copykey", "--screenshot-rdp",
    "--screenshot-rdp-certificate",
};

// With no monitor reported, a size is still held below what any display could show.
constexpr float kSaneLimit = 16384.0f;

bool is_screenshot_option(std::string_view arg) {
    return std::ranges::find(SCREENSHOT_OPTIONS, arg) != std::end(SCREENSHOT_OPTIONS);
}

// Half-open: a point on the right or bottom edge is outside.
bool inside(const Rect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

}  // namespace

StartChoice parse_start_arguments(const std::vector<std::string>& args) {
    StartChoice choice;
    // The first help or version flag wins over everything else, even a screenshot option before
    // it; of several screenshot options the last one sets the target.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") return {StartRole::Help, std::nullopt};
        if (arg == "--version") return {StartRole::Version, std::nullopt};
        if (is_screenshot_option(arg)) {
            // The next argument is the file name, never an option; nothing after clears the target.
            if (i + 1 < args.size()) choice.screenshot_target = args[++i];
            else choice.screenshot_target.reset();
        }
    }
    return choice;
}

bool has_command_line_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::ranges::find(args, flag) != args.end();
}

MainWindowSettings settle_main_window(const std::optional<config::WindowState>& restart,
                                      const std::optional<config::WindowState>& saved,
                                      const std::vector<Rect>& work_areas) {
    MainWindowSettings out;
    const config::WindowState* source = restart ? &*restart : saved ? &*saved : nullptr;
    if (!source) return out;
    float max_w = kSaneLimit, max_h = kSaneLimit;
    // The bound is the widest and the tallest work area, possibly from different monitors, yet
    // never below the minimum window size, so the clamp below cannot invert; e.g. areas 1920x1040
    // and 1280x1024 give 1920x1040.
    if (!work_areas.empty()) {
        max_w = max_h = 0;
        for (const Rect& area : work_areas) {
            max_w = std::max(max_w, area.w);
            max_h = std::max(max_h, area.h);
        }
        max_w = std::max(max_w, kMinWidth);
        max_h = std::max(max_h, kMinHeight);
    }
    // A size below one in either direction keeps the defaults; otherwise a saved 600x400 becomes
    // 800x560, and 30000x900 with one 1920x1040 area becomes 1920x900.
    if (source->width >= 1 && source->height >= 1) {
        out.width = std::min(std::max(source->width, kMinWidth), max_w);
        out.height = std::min(std::max(source->height, kMinHeight), max_h);
    }
    out.maximized = source->maximized;
    if (restart) {
        // A position is taken only when both coordinates are present and its corner lies inside
        // some work area, or when no area is known.
        if (restart->x && restart->y) {
            bool on_screen = work_areas.empty() ||
                             std::ranges::any_of(work_areas, [&](const Rect& r) { return inside(r, *restart->x, *restart->y); });
            if (on_screen) {
                out.x = restart->x;
                out.y = restart->y;
            }
        }
        out.fullscreen = restart->fullscreen;
        out.start_minimized = restart->minimized;
    }
    return out;
}

std::string version_line() { return fmt::format("{} {}\n", base::PROGRAM_NAME, base::PROGRAM_VERSION); }

std::string usage_text() {
    return fmt::format(
        "{0} {1}\n"
        "\n"
        "Usage: tarnwick [--screenshot FILE.png] [--version]\n"
        "       tarnwick --screenshot-rdp FILE.png  (a remote desktop tab; --screenshot-rdp-certificate: its "
        "certificate question)\n"
        "       tarnwick --lua script.lua [arguments]  (run a Lua script; normally started from the Script menu)\n"
        "\n"
        "Settings are kept in {2} (TARNWICK_CONFIG overrides).\n",
        base::PROGRAM_NAME, base::PROGRAM_VERSION, config::config_dir().string());
}

}  // namespace tarnwick::app
