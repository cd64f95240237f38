// The tab, application and BBS directory operations over the real API socket, sent by a python3
// client, on Raw TCP tabs whose peer is socat on loopback (cat, sz, rz); BBS lists come from a
// python3 HTTP server through curl.
#include "app/api_dispatch.hpp"
#include "app/chooser.hpp"
#include "app/script_host.hpp"
#include "app/session_actions.hpp"
#include "bbs/directory.hpp"
#include "bbs/window_state.hpp"
#include "records/bbs_json.hpp"
#include "script/recording.hpp"
#include "script/wire_client.hpp"
#include "support/fixtures.hpp"
#include "support/recording_toolkit.hpp"
#include "support/scoped_env.hpp"
#include "tab/tab_transfers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarnwick::testing::TempDir;
using tarnwick::testing::wait_until;

// Build the exact reply text the application sends, so answers compare as whole strings.
std::string ok(const json& value) { return script::api_result_reply(value); }
std::string error(const std::string& text) { return script::api_error_reply(text); }

// A real application state without the tab harness: tabs open real Raw TCP or shell connections,
// settings saves are recorded, and requests arrive on the script host's socket and are served by
// frame().
struct PeerApiOps : ::testing::Test {
    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    tarnwick::testing::BackgroundProcess peer;
    TempDir dir;
    // Zero until start_peer picks a free port.
    int port = 0;
    std::vector<config::Settings> saves;
    // When false, frame() stops polling tabs, so a running transfer makes no progress.
    bool poll_tabs = true;

    PeerApiOps() {
        // Tests keep TabEntry references while opening more tabs; a vector that grew past its
        // capacity would move the entries and leave those references dangling.
        state.tabs.reserve(64);
        state.settings = config::default_settings();
        // The saved sessions hold only what a test puts there.
        state.settings.sessions.clear();
        // Saves are recorded instead of written, so tests can look at every settings state that
        // was saved.
        state.services.save_settings = [this](const config::Settings& s) -> std::expected<void, std::string> {
            saves.push_back(s);
            return {};
        };
        // Sets up the script host's environment (socket path and token) that ask_all and the
        // Python scripts connect with, so it runs before any request.
        install_script_host(state);
    }

    // socat on a free port running `command` for each connection.
    bool start_peer(const std::string& command = "cat") {
        // An empty path means the program is missing; start_peer then returns false and the test's
        // ASSERT fails.
        const std::string socat = tarnwick::testing::require_program("socat", "socat");
        if (socat.empty()) return false;
        port = tarnwick::testing::free_loopback_port();
        // fork serves every connection with its own copy of the command; the listener binds to
        // loopback only.
        peer.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "SYSTEM:" + command});
        // Waits for socat to accept, so a tab opened next does not race the listener's start.
        return wait_until([&] { return tarnwick::testing::port_accepts(port); });
    }

    // Raw TCP to the loopback peer; downloads go to a folder inside the test's temporary
    // directory.
    config::SessionProfile peer_profile(const std::string& name = "peer") const {
        config::SessionProfile p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = name;
        p.hostname = "127.0.0.1";
        p.port = std::uint16_t(port);
        p.download_dir = (dir.path() / "down").string();
        return p;
    }

    // A connected Raw TCP tab to the peer; its entry.
    TabEntry& open_tab(const std::string& name = "peer") {
        // Connects through the same action the user's Open does, then polls the tab until it
        // reports Connected.
        open_session_tab(state, peer_profile(name));
        TabEntry& entry = state.tabs.back();
        EXPECT_TRUE(wait_until([&] {
            tab::poll_tab(*entry.tab);
            return entry.tab->connection_state == tab::ConnectionState::Connected;
        }));
        return entry;
    }

    // The parts of a frame that these tests need: tab polling, serving API requests that reached
    // the socket, and answering choosers.
    void frame() {
        if (poll_tabs)
            for (TabEntry& e : state.tabs) tab::poll_tab(*e.tab);
        serve_api_requests_in_frame(state, toolkit);
        poll_chooser(state, toolkit);
    }

    // The answers to the requests, sent one after the other by one python3 client while this
    // thread draws frames.
    std::vector<std::string> ask_all(const std::vector<json>& requests) {
        std::vector<tarnwick::testing::WireExchange> exchanges;
        for (json r : requests) {
            // Each request takes the script host's current token, so the socket accepts it.
            r["token"] = state.script_host.environment->token;
            // One request per line, as the socket reads them.
            exchanges.push_back({r.dump() + "\n"});
        }
        const std::string socket = state.script_host.environment->socket_path;
        // The client runs on another thread because requests are served only inside frame(): a
        // blocking wait here would leave every request unanswered.
        auto answers = std::async(std::launch::async, [&] { return tarnwick::testing::python_wire_exchanges(socket, exchanges); });
        while (answers.wait_for(2ms) != std::future_status::ready) frame();
        std::vector<std::string> out = answers.get();
        for (std::string& a : out)
            if (!a.empty() && a.back() == '\n') a.pop_back();
        return out;
    }
    std::string ask(const json& request) {
        std::vector<std::string> answers = ask_all({request});
        // A placeholder that fails every comparison when the client got no answer.
        return answers.empty() ? "<no answer>" : answers.front();
    }
    json result_of(const json& request) {
        // Parses the whole reply, checks "ok", and returns its result, or null when there is none.
        const json reply = json::parse(ask(request));
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("result", json());
    }
    // Frames (answering every script dialog with OK) until the scripts have ended; the log.
    std::vector<std::string> run_scripts() {
        // Each round draws a frame, reaps finished scripts and answers any script dialog, until no
        // script is running or 120 s pass.
        EXPECT_TRUE(wait_until([&] {
            frame();
            watch_scripts(state);
            while (answer_script_dialog(state, ScriptDialogButton::Ok)) {
            }
            return state.script_host.running.empty();
        }, 120s));
        std::vector<std::string> out;
        for (const base::OutputLine& line : state.script_host.output)
            if (!line.text.starts_with("Started ")) out.push_back((line.is_stderr ? "E " : "") + line.text);
        return out;
    }
    // Runs a Python script in the tab at `index` until it ends; its log.
    std::vector<std::string> run_python(std::size_t index, const std::string& name, const std::string& text) {
        // Clears the activity log so the result holds only this script's lines.
        state.script_host.output.clear();
        // The script file is written into the test's directory, which is its folder for relative
        // paths.
        start_script(state, index, dir.write(name, text).string(), {}, false);
        return run_scripts();
    }
    // The tab's output stream as text.
    std::string stream_text(TabEntry& entry) { return tab::read_output_stream(entry.tab->output_stream, 0).text; }
};

// Runs a table of tab operations through one client against a tab whose peer echoes, then checks
// what the operations left behind: what was sent, the title, the unchanged profile fields and the
// log.
TEST_F(PeerApiOps, TabOperationsAnswerAsTheirTableSays) {
    ASSERT_TRUE(start_peer());
    TabEntry& entry = open_tab();
    const std::string id = std::to_string(entry.id);
    // A log file path, so log.start has somewhere to write.
    const std::string log = (dir.path() / "session.log").string();
    entry.tab->profile.log_path = log;
    // A real file for the upload cases; "gone" is never created.
    const fs::path file = dir.write("up.bin", "payload");
    struct Case {
        const char* name;
        json request;
        std::string expected;
    } cases[] = {
        {"send", {{"op", "send"}, {"text", "A1"}}, ok({{"sent", true}})},
        {"send nothing", {{"op", "send"}, {"text", ""}}, ok({{"sent", true}})},
        {"send.bytes", {{"op", "send.bytes"}, {"base64", "aGk="}}, ok({{"sent", true}})},
        {"send.bytes asterisk", {{"op", "send.bytes"}, {"base64", "a*"}}, error("Invalid base64 data.")},
        {"region past the right edge", {{"op", "screen.region"}, {"top", 1}, {"left", 1}, {"bottom", 1}, {"right", 81}},
         error("Screen coordinates are out of range (one-based).")},
        {"region as texts", {{"op", "screen.region"}, {"top", "1"}, {"left", "1"}, {"bottom", "1"}, {"right", "1"}},
         error("Screen coordinates are out of range (one-based).")},
        {"region bottom above top", {{"op", "screen.region"}, {"top", 2}, {"left", 1}, {"bottom", 1}, {"right", 1}},
         error("Screen coordinates are out of range (one-based).")},
        {"selection", {{"op", "selection"}}, ok({{"text", ""}})},
        {"caption number", {{"op", "caption"}, {"value", 7}}, ok(json::object())},
        {"unknown action", {{"op", "action"}, {"action", "Clear"}}, error("Unknown action: Clear")},
        {"font size 0", {{"op", "config.set"}, {"key", "fontSize"}, {"value", 0}}, error("*")},
        {"host beginning with -", {{"op", "config.set"}, {"key", "host"}, {"value", "-oProxyCommand=x"}}, error("*")},
        {"unknown key", {{"op", "config.set"}, {"key", "nope"}, {"value", 1}}, error("Unknown option: nope")},
        {"a good setting", {{"op", "config.set"}, {"key", "tabTitle"}, {"value", "Titled"}}, ok(json::object())},
        {"unsaved session", {{"op", "profile.save"}}, error("This tab is not a saved session; save it first.")},
        {"log.start", {{"op", "log.start"}}, ok({{"logging", true}})},
        {"log.start again", {{"op", "log.start"}}, ok({{"logging", true}})},
        {"log.stop", {{"op", "log.stop"}}, ok(json::object())},
        {"upload good and missing", {{"op", "zmodem.upload"}, {"files", {file.string(), (dir.path() / "gone").string()}}},
         error("File not found: " + (dir.path() / "gone").string())},
        {"upload a folder", {{"op", "zmodem.upload"}, {"files", {dir.path().string()}}},
         error("File not found: " + dir.path().string())},
        {"upload nothing", {{"op", "zmodem.upload"}, {"files", json::array()}}, ok({{"queued", 0}})},
        {"upload, non-texts skipped", {{"op", "zmodem.upload"}, {"files", {file.string(), 5}}}, ok({{"queued", 1}})},
        {"upload files not a list", {{"op", "zmodem.upload"}, {"files", file.string()}}, ok({{"queued", 1}})},
        {"zmodem.status", {{"op", "zmodem.status"}}, ok({{"active", false}})},
        {"zmodem.cancel", {{"op", "zmodem.cancel"}}, ok(json::object())},
        {"sftp from Raw TCP", {{"op", "sftp"}}, error("SFTP needs an SSH2 session.")},
        {"unknown op", {{"op", "Send"}}, error("Unknown request: Send")},
    };
    std::vector<json> requests;
    for (const Case& c : cases) {
        json r = c.request;
        // Every request names the tab by its id, not by the active-tab fallback.
        r["tab"] = id;
        requests.push_back(r);
    }
    // All requests go through one client in table order, so later cases see the effects of earlier
    // ones, such as log.start after log.start.
    const std::vector<std::string> answers = ask_all(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Cases marked error("*") check only that an error came back, not its wording.
        if (cases[i].expected == error("*")) EXPECT_TRUE(answers[i].starts_with("{\"error\":\"")) << answers[i];
        else EXPECT_EQ(answers[i], cases[i].expected);
    }
    // What the peer received comes back from cat: "A1", then exactly the two bytes.
    EXPECT_TRUE(wait_until([&] {
        // Frames let the echoed bytes reach the tab's output stream.
        frame();
        return stream_text(entry) == "A1hi";
    })) << stream_text(entry);
    // Only tabTitle was accepted: the font size of 0 and the host starting with "-" were refused
    // and left the profile unchanged.
    EXPECT_EQ(entry.tab->title, "Titled");
    EXPECT_EQ(entry.tab->profile.font_size, config::default_profile().font_size);
    EXPECT_EQ(entry.tab->profile.hostname, "127.0.0.1");
    // No upload is left queued by the end of the table.
    EXPECT_TRUE(entry.tab->pending_upload_files.empty());
    // log.stop closed the session log; the file it wrote stays on disk.
    EXPECT_FALSE(entry.tab->session_log);
    EXPECT_TRUE(fs::exists(log));

    // The whole screen, the caption back to its default, info.
    tab::feed_tab_screen(*entry.tab, "\x1b[2;3Hxy");
    // Rows 2 to 3 and columns 3 to 5, one-based and inclusive: "xy" on row 2, then an empty row 3.
    EXPECT_EQ(result_of({{"op", "screen.region"}, {"tab", id}, {"top", 2}, {"left", 3}, {"bottom", 3}, {"right", 5}}),
              json({{"text", "xy\n"}}));  // rows end at their last character
    // Without "tab" the active tab is used; 24 rows joined by newlines give 23 of them.
    const std::string whole = result_of({{"op", "screen.region"}, {"top", 1}, {"left", 1}, {"bottom", 24}, {"right", 80}})["text"];
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 23);
    // An empty caption resets the tab title to its default.
    EXPECT_EQ(ask({{"op", "caption"}, {"value", ""}}), ok(json::object()));
    EXPECT_EQ(entry.tab->title, "Titled");  // the default title follows the session's tab title
    // The cursor after "xy" is row 2, column 5; streamEnd is 4 because only bytes received from
    // the peer count, not text fed to the screen; an unsaved tab has an empty profileId.
    json info = result_of({{"op", "info"}});
    EXPECT_EQ(info["id"], id);
    EXPECT_EQ(info["rows"], 24);
    EXPECT_EQ(info["columns"], 80);
    EXPECT_EQ(info["row"], 2);
    EXPECT_EQ(info["column"], 5);
    EXPECT_EQ(info["streamEnd"], 4);
    EXPECT_EQ(info["active"], true);
    EXPECT_EQ(info["profileId"], "");
    EXPECT_EQ(info["encoding"], "UTF-8");
    // The alternate screen reports its own cursor; "clear" empties it without sending.
    tab::feed_tab_screen(*entry.tab, "\x1b[?1049h\x1b[5;9H");
    info = result_of({{"op", "info"}});
    EXPECT_EQ(info["row"], 5);
    EXPECT_EQ(info["column"], 9);
    // "clear" empties the screen and puts the cursor home.
    EXPECT_EQ(ask({{"op", "clear"}}), ok(json::object()));
    info = result_of({{"op", "info"}});
    EXPECT_EQ(info["row"], 1);
    // streamEnd is unchanged: nothing came back from the peer after the clear.
    EXPECT_EQ(info["streamEnd"], 4);
}

// A saved session's tab is cloned, saved, acted on while not active, and closed, with the close
// answered before the tab goes away.
TEST_F(PeerApiOps, TabsOpenFromTabsAndCloseAfterAnswering) {
    ASSERT_TRUE(start_peer());
    config::SessionProfile saved = peer_profile("saved");
    // Id 4 makes the tab a saved session's tab, which profile.save and info's profileId depend on.
    saved.id = 4;
    state.settings.sessions = {saved};
    // Opened without waiting for a connection, which none of these operations needs.
    open_session_tab(state, saved);
    const std::string first = std::to_string(state.tabs.back().id);

    // The clone becomes a new tab at the end of the list, is made active, and keeps the saved
    // session's id.
    const json cloned = result_of({{"op", "clone"}, {"tab", first}});
    ASSERT_EQ(state.tabs.size(), 2u);
    EXPECT_EQ(cloned["id"], std::to_string(state.tabs.back().id));
    EXPECT_EQ(state.active_tab, 1u);
    EXPECT_EQ(state.tabs.back().tab->profile.id, 4u);

    // A saved session's tab saves its changed settings.
    EXPECT_EQ(ask({{"op", "config.set"}, {"tab", first}, {"key", "tabTitle"}, {"value", "Renamed"}}), ok(json::object()));
    // profile.save writes the tab's changed settings into the saved session, so the recorded save
    // carries the new tab title.
    EXPECT_EQ(ask({{"op", "profile.save"}, {"tab", first}}), ok(json::object()));
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().sessions.at(0).tab_title, "Renamed");
    // The session id is reported as text.
    EXPECT_EQ(result_of({{"op", "info"}, {"tab", first}})["profileId"], "4");

    // "action" on a tab that is not active runs there and leaves the active tab alone.
    state.active_tab = 1;
    // "clear" runs on the named tab and the active tab stays where it was.
    EXPECT_EQ(ask({{"op", "action"}, {"tab", first}, {"action", "clear"}}), ok(json::object()));
    EXPECT_EQ(state.active_tab, 1u);
    EXPECT_EQ(ask({{"op", "action"}, {"tab", first}, {"action", "next-tab"}}), ok(json::object()));
    EXPECT_EQ(state.active_tab, 1u);  // the tab after the first
    state.active_tab = 1;
    // "activate" on a tab in the main window makes it the active tab.
    EXPECT_EQ(ask({{"op", "activate"}, {"tab", first}}), ok(json::object()));
    EXPECT_EQ(state.active_tab, 0u);
    // A tab in a window of its own: that window takes the focus, the main window's tab stays.
    const std::uint64_t second = state.tabs[1].id;
    // Marks the second tab as shown in a window of its own.
    state.detached_windows.push_back(DetachedWindow{.tab_id = second});
    EXPECT_EQ(ask({{"op", "activate"}, {"tab", std::to_string(second)}}), ok(json::object()));
    EXPECT_EQ(state.active_tab, 0u);
    // The recording toolkit logs one focus request, and its text names the detached tab's id.
    ASSERT_EQ(toolkit.focused.size(), 1u);
    EXPECT_NE(toolkit.focused[0].find(std::to_string(second)), std::string::npos) << toolkit.focused[0];
    // Removed, so later requests treat the tab as being in the main window again.
    state.detached_windows.clear();

    // Both requests in one client: "close" is answered, then the tab is gone, so "info" on the
    // same id gets kTabGone.
    const std::vector<std::string> closed = ask_all({{{"op", "close"}, {"tab", first}}, {{"op", "info"}, {"tab", first}}});
    EXPECT_EQ(closed, (std::vector<std::string>{ok(json::object()), error(kTabGone)}));
    EXPECT_EQ(state.tabs.size(), 1u);
}

// connect opens a saved session by profileId or a new tab from a profile table, and leaves no tab
// behind when it fails.
TEST_F(PeerApiOps, ConnectOpensSavedSessionsAndProfileTables) {
    ASSERT_TRUE(start_peer());
    config::SessionProfile saved = peer_profile("two");
    saved.id = 2;
    state.settings.sessions = {saved};
    struct Case {
        const char* name;
        json request;
        // Matched only when an error is expected: "*" accepts any error text.
        std::string error;  // empty: a tab opens
    } cases[] = {
        {"id 2", {{"profileId", 2}}, ""},
        {"id text", {{"profileId", "2"}}, ""},
        {"id +2", {{"profileId", "+2"}}, ""},
        {"fraction", {{"profileId", 2.5}}, "No saved session has that id."},
        {"negative", {{"profileId", -2}}, "No saved session has that id."},
        {"null beside a profile", {{"profileId", nullptr}, {"profile", {{"host", "127.0.0.1"}}}}, "No saved session has that id."},
        {"blank text", {{"profileId", " 2"}}, "No saved session has that id."},
        {"neither", json::object(), "connect needs a profileId or a profile table."},
        {"profile not a table", {{"profile", "x"}}, "connect needs a profileId or a profile table."},
        {"protected id", {{"profile", {{"host", "h"}, {"id", 9}}}}, "*"},
        {"unknown key", {{"profile", {{"host", "h"}, {"bogus", 1}}}}, "Unknown option: bogus"},
        {"invalid profile", {{"profile", {{"host", "-oX"}, {"protocol", "Telnet"}}}}, "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = state.tabs.size();
        json request = c.request;
        request["op"] = "connect";
        // Each case is its own client; the reply is parsed so ok and error can be checked apart.
        const json reply = json::parse(ask(request));
        if (c.error.empty()) {
            ASSERT_EQ(state.tabs.size(), before + 1) << reply.dump();
            // The reply gives the new tab's id, and the tab is saved session "two".
            EXPECT_EQ(reply, json::parse(ok({{"id", std::to_string(state.tabs.back().id)}})));
            EXPECT_EQ(state.tabs.back().tab->profile.name, "two");
        } else {
            EXPECT_EQ(state.tabs.size(), before) << "a failed connect leaves no tab";
            EXPECT_FALSE(reply.value("ok", true));
            if (c.error != "*") EXPECT_EQ(reply["error"], c.error);
        }
    }

    // Telnet on port 0 opens on 23, named after its host; the rest from the default session.
    state.settings.default_session.scrollback = 1234;
    // Port 0 becomes Telnet's 23, and the tab is named after its host since the table has no name.
    result_of({{"op", "connect"}, {"profile", {{"host", "127.0.0.2"}, {"protocol", "Telnet"}, {"port", 0}}}});
    const config::SessionProfile& telnet = state.tabs.back().tab->profile;
    EXPECT_EQ(telnet.port, 23);
    EXPECT_EQ(telnet.name, "127.0.0.2");
    EXPECT_EQ(telnet.scrollback, 1234u);
    EXPECT_EQ(telnet.protocol, config::Protocol::Telnet);

    // The terminal is at least 20 × 4 and at most the view's bound; the settings keep theirs.
    struct Size {
        int columns, rows;
        std::uint16_t want_columns, want_rows;
    } sizes[] = {{10, 2, 20, 4}, {65535, 65535, kMaxTabColumns, kMaxTabRows}};
    for (const Size& s : sizes) {
        result_of({{"op", "connect"},
                   {"profile", {{"host", "127.0.0.1"}, {"protocol", "Raw TCP"}, {"port", port}, {"columns", s.columns}, {"rows", s.rows}}}});
        const tab::Tab& tab = *state.tabs.back().tab;
        // The emulator's grid has the bounded size while the profile keeps the numbers as
        // requested.
        EXPECT_EQ(tab.emulator->screen.grid.size.cols, s.want_columns);
        EXPECT_EQ(tab.emulator->screen.grid.size.rows, s.want_rows);
        EXPECT_EQ(tab.profile.columns, s.columns);
        EXPECT_EQ(tab.profile.rows, s.rows);
    }
}

TEST_F(PeerApiOps, ApplicationOperationsQuitClipboardAndDialogs) {
    // clipboard.get reads through this service.
    state.services.read_clipboard = [] { return std::string("from the desktop"); };
    EXPECT_EQ(ask({{"op", "clipboard.get"}}), ok({{"text", "from the desktop"}}));
    EXPECT_EQ(ask({{"op", "clipboard.set"}, {"text", ""}}), ok(json::object()));
    // clipboard.set copies even an empty text.
    EXPECT_EQ(toolkit.copies, std::vector<std::string>{""});

    // Dialogs answered in order as the user answers them.
    std::vector<std::string> answers;
    // One client sends a prompt and then a confirm, while this thread draws frames and plays the
    // user.
    std::thread asker([&] {
        std::vector<tarnwick::testing::WireExchange> exchanges;
        for (json r : {json{{"op", "dialog.prompt"}, {"default", "d"}}, json{{"op", "dialog.confirm"}, {"title", "T"}}}) {
            r["token"] = state.script_host.environment->token;
            exchanges.push_back({r.dump() + "\n"});
        }
        answers = tarnwick::testing::python_wire_exchanges(state.script_host.environment->socket_path, exchanges);
    });
    std::vector<std::string> shown;
    ASSERT_TRUE(wait_until([&] {
        frame();
        if (!state.script_host.dialogs.empty()) {
            const script::PendingDialog& d = state.script_host.dialogs.front();
            // Records title and default text, so the expected list shows the order and what each
            // dialog showed.
            shown.push_back(d.title + "|" + d.default_text);
            // The prompt gets OK with typed text, the confirm gets No.
            if (d.kind == script::ScriptDialogKind::Prompt) answer_script_dialog(state, ScriptDialogButton::Ok, "typed");
            else answer_script_dialog(state, ScriptDialogButton::No);
        }
        return answers.size() == 2;
    }, 60s));
    asker.join();
    EXPECT_EQ(shown, (std::vector<std::string>{"Script|d", "T|"}));
    // python_wire_exchanges keeps each answer's trailing newline, unlike ask_all.
    EXPECT_EQ(answers, (std::vector<std::string>{ok({{"cancelled", false}, {"text", "typed"}}) + "\n", ok({{"yes", false}}) + "\n"}));

    // "quit" only sets quit_requested and still answers.
    EXPECT_EQ(ask({{"op", "quit"}}), ok(json::object()));
    EXPECT_TRUE(state.quit_requested);
}

// A dialog.file request waits while the chooser is open, and frames and other clients' requests go
// on meanwhile.
TEST_F(PeerApiOps, DialogFileWaitsForTheChooserWhileOtherRequestsGoOn) {
    // Keeps the recording toolkit's chooser unanswered until the test lets it go.
    toolkit.hold_chooser = true;
    std::string answer;
    std::thread asker([&] {
        json r = {{"op", "dialog.file"}, {"title", "Pick"}, {"token", state.script_host.environment->token}};
        // Blocks this thread until the chooser has answered, so it runs beside the frames.
        answer = tarnwick::testing::python_wire_exchange(state.script_host.environment->socket_path, r.dump() + "\n");
    });
    ASSERT_TRUE(wait_until([&] {
        frame();
        // The chooser has started once the toolkit has recorded a dialog.
        return !toolkit.dialogs.empty();
    }, 30s));
    EXPECT_EQ(toolkit.dialogs.front().second.title, "Pick");
    // Frames go on, and so do other clients' requests.
    EXPECT_EQ(ask({{"op", "version"}}), ok({{"version", "1.9.3"}}));
    // The held request has had no answer yet.
    EXPECT_TRUE(answer.empty());
    // A chosen path with a byte that cannot go into JSON text as it is.
    toolkit.dialog_answer = "/tmp/chosen \xff.txt";
    toolkit.hold_chooser = false;
    ASSERT_TRUE(wait_until([&] {
        frame();
        // state.chooser is cleared once the answer has been handed on.
        return !state.chooser;
    }, 30s));
    asker.join();
    // The path comes back with that byte replaced, so the reply stays valid JSON.
    EXPECT_EQ(answer, ok({{"path", "/tmp/chosen \xef\xbf\xbd.txt"}}) + "\n");

    // Cancelled, and without any chooser: the empty path, the problem in the status line.
    toolkit.dialog_answer.reset();
    EXPECT_EQ(ask({{"op", "dialog.file"}}), ok({{"path", ""}}));
    // With no chooser at all the request succeeds with an empty path too, and the reason goes to
    // the status line.
    toolkit.chooser_missing = "No file chooser is available";
    EXPECT_EQ(ask({{"op", "dialog.file"}}), ok({{"path", ""}}));
    EXPECT_EQ(state.status, "No file chooser is available");
}

// While a Zmodem transfer holds the line, send and send.bytes answer that nothing was sent instead
// of mixing text into the transfer.
TEST_F(PeerApiOps, SendWhileAZmodemTransferOwnsTheLineSendsNothing) {
    // Without sz the test returns early and passes.
    if (tarnwick::testing::require_program("sz", "lrzsz").empty()) return;
    const fs::path big = dir.path() / "big.bin";
    // 4 MiB is large enough that the transfer is still going when the requests arrive.
    dir.write("big.bin", std::string(4 << 20, 'z'));
    const fs::path peer_script = dir.write("sz.sh", "exec sz -q " + big.string() + "\n");
    ASSERT_TRUE(start_peer("sh " + peer_script.string()));
    TabEntry& entry = open_tab();
    // Polls until the tab has seen the sender's start and begun a transfer.
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(*entry.tab);
        return entry.tab->zmodem.has_value();
    }));
    // The transfer moves only when the tab is polled: held here, it still owns the line.
    poll_tabs = false;
    // One client in order: the status shows the transfer, and both sends are refused with sent
    // false.
    EXPECT_EQ(ask_all({{{"op", "zmodem.status"}}, {{"op", "send"}, {"text", "typed"}}, {{"op", "send.bytes"}, {"base64", "aGk="}}}),
              (std::vector<std::string>{ok({{"active", true}}), ok({{"sent", false}}), ok({{"sent", false}})}));
    EXPECT_EQ(ask({{"op", "zmodem.cancel"}}), ok(json::object()));
    // zmodem.cancel ends the tab's transfer.
    EXPECT_FALSE(entry.tab->zmodem);
}

// An upload queued through the API is sent once the host starts its receiver.
TEST_F(PeerApiOps, QueuedUploadReachesRz) {
    if (tarnwick::testing::require_program("rz", "lrzsz").empty()) return;
    const fs::path received = dir.path() / "recv";
    fs::create_directories(received);
    // The peer starts its receiver only after the tab says so: the upload is queued by then.
    const fs::path peer_script = dir.write("rz.sh", "read line\ncd " + received.string() + " && exec rz -q\n");
    ASSERT_TRUE(start_peer("sh " + peer_script.string()));
    TabEntry& entry = open_tab();
    std::string content;
    // 70000 bytes of repeating letters, so the transfer spans many blocks.
    for (int i = 0; i < 70000; ++i) content += char('a' + i % 26);
    const fs::path file = dir.write("sent.txt", content);
    EXPECT_EQ(ask({{"op", "zmodem.upload"}, {"files", {file.string()}}}), ok({{"queued", 1}}));
    // The line ends the peer's read and starts rz; the tab then sends the queued file.
    EXPECT_EQ(ask({{"op", "send"}, {"text", "go\n"}}), ok({{"sent", true}}));
    ASSERT_TRUE(wait_until([&] {
        frame();
        // Done when the whole file has arrived and the tab's transfer has ended.
        return fs::exists(received / "sent.txt") && fs::file_size(received / "sent.txt") == content.size() && !entry.tab->zmodem;
    }, 60s)) << entry.tab->status_text;
    // The content must match byte for byte, not just the size.
    EXPECT_EQ(tarnwick::testing::read_text(received / "sent.txt"), content);
}


// Each member against a stub server inside the script: the request it sends (op, tab and
// members) and the value it returns.
constexpr const char* kMembersPy = R"PY(
import json, os, socket, sys, tempfile, threading
import tarnwick
from tarnwick import app
token = os.environ["TARNWICK_TOKEN"]
path = os.path.join(tempfile.mkdtemp(), "stub.sock")
canned = {"version": {"version": "9"}, "tabs": {"tabs": [{"id": "5", "caption": "a"}, {"id": "7", "caption": "b"}]},
          "info": {"id": "7", "caption": "cap", "rows": 24, "columns": 80, "row": 3, "column": 4, "streamEnd": 10,
                   "active": True, "connected": True, "profileId": "", "logging": False},
          "selection": {"text": "sel"}, "send": {"sent": True}, "send.bytes": {"sent": True},
          "screen.region": {"text": "a\nb"}, "config.get": {"value": "v"}, "clone": {"id": "8"}, "sftp": {"id": "9"},
          "connect": {"id": "11"}, "zmodem.upload": {"queued": 2}, "zmodem.status": {"active": True},
          "clipboard.get": {"text": "clip"}, "dialog.message": {"button": "OK"},
          "dialog.prompt": {"cancelled": False, "text": "typed"}, "dialog.file": {"path": "/p"}, "log.start": {"logging": True}}
seen = []
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(64)
def serve():
    while True:
        c, _ = server.accept()
        data = b""
        while not data.endswith(b"\n"):
            data += c.recv(65536)
        request = json.loads(data)
        seen.append(request)
        c.sendall(json.dumps({"ok": True, "result": canned.get(request["op"], {})}).encode() + b"\n")
        c.close()
threading.Thread(target=serve, daemon=True).start()
os.environ["TARNWICK_SOCKET_PATH"] = os.environ["TARNWICK_SOCKET"] = path
os.environ["TARNWICK_TAB"] = "7"
t = app.GetScriptTab()
rows = [
    ("app.Version", "version", None, {}, "9"),
    ("app.GetTabCount()", "tabs", None, {}, 2),
    ("app.GetTab(2).id", "tabs", None, {}, "7"),
    ("app.GetActiveTab().id", "info", "active", {}, "7"),
    ("t.Screen.Rows", "info", "7", {}, 24),
    ("t.Screen.Columns", "info", "7", {}, 80),
    ("t.Screen.CurrentRow", "info", "7", {}, 3),
    ("t.Screen.CurrentColumn", "info", "7", {}, 4),
    ("t.Screen.Selection", "selection", "7", {}, "sel"),
    ("t.Screen.Get2(1, 2, 3, 4)", "screen.region", "7", {"top": 1, "left": 2, "bottom": 3, "right": 4}, "a\nb"),
    ("t.Screen.Get(1, 2, 3, 4)", "screen.region", "7", {"top": 1, "left": 2, "bottom": 3, "right": 4}, "ab"),
    ("t.Screen.Clear()", "clear", "7", {}, None),
    ("t.Screen.SendSpecial('next-tab')", "action", "7", {"action": "next-tab"}, None),
    ("t.Screen.Send(5)", "send", "7", {"text": "5"}, None),
    ("t.Screen.SendBytes(b'\\x01\\xff')", "send.bytes", "7", {"base64": "Af8="}, None),
    ("t.Screen.SendKeys('a{ENTER}{TAB}{ESC}{UP}{DOWN}{LEFT}{RIGHT}')", "send", "7", {"text": "a\r\t\x1b\x1b[A\x1b[B\x1b[D\x1b[C"}, None),
    ("t.Session.Config.GetOption('host')", "config.get", "7", {"key": "host"}, "v"),
    ("t.Session.Config.SetOption('fontSize', 12)", "config.set", "7", {"key": "fontSize", "value": 12}, None),
    ("t.Session.Config.Save()", "profile.save", "7", {}, None),
    ("t.Session.Config.ConnectInTab().id", "clone", "7", {}, "8"),
    ("t.Session.Connected", "info", "7", {}, True),
    ("t.Session.Path", "info", "7", {}, ""),
    ("t.Session.Logging", "info", "7", {}, False),
    ("t.Session.LogFileName", "config.get", "7", {"key": "logPath"}, "v"),
    ("t.Session.LogFileName = 'l.log'", "config.set", "7", {"key": "logPath", "value": "l.log"}, None),
    ("t.Session.Disconnect()", "disconnect", "7", {}, None),
    ("t.Session.Connect('5').id", "connect", None, {"profileId": "5"}, "11"),
    ("t.Session.ConnectInTab({'host': 'h'}).id", "connect", None, {"profile": {"host": "h"}}, "11"),
    ("t.Session.Log(True, append=True)", "log.start", "7", {}, True),
    ("t.Session.Log(False)", "log.stop", "7", {}, False),
    ("t.ZmodemUpload('rel.txt')", "zmodem.upload", "7", {"files": [os.path.join(os.getcwd(), "rel.txt")]}, 2),
    ("t.ZmodemCancel()", "zmodem.cancel", "7", {}, None),
    ("t.ZmodemActive()", "zmodem.status", "7", {}, True),
    ("t.Caption", "info", "7", {}, "cap"),
    ("t.Caption = 3", "caption", "7", {"value": 3}, None),
    ("t.ResetCaption()", "caption", "7", {"value": ""}, None),
    ("t.Index", "tabs", None, {}, 2),
    ("t.Activate()", "activate", "7", {}, None),
    ("t.Clone().id", "clone", "7", {}, "8"),
    ("t.Close()", "close", "7", {}, None),
    ("t.ConnectSftp().id", "sftp", "7", {}, "9"),
    ("app.Screen is t.Screen", "tabs", None, {}, True),
    ("app.Clipboard.Text", "clipboard.get", None, {}, "clip"),
    ("app.Clipboard.Text = ''", "clipboard.set", None, {"text": ""}, None),
    ("app.Dialog.MessageBox(5)", "dialog.message", None, {"message": "5", "title": "Script"}, "OK"),
    ("app.Dialog.Prompt('m', password=True)", "dialog.prompt", None,
     {"message": "m", "title": "Script", "default": "", "password": True}, "typed"),
    ("app.Dialog.FileOpenDialog()", "dialog.file", None, {"title": "Open file"}, "/p"),
    ("app.Quit()", "quit", None, {}, None),
]
for expr, op, tab, members, expected in rows:
    seen.clear()
    seen.append({"op": "tabs", "token": token})  # what a member that sends nothing leaves
    try:
        value = eval(expr)
    except SyntaxError:
        exec(expr)
        value = None
    request = dict(seen[-1])
    got = (request.pop("op"), request.pop("tab", None), request.pop("token"))
    if got != (op, tab, token) or request != members or value != expected:
        print("MISMATCH", expr, got, request, repr(value))
print("rows", len(rows))
)PY";

// The members script runs its own stub server and prints a MISMATCH line for any row whose request
// or value differs; the log must hold only the row count and the finish line.
TEST_F(PeerApiOps, PythonMembersSendTheirRequestsAndReturnTheirValues) {
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    // start_script needs a tab at index 0, so a connected peer tab is opened even though the
    // script talks only to its stub.
    ASSERT_TRUE(start_peer());
    open_tab();
    EXPECT_EQ(run_python(0, "members.py", kMembersPy), (std::vector<std::string>{"members.py: rows 48", "Finished members.py"}));
}

// The Python wrapper against a real echoing tab: prompt waits and reads, errors, relative upload
// paths, socket timeouts, token fallback, a disconnected session and a connection closed without
// an answer.
TEST_F(PeerApiOps, PythonWaitsSendsAndErrorsOnARealTab) {
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    ASSERT_TRUE(start_peer());
    TabEntry& entry = open_tab();
    // Written beside the script, whose folder the script changes to before its relative upload.
    dir.write("up.txt", "u");
    const std::vector<std::string> log = run_python(0, "waits.py", R"PY(
import os, socket, tempfile, threading
import gorsell, tarnwick
from tarnwick import app, TarnwickError
s = app.GetScriptTab().Screen
print("alias", gorsell.app is app, gorsell.GorsellError is TarnwickError, gorsell.TarnwickError is TarnwickError)
s.Send("one two three\r")
print("w1", s.WaitForString("two", 10), repr(s.ReadString("three", 10)))
s.Send("b-then-a\r")
print("w2", s.WaitForStrings(["a", "b"], 10), s.MatchIndex)
s.Send("\U0001F600\U0001F600x1 x2\r")
print("w3", s.WaitForString("x1", 10), repr(s.ReadString("x2", 10)))
s.Send("\u0130\u0130 key1 rest\r")
print("w4", s.WaitForString("KEY1", 10, True), repr(s.ReadString("\r", 10)))
print("t0", s.WaitForString("never", 200, milliseconds=True), s.MatchIndex, repr(s.ReadString("never", 0.2)))
count = [0]
plain = tarnwick._request
def counting(op, *rest):
    count[0] += op == "stream"
    return plain(op, *rest)
tarnwick._request = counting
s.Send("x")
print("f1", s.WaitForString("never", 1), 2 <= count[0] <= 60, count[0])
tarnwick._request = plain
for expr in ["app.GetTab(0)", "s.WaitForString('', 1)", "s.WaitForStrings([], 1)", "s.WaitForString('a', -1)",
             "app.Screen.Get2(0, 0, 0, 0)", "app.Session.Config.GetOption('nope')"]:
    try:
        eval(expr)
        print("E", expr, "no error")
    except (IndexError, ValueError, TarnwickError) as e:
        print("E", type(e).__name__, e)
os.chdir(os.path.dirname(os.path.abspath(__file__)))
print("zmodem", app.GetScriptTab().ZmodemUpload("up.txt"))
recorded = []
class Recording(socket.socket):
    def settimeout(self, value):
        recorded.append(value)
        super().settimeout(value)
plain_socket, socket.socket = socket.socket, Recording
app.Version
app.Dialog.MessageBox("m")
socket.socket = plain_socket
print("limits", recorded)
token = os.environ["TARNWICK_TOKEN"]
os.environ["TARNWICK_TOKEN"], os.environ["GORSELL_TOKEN"] = "", token
print("fallback", app.Version)
os.environ["GORSELL_TOKEN"] = ""
try:
    app.Version
except TarnwickError as e:
    print("no token", e)
os.environ["TARNWICK_TOKEN"] = token
app.Session.Disconnect()
for call in [lambda: s.WaitForString("never"), lambda: s.Send("x")]:
    try:
        call()
    except TarnwickError as e:
        print("down", e)
stub = os.path.join(tempfile.mkdtemp(), "closing.sock")
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(stub)
server.listen(1)
def close_one():
    c, _ = server.accept()
    c.recv(65536)
    c.close()
threading.Thread(target=close_one, daemon=True).start()
os.environ["TARNWICK_SOCKET_PATH"] = stub
try:
    app.Version
except TarnwickError as e:
    print("closed", e)
)PY");
    // Each line is what one print of the script logs, prefixed with the script's name; "limits"
    // shows a 60-second socket timeout for a plain request and none for a dialog, and "fallback"
    // shows GORSELL_TOKEN used when TARNWICK_TOKEN is empty.
    const std::vector<std::string> expected = {
        "waits.py: alias True True True",
        "waits.py: w1 True ' '",
        "waits.py: w2 2 2",
        "waits.py: w3 True ' '",
        "waits.py: w4 True ' rest'",
        "waits.py: t0 False 0 ''",
        "*f1",
        "waits.py: E IndexError Tabs are one-based",
        "waits.py: E ValueError Provide one or more nonempty prompt strings",
        "waits.py: E ValueError Provide one or more nonempty prompt strings",
        "waits.py: E ValueError Timeout must be nonnegative",
        "waits.py: E TarnwickError Screen coordinates are out of range (one-based).",
        "waits.py: E TarnwickError Unknown option: nope",
        "waits.py: zmodem 1",
        "waits.py: limits [60, None]",
        "waits.py: fallback 1.9.3",
        "waits.py: no token Run this script from Tarnwick Terminal's Script menu.",
        "waits.py: down Session disconnected while waiting for a prompt",
        "waits.py: down Session is not connected",
        "waits.py: closed The application connection closed without a response.",
        "Finished waits.py",
    };
    // Checks the count first, so the line-by-line comparison cannot run past either list.
    ASSERT_EQ(log.size(), expected.size()) << ::testing::PrintToString(log);
    for (std::size_t i = 0; i < log.size(); ++i) {
        // A few dozen looks in a second of silence, not one after the other without pause.
        if (expected[i] == "*f1") EXPECT_TRUE(log[i].starts_with("waits.py: f1 False True ")) << log[i];
        else EXPECT_EQ(log[i], expected[i]);
    }
    // The path went whole, resolved against the script's folder rather than the program's.
    EXPECT_EQ(entry.tab->pending_upload_files, std::vector<std::string>{(dir.path() / "up.txt").string()});
}

// A logon script started after the prompt has arrived still finds the prompt, since it waits on
// output already in the stream.
TEST_F(PeerApiOps, PythonLogonScriptSeesThePromptBeforeItStarted) {
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    // socat reads a colon as an address separator and halves backslashes: the prompt's colon
    // reaches printf as the octal escape \072.
    ASSERT_TRUE(start_peer("printf login\\\\\\\\072; sleep 30"));
    config::SessionProfile p = peer_profile("logon");
    // The profile's logon script waits for "login:" and prints the result.
    p.logon_script = dir.write("logon.py", "from tarnwick import app\n"
                                           "print(app.GetScriptTab().Screen.WaitForString('login:', 10))\n").string();
    open_session_tab(state, p);
    tab::Tab& tab = *state.tabs.back().tab;
    // Polls only the tab, with no frames, until at least the prompt's six bytes are in the output
    // stream.
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.output_stream.end() >= 6;
    }));
    // Frames run the logon script until it has logged something and ended.
    EXPECT_TRUE(wait_until([&] {
        frame();
        watch_scripts(state);
        return !state.script_host.output.empty() && state.script_host.running.empty();
    }, 60s));
    std::vector<std::string> log;
    for (const base::OutputLine& line : state.script_host.output) log.push_back(line.text);
    // The wait found the prompt that came before the script ran.
    EXPECT_NE(std::find(log.begin(), log.end(), "logon.py: True"), log.end()) << ::testing::PrintToString(log);
}

// A script rendered from recorded input sends the same bytes again: text, raw bytes including
// control and high bytes, and nothing for hidden input.
TEST_F(PeerApiOps, RecordedPythonScriptTypesTheRecordedBytesAgain) {
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    const fs::path got = dir.path() / "got";
    // The peer writes all it receives to a file, so the bytes can be compared exactly.
    ASSERT_TRUE(start_peer("cat > " + got.string()));
    open_tab();
    using Kind = tab::RecordedInput::Kind;
    const std::vector<tab::RecordedInput> items = {
        {Kind::Text, "ls -l\r"}, {Kind::HiddenInput, {}}, {Kind::Bytes, "\x01\xb0\xff\x1b[A"}, {Kind::Text, "\xc3\xa9\t\"\\\x7f"}};
    // The hidden-input item adds nothing to what is sent.
    const std::string expected = std::string("ls -l\r") + "\x01\xb0\xff\x1b[A" + "\xc3\xa9\t\"\\\x7f";
    // The rendered script prints nothing, so the log holds only its finish line.
    EXPECT_EQ(run_python(0, "recorded.py", script::render_recording(items, false)),
              std::vector<std::string>{"Finished recorded.py"});
    // The file is polled until it holds exactly the expected bytes.
    EXPECT_TRUE(wait_until([&] { return fs::exists(got) && tarnwick::testing::read_text(got) == expected; }))
        << (fs::exists(got) ? tarnwick::testing::read_text(got) : "<nothing>");
}

// A script drives a local bash tab: it sends a command and waits for its output.
TEST_F(PeerApiOps, PythonDrivesALocalBashShell) {
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    const std::string bash = tarnwick::testing::require_program("bash", "bash");
    if (bash.empty()) return;
    config::SessionProfile p = config::default_profile();
    p.protocol = config::Protocol::LocalShell;
    p.name = "shell";
    p.shell = bash;
    // Without startup files, the shell's output depends only on the command sent.
    p.shell_args = "--norc --noprofile";
    // connect_profile reports failure with false and the reason in state.status.
    ASSERT_TRUE(connect_profile(state, p)) << state.status;
    tab::Tab& tab = *state.tabs.back().tab;
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(tab);
        return tab.connection_state == tab::ConnectionState::Connected;
    }));
    // The echo of the typed line shows "$((6*7))", so "sum=42" only appears once bash has run the
    // command; the screen size is 24 × 80.
    EXPECT_EQ(run_python(0, "shell.py",
                         "from tarnwick import app\n"
                         "s = app.GetScriptTab().Screen\n"
                         "s.Send('echo sum=$((6*7))\\r')\n"
                         "print(s.WaitForString('sum=42', 20), s.Rows, s.Columns)\n"),
              (std::vector<std::string>{"shell.py: True 24 80", "Finished shell.py"}));
}

// The BBS directory's operations in a configuration folder of their own.
struct PeerApiBbsOps : PeerApiOps {
    // A configuration folder of this test's own, so the BBS directory file starts absent.
    TempDir config_dir;
    // Points TARNWICK_CONFIG at that folder for the fixture's life; members are built in
    // declaration order, so config_dir exists by then.
    tarnwick::testing::ScopedEnv env{"TARNWICK_CONFIG", config_dir.path().string()};
    // Where the directory is saved inside that folder.
    fs::path file = config_dir.path() / "bbs-directory.json";

    json state_result() { return result_of({{"op", "bbsdir.state"}}); }
    // The "entries" item with this name, or null.
    json entry_named(const std::string& name) {
        // The directory's state as the API reports it, searched by exact name.
        const json state = state_result();
        for (const json& e : state["entries"])
            if (e.value("name", "") == name) return e;
        return nullptr;
    }
    // The entries as the saved file holds them.
    std::vector<bbsdir::BbsEntry> saved_entries() {
        // Parses the file as saved; a parse failure is reported and gives an empty list.
        auto data = records::read_bbs_file_text(tarnwick::testing::read_text(file));
        EXPECT_TRUE(data) << (data ? "" : data.error());
        return data ? data->entries : std::vector<bbsdir::BbsEntry>{};
    }
};

// A fresh configuration shows one built-in entry and the default lists without writing a file;
// unknown "bbsdir." ops are refused.
TEST_F(PeerApiBbsOps, FirstRunShowsTheBuiltInDirectoryAndRefusesUnknownOps) {
    EXPECT_EQ(ask({{"op", "bbsdir.nope"}}), error(kUnknownBbsdirRequest));
    EXPECT_EQ(ask({{"op", "bbsdir."}, {"tab", "999"}}), error(kUnknownBbsdirRequest));  // the tab is not looked at
    const json first = state_result();
    EXPECT_EQ(first["visible"], false);
    EXPECT_EQ(first["busy"], false);
    // Only the built-in entry, and it is in the "Recent" group.
    ASSERT_EQ(first["entries"].size(), 1u) << first.dump();
    EXPECT_EQ(first["entries"][0]["id"], std::string(bbsdir::kBuiltinId));
    EXPECT_EQ(first["entries"][0]["name"], "Tarnwick Terminal BBS");
    EXPECT_EQ(first["entries"][0]["group"], "Recent");
    json list_names = json::array();
    for (const json& list : first["lists"]) list_names.push_back(list["name"]);
    json default_names = json::array();
    for (const bbsdir::ListSource& list : bbsdir::default_list_sources()) default_names.push_back(list.name);
    // The lists are the default sources, in their order.
    EXPECT_EQ(list_names, default_names);
    EXPECT_FALSE(fs::exists(file)) << "reading changes nothing";

    // bbsdir.open makes the directory visible.
    EXPECT_EQ(ask({{"op", "bbsdir.open"}}), ok(json::object()));
    EXPECT_EQ(state_result()["visible"], true);
}

// Entries are added with checks on name and address, removed by id or by name, and accepted when a
// newer address is offered; the file matches the answers.
TEST_F(PeerApiBbsOps, EntriesAreAddedRemovedAndFoundByIdOrName) {
    const std::string builtin(bbsdir::kBuiltinId);
    struct Case {
        const char* name;
        json request;
        std::string expected;  // "*": an answer {"id": …}
    } cases[] = {
        {"blank name", {{"op", "bbsdir.add"}, {"entry", {{"name", " \t"}, {"host", "h"}}}}, error("A BBS needs a name and an address.")},
        {"blank host", {{"op", "bbsdir.add"}, {"entry", {{"name", "N"}, {"host", "\xe3\x80\x80"}}}}, error("A BBS needs a name and an address.")},
        {"no entry", {{"op", "bbsdir.add"}}, error("A BBS needs a name and an address.")},
        {"entry not an object", {{"op", "bbsdir.add"}, {"entry", "Own Board"}}, error("A BBS needs a name and an address.")},
        {"a port of the wrong type", {{"op", "bbsdir.add"}, {"entry", {{"name", "N"}, {"host", "h"}, {"port", "x"}}}},
         error("A BBS needs a name and an address.")},
        {"SSH2 without a port", {{"op", "bbsdir.add"}, {"entry", {{"name", "Own Board"}, {"host", "127.0.0.1"}, {"protocol", "SSH2"}}}}, "*"},
        {"RLogin", {{"op", "bbsdir.add"}, {"entry", {{"name", "Login Board"}, {"host", "r.example"}, {"protocol", "RLogin"}, {"source", "builtin"}}}}, "*"},
        {"no id, no name", {{"op", "bbsdir.remove"}}, ok({{"ok", false}})},
        {"the built-in entry stays", {{"op", "bbsdir.remove"}, {"id", builtin}}, ok({{"ok", false}})},
        {"nothing newer to accept", {{"op", "bbsdir.accept"}, {"id", builtin}}, ok({{"ok", false}})},
        {"an id in other letter case is no id", {{"op", "bbsdir.remove"}, {"id", "9D1C3E52-7A4B-4F0E-B8A6-2C5D0F7E1A39"}}, ok({{"ok", false}})},
        {"unknown id, name with blanks in other case", {{"op", "bbsdir.remove"}, {"id", "nope"}, {"name", "  own BOARD "}}, ok({{"ok", true}})},
        {"removed already", {{"op", "bbsdir.remove"}, {"name", "Own Board"}}, ok({{"ok", false}})},
        {"connect: nobody", {{"op", "bbsdir.connect"}, {"name", "Nobody"}}, error("No such BBS in the directory.")},
        {"save: nobody", {{"op", "bbsdir.save"}, {"id", "nope"}}, error("No such BBS in the directory.")},
    };
    std::vector<json> requests;
    for (const Case& c : cases) requests.push_back(c.request);
    // One client in table order: "Own Board" added by an earlier case is there for the later
    // removal by name.
    const std::vector<std::string> answers = ask_all(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].expected != "*") {
            EXPECT_EQ(answers[i], cases[i].expected);
            continue;
        }
        const json reply = json::parse(answers[i]);
        ASSERT_TRUE(reply.value("ok", false)) << answers[i];
        // Added entries answer with a new, non-empty id.
        EXPECT_FALSE(reply["result"]["id"].get<std::string>().empty());
    }
    // The case-insensitive, trimmed name match removed "Own Board" when its id was unknown.
    EXPECT_TRUE(entry_named("Own Board").is_null());
    const json login = entry_named("Login Board");
    ASSERT_FALSE(login.is_null());
    // RLogin without a port gets 513; the given source is ignored and recorded as manual, in the
    // user's own group.
    EXPECT_EQ(login["port"], 513);
    EXPECT_EQ(login["source"], "manual");
    EXPECT_EQ(login["group"], "Your BBS systems");
    // What the answers say is what the file holds.
    const std::vector<bbsdir::BbsEntry> saved = saved_entries();
    // The built-in entry and "Login Board" are saved.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].name, "Login Board");
    EXPECT_EQ(saved[1].id, login["id"].get<std::string>());

    // SSH2 without a port gets 22; the two entries' ids differ.
    const json added = result_of({{"op", "bbsdir.add"}, {"entry", {{"name", "Own Board"}, {"host", "h"}, {"protocol", "SSH2"}}}});
    EXPECT_NE(added["id"], login["id"]);
    EXPECT_EQ(entry_named("Own Board")["port"], 22);

    // A listed entry that was used: removing it forgets the use; an offered address is accepted.
    bbsdir::BbsEntry listed;
    listed.id = "listed-1";
    listed.name = "Listed Board";
    listed.protocol = "Telnet";
    listed.host = "old.example";
    listed.port = 23;
    listed.source = "Some List";
    listed.lastConnected = "2024-03-05T07:08:09.123Z";
    listed.connections = 3;
    listed.newer = bbsdir::Address{"Telnet", "new.example", 2323};
    state.bbs_directory.directory.entries.push_back(listed);
    // A used entry shows in "Recent".
    EXPECT_EQ(entry_named("Listed Board")["group"], "Recent");
    // Accepting by name, in any case, takes the newer address; a second accept finds nothing newer
    // and returns false.
    EXPECT_EQ(ask({{"op", "bbsdir.accept"}, {"name", "listed board"}}), ok({{"ok", true}}));
    EXPECT_EQ(ask({{"op", "bbsdir.accept"}, {"id", "listed-1"}}), ok({{"ok", false}}));
    EXPECT_EQ(entry_named("Listed Board")["host"], "new.example");
    // Removing a listed entry keeps it but forgets its use: it goes back to its list's group
    // without lastConnected.
    EXPECT_EQ(ask({{"op", "bbsdir.remove"}, {"id", "listed-1"}}), ok({{"ok", true}}));
    const json forgotten = entry_named("Listed Board");
    EXPECT_EQ(forgotten["group"], "Some List");
    EXPECT_FALSE(forgotten.contains("lastConnected"));
    // Nothing is left to forget, so a second removal returns false.
    EXPECT_EQ(ask({{"op", "bbsdir.remove"}, {"id", "listed-1"}}), ok({{"ok", false}}));
    // The accepted address's port was saved to the file.
    EXPECT_EQ(saved_entries().back().port, 2323);
}

// Connecting to or saving an SSH2 board asks how to log in until a way and a user name are given;
// Telnet boards connect and save as they are.
TEST_F(PeerApiBbsOps, ConnectAndSaveAskHowToLogInToSshBoards) {
    ASSERT_TRUE(start_peer());
    // A Telnet board at the loopback peer, so its tab can connect.
    const std::string telnet_board = result_of({{"op", "bbsdir.add"},
        {"entry", {{"name", "Cat Board"}, {"host", "127.0.0.1"}, {"port", port}, {"protocol", "Telnet"}}}})["id"].get<std::string>();
    // An SSH2 board with no way of logging in chosen yet.
    const std::string ssh_board = result_of({{"op", "bbsdir.add"},
        {"entry", {{"name", "Shell Board"}, {"host", "127.0.0.1"}, {"protocol", "SSH2"}}}})["id"].get<std::string>();
    struct Case {
        const char* name;
        json request;
        json expected;  // the result
        std::size_t tabs;
    } cases[] = {
        {"no way of logging in: the window asks", {{"op", "bbsdir.connect"}, {"id", ssh_board}}, {{"ok", true}, {"message", ""}}, 0},
        {"saving asks too, and says so", {{"op", "bbsdir.save"}, {"id", ssh_board}}, {{"ok", true}, {"message", "Choose how to log in."}}, 0},
        {"ssh without a user", {{"op", "bbsdir.connect"}, {"id", ssh_board}, {"via", "ssh"}, {"username", " "}},
         {{"ok", false}, {"message", "SSH needs your user name on this BBS."}}, 0},
        {"an unknown way", {{"op", "bbsdir.connect"}, {"id", ssh_board}, {"via", "rlogin"}, {"username", "bob"}},
         {{"ok", false}, {"message", "SSH needs your user name on this BBS."}}, 0},
        {"Telnet, as it is", {{"op", "bbsdir.connect"}, {"name", "cat board"}}, {{"ok", true}, {"message", ""}}, 1},
        {"saved as a session", {{"op", "bbsdir.save"}, {"id", telnet_board}}, {{"ok", true}, {"message", "Saved as session Cat Board."}}, 1},
        {"saved again under a new name", {{"op", "bbsdir.save"}, {"id", telnet_board}},
         {{"ok", true}, {"message", "Saved as session Cat Board (2)."}}, 1},
        {"ssh as bob, saved", {{"op", "bbsdir.save"}, {"id", ssh_board}, {"via", "SSH"}, {"username", " bob "}},
         {{"ok", true}, {"message", "Saved as session Shell Board."}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is its own client; the tab count after it shows whether a tab was opened.
        EXPECT_EQ(ask(c.request), ok(c.expected));
        EXPECT_EQ(state.tabs.size(), c.tabs);
    }
    // The first two cases left a login choice open for the window to ask.
    EXPECT_TRUE(state.bbs_directory.login_choice.has_value());
    // The Telnet board's tab reaches the peer.
    TabEntry& cat = state.tabs.back();
    EXPECT_TRUE(wait_until([&] {
        tab::poll_tab(*cat.tab);
        return cat.tab->connection_state == tab::ConnectionState::Connected;
    }));
    ASSERT_GE(saves.size(), 3u);
    const std::vector<config::SessionProfile>& sessions = saves.back().sessions;
    // Saved in order: "Cat Board", then "Cat Board (2)" from saving again, then "Shell Board".
    ASSERT_EQ(sessions.size(), 3u);
    // The user name was trimmed before it was saved.
    EXPECT_EQ(sessions[2].username, "bob");
    EXPECT_EQ(sessions[2].protocol, config::Protocol::Ssh2);
    // The chosen user name is kept on the directory entry as its login override.
    EXPECT_EQ(state.bbs_directory.directory.entries.back().override.username, "bob");

    // A user name that could never log in is refused and not kept.
    state.bbs_directory.directory.entries.back().override = {};
    const json refused = result_of({{"op", "bbsdir.connect"}, {"id", ssh_board}, {"via", "ssh"}, {"username", "me@bbs"}});
    EXPECT_EQ(refused["ok"], false);
    // The refusal gives a reason.
    EXPECT_FALSE(refused["message"].get<std::string>().empty());
    EXPECT_TRUE(state.bbs_directory.directory.entries.back().override.empty());

    // "telnet" keeps Telnet on port 23 as the entry's choice and connects there.
    const std::size_t before = state.tabs.size();
    // "Telnet", in any case, connects the SSH2 board over Telnet on port 23.
    EXPECT_EQ(ask({{"op", "bbsdir.connect"}, {"id", ssh_board}, {"via", "Telnet"}}), ok({{"ok", true}, {"message", ""}}));
    ASSERT_EQ(state.tabs.size(), before + 1);
    EXPECT_EQ(state.tabs.back().tab->profile.protocol, config::Protocol::Telnet);
    EXPECT_EQ(state.tabs.back().tab->profile.port, 23);
    // The file keeps the choice as the entry's override and records the connection time.
    const bbsdir::BbsEntry kept = saved_entries().back();
    EXPECT_EQ(kept.override.protocol, "Telnet");
    EXPECT_EQ(kept.override.port, 23);
    EXPECT_FALSE(kept.lastConnected.empty());
}

// "bbsdir.update" starts the download and answers at once; "bbsdir.state" is busy until the list
// server lets the list go, then shows the merged list and its summary.
TEST_F(PeerApiBbsOps, UpdateIsBusyUntilTheListArrives) {
    // Unlike the other tests, a missing python3 or curl fails this test instead of skipping it.
    const std::string python = tarnwick::testing::require_program("python3", "python3");
    ASSERT_FALSE(python.empty());
    ASSERT_FALSE(tarnwick::testing::require_program("curl", "curl").empty());
    TempDir served;
    tarnwick::testing::BackgroundProcess server;
    // The list server writes its port to a file once it is listening; its own output goes to a
    // file in the served folder.
    ASSERT_TRUE(server.start({python, std::string(TARNWICK_SOURCE_DIR) + "/tests/support/list_server.py",
                              (served / "port").string(), (served / "log").string()},
                             {}, served / "output"));
    // Waits for the port file, since the list's URL needs the port.
    ASSERT_TRUE(wait_until([&] { return fs::exists(served / "port"); }, 30s));
    // Loads the directory before replacing its lists with one loopback list whose URL path holds
    // the answer.
    bbsdir::load_bbs_directory(state.bbs_directory);
    state.bbs_directory.directory.lists = {
        {"Loopback List", "http://127.0.0.1:" + tarnwick::testing::read_text(served / "port") + "/hold", {}, {}, {}}};

    // Both updates answer at once with an empty result.
    EXPECT_EQ(ask_all({{{"op", "bbsdir.update"}}, {{"op", "bbsdir.update"}}}),
              (std::vector<std::string>{ok(json::object()), ok(json::object())}));
    EXPECT_EQ(state.bbs_directory.downloads.running, 1u) << "a second update while one runs does nothing";
    const json busy = state_result();
    EXPECT_EQ(busy["busy"], true);
    // While busy, the entries are still only the built-in one.
    EXPECT_EQ(busy["entries"].size(), 1u);

    // Writing this file lets the server answer the held list request.
    served.write("log.release", "");
    json done;
    // Polls the state until the download has ended and been merged.
    ASSERT_TRUE(wait_until([&] {
        done = state_result();
        return done["busy"] == false;
    }, 30s)) << done.dump();
    // The status sums up the merge: two systems, both new.
    EXPECT_EQ(done["status"], "Loopback List: 2 BBS systems (2 new, 0 changed, 0 removed).");
    std::vector<std::string> listed;
    for (const json& e : done["entries"])
        if (e["group"] == "Loopback List") listed.push_back(e["name"].get<std::string>());
    // The list's entries are grouped under the list's name, in the list's order.
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha BBS", "Beta BBS"}));
    // The list's ETag is kept with the list.
    EXPECT_EQ(done["lists"][0]["etag"], "\"v1\"");
    // The saved file holds the built-in entry and the two listed ones.
    EXPECT_EQ(saved_entries().size(), 3u);
}

}  // namespace
}  // namespace tarnwick::app
