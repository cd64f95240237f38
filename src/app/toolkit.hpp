// What the application core asks of the window system. The window layer implements it; tests
// use a recording stand-in, so the core runs without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

struct FileFilter {
    std::string name;                     // "Scripts"
    std::vector<std::string> extensions;  // "lua", "py"
};

// What a file dialog shows: its title, where it starts, the proposed name (saving) and filters.
struct FileDialog {
    std::string title;
    std::optional<std::string> start_dir;
    std::string proposed_name;
    std::vector<FileFilter> filters;
};

enum class ChooserKind : std::uint8_t {
    OpenFiles,  // several existing files
    Open,       // one existing file
    Save,       // a file to write
    Folder,
};

// What a file chooser gave back: the chosen paths (empty when the user cancelled), or, when the
// desktop offers no chooser, the text that says so.
struct ChooserAnswer {
    std::vector<std::string> paths;
    std::optional<std::string> problem;
};

class ToolkitContext {
public:
    virtual ~ToolkitContext() = default;
    // Any thread: a new frame of the main window after `delay`.
    virtual void request_repaint(std::chrono::milliseconds delay) = 0;
    // Any thread: a new frame of the viewport named `viewport_id` after `delay`.
    virtual void request_viewport_repaint(const std::string& viewport_id, std::chrono::milliseconds delay) = 0;
    // Any thread: as the two above, unless a frame is already due no later than `delay + slack`.
    // An idle window's half-second repaint then shares the frame of a cursor blink due a few
    // milliseconds after it instead of drawing one of its own.
    virtual void request_repaint_near(std::chrono::milliseconds delay, std::chrono::milliseconds slack) {
        (void)slack;
        request_repaint(delay);
    }
    virtual void request_viewport_repaint_near(const std::string& viewport_id, std::chrono::milliseconds delay,
                                               std::chrono::milliseconds slack) {
        (void)slack;
        request_viewport_repaint(viewport_id, delay);
    }
    // UI thread only from here on.
    virtual void copy_text(const std::string& text) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void minimize() = 0;
    virtual void close() = 0;
    // Asks for the pixels of the next rendered frame; they come back as a screenshot event.
    virtual void request_screenshot() = 0;
    // The desktop's file chooser, asked on a "file-chooser" thread so that no frame waits for
    // the user: `start_chooser` returns at once, and the answer is taken by `poll_chooser` with
    // the same token in a later frame (the thread asks for a repaint when it has answered).
    virtual void start_chooser(ChooserKind kind, const FileDialog& dialog, std::uint64_t token) = 0;
    // The answer for `token` once the chooser closed, handed out once; none while it is open.
    virtual std::optional<ChooserAnswer> poll_chooser(std::uint64_t token) = 0;
    // The main window's inner size in points (Reset Window Size); the default does nothing.
    virtual void set_inner_size(float /*width*/, float /*height*/) {}
    // Moves the outer top-left corner of the viewport `viewport_id` to (x, y) in points; the
    // default does nothing.
    virtual void move_viewport(const std::string& /*viewport_id*/, float /*x*/, float /*y*/) {}
    // Brings the viewport `viewport_id` (empty: the main window) to the front with the keyboard
    // focus; the default does nothing.
    virtual void focus_window(const std::string& /*viewport_id*/) {}
    // The clipboard text through the window's own connection only (no outside tools), CR LF as
    // LF; empty on any failure. The default has no clipboard.
    virtual std::string read_clipboard_native() { return {}; }
    // Switches the viewport `viewport_id` (empty: the main window) into full screen, or back
    // when it is; the default does nothing.
    virtual void toggle_full_screen(const std::string& /*viewport_id*/) {}
};

// The viewport id of the native window that shows one detached tab.
std::string detached_viewport_id(std::uint64_t tab_id);

}  // namespace tarnwick::app
