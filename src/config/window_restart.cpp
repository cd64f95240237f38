/*
 * Carries window geometry across a restart on the command line. parse_window_restart_args takes
 * the argument after the first "--window", splits it into four comma-separated parts and reads
 * each with read_finite. It then looks for the three flags anywhere in the arguments.
 * build_window_restart_args writes the same form with whole-number values and "-" for an unknown
 * position, which read_finite rejects, so the position parses back as unknown.
 */
#include "config/window_restart.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace tarnwick::config {

namespace {

std::optional<float> read_finite(std::string_view part) {
    part = base::trim_unicode(part);
    // from_chars accepts no leading '+', so one is removed unless a '-' follows: "+12.5" reads as
    // 12.5, while "+-5" stays rejected.
    if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The whole part must be consumed, and NaN and infinity are refused.
    if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Held far inside the range of the whole number it becomes, so an absurd value cannot wrap.
constexpr double kLargestPoint = 1e9;

std::string rounded(float value) {
    // 12.5 gives "13", since llround rounds halves away from zero, and -3e12 clamps to
    // "-1000000000".
    return fmt::format("{}", std::llround(std::clamp(static_cast<double>(value), -kLargestPoint, kLargestPoint)));
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::ranges::find(args, flag) != args.end();
}

}  // namespace

std::optional<WindowState> parse_window_restart_args(const std::vector<std::string>& args) {
    auto at = std::ranges::find(args, std::string_view("--window"));
    // A "--window" that is the last argument gives none.
    if (at == args.end() || std::next(at) == args.end()) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view value = *std::next(at);
    for (;;) {
        auto comma = value.find(',');
        // Empty parts are kept, so "1,,3,4" still has four parts with y unknown, while "1,2,3,4,5"
        // has five and gives none.
        parts.push_back(value.substr(0, comma));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (parts.size() != 4) return std::nullopt;
    WindowState window;
    window.x = read_finite(parts[0]);
    window.y = read_finite(parts[1]);
    // A size of "-", a non-number or a negative value becomes 0.
    window.width = std::max(read_finite(parts[2]).value_or(0.0f), 0.0f);
    window.height = std::max(read_finite(parts[3]).value_or(0.0f), 0.0f);
    window.maximized = has_flag(args, "--maximized");
    window.minimized = has_flag(args, "--minimized");
    window.fullscreen = has_flag(args, "--fullscreen");
    return window;
}

std::vector<std::string> build_window_restart_args(const WindowState& window) {
    auto position = [](const std::optional<float>& v) { return v ? rounded(*v) : std::string("-"); };
    std::vector<std::string> args{
        "--window",
        fmt::format("{},{},{},{}", position(window.x), position(window.y), rounded(window.width),
                    rounded(window.height)),
    };
    if (window.maximized) args.emplace_back("--maximized");
    if (window.minimized) args.emplace_back("--minimized");
    if (window.fullscreen) args.emplace_back("--fullscreen");
    return args;
}

}  // namespace tarnwick::config
