// The connection sequence and the tab's side of it, with the worker on its own thread against
// the scripted stack.
#include "rdp/rdp_session.hpp"

#include "base/hooks.hpp"
#include "certificate_maker.hpp"
#include "fake_stack.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnwick::rdp {
namespace {

using namespace std::chrono_literals;
using testing::FakeLog;
using testing::FakeScript;
using testing::FakeStack;
using testing::SteppedClock;
using Kind = tab::RdpEvent::Kind;

// Holds everything one connection test needs: a temp folder for the known-certificates file, a
// stepped clock, a fake log shared with every FakeStack, the scripts handed out per attempt and
// the events collected so far. The profile's host has padding, its port is 0 and its user is
// CORP\alice, so tests can check trimming, the default port 3389 and the domain split.
struct Rig {
    Rig() {
        profile = config::default_profile();
        profile.protocol = config::Protocol::Rdp;
        profile.hostname = " Desk.example ";
        profile.port = 0;
        profile.username = "CORP\\alice";
    }

    // Every attempt gets the next script (the last one repeats).
    std::unique_ptr<RdpSession> open(std::optional<RdpCredentials> credentials = RdpCredentials{"alice", "pw", ""}) {
        // The services are shared with the worker; clock points at the rig's own clock, so the rig
        // must outlive the session, and hostname is what the log later shows as client_name.
        auto services = std::make_shared<RdpWorkerServices>();
        services->clock = &clock;
        services->hostname = "workstation";
        // Called once per attempt from the worker side, which is why scripts is guarded by mutex.
        // While more than one script is queued, the front one is taken and removed; the last one
        // stays, so {lingering, second} gives lingering to attempt 1 and second to every later
        // attempt.
        services->make_stack = [this]() -> std::unique_ptr<RdpStack> {
            std::lock_guard lock(mutex);
            FakeScript script = scripts.size() > 1 ? scripts.front() : scripts.back();
            if (scripts.size() > 1) scripts.erase(scripts.begin());
            return std::make_unique<FakeStack>(std::move(script), log, clock);
        };
        // The certificate file lives in the temp folder and need not exist yet; tests check
        // whether it gets created.
        auto session = std::make_unique<RdpSession>(std::move(credentials), dir / "known_rdp_certificates",
                                                    std::move(services));
        session->start(profile);
        return session;
    }

    // Collects events until one satisfies `pred` (or the deadline passes).
    bool until(RdpSession& session, const std::function<bool(const tab::RdpEvent&)>& pred) {
        // Each poll drains all pending events into events, so events that follow a matching one in
        // the same batch are kept too; the wait ends once any event of a batch matches, polling
        // every 2 ms for up to 10 s.
        return tarnwick::testing::wait_until(
            [&] {
                bool seen = false;
                for (auto& e : session.take_events()) {
                    events.push_back(e);
                    seen = seen || pred(e);
                }
                return seen;
            },
            10s, 2ms);
    }
    std::optional<tab::RdpEvent> finished(RdpSession& session) {
        if (!until(session, [](const tab::RdpEvent& e) { return e.kind == Kind::Disconnected; })) return std::nullopt;
        return events.back();  // nothing follows the finished event
    }
    template <class State>
    bool state_is(RdpSession& session) {
        // Polls the worker state rather than the events, for states such as a pending question
        // that a test must reach before it answers.
        return tarnwick::testing::wait_until(
            [&] { return std::holds_alternative<State>(session.worker_state().value); }, 10s, 2ms);
    }
    // Status texts in arrival order, taken from everything until() has collected since the last
    // events.clear().
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.kind == Kind::Status) out.push_back(e.text);
        return out;
    }
    // A script whose session ends at once with end of stream.
    FakeScript connecting() const {
        // With end_when_script_done the fake ends the session once its pumps are used up, which a
        // connected session reports as "The server closed the connection".
        FakeScript s;
        s.certificate_der = der;
        s.end_when_script_done = true;
        return s;
    }
    std::string file_text() const {
        std::ifstream in(dir / "known_rdp_certificates");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    tarnwick::testing::TempDir dir;
    SteppedClock clock;
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    // Guards scripts, which make_stack reads on the worker side while a test may still be filling
    // it.
    std::mutex mutex;
    std::vector<FakeScript> scripts;
    config::SessionProfile profile;
    std::vector<tab::RdpEvent> events;
    // A certificate made from default settings; its subject is CN=desk.example, as the certificate
    // question test shows.
    std::string der = testing::make_certificate({});
};

TEST(RdpConnect, StatusesInOrderThenTheSession) {
    Rig rig;
    // With checks off the certificate is neither asked about nor stored, so no file is created
    // below.
    rig.profile.rdp_ignore_certificate = true;
    rig.scripts = {rig.connecting()};
    auto session = rig.open();
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->text, "The server closed the connection");
    EXPECT_TRUE(end->established);
    // The status list must match exactly, so adding a status anywhere in the sequence changes this
    // test.
    EXPECT_EQ(rig.statuses(), (std::vector<std::string>{
                                  "Connecting to Desk.example:3389",
                                  "TLS handshake with Desk.example:3389",
                                  "Certificate not checked (Ignore certificate errors is on)",
                                  "Logging in (TLS with Network Level Authentication (CredSSP))",
                                  "Connected, 1280x800",
                              }));
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "known_rdp_certificates"));
    std::lock_guard lock(rig.log->mutex);
    ASSERT_TRUE(rig.log->config);
    EXPECT_EQ(rig.log->config->host, "Desk.example");
    EXPECT_EQ(rig.log->config->port, 3389);
    // alice is the user from the passed credentials, which carry no domain of their own.
    EXPECT_EQ(rig.log->config->user, "alice");
    EXPECT_EQ(rig.log->config->domain, "CORP");  // from the profile's CORP\alice
    EXPECT_EQ(rig.log->config->client_name, "workstation");
    EXPECT_TRUE(std::holds_alternative<RdpWorkerState::Ended>(session->worker_state().value));
}

TEST(RdpConnect, TheLoginQuestionComesFirstAndCancelMakesNoConnection) {
    Rig rig;
    rig.scripts = {rig.connecting()};
    // Without credentials the worker must ask before any network work, so there is no frame size
    // yet and the log records no connect.
    auto session = rig.open(std::nullopt);
    ASSERT_TRUE(rig.state_is<RdpWorkerState::LoginQuestion>(*session));
    EXPECT_EQ(session->desktop_size(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));  // no frame yet
    auto question = std::get<RdpWorkerState::LoginQuestion>(session->worker_state().value);
    EXPECT_EQ(question.user, "alice");
    EXPECT_EQ(question.domain, "CORP");
    session->send_input({RdpInputOp{}});  // dropped while the question waits
    // A null answer is the cancel: the end does not count as established, and the waiting status
    // is the only one shown.
    session->submit_login(std::nullopt);
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->text, "Login cancelled");
    EXPECT_FALSE(end->established);
    EXPECT_EQ(rig.statuses(), std::vector<std::string>{"Waiting for the user name and password"});
    // connects staying 0 proves the question came before the stack was ever connected.
    EXPECT_EQ(rig.log->connects, 0);
}

TEST(RdpConnect, TypedCredentialsLogInAndAreRememberedOnlyWithAPassword) {
    Rig rig;
    rig.profile.rdp_ignore_certificate = true;
    rig.scripts = {rig.connecting()};
    auto session = rig.open(std::nullopt);
    ASSERT_TRUE(rig.state_is<RdpWorkerState::LoginQuestion>(*session));
    // The explicit domain EXAMPLE wins over the OFFICE prefix, which is only stripped from the
    // user; the empty password means nothing is remembered.
    session->submit_login(RdpCredentials{"OFFICE\\bob", "", "EXAMPLE"});
    EXPECT_FALSE(session->remembered_credentials());
    ASSERT_TRUE(rig.finished(*session));
    {
        std::lock_guard lock(rig.log->mutex);
        EXPECT_EQ(rig.log->config->user, "bob");
        EXPECT_EQ(rig.log->config->domain, "EXAMPLE");
    }
    // A later answer that has a password is kept, even though the first run has already finished.
    session->submit_login(RdpCredentials{"bob", "secret", ""});
    EXPECT_EQ(session->remembered_credentials(), (RdpCredentials{"bob", "secret", ""}));
}

TEST(RdpConnect, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void(FakeScript&)> edit;
        std::string want;
    };
    // Builds an edit that sets fail_after when after is true and fail_before otherwise, with stage
    // s and the given text.
    auto stage = [](StackFailure::Stage s, std::string text, bool after) {
        return [=](FakeScript& script) {
            (after ? script.fail_after : script.fail_before) = StackFailure{s, text};
        };
    };
    using S = StackFailure::Stage;
    // Each case pairs one script change with the start of the expected end text. Only a prefix is
    // compared, so the unreadable-certificate case can leave out the reason after the colon. An
    // empty resolver error gives the text with no colon, SEC_E_LOGON_DENIED gets its own wording,
    // and 65535 pixels each way is outside the 1 to 8192 range.
    const Case cases[] = {
        {"resolver", [](FakeScript& s) { s.resolve = std::unexpected(std::string("Name or service not known")); },
         "Cannot find Desk.example: Name or service not known"},
        {"no address", [](FakeScript& s) { s.resolve = std::unexpected(std::string()); }, "Cannot find Desk.example"},
        {"tcp", stage(S::Tcp, "Connection refused", false), "Cannot connect to Desk.example:3389: Connection refused"},
        {"negotiation", stage(S::Security, "SECURITY_NEGO_CONNECT_FAILED", false),
         "The server refused the security settings (it needs TLS or NLA): SECURITY_NEGO_CONNECT_FAILED"},
        {"other before the upgrade", stage(S::Connect, "MCS failed", false), "The RDP connection failed: MCS failed"},
        {"tls", stage(S::Tls, "handshake failure", false),
         "The TLS handshake with the server failed: handshake failure"},
        {"login", stage(S::Login, "ERRCONNECT_AUTHENTICATION_FAILED", true),
         "Login failed: ERRCONNECT_AUTHENTICATION_FAILED"},
        {"logon denied", stage(S::Login, "SEC_E_LOGON_DENIED", true), "The server refused the user name or password."},
        {"redirect", stage(S::Redirect, "", false),
         "The server redirected the connection to another server; redirection is not supported."},
        {"no certificate", [](FakeScript& s) { s.skip_certificate = true; }, "The server sent no certificate."},
        {"unreadable certificate even when not checked", [](FakeScript& s) { s.certificate_der = "junk"; },
         "The server certificate could not be read: "},
        {"oversized desktop", [](FakeScript& s) { s.width = s.height = 65535; },
         "The RDP connection failed: the server's desktop of 65535x65535 pixels is outside 1 to 8192 pixels each way"},
        {"channel chunk size 0", [](FakeScript& s) { s.chunk = 0; },
         "The RDP connection failed: the server sent an invalid channel setting"},
    };
    for (const auto& c : cases) {
        // A fresh rig per case, so no file, log or script from an earlier case leaks in.
        Rig rig;
        rig.profile.rdp_ignore_certificate = true;
        FakeScript script = rig.connecting();
        c.edit(script);
        rig.scripts = {script};
        auto session = rig.open();
        auto end = rig.finished(*session);
        ASSERT_TRUE(end) << c.name;
        EXPECT_TRUE(end->text.starts_with(c.want)) << c.name << ": " << end->text;
        // None of these failures counts as established, including those set after the login stage.
        EXPECT_FALSE(end->established) << c.name;
    }
}

TEST(RdpConnect, UnknownCertificateIsAskedAcceptedRememberedThenSilent) {
    Rig rig;
    // The rig leaves checks on and the file absent, so the worker stops at a certificate question.
    rig.scripts = {rig.connecting()};
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
    auto info = std::get<RdpWorkerState::CertificateQuestion>(session->worker_state().value).info;
    EXPECT_EQ(info.server, "Desk.example:3389");
    EXPECT_EQ(info.subject, "CN=desk.example");
    EXPECT_EQ(info.security, "TLS with Network Level Authentication (CredSSP)");
    // Accepting continues the same attempt and writes the file: a header line, then the host in
    // lower case with the port and the fingerprint.
    session->answer_certificate(true);
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->established);
    auto statuses = rig.statuses();
    EXPECT_EQ(statuses[2], "Check the server certificate");
    EXPECT_EQ(rig.file_text(), "# RDP server certificates accepted in Tarnwick Terminal: host:port fingerprint\n"
                               "desk.example:3389 " + info.fingerprint + "\n");
    // The next attempt asks nothing.
    rig.events.clear();
    // The same session started again reads the file it wrote and finds a match, so no question
    // status appears.
    session->start(rig.profile);
    end = rig.finished(*session);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->established);
    for (const auto& s : rig.statuses()) EXPECT_NE(s, "Check the server certificate");
}

TEST(RdpConnect, ChangedCertificateIsRefusedWithTheWarning) {
    Rig rig;
    // A stored fingerprint that cannot match the rig's certificate, filed under the lower-case
    // host and the default port.
    auto path = rig.dir.write("known_rdp_certificates", "desk.example:3389 SHA256:OLD\n");
    rig.scripts = {rig.connecting()};
    auto session = rig.open();
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    // Reads the same DER again to get the fingerprint that the warning reports as the current one.
    auto now = read_rdp_certificate(rig.der, "x", 0)->info.fingerprint;
    // A mismatch ends the attempt with no question; the warning names both fingerprints and the
    // file's path, so the user can remove the old line.
    EXPECT_EQ(end->text,
              "WARNING: the certificate of Desk.example:3389 has changed since it was accepted. Someone may be "
              "intercepting the connection, so it was refused. Accepted: SHA256:OLD. Now: " +
                  now + ". If the server's certificate was replaced on purpose, remove the line for "
                        "desk.example:3389 from " +
                  path.string() + " and connect again.");
    EXPECT_FALSE(end->established);
}

TEST(RdpConnect, RefusedOrStoppedQuestionsEndTheWorker) {
    // way 0 refuses the certificate, way 1 stops the session and way 2 destroys it; the first two
    // must end with the same refusal text and leave no file behind.
    for (int way = 0; way < 3; ++way) {
        Rig rig;
        rig.scripts = {rig.connecting()};
        auto session = rig.open();
        ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
        if (way == 0) session->answer_certificate(false);
        if (way == 1) session->stop();
        std::optional<tab::RdpEvent> end;
        if (way == 2) {
            // The tab goes away: its session is discarded while the question is shown.
            auto shared_log = rig.log;
            session.reset();
            // With no session left to read events from, the test only waits for the log's single
            // connect, which the stack made before the certificate question.
            EXPECT_TRUE(tarnwick::testing::wait_until([&] { return shared_log->connects == 1; }));
            continue;
        }
        end = rig.finished(*session);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->text, "The server certificate was not accepted.");
        EXPECT_FALSE(std::filesystem::exists(rig.dir / "known_rdp_certificates"));
    }
    Rig rig;
    rig.scripts = {rig.connecting()};
    // A stop while the login question waits also ends the worker.
    auto session = rig.open(std::nullopt);
    ASSERT_TRUE(rig.state_is<RdpWorkerState::LoginQuestion>(*session));
    session->stop();
    EXPECT_TRUE(rig.state_is<RdpWorkerState::Ended>(*session));
}

TEST(RdpConnect, AnUnwritableFileStillConnectsAndAsksAgain) {
    Rig rig;
    // Writing a file below that name makes it a folder, so saving the accepted certificate must
    // fail.
    rig.dir.write("known_rdp_certificates/blocker", "");  // a folder where the file should be
    rig.scripts = {rig.connecting()};
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
    session->answer_certificate(true);
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    // The failed save is reported as a "Cannot write " status and does not stop the connection.
    EXPECT_TRUE(end->established);
    auto statuses = rig.statuses();
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) {
        return s.starts_with("Cannot write ");
    }));
}

TEST(RdpConnect, StopWhileTheStackConnectsAbortsIt) {
    Rig rig;
    FakeScript script = rig.connecting();
    RdpSession* target = nullptr;
    std::mutex m;
    // Runs inside the stack's connect on the worker thread and stops the session from there;
    // target is read under m.
    script.during_connect = [&] {
        std::lock_guard lock(m);
        if (target) target->stop();
    };
    rig.profile.rdp_ignore_certificate = true;
    rig.scripts = {script};
    std::unique_ptr<RdpSession> session;
    {
        // Holding m across open and the assignment makes during_connect wait until target is set,
        // whatever the worker's timing.
        std::lock_guard lock(m);
        session = rig.open();
        target = session.get();
    }
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    // Either the stack was cut short or the stop was seen right after it.
    EXPECT_EQ(end->text, "Disconnected");
}

TEST(RdpConnect, FitModeTakesTheViewsSizeAndScale) {
    struct Case {
        std::uint32_t scale;
        std::uint32_t desktop, device;
    };
    // Each case is the scale passed with the resize, then the desktop and device values the stack
    // must receive: 100 gives zeros, 125 gives 125 and 140, 600 gives 500 and 180, and 119 gives
    // 119 and 100.
    for (auto c : {Case{100, 0, 0}, Case{125, 125, 140}, Case{600, 500, 180}, Case{119, 119, 100}}) {
        Rig rig;
        rig.profile.rdp_ignore_certificate = true;
        rig.scripts = {rig.connecting()};
        auto services_session = rig.open(std::nullopt);  // waits on the question: time to ask for a size
        ASSERT_TRUE(rig.state_is<RdpWorkerState::LoginQuestion>(*services_session));
        // The resize comes before the login answer, so the connection already starts with 1600x900
        // and that scale.
        services_session->request_resize(1600, 900, c.scale);
        services_session->submit_login(RdpCredentials{"a", "p", ""});
        ASSERT_TRUE(rig.finished(*services_session));
        std::lock_guard lock(rig.log->mutex);
        ASSERT_TRUE(rig.log->desktop_after_certificate);
        EXPECT_EQ(*rig.log->desktop_after_certificate, (StackDesktop{1600, 900, c.desktop, c.device})) << c.scale;
    }
}

TEST(RdpSessionState, ConnectSettingsFromTheProfile) {
    auto profile = config::default_profile();
    profile.hostname = "\thost ";
    profile.port = 0;
    profile.rdp_fit = false;
    struct Case {
        std::uint16_t w, h, want_w, want_h;
    };
    // The cases show the width rounded down to even (1025 to 1024, 201 to 200) and both sides held
    // within 200 to 8192 (100 to 200, 9000 to 8192, 199 to 200), while an odd height such as 1025
    // stays.
    for (auto c : {Case{1025, 1025, 1024, 1025}, Case{100, 9000, 200, 8192}, Case{201, 199, 200, 200}}) {
        profile.rdp_width = c.w;
        profile.rdp_height = c.h;
        auto s = rdp_connect_settings(profile, std::nullopt, "f");
        ASSERT_TRUE(s.fixed_size);
        EXPECT_EQ(*s.fixed_size, (std::pair<std::uint16_t, std::uint16_t>{c.want_w, c.want_h}));
        EXPECT_EQ(s.port, 3389);
        // The host is trimmed of the tab and the space, and port 0 becomes 3389.
        EXPECT_EQ(s.host, "host");
    }
    profile.rdp_fit = true;
    // In fit mode no fixed size is set; the size comes from the view's request instead.
    EXPECT_FALSE(rdp_connect_settings(profile, std::nullopt, "f").fixed_size);
}

TEST(RdpSessionState, RefusedLoginsForgetThePassword) {
    // Each text is sent as a final session end; the two login refusals must drop the remembered
    // password, while a lost connection keeps it.
    for (auto [text, forget] : {std::pair{"Login failed: ERRCONNECT_AUTHENTICATION_FAILED", true},
                                {"The server refused the user name or password.", true},
                                {"The connection was lost: reset", false}}) {
        Rig rig;
        rig.profile.rdp_ignore_certificate = true;
        FakeScript script = rig.connecting();
        // Turned off so that the pump below, not the end of the script, decides how the session
        // ends.
        script.end_when_script_done = false;
        std::string t = text;
        script.pumps.push_back(
            [t](FakeStack&, SessionSink&) { return std::optional(SessionEnd{SessionEnd::Kind::Final, t}); });
        rig.scripts = {script};
        auto session = rig.open();
        auto end = rig.finished(*session);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->text, text);
        EXPECT_EQ(!session->remembered_credentials(), forget) << text;
    }
}

TEST(RdpSessionState, ClipboardOffersAreNotRepeatedOrEchoed) {
    Rig rig;
    rig.profile.rdp_ignore_certificate = true;
    FakeScript script = rig.connecting();
    script.end_when_script_done = false;
    rig.scripts = {script};
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::Connected>(*session));
    // Repeating the same text and offering an empty one must send nothing, so four offers produce
    // two format announcements, one for "one" and one for "two".
    session->offer_clipboard_text("one");
    session->offer_clipboard_text("one");
    session->offer_clipboard_text("");
    session->offer_clipboard_text("two");
    EXPECT_TRUE(tarnwick::testing::wait_until([&] {
        std::lock_guard lock(rig.log->mutex);
        return rig.log->clipboard.size() >= 2;
    }));
    session->stop();
    ASSERT_TRUE(rig.finished(*session));
    std::lock_guard lock(rig.log->mutex);
    EXPECT_EQ(rig.log->clipboard, (std::vector<std::string>{"formats 13", "formats 13"}));
}

TEST(RdpSessionState, AReconnectNeverShowsTheOldWorkerAndKeepsTheSizeRequest) {
    Rig rig;
    rig.profile.rdp_ignore_certificate = true;
    FakeScript lingering = rig.connecting();
    lingering.end_when_script_done = false;  // the first worker stays connected
    FakeScript second = rig.connecting();
    // This pump ends nothing, so the second session finishes through end_when_script_done.
    second.pumps.push_back([](FakeStack&, SessionSink&) -> std::optional<SessionEnd> { return std::nullopt; });
    rig.scripts = {lingering, second};
    auto session = rig.open();
    EXPECT_EQ(session->switches().clipboard, rig.profile.rdp_clipboard);
    ASSERT_TRUE(rig.state_is<RdpWorkerState::Connected>(*session));
    // The view's size request is made while the first worker runs and must carry over to the next
    // attempt.
    session->request_resize(900, 700, 100);
    rig.profile.rdp_clipboard = !rig.profile.rdp_clipboard;
    // Starting again while the first worker is still connected begins attempt 2, and the switches
    // follow the changed profile at once.
    session->start(rig.profile);
    EXPECT_EQ(session->attempt(), 2u);
    EXPECT_EQ(session->switches().clipboard, rig.profile.rdp_clipboard);
    // Cleared here so that only events read after the restart count; none may come from the first
    // worker.
    rig.events.clear();
    auto end = rig.finished(*session);
    ASSERT_TRUE(end);
    // Only the second worker's story: it began at the size the view had asked for.
    auto statuses = rig.statuses();
    EXPECT_EQ(statuses.front(), "Connecting to Desk.example:3389");
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connected, 900x700"), 1);
    EXPECT_EQ(std::count_if(rig.events.begin(), rig.events.end(),
                            [](const tab::RdpEvent& e) { return e.kind == Kind::Connected; }),
              1);
}

TEST(RdpSessionState, FramesReachTheViewOnceEach) {
    Rig rig;
    rig.profile.rdp_ignore_certificate = true;
    rig.profile.rdp_fit = false;
    rig.profile.rdp_width = 320;
    rig.profile.rdp_height = 200;
    FakeScript script = rig.connecting();
    script.end_when_script_done = false;
    // Each pump paints the rectangle in the fake's frame buffer and then reports it as changed
    // graphics.
    script.pumps.push_back([](FakeStack& stack, SessionSink& sink) -> std::optional<SessionEnd> {
        stack.fill({10, 20, 30, 40}, 0x11, 0x22, 0x33);
        sink.graphics({10, 20, 30, 40});
        return std::nullopt;
    });
    rig.scripts = {script};
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::Connected>(*session));
    EXPECT_TRUE(tarnwick::testing::wait_until([&] {
        bool coloured = false;
        session->with_frame([&](const RdpFrameView& f) {
            // With fit off the frame is 320x200 at 4 bytes a pixel; pixel (15, 25) lies in the
            // painted rectangle, and byte 2 of it must hold the third colour passed to fill.
            coloured = f.pixels.size() == 320u * 200 * 4 && f.pixels[(25 * 320 + 15) * 4 + 2] == 0x33;
        });
        return coloured;
    }));
    // The news flag is taken once per change: true after the painting, then false until the next
    // change.
    EXPECT_TRUE(session->take_frame_news());
    EXPECT_FALSE(session->take_frame_news());
    bool dirty = true;
    session->with_frame([&](const RdpFrameView& f) { dirty = f.dirty; });
    EXPECT_FALSE(dirty);  // the copy above took the changes
    EXPECT_EQ(session->desktop_size(), (std::pair<std::uint16_t, std::uint16_t>{320, 200}));
    session->stop();
    ASSERT_TRUE(rig.finished(*session));
}

}  // namespace
}  // namespace tarnwick::rdp
