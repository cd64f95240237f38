/*
 * Reads the clipboard as text from the first source that answers: the Wayland connection, then the
 * X11 connection, then each outside tool in list order, run as a time-limited child process.
 */
#include "app/clipboard.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"

namespace tarnwick::app {

std::vector<ClipboardTool> default_clipboard_tools() {
    return {
        {"wl-paste", {"--no-newline"}},
        {"xclip", {"-selection", "clipboard", "-o"}},
        {"xsel", {"--clipboard", "--output"}},
    };
}

std::string read_clipboard_text(const ClipboardSources& sources) {
    if (sources.wayland) {
        // Only the Wayland text has its CRLF line ends turned into LF.
        if (auto text = sources.wayland()) return crlf_to_lf(*text);
    }
    if (sources.x11) {
        if (auto text = sources.x11()) return *text;
    }
    for (const ClipboardTool& tool : sources.tools) {
        base::ProcessSpec spec;
        spec.argv.push_back(tool.program);
        spec.argv.insert(spec.argv.end(), tool.args.begin(), tool.args.end());
        spec.time_limit = sources.tool_limit;
        auto result = base::run_process(spec);
        // A tool that is missing, fails or runs past its time limit leaves the next tool to be
        // tried.
        if (!result || !result->success()) continue;
        return base::decode_utf8_lossy(result->out);
    }
    return {};
}

std::string read_clipboard_text_native(const ClipboardSources& sources) {
    if (sources.wayland) return crlf_to_lf(sources.wayland().value_or(""));
    if (sources.x11) return sources.x11().value_or("");
    return {};
}

}  // namespace tarnwick::app
