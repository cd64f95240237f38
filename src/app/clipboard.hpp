// Reading the desktop clipboard: the in-process connections first, then the outside tools.
// Every source has a time limit, because the callers hold the application lock and a hung
// source would otherwise freeze the window, the tabs and the scripts.
#pragma once

#include "base/text.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct ClipboardTool {
    std::string program;
    std::vector<std::string> args;
};

// wl-paste, xclip and xsel with their arguments, in the order they are tried.
std::vector<ClipboardTool> default_clipboard_tools();

inline constexpr std::chrono::milliseconds kInProcessClipboardLimit{1000};
inline constexpr std::chrono::milliseconds kClipboardToolLimit{2000};

// What the window knows of its own copy: while its window owns CLIPBOARD, its text is the
// answer (asking our own window through the X server would wait on the UI thread itself).
struct OwnClipboard {
    unsigned long window = 0;
    std::string text;
};

struct ClipboardSources {
    // Empty functions stand for a source that is not there.
    std::function<std::optional<std::string>()> wayland;
    std::function<std::optional<std::string>()> x11;
    std::vector<ClipboardTool> tools = default_clipboard_tools();
    std::chrono::milliseconds tool_limit = kClipboardToolLimit;
};

using base::crlf_to_lf;

// The first source that delivers wins; an unreadable clipboard reads as empty.
std::string read_clipboard_text(const ClipboardSources& sources);
// The in-process sources only; never starts a program.
std::string read_clipboard_text_native(const ClipboardSources& sources);

// The window that owns CLIPBOARD now (0 for none or no X server). Right after our own copy it
// names the window that holds our text, which is how a later read knows the text is ours.
unsigned long x11_clipboard_owner();

// The CLIPBOARD selection through a connection of its own to the X server of DISPLAY, given
// up after `limit`. Nothing when there is no X server, no owner, no text or no answer in time.
std::optional<std::string> read_x11_clipboard(std::chrono::milliseconds limit = kInProcessClipboardLimit,
                                              const std::optional<OwnClipboard>& own = std::nullopt);

}  // namespace tarnwick::app
