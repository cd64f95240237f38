/*
 * Builds the starting state for screenshot runs. It opens a local shell tab, plain or with the BBS
 * preset, waits for it to connect and types a demonstration command into it. Command-line flags
 * then pick at most one extra dialog, question, window or tab. set_up_screenshot_demo tests the
 * flags in a fixed order and returns at the first match, so later flags are ignored. Dialogs and
 * questions are shown by setting AppState fields directly, with sample data added only where the
 * settings hold none.
 */
#include "app/screenshot_demo.hpp"

#include "app/bbs_window.hpp"
#include "app/command_line.hpp"
#include "app/dialog_state.hpp"
#include "app/dialogs/dialogs_pass.hpp"
#include "app/menu_commands.hpp"
#include "app/dialogs/global_options.hpp"
#include "app/dialogs/import_bbs_list.hpp"
#include "app/terminal_actions.hpp"
#include "config/syncterm_import.hpp"
#include "app/session_actions.hpp"
#include "app/shortcut_actions.hpp"
#include "base/log.hpp"
#include "tab/received_data.hpp"
#include "tab/send_input.hpp"

#include <algorithm>
#include <thread>

namespace tarnwick::app {

namespace {

// The pause between polls while the demo tab connects; kDemoConnectWait bounds the whole wait.
constexpr std::chrono::milliseconds kDemoPollPace{10};
constexpr std::size_t kSsh2OptionsPage = 1;  // the page under Connection

// The profile starts from the default session, so the user's other defaults carry over. The BBS
// variant still runs /bin/sh locally, with id 42 and the BBS preset applied on top.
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
    // The tab opens at 80 columns by 24 rows.
    auto made = tab::create_tab(demo_profile(state.settings, bbs), "", "", 80, 24);
    if (!made) {
        // The rest of the demonstration still shows, without a tab.
        base::logger("app")->warn("the demonstration tab did not open: {}", made.error());
        return;
    }
    tab::Tab& tab = **made;
    // The loop sleeps only after a poll that did not connect. When the deadline passes, the
    // command is sent anyway, connected or not.
    auto deadline = std::chrono::steady_clock::now() + kDemoConnectWait;
    while (tab.connection_state != tab::ConnectionState::Connected && std::chrono::steady_clock::now() < deadline) {
        tab::poll_tab(tab);
        if (tab.connection_state != tab::ConnectionState::Connected) std::this_thread::sleep_for(kDemoPollPace);
    }
    // The trailing "\r" acts as Enter, so the shell runs the command.
    tab::send_input(tab, demo_command(bbs) + "\r");
    add_tab(state, std::move(*made));
}

// Only the "flag=value" form matches, and the first such argument wins. For
// "--screenshot-dialog=about" it gives "about". A bare "--screenshot-dialog" fails the size test.
// "--screenshot-dialog=" gives an empty value.
std::optional<std::string_view> flag_value(const std::vector<std::string>& args, std::string_view flag) {
    for (const std::string& arg : args)
        if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=')
            return std::string_view(arg).substr(flag.size() + 1);
    return std::nullopt;
}

// A small dialling list for the Import BBS List picture.
constexpr std::string_view kDemoDiallingList =
    "[The Harbour Light]\nConnectionType=Telnet\nAddress=harbour.example.org\n"
    "[Lighthouse Point]\nConnectionType=RLogin\nAddress=point.example.net\nUserName=keeper\nPassword=lamp\n"
    "[Tidewater]\nConnectionType=SSH\nAddress=tide.example.com\nPort=2222\n"
    "[Old Modem Line]\nConnectionType=Modem\nAddress=555-0100\n";

// A remote desktop tab on the still link: the office desktop, or its certificate question. It
// comes after the shell tab and is the one in front.
void add_demo_rdp_tab(AppState& state, bool certificate_question) {
    // Without the demonstration RDP opener, it logs and adds no tab.
    if (!state.services.open_demo_rdp) {
        base::logger("app")->warn("the RDP screenshots need the RDP layer");
        return;
    }
    config::SessionProfile p = state.settings.default_session;
    p.id = 7;
    p.name = "Office desktop";
    p.protocol = config::Protocol::Rdp;
    p.hostname = "office.example.net";
    p.port = 3389;
    p.username = "alex";
    tab::TabServices services = state.services.tab;
    // The copied tab services get an RDP opener that ignores the profile and calls the demo opener
    // with the captured certificate flag.
    services.open_rdp = [open = state.services.open_demo_rdp, certificate_question](const config::SessionProfile&) {
        return open(certificate_question);
    };
    auto made = tab::create_tab(p, "", "", 80, 24, std::move(services));
    if (!made) {
        base::logger("app")->warn("the demonstration RDP tab did not open: {}", made.error());
        return;
    }
    // A single poll with no wait loop, unlike the shell tab.
    tab::poll_tab(**made);
    add_tab(state, std::move(*made));
}

// "--screenshot-dialog=NAME": a dialog of the pass over the demonstration tab.
bool open_demo_dialog(AppState& state, std::string_view name) {
    // Names match exactly and are case sensitive, so "Credentials" and "ButtonBars" must be
    // capitalised. An unknown name returns false, and the caller warns.
    if (name == "quick-connect") open_quick_connect(state);
    else if (name == "new-session") open_new_session_wizard(state, false);
    else if (name == "new-bbs-session") open_new_session_wizard(state, true);
    else if (name == "save-session-as") {
        // The active tab's profile id is set to 0 before the save call. With no active tab the
        // save is still called.
        if (TabEntry* entry = active_entry(state)) entry->tab->profile.id = 0;
        save_active_tab_session(state);
    } else if (name == "Credentials") {
        // Sample credentials fill in only when there are none, so existing ones are kept.
        if (state.settings.credentials.empty())
            state.settings.credentials = {{"Harbour Light BBS", "sysop", {}, 0}, {"Office desktop", "alex", {}, 0}};
        open_credentials_dialog(state);
    } else if (name == "ButtonBars") {
        // Sample button bars are added the same way, only when there are none.
        if (state.settings.button_bars.empty())
            state.settings.button_bars = {{"bar-1", "Shell", {{"ls", "sendline", "ls -la"}, {"Top", "sendline", "top"},
                                                               {"Clear", "clear", ""}}, {}, 0},
                                          {"bar-2", "BBS", {{"Menu", "send", "M"}}, {}, 0}};
        open_button_bars(state);
    } else if (name == "command-palette") {
        state.palette_filter = "tab";
        state.dialog = Dialog::CommandPalette;
    } else if (name == "find") {
        state.find_text = "ready";
        // The search for "ready" runs before the dialog shows. The shell demo command prints that
        // word in "Terminal ready.".
        find_in_active_tab(state, true);
        state.dialog = Dialog::Find;
    } else if (name == "global-options") open_global_options(state);
    else if (name == "keyboard-shortcuts") state.dialog = Dialog::KeyboardShortcuts;
    else if (name == "about") state.dialog = Dialog::About;
    else if (name == "run-script") {
        state.script_host.dialog_path = "~/scripts/backup.py";
        state.script_host.dialog_args = "\"daily run\" --verbose";
        state.dialog = Dialog::RunScript;
    } else if (name == "import-bbs-list") {
        open_import_bbs_list_dialog(state);
        state.import_list_form.path = "~/.syncterm/syncterm.lst";
        // The entries come from parsing the built-in dialling list against the default session. An
        // empty password becomes nullopt.
        auto sample = config::import_syncterm_list(kDemoDiallingList, state.settings.default_session);
        for (auto& [profile, password] : sample.sessions)
            state.import_list_form.entries.emplace_back(std::move(profile),
                                                        password.empty() ? std::nullopt : std::optional(password));
        state.import_list_form.problems = std::move(sample.notes);
        state.import_list_form.loaded = true;
    } else return false;
    return true;
}

// "--screenshot-question=KIND": one of the questions, about the saved sessions there are.
bool raise_demo_question(AppState& state, std::string_view kind) {
    // The delete and apply-BBS questions cover every saved session. The tab questions use tab id 0
    // when no tab is active.
    std::vector<std::uint64_t> ids;
    for (const config::SessionProfile& s : state.settings.sessions) ids.push_back(s.id);
    const TabEntry* entry = active_entry(state);
    const std::uint64_t tab_id = entry ? entry->id : 0;
    if (kind == "delete-sessions") state.confirmation = Confirmation{ConfirmationKind::DeleteSessions, ids, {}, 0};
    else if (kind == "restore-defaults") state.confirmation = Confirmation{ConfirmationKind::RestoreDefaults, {}, {}, 0};
    else if (kind == "apply-bbs-settings")
        state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettings, ids, {}, 0};
    else if (kind == "apply-bbs-settings-to-tab")
        state.confirmation = Confirmation{ConfirmationKind::ApplyBbsSettingsToTab, {}, {}, tab_id};
    else if (kind == "paste-lines")
        state.confirmation = Confirmation{ConfirmationKind::PasteLines, {},
                                          "uname -a\ncd /var/log\nls -l\ntail -n 20 syslog\ncd\nclear\nexit\n", tab_id};
    else return false;
    return true;
}

}  // namespace

// The doubled backslashes reach the shell as single ones. The shell's printf then turns \033 into
// the escape character that starts each colour sequence.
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
    // Any target containing "bbs" picks the BBS tab. It also skips the Quick Connect dialog at the
    // end.
    bool bbs = target.find("bbs") != std::string::npos;
    add_demo_tab(state, bbs);
    auto has = [&](std::string_view flag) { return has_command_line_flag(args, flag); };
    const auto dialog = flag_value(args, "--screenshot-dialog");
    const auto question = flag_value(args, "--screenshot-question");
    if (dialog || question) {
        // The bitwise `|` evaluates both sides, so a dialog and a question given together are both
        // opened. The warning shows only when neither name is known.
        const bool shown = (dialog && open_demo_dialog(state, *dialog)) | (question && raise_demo_question(state, *question));
        if (!shown) base::logger("app")->warn("no such dialog or question to show");
        return;
    }
    if (has("--screenshot-options") || has("--screenshot-keys")) {
        open_session_options(state, true, 1);
        if (has("--screenshot-keys")) {
            state.options_editor.page = kSsh2OptionsPage;
            // The request flag is set before the key generation form is started.
            state.keygen_requested = true;
            start_keygen_form(state);
        }
        return;
    }
    if (has("--screenshot-wizard")) {
        open_new_session_wizard(state, false);
        return;
    }
    if (has("--screenshot-copykey") || has("--screenshot-sftp")) {
        const auto& sessions = state.settings.sessions;
        // The first saved SSH2 session is used. With none, no window opens.
        auto ssh = std::ranges::find_if(sessions, [](const config::SessionProfile& p) {
            return p.protocol == config::Protocol::Ssh2;
        });
        if (ssh == sessions.end()) return;
        if (has("--screenshot-sftp")) {
            // Two browser windows open on the same session.
            add_sftp_browser_window(state, *ssh);
            add_sftp_browser_window(state, *ssh);
        } else {
            add_copy_key_window(state, *ssh);
        }
        return;
    }
    if (has("--screenshot-rdp") || has("--screenshot-rdp-certificate")) {
        add_demo_rdp_tab(state, has("--screenshot-rdp-certificate"));
        return;
    }
    if (has("--screenshot-bbsdir")) {
        open_bbs_directory(state);
        // The directory opens with its built-in entry selected.
        state.bbs_directory.selected = std::string(bbsdir::kBuiltinId);
        return;
    }
    // Plain and BBS targets end with only the tab. Any other target opens Quick Connect over it.
    if (has("--screenshot-plain") || bbs) return;
    state.dialog = Dialog::QuickConnect;
}

}  // namespace tarnwick::app
