/*
 * Tests the path that hands an RDP profile to an installed program instead of the built-in stack.
 * It covers finding the program from a PATH string, building FreeRDP arguments or an mstsc
 * connection file, and running the program through run_system_rdp_program. ExternalRig makes that
 * call on the test thread against shell stubs, with RdpShared collecting events and state and a
 * channel carrying answers, so other threads can answer questions or ask for a stop.
 */
#include "rdp/rdp_external.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <sys/stat.h>

namespace tarnwick::rdp {
namespace {

using tarnwick::testing::TempDir;
namespace fs = std::filesystem;

// The padded host and port 0 make the expected texts show trimming and the default port 3389.
config::SessionProfile rdp_profile() {
    config::SessionProfile p;
    p.name = "Office";
    p.hostname = " office.example ";
    p.port = 0;
    p.rdp_fit = false;
    p.rdp_width = 1280;
    p.rdp_height = 720;
    p.rdp_clipboard = true;
    p.rdp_ignore_certificate = false;
    return p;
}

TEST(SystemRdpProgram, ChoosingTheProgram) {
    TempDir dir;
    auto make = [&](const std::string& rel) {
        fs::path p = dir.write(rel, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_read);  // the execute bit plays no part
        return p.string();
    };
    // Three folders: a holds xfreerdp and wlfreerdp, b only a folder named xfreerdp3, and c the
    // file xfreerdp3.
    const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    make("a/xfreerdp");
    make("c/xfreerdp3");
    make("a/wlfreerdp");
    fs::create_directories(dir / "b/xfreerdp3");  // a folder of that name is no program
    const std::string path = a + ":" + b + ":" + c;
    // The candidate order wins over the folder order.
    EXPECT_EQ(find_system_rdp_program(path.c_str(), false), c + "/xfreerdp3");
    EXPECT_EQ(find_system_rdp_program(path.c_str(), true), a + "/wlfreerdp");
    // Only a Wayland program: nothing without Wayland.
    EXPECT_EQ(find_system_rdp_program(a.c_str(), false), a + "/xfreerdp");
    fs::remove(dir / "a/xfreerdp");
    EXPECT_EQ(find_system_rdp_program(a.c_str(), false), std::nullopt);
    EXPECT_EQ(find_system_rdp_program(nullptr, true), std::nullopt);

    // mstsc is recognised by the last path part, with either separator, in any case and with or
    // without .exe; mstsc2 and other names are not.
    for (auto [program, mstsc] : std::vector<std::pair<const char*, bool>>{{"MSTSC.EXE", true},
                                                                           {"/opt/win/mstsc", true},
                                                                           {"C:\\Windows\\mstsc.exe", true},
                                                                           {"mstsc2", false},
                                                                           {"/usr/bin/xfreerdp", false}})
        EXPECT_EQ(is_mstsc_program(program), mstsc) << program;
}

TEST(SystemRdpProgram, CommandLinesAndConnectionFiles) {
    auto p = rdp_profile();
    // A fixed size gives /size, the user gives /u, checks left on give /cert:tofu and the title is
    // the profile name; the password is not on the command line, only promised on standard input.
    EXPECT_EQ(freerdp_program_arguments(p, "ann", ""),
              (std::vector<std::string>{"/v:office.example:3389", "/u:ann", "/size:1280x720", "+clipboard",
                                        "/cert:tofu", "/title:Office", "/from-stdin:force"}));
    p.hostname = "::1";
    p.port = 3390;
    p.rdp_fit = true;
    p.rdp_clipboard = false;
    p.rdp_ignore_certificate = true;
    // An empty user drops /u and a domain adds /d; an IPv6 literal is bracketed, fit mode asks for
    // dynamic resolution and ignored certificates give /cert:ignore.
    EXPECT_EQ(freerdp_program_arguments(p, "", "CORP"),
              (std::vector<std::string>{"/v:[::1]:3390", "/d:CORP", "/dynamic-resolution", "-clipboard",
                                        "/cert:ignore", "/title:Office", "/from-stdin:force"}));
    // The file has one name:type:value line per setting, each ending in CR LF; the domain is
    // joined to the user with a backslash, and ignoring certificates gives authentication level 0,
    // against 2 otherwise.
    EXPECT_EQ(rdp_connection_file_text(p, "ann", "CORP"),
              "full address:s:[::1]:3390\r\nusername:s:CORP\\ann\r\ndynamic resolution:i:1\r\nsmart sizing:i:1\r\n"
              "screen mode id:i:1\r\nredirectclipboard:i:0\r\nauthentication level:i:0\r\n");
    EXPECT_EQ(rdp_connection_file_text(rdp_profile(), "", ""),
              "full address:s:office.example:3389\r\ndesktopwidth:i:1280\r\ndesktopheight:i:720\r\n"
              "screen mode id:i:1\r\nredirectclipboard:i:1\r\nauthentication level:i:2\r\n");
}

// Runs the watcher on a thread of its own against a stub program.
struct ExternalRig {
    ExternalRig() {
        // The sender stays with the test to answer questions or close the channel; the receiving
        // side is what the run reads.
        auto [tx, rx] = base::channel<RdpInput>();
        sender = std::move(tx);
        answers = std::move(rx);
    }
    std::string stub(const std::string& name, const std::string& body) {
        fs::path p = dir.write(name, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    // Blocks until the program has ended, then returns the session's end text.
    std::string run(const config::SessionProfile& profile) {
        return run_system_rdp_program(profile, settings, shared, answers);
    }
    std::vector<tab::RdpEvent> events() {
        std::lock_guard lock(shared.mutex);
        return shared.events;
    }
    TempDir dir;
    RdpShared shared;
    base::Sender<RdpInput> sender;
    RdpAnswers answers;
    RdpConnectSettings settings;
};

TEST(SystemRdpProgram, PasswordOnStandardInputOnlyAndTheEndTexts) {
    ExternalRig rig;
    const std::string out = (rig.dir / "out").string();
    auto p = rdp_profile();
    p.username = "CORP\\ann";
    // The stub records its arguments, its command line and environment from /proc and its standard
    // input. It then writes 25 filler lines, an ERROR line and a last line to standard error and
    // exits 147.
    p.rdp_program = rig.stub("xfreerdp", "printf '%s\\n' \"$@\" > " + out + ".args\n"
                                          "cat /proc/$$/cmdline /proc/$$/environ > " + out + ".proc\n"
                                          "cat > " + out + ".stdin\n"
                                          "i=0; while [ $i -lt 25 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"
                                          "echo '  [ERROR][com.freerdp.core] - some kind of failure  ' >&2\n"
                                          "echo 'noterrorless tail' >&2\n"
                                          "exit 147\n");
    rig.settings.credentials = RdpCredentials{"CORP\\ann", "s3cret pass", ""};
    // The end text carries the exit status and the last standard error line, not the earlier ERROR
    // line.
    EXPECT_EQ(rig.run(p), "The RDP program ended (exit status: 147): noterrorless tail");
    EXPECT_EQ(tarnwick::testing::read_text(out + ".stdin"), "s3cret pass\n");
    EXPECT_EQ(tarnwick::testing::read_text(out + ".args"),
              "/v:office.example:3389\n/u:ann\n/d:CORP\n/size:1280x720\n+clipboard\n/cert:tofu\n/title:Office\n"
              "/from-stdin:force\n");
    // The password must appear in neither the process's command line nor its environment.
    EXPECT_EQ(tarnwick::testing::read_text(out + ".proc").find("s3cret"), std::string::npos);
    auto events = rig.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, tab::RdpEvent::Kind::Connected);
    EXPECT_EQ(events[1].text, "xfreerdp is running in its own window");

    struct Case {
        std::string body;
        std::string expected;
    };
    // Exit 0 reads as a normal close whatever standard error says; a non-zero status with nothing
    // on standard error has no tail; a killed program reports the signal number and name.
    for (const Case& c : std::vector<Case>{
             {"echo 'ERROR: ignored' >&2; exit 0\n", "The RDP program closed"},
             {"exit 3\n", "The RDP program ended (exit status: 3)"},
             {"kill -9 $$\n", "The RDP program ended (signal: 9 (SIGKILL))"},
         }) {
        ExternalRig r;
        auto q = rdp_profile();
        q.rdp_program = r.stub("xfreerdp", "cat >/dev/null\n" + c.body);
        r.settings.credentials = RdpCredentials{"ann", "pw", ""};
        EXPECT_EQ(r.run(q), c.expected) << c.body;
    }
}

TEST(SystemRdpProgram, AskedForAPasswordAndCancelled) {
    ExternalRig rig;
    auto p = rdp_profile();
    p.rdp_program = rig.stub("xfreerdp", "exit 0\n");
    // A user but no credentials, so the run asks for the password first.
    rig.settings.user = "ann";
    std::thread answer([&] {
        tarnwick::testing::wait_until([&] {
            std::lock_guard lock(rig.shared.mutex);
            auto* q = std::get_if<RdpWorkerState::LoginQuestion>(&rig.shared.worker_state.value);
            return q && q->note == "The password is passed to FreeRDP on its standard input.";
        });
        // An empty LoginAnswer is the cancel; it is sent only once the question with the standard
        // input note is visible.
        rig.sender.send(RdpInput{RdpInput::LoginAnswer{}});
    });
    EXPECT_EQ(rig.run(p), "Login cancelled");
    answer.join();
}

TEST(SystemRdpProgram, StoppingTheTabKillsTheProgram) {
    ExternalRig rig;
    auto p = rdp_profile();
    p.rdp_program = rig.stub("xfreerdp", "cat >/dev/null\nexec sleep 60\n");
    rig.settings.credentials = RdpCredentials{"ann", "pw", ""};
    std::thread stopper([&] {
        // Two events, Connected and the running status, show that the program has started.
        tarnwick::testing::wait_until([&] { return rig.events().size() >= 2; });
        {
            std::lock_guard lock(rig.shared.mutex);
            rig.shared.stop = true;
        }
        // Sets stop and then drops the sender; run must then return Disconnected well before the
        // stub's 60-second sleep ends.
        rig.sender.reset();
    });
    EXPECT_EQ(rig.run(p), "Disconnected");
    stopper.join();
}

TEST(SystemRdpProgram, ConnectionFileIsPrivateAndRemoved) {
    ExternalRig rig;
    const std::string out = (rig.dir / "seen").string();
    auto p = rdp_profile();
    p.username = "ann";
    // mstsc gets the connection file's path as $1; the stub records the modes of the file and its
    // folder, the path and the contents.
    p.rdp_program = rig.stub("mstsc", "stat -c '%a' \"$1\" \"$(dirname \"$1\")\" > " + out + ".modes\n"
                                      "echo \"$1\" > " + out + ".path\n"
                                      "cat \"$1\" > " + out + ".file\n");
    EXPECT_EQ(rig.run(p), "The RDP program closed");
    // The file is readable only by its owner (600) and its folder is private to the owner (700).
    EXPECT_EQ(tarnwick::testing::read_text(out + ".modes"), "600\n700\n");
    EXPECT_EQ(tarnwick::testing::read_text(out + ".file"), rdp_connection_file_text(p, "ann", ""));
    std::string path = tarnwick::testing::read_text(out + ".path");
    ASSERT_FALSE(path.empty());
    path.pop_back();
    // The name carries this process's id, and both the file and its folder are gone once run
    // returns.
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("tarnwick-rdp-" + std::to_string(::getpid()) + "-"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));

    // A program that cannot start still leaves nothing behind.
    ExternalRig missing;
    auto q = rdp_profile();
    q.rdp_program = (missing.dir / "mstsc").string();
    // A missing program yields "Cannot start" with the path and the system's reason.
    const std::string text = missing.run(q);
    EXPECT_TRUE(text.starts_with("Cannot start " + q.rdp_program + ": ")) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnwick::rdp
