// The desktop's file chooser through the desktop portal (org.freedesktop.portal.FileChooser on
// the session bus). The call waits until the user closes the chooser.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ui {

struct FileFilter {
    std::string name;                     // "Scripts"
    std::vector<std::string> extensions;  // "lua", "py"
};

struct ChooserRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    std::string title;
    bool multiple = false;
    std::optional<std::string> start_dir;
    std::string proposed_name;  // Save only
    std::vector<FileFilter> filters;
    std::string parent_window;  // "x11:<hex id>", or empty
};

// The text shown when the desktop offers no chooser.
inline constexpr const char* kNoChooserMessage = "No file chooser: the desktop portal is not available";

// The chosen paths, none when the user cancelled; the error when no portal answered.
// `bus_address` stands in for the session bus (tests run a private one).
std::expected<std::optional<std::vector<std::string>>, std::string> run_portal_chooser(
    const ChooserRequest& request, const std::optional<std::string>& bus_address = std::nullopt);

// "file:///a%20b" to "/a b"; none for other schemes or a malformed escape.
std::optional<std::string> path_of_file_uri(const std::string& uri);

}  // namespace tarnwick::ui
