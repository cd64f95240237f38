// Real scripts (python3 and /bin/sh) started in Raw TCP tabs whose peer is socat on loopback:
// what reaches the Activity log, the environment the scripts see, ends, cancels and logon scripts.
#include "app/api_dispatch.hpp"
#include "app/script_host.hpp"
#include "app/session_actions.hpp"
#include "base/process.hpp"
#include "script/wire_client.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/recording_toolkit.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::testing::TempDir;
using tarnwick::testing::wait_until;
using tarnwick::testing::ScopedEnv;



// The fixture holds a headless AppState with the script host installed, a recording toolkit that
// answers API requests, a socat peer process, and a temporary folder of scripts. ask.py is placed
// in that folder so Python scripts can import it.
struct PeerScriptHost : ::testing::Test {
    AppState state;
    tarnwick::testing::RecordingToolkit toolkit;
    tarnwick::testing::BackgroundProcess peer;
    TempDir dir;
    int port = 0;

    PeerScriptHost() {
        // Saving always reports success and writes nothing, so settings changes that running a
        // script triggers never reach a real settings file.
        state.services.save_settings = [](const config::Settings&) -> std::expected<void, std::string> { return {}; };
        // The script host is installed before any test starts a script. The tests then read
        // script_host.environment, and unavailable_message when it is absent.
        install_script_host(state);
        // ask.py sits beside every script the tests write, and scripts run with that folder as
        // their working directory, so `from ask import ask` resolves.
        dir.write("ask.py", tarnwick::testing::kAskPy);
    }

    // Starts socat on a free port running `command` for each connection.
    bool start_peer(const std::string& command = "cat") {
        // When require_program gives an empty path, no peer is started and start_peer returns
        // false for the caller's ASSERT.
        auto socat = tarnwick::testing::require_program("socat", "socat");
        if (socat.empty()) return false;
        port = tarnwick::testing::free_loopback_port();
        // With fork, socat runs a new copy of `command` for each connection. reuseaddr lets the
        // port be bound again at once, and bind keeps the listener on loopback only.
        peer.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "SYSTEM:" + command});
        // This returns true only once the port accepts connections, so open_tab never races the
        // listener.
        return wait_until([&] { return tarnwick::testing::port_accepts(port); });
    }

    // A connected Raw TCP tab to the peer; its position.
    std::size_t open_tab(const std::string& name = "peer", const std::string& logon_script = "") {
        // The session starts from default_profile and changes only what a Raw TCP connection to
        // the peer needs; the logon script is empty unless one is given.
        auto p = config::default_profile();
        p.protocol = config::Protocol::Raw;
        p.name = name;
        p.hostname = "127.0.0.1";
        p.port = std::uint16_t(port);
        p.logon_script = logon_script;
        open_session_tab(state, p);
        // open_session_tab appends the tab, so the new one is the last entry.
        tab::Tab& tab = *state.tabs.back().tab;
        // Polling drives the connection. If Connected is never reached, the EXPECT records a
        // failure, but the index is returned anyway.
        EXPECT_TRUE(wait_until([&] {
            tab::poll_tab(tab);
            return tab.connection_state == tab::ConnectionState::Connected;
        }));
        return state.tabs.size() - 1;
    }

    // Scripts get mode 0755 by default so they can be executed directly; one test passes 0644 to
    // see the start fail.
    fs::path script(const std::string& name, const std::string& text, mode_t mode = 0755) {
        fs::path path = dir.write(name, text);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // One frame's script work, until `done` holds or the deadline passes.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        return wait_until([&] {
            for (TabEntry& e : state.tabs) tab::poll_tab(*e.tab);
            serve_api_requests_in_frame(state, toolkit);
            watch_scripts(state);
            return done();
        }, limit);
    }
    // The Activity log is flattened for comparison: standard error lines get an "E " prefix, and
    // all other lines are kept as stored.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const base::OutputLine& line : state.script_host.output) out.push_back((line.is_stderr ? "E " : "") + line.text);
        return out;
    }
    bool logged(const std::string& text) const {
        for (const std::string& line : log())
            if (line == text) return true;
        return false;
    }
    // A script counts as ended once no entry is left in `running`, whatever its outcome.
    bool ended() const { return state.script_host.running.empty(); }
    std::string title(std::size_t i) const { return state.tabs[i].tab->title; }
};

// Each case runs one script to its end and compares the whole log. After the table come the log's
// line limit and two scripts that fail to start.
TEST_F(PeerScriptHost, EndsOutputAndStatusAsTheLogShowsThem) {
    // No script can start without the environment; the message says why it is missing.
    ASSERT_TRUE(state.script_host.environment) << state.script_host.unavailable_message.value_or("");
    ASSERT_TRUE(start_peer());
    const std::size_t tab = open_tab();
    // The cases include Python scripts, so without python3 the test returns here and passes.
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    std::string many;
    // This builds 2500 echo lines, more than the log keeps; it is used after the table.
    for (int i = 0; i < 2500; ++i) many += "echo line" + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        std::vector<std::string> expected;  // the log after Started, in order; "*" skips the check
    } cases[] = {
        {"three lines and status 0", "three.py", "print('a')\nprint('b')\nprint('c')\n",
         {"three.py: a", "three.py: b", "three.py: c", "Finished three.py"}},
        {"exit code 3", "three.sh", "#!/bin/sh\nexit 3\n", {"E Failed three.sh (exit status: 3)"}},
        {"signal 15", "term.sh", "#!/bin/sh\nkill -TERM $$\n", {"E Failed term.sh (signal: 15 (SIGTERM))"}},
        {"carriage returns", "crlf.sh", "#!/bin/sh\nprintf 'one\\r\\ntwo\\r\\n'\n", {"crlf.sh: one", "crlf.sh: two", "Finished crlf.sh"}},
        {"standard error is kind 1", "err.sh", "#!/bin/sh\necho oops >&2\n", {"E err.sh: oops", "Finished err.sh"}},
        {"upper-case .PY runs with python3", "run.PY", "import sys\nprint(sys.version_info[0])\n", {"run.PY: 3", "Finished run.PY"}},
        {"no extension is executed", "plain", "#!/bin/sh\necho direct\n", {"plain: direct", "Finished plain"}},
    };
    // Every case starts from an empty log, so each expected list begins with the Started line
    // built below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_script_output(state);
        fs::path path = script(c.file, c.text);
        start_script(state, tab, path.string(), {}, false);
        ASSERT_TRUE(frames_until([&] { return ended(); }));
        // The Started line names the tab by its current title.
        std::vector<std::string> expected = {"Started " + c.file + " in " + title(tab)};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(log(), expected);
    }

    clear_script_output(state);
    start_script(state, tab, script("many.sh", "#!/bin/sh\n" + many).string(), {}, false);
    ASSERT_TRUE(frames_until([&] { return ended(); }));
    // The log keeps 2000 lines. Started, 2500 echoes and Finished make 2502, so the 502 oldest are
    // dropped: Started plus line0 to line500. That leaves line501 first.
    ASSERT_EQ(state.script_host.output.size(), 2000u);
    EXPECT_EQ(state.script_host.output.front().text, "many.sh: line501");
    EXPECT_EQ(state.script_host.output.back().text, "Finished many.sh");

    clear_script_output(state);
    // A file without execute permission and without a .py extension is executed directly. The
    // start fails with errno 13, and no Started line is written.
    start_script(state, tab, script("noexec", "#!/bin/sh\necho no\n", 0644).string(), {}, false);
    EXPECT_EQ(log(), (std::vector<std::string>{"E Could not start the script: Permission denied (os error 13)"}));
    clear_script_output(state);
    // A missing path is refused with a single line and no Started line.
    start_script(state, tab, (dir / "missing.py").string(), {}, false);
    EXPECT_EQ(log(), (std::vector<std::string>{"E Script not found: " + (dir / "missing.py").string()}));
}

// A script started from the dialog must see the API variables and the tab and session details.
// Stale values inherited from the test process must be removed, and the token must stay out of the
// program's own environment.
TEST_F(PeerScriptHost, ScriptsSeeTheApiOnlyInTheirOwnEnvironment) {
    ASSERT_TRUE(start_peer());
    const std::size_t tab = open_tab();
    // These four variables are set in the test process on purpose. The expected log shows the API
    // ports and stream start removed for the script, while PYTHONPATH is kept and extended.
    ScopedEnv stale_port("TARNWICK_API_PORT", "1");
    ScopedEnv stale_gorsell("GORSELL_API_PORT", "1");
    ScopedEnv stream_start("TARNWICK_STREAM_START", "77");
    ScopedEnv python_path("PYTHONPATH", "/elsewhere");
    // For each name, the script prints its value or <unset>. It then prints the token length if
    // both token variables are equal (False otherwise), and finally its working directory.
    fs::path path = script("env.py",
                           "import os\n"
                           "for k in ['TARNWICK_SOCKET', 'TARNWICK_SOCKET_PATH', 'GORSELL_SOCKET', 'TARNWICK_TAB', 'GORSELL_TAB',"
                           " 'TARNWICK_API_PORT', 'GORSELL_API_PORT', 'TARNWICK_STREAM_START', 'PYTHONPATH', 'TARNWICK_SESSION',"
                           " 'TARNWICK_PROTOCOL']:\n"
                           "    print(k + '=' + os.environ.get(k, '<unset>'))\n"
                           "print('token=' + str(os.environ['TARNWICK_TOKEN'] == os.environ['GORSELL_TOKEN'] and len(os.environ['TARNWICK_TOKEN'])))\n"
                           "print('cwd=' + os.getcwd())\n");
    // Through the Run Script dialog, as the user starts one.
    state.script_host.dialog_path = path.string();
    // run_script_from_dialog uses the active tab, so the peer tab is made active first.
    state.active_tab = tab;
    run_script_from_dialog(state);
    ASSERT_TRUE(frames_until([&] { return ended(); }));
    const std::string socket = state.script_host.environment->socket_path;
    const std::string id = std::to_string(state.tabs[tab].id);
    const std::string python_dir = state.script_host.environment->python_dir;
    // Both socket variables and GORSELL_SOCKET hold the host's socket path, and both tab variables
    // hold the tab's id, not its index. The helper folder is put before the old PYTHONPATH. The
    // protocol appears by its display name, both tokens match with 48 characters, and the working
    // directory is the script's folder.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Started env.py in " + title(tab),
                         "env.py: TARNWICK_SOCKET=" + socket,
                         "env.py: TARNWICK_SOCKET_PATH=" + socket,
                         "env.py: GORSELL_SOCKET=" + socket,
                         "env.py: TARNWICK_TAB=" + id,
                         "env.py: GORSELL_TAB=" + id,
                         "env.py: TARNWICK_API_PORT=<unset>",
                         "env.py: GORSELL_API_PORT=<unset>",
                         "env.py: TARNWICK_STREAM_START=<unset>",
                         "env.py: PYTHONPATH=" + python_dir + ":/elsewhere",
                         "env.py: TARNWICK_SESSION=peer",
                         "env.py: TARNWICK_PROTOCOL=Raw TCP",
                         "env.py: token=48",
                         "env.py: cwd=" + dir.path().string(),
                         "Finished env.py",
                     }));
    // A run from the dialog is remembered as last_script.
    EXPECT_EQ(state.settings.last_script, path.string());
    // The helper folder at the head of PYTHONPATH holds a module under each of the two names.
    EXPECT_TRUE(fs::exists(fs::path(python_dir) / "tarnwick.py"));
    EXPECT_TRUE(fs::exists(fs::path(python_dir) / "gorsell.py"));
    // The program's own environment never held the token, so no other child can see it.
    const std::string own = tarnwick::testing::read_text("/proc/self/environ");
    EXPECT_EQ(own.find(state.script_host.environment->token), std::string::npos);
    // A separate child started through base::run_process with its default environment must not
    // list the token either.
    base::ProcessSpec env_child;
    env_child.argv = {"env"};
    auto listed = base::run_process(env_child);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->out.find(state.script_host.environment->token), std::string::npos);
}

// A .lua file is not executed directly. It is passed to the program named by TARNWICK_LUA_EXE, and
// the runner here echoes what it receives.
TEST_F(PeerScriptHost, LuaScriptsRunThroughTheRunnerFromTheHomeFolder) {
    // The Lua runner comes later; a stand-in runner shows the command line and folder it gets.
    ASSERT_TRUE(start_peer());
    const std::size_t tab = open_tab();
    // HOME points at the temp folder so that ~/lua/hello.lua expands to the file written below.
    ScopedEnv home("HOME", dir.path().string());
    // The runner prints its first three arguments on one line, then its working directory.
    fs::path runner = script("runner.sh", "#!/bin/sh\necho \"$1 $2 $3\"\npwd\n");
    ScopedEnv lua("TARNWICK_LUA_EXE", runner.string());
    fs::create_directories(dir / "lua");
    dir.write("lua/hello.lua", "print('hi')\n");
    // The expected log shows the runner receives --lua, the expanded absolute path, and "arg one"
    // as a single word. It runs in the script's folder, and the log lines use only the file name.
    start_script(state, tab, "~/lua/hello.lua", {"arg one"}, false);
    ASSERT_TRUE(frames_until([&] { return ended(); }));
    EXPECT_EQ(log(), (std::vector<std::string>{"Started hello.lua in " + title(tab),
                                               "hello.lua: --lua " + (dir / "lua/hello.lua").string() + " arg one",
                                               "hello.lua: " + (dir / "lua").string(), "Finished hello.lua"}));
}

// Cancelling must end the script, a child and a grandchild, and log only "Cancelled". A second
// start in a busy tab is refused.
TEST_F(PeerScriptHost, CancelKillsTheScriptAndEverythingItStarted) {
    ASSERT_TRUE(start_peer());
    const std::size_t tab = open_tab();
    const std::uint64_t id = state.tabs[tab].id;
    // With no script running in the tab, cancel_script returns false and writes nothing to the
    // log.
    EXPECT_FALSE(cancel_script(state, id));  // nothing runs: nothing changes
    EXPECT_TRUE(state.script_host.output.empty());
    // The script starts a background sleep, plus a subshell that starts its own sleep. It prints
    // both process ids and then waits, so cancelling must reach a process that is not its direct
    // child.
    fs::path path = script("hold.sh", "#!/bin/sh\nsleep 600 &\necho child $!\nsh -c 'sleep 600 & echo grandchild $!; wait' &\nwait\n");
    start_script(state, tab, path.string(), {}, false);
    std::vector<pid_t> pids;
    // The log is scanned afresh each frame. A pid is the text after the last space of a "hold.sh:
    // " line, and the wait ends once both pids are seen.
    ASSERT_TRUE(frames_until([&] {
        pids.clear();
        for (const base::OutputLine& line : state.script_host.output) {
            auto blank = line.text.rfind(' ');
            if (line.text.starts_with("hold.sh: ")) pids.push_back(pid_t(std::stoi(line.text.substr(blank + 1))));
        }
        return pids.size() == 2;
    }));
    EXPECT_TRUE(script_running(state, id));
    // Starting again in the same tab while hold.sh runs is refused with an error line in the log.
    start_script(state, tab, path.string(), {}, false);
    EXPECT_TRUE(logged("E A script is already running in tab " + title(tab) + "; cancel it first."));
    EXPECT_TRUE(cancel_script(state, id));
    EXPECT_TRUE(logged("Cancelled hold.sh"));
    EXPECT_FALSE(script_running(state, id));
    // The sleeps would last 600 s on their own, so each pid must end soon after the cancel.
    for (pid_t pid : pids) EXPECT_TRUE(wait_until([&] { return tarnwick::testing::process_ended(pid); })) << pid;
    // Further frames give the host the chance to report the killed script. A cancelled script must
    // get neither a Finished line nor a SIGKILL failure line.
    frames_until([] { return false; }, 300ms);
    EXPECT_FALSE(logged("Finished hold.sh"));
    EXPECT_FALSE(logged("E Failed hold.sh (signal: 9 (SIGKILL))"));
}

// An exited script's entry keeps the pid unreaped until it is replaced. Replacing it reaps the old
// process, and its end is never logged.
TEST_F(PeerScriptHost, AnEndedScriptIsNotReapedUntilDroppedAndDoesNotBlockTheNext) {
    ASSERT_TRUE(start_peer());
    const std::size_t tab = open_tab();
    const std::uint64_t id = state.tabs[tab].id;
    // Its child keeps the pipes open, so the end is reported only a second after the exit.
    start_script(state, tab, script("quick.sh", "#!/bin/sh\nsleep 5 &\nexit 0\n").string(), {}, false);
    // The pid is read while the entry exists; /proc is used later to see whether it has been
    // reaped.
    const pid_t pid = state.script_host.running.at(id).pid;
    // poll_script_exit is called directly rather than through frames, so the exit is observed
    // without the entry being dropped.
    ASSERT_TRUE(wait_until([&] { return script::poll_script_exit(state.script_host.running.at(id), monotonic_now(state)); }));
    // Seen, not reaped: the id stays ours while the entry exists.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    // A new start in the same tab is accepted, even though the old entry remains with its pipes
    // held open by sleep 5.
    start_script(state, tab, script("next.sh", "#!/bin/sh\necho next\n").string(), {}, false);
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));  // the old one reaped on drop
    ASSERT_TRUE(frames_until([&] { return ended(); }));
    // The replaced script's end is never reported; only next.sh finishes.
    EXPECT_FALSE(logged("Finished quick.sh"));
    EXPECT_TRUE(logged("Finished next.sh"));
}

// A prompt that reaches the tab before the logon script starts must still be readable by that
// script, through TARNWICK_STREAM_START.
TEST_F(PeerScriptHost, LogonScriptSeesThePromptThatCameBeforeItStarted) {
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    // socat reads a colon as an address separator and halves backslashes: the prompt's colon
    // reaches printf as the octal escape \072.
    ASSERT_TRUE(start_peer("printf login\\\\\\\\072; sleep 30"));
    // The script asks the API for stream text from its start position with wait=1 and prints the
    // text's repr. It fails with status 1 when the reply has no text.
    fs::path path = script("logon.py",
                           "import os\nfrom ask import ask\n"
                           "start = int(os.environ['TARNWICK_STREAM_START'])\n"
                           "reply = ask('stream', position=start, wait=1)\n"
                           "print(repr(reply['result']['text']))\n");
    const std::size_t tab = open_tab("logon", path.string());
    // The prompt is in the tab before the frame starts the logon script.
    ASSERT_TRUE(wait_until([&] {
        tab::poll_tab(*state.tabs[tab].tab);
        // Six bytes is the length of "login:", so the whole prompt is in output_stream before any
        // frame starts the logon script.
        return state.tabs[tab].tab->output_stream.end() >= 6;
    }));
    // Either outcome ends the wait, so a failing script still reaches the check below, which
    // prints the whole log.
    ASSERT_TRUE(frames_until([&] { return logged("Finished logon.py") || logged("E Failed logon.py (exit status: 1)"); }));
    // The script received 'login:', so its start position was at or before the prompt even though
    // the prompt arrived first.
    EXPECT_TRUE(logged("logon.py: 'login:'")) << ::testing::PrintToString(log());
}

// Output with no line feed is split into fixed-size pieces rather than held as one line.
TEST_F(PeerScriptHost, UnbrokenOutputArrivesInPieces) {
    ASSERT_TRUE(start_peer());
    const std::size_t tab = open_tab();
    // The script writes 1 MiB of 'x' with no line feed at all.
    start_script(state, tab, script("flood.sh", "#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' x\n").string(), {}, false);
    ASSERT_TRUE(frames_until([&] { return ended(); }));
    std::vector<std::string> lines = log();
    // 1048576 bytes in 65536-byte pieces make 16 lines; with Started and Finished that is 18.
    ASSERT_EQ(lines.size(), 18u);
    for (std::size_t i = 1; i < 17; ++i) EXPECT_EQ(lines[i], "flood.sh: " + std::string(65536, 'x')) << i;
}

// With no tabs, the Run Script menu entry puts kOpenSessionFirst in the status and opens no
// dialog. Run Last Script opens none either.
TEST_F(PeerScriptHost, RunMenuEntriesWithoutTabs) {
    open_run_script_dialog(state);
    EXPECT_EQ(state.status, kOpenSessionFirst);
    EXPECT_FALSE(state.dialog);
    run_last_script(state);
    EXPECT_FALSE(state.dialog);
}

// The argument text typed in the dialog is split into words, honouring quotes, before the script
// gets it.
TEST_F(PeerScriptHost, TheRunScriptDialogHandsQuotedArgumentsOverAsWords) {
    ASSERT_TRUE(state.script_host.environment) << state.script_host.unavailable_message.value_or("");
    ASSERT_TRUE(start_peer());
    if (tarnwick::testing::require_program("python3", "python3").empty()) return;
    open_tab();
    const fs::path file = script("args.py", "import sys\nprint(sys.argv[1:])\n");
    open_run_script_dialog(state);
    ASSERT_EQ(state.dialog, Dialog::RunScript);
    state.script_host.dialog_path = file.string();
    // The quoted "a b" stays one word and c is a second one.
    state.script_host.dialog_args = "\"a b\" c";
    run_script_from_dialog(state);
    // The dialog closes once the script has been handed over.
    EXPECT_FALSE(state.dialog);
    ASSERT_TRUE(frames_until([&] { return ended(); }));
    EXPECT_EQ(log(), (std::vector<std::string>{"Started args.py in peer", "args.py: ['a b', 'c']", "Finished args.py"}));
    // The folder of the chosen script is remembered as last_script_dir.
    EXPECT_EQ(state.settings.last_script_dir, dir.path().string());
}

}  // namespace
}  // namespace tarnwick::app
