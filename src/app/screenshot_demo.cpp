#include "app/screenshot_demo.hpp"

#include "app/command_line.hpp"
#include "base/log.hpp"
#include "tab/received_data.hpp"
#include "tab/send_input.hpp"

#include <thread>

namespace tarnwick::app {

namespace {

constexpr std::chrono::milliseconds kDemoPollPace{10};

config::SessionProfile demo_profile(const config::Settings& settings, bool bbs) {
    config::SessionProfile p = settings.default_session;
    p.id = 1;
    p.name = "Local Shell";
    p.protocol = config::Protocol::LocalShell;
    p.port = 0;
    p.shell = "/bin/sh";
    if (bbs) {
        p.id = 42;
        p.name = "BBS";
        config::apply_bbs_preset(p);
    }
    return p;
}

void add_demo_tab(AppState& state, bool bbs) {
    auto made = tab::create_tab(demo_profile(state.settings, bbs), "", "", 80, 24);
    if (!made) {
        // The rest of the demonstration still shows, without a tab.
        base::logger("app")->warn("the demonstration tab did not open: {}", made.error());
        return;
    }
    tab::Tab& tab = **made;
    auto deadline = std::chrono::steady_clock::now() + kDemoConnectWait;
    while (tab.connection_state != tab::ConnectionState::Connected && std::chrono::steady_clock::now() < deadline) {
        tab::poll_tab(tab);
        if (tab.connection_state != tab::ConnectionState::Connected) std::this_thread::sleep_for(kDemoPollPace);
    }
    tab::send_input(tab, demo_command(bbs) + "\r");
    add_tab(state, std::move(*made));
}

}  // namespace

std::string demo_command(bool bbs) {
    if (!bbs)
        return "clear; printf '\\033[1;34mLocal Shell\\033[0m\\n\\033[0;32mTerminal ready.\\033[0m\\n\\n"
               "Type a command to begin.\\n\\n'";
    // CP437 bytes as the shell's printf octal escapes: the box lines, shades and a full block.
    return "clear; printf '"
           "\\033[1;36m\\311\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\273\\n"
           "\\272\\033[1;33m   THE HARBOUR LIGHT   \\033[1;36m\\272\\n"
           "\\310\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\315\\274\\033[0m\\n\\n"
           "\\033[1;32m[D]\\033[0m Door games\\n\\033[1;32m[M]\\033[0m Messages\\n"
           "\\033[1;32m[F]\\033[0m File areas\\n\\033[1;32m[G]\\033[0m Goodbye\\n\\n"
           "\\033[0;35m\\260\\261\\262\\333 \\033[1;37mCP437, VGA font, iCE colours\\033[0;35m \\333\\262\\261\\260\\033[0m\\n\\n"
           "\\033[1;37mCommand: \\033[0m'";
}

void set_up_screenshot_demo(AppState& state, const std::string& target, const std::vector<std::string>& args) {
    bool bbs = target.find("bbs") != std::string::npos;
    add_demo_tab(state, bbs);
    auto has = [&](std::string_view flag) { return has_command_line_flag(args, flag); };
    // The session options, key generator, copy-key, SFTP and BBS directory screens join as their
    // windows do; until then those runs show the tab alone.
    if (has("--screenshot-options") || has("--screenshot-keys") || has("--screenshot-copykey") ||
        has("--screenshot-sftp") || has("--screenshot-bbsdir"))
        return;
    if (has("--screenshot-wizard")) {
        state.dialog = Dialog::NewSession;
        return;
    }
    if (has("--screenshot-plain") || bbs) return;
    state.dialog = Dialog::QuickConnect;
}

}  // namespace tarnwick::app
