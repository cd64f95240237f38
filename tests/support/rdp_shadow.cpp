/*
 * Runs FreeRDP's shadow server against a private X display for tests, with NLA credentials in a
 * SAM file. `start` checks that both programs exist, brings up the display, writes the SAM file
 * into the private home and then calls `start_server`. `start_server` launches the server on a
 * fresh loopback port with HOME and XDG_CONFIG_HOME inside that home, and waits for it to listen.
 * `restart` reruns `start_server` with the kept `display_` and `security_`. `paint_root_window` is
 * a separate Xlib helper that colours the whole display.
 */
#include "support/rdp_shadow.hpp"

#include <cstdio>
#include <filesystem>

#include <X11/Xlib.h>

namespace tarnwick::testing {

std::expected<void, std::string> RdpShadow::start(const std::string& user, const std::string& password,
                                                  const std::string& security, const std::string& screen) {
    std::string shadow = require_program("freerdp-shadow-cli", "freerdp2-shadow-x11");
    std::string hash = require_program("winpr-hash", "winpr-utils");
    // Both programs are looked up before the display starts, so a missing one fails before
    // anything has been launched.
    if (shadow.empty() || hash.empty()) return std::unexpected(std::string("missing programs"));
    auto display = start_display(x_, screen);
    if (!display) return std::unexpected(display.error());
    // Kept for `start_server`, which runs again on `restart` without a new display.
    display_ = *display;
    // The SAM line for NLA; the test's own throwaway password, on a command line of ours only.
    std::string command = hash + " -u '" + user + "' -p '" + password + "' -f sam > '" +
                          (home_.path() / "sam").string() + "'";
    // The shell runs winpr-hash and the redirect, so a nonzero status means either one failed and
    // no SAM file can be trusted.
    if (std::system(command.c_str()) != 0) return std::unexpected(std::string("winpr-hash failed"));
    return start_server(security);
}

std::expected<void, std::string> RdpShadow::start_server(const std::string& security) {
    // A new port on every call, so a restart after `stop_server` never depends on the old port
    // being free again.
    port_ = free_loopback_port();
    std::vector<std::string> argv = {"freerdp-shadow-cli",
                                     "/bind-address:127.0.0.1",
                                     "/port:" + std::to_string(port_),
                                     "-auth",
                                     "/sec:" + security,
                                     "/sam-file:" + (home_.path() / "sam").string()};
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the certificate made at first
    // start lands under .config there, where `forget_certificate` can remove it.
    std::vector<std::string> env = {"HOME=" + home_.path().string(), "DISPLAY=" + display_,
                                    "XDG_CONFIG_HOME=" + (home_.path() / ".config").string()};
    if (!server_.start(argv, env, home_.path() / ("shadow-" + std::to_string(port_) + ".log")))
        return std::unexpected(std::string("freerdp-shadow-cli did not start"));
    // The wait also ends early when the server exits, and the second `running()` check turns that
    // exit into a failure. For example, a server that dies after 2 s ends the wait at 2 s and
    // returns its log text.
    if (!wait_until([&] { return port_accepts(port_) || !server_.running(); }, std::chrono::seconds(20)) ||
        !server_.running())
        return std::unexpected("freerdp-shadow-cli did not listen on port " + std::to_string(port_) + ": " +
                               read_text(home_.path() / ("shadow-" + std::to_string(port_) + ".log")));
    // Stored only after a successful start, for `restart` to reuse.
    security_ = security;
    return {};
}

bool paint_root_window(const std::string& display, unsigned char red, unsigned char green, unsigned char blue) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    Window root = DefaultRootWindow(x);
    // Packed as 0xRRGGBB, e.g. red 255, green 128, blue 0 gives 0xFF8000.
    XSetWindowBackground(x, root, (static_cast<unsigned long>(red) << 16) | (green << 8) | blue);
    XClearWindow(x, root);
    // Waits until the X server has handled the clear, so whatever looks at the screen next sees
    // the colour.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

void RdpShadow::forget_certificate() {
    std::error_code ignored;
    // Errors are ignored, so forgetting before any certificate exists does nothing.
    std::filesystem::remove_all(home_.path() / ".config/freerdp/shadow", ignored);
}

}  // namespace tarnwick::testing
