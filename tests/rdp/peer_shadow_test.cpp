// The worker over FreeRDP against FreeRDP's shadow server on a private Xvfb.
#include "rdp/rdp_session.hpp"

#include "support/fixtures.hpp"
#include "support/rdp_shadow.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwick::rdp {
namespace {

using namespace std::chrono_literals;
using Kind = tab::RdpEvent::Kind;

// Starts a shadow server with the given security mode and aims a profile at its port with a fixed
// 1024x768 desktop. ADD_FAILURE records a failed start without leaving the constructor, so each
// test must check ok before going on.
struct PeerRig {
    explicit PeerRig(const std::string& security = "nla") {
        auto started = shadow.start("tester", "Secret-1", security);
        ok = static_cast<bool>(started);
        if (!started) ADD_FAILURE() << "shadow server: " << started.error();
        profile = config::default_profile();
        profile.protocol = config::Protocol::Rdp;
        profile.hostname = "127.0.0.1";
        profile.port = static_cast<std::uint16_t>(shadow.port());
        profile.username = "tester";
        profile.rdp_fit = false;
        profile.rdp_width = 1024;
        profile.rdp_height = 768;
    }

    // Each session gets fresh worker services and the rig's certificate file, and is started with
    // rig.profile. Any change to the profile must therefore come before open.
    std::unique_ptr<RdpSession> open(std::optional<RdpCredentials> credentials = RdpCredentials{"tester", "Secret-1", ""}) {
        auto services = std::make_shared<RdpWorkerServices>(default_rdp_worker_services());
        auto session = std::make_unique<RdpSession>(std::move(credentials), file, services);
        session->start(profile);
        return session;
    }

    // Every poll drains take_events into events, so the statuses that came before the wanted kind
    // stay available to statuses().
    bool until(RdpSession& session, Kind kind, std::chrono::seconds limit = 30s) {
        return tarnwick::testing::wait_until(
            [&] {
                bool seen = false;
                for (auto& e : session.take_events()) {
                    events.push_back(e);
                    seen = seen || e.kind == kind;
                }
                return seen;
            },
            limit, 5ms);
    }
    // Polls the worker state every 5 ms for up to 30 s until it holds the given alternative.
    template <class State>
    bool state_is(RdpSession& session) {
        return tarnwick::testing::wait_until(
            [&] { return std::holds_alternative<State>(session.worker_state().value); }, 30s, 5ms);
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.kind == Kind::Status) out.push_back(e.text);
        return out;
    }
    std::string file_text() const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // host:port, as the certificate question, the status texts and the certificate file spell the
    // server.
    std::string server() const { return "127.0.0.1:" + std::to_string(shadow.port()); }

    tarnwick::testing::RdpShadow shadow;
    tarnwick::testing::TempDir dir;
    std::filesystem::path file = dir / "known_rdp_certificates";
    config::SessionProfile profile;
    std::vector<tab::RdpEvent> events;
    bool ok = false;
};

::testing::AssertionResult frame_shows(RdpSession& session, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Samples one pixel at a quarter of the width and height, in B,G,R,A order. Each colour may
    // differ by up to 10, and alpha must be 255. For 0x33,0x66,0x99, p[0] must lie within 10 of
    // 0x99.
    std::array<int, 4> seen{};
    bool shown = tarnwick::testing::wait_until(
        [&] {
            bool match = false;
            session.with_frame([&](const RdpFrameView& f) {
                // Until the first frame arrives the pixels are empty and the poll goes on.
                if (f.pixels.empty()) return;
                // Away from the middle, where the server blends in the pointer.
                const auto* p = &f.pixels[(std::size_t(f.height / 4) * f.width + f.width / 4) * 4];
                seen = {p[0], p[1], p[2], p[3]};
                // The shadow server encodes with a lossy codec: near is the same colour.
                auto near = [](int a, int want) { return std::abs(a - want) <= 10; };
                match = near(p[0], b) && near(p[1], g) && near(p[2], r) && p[3] == 255;
            });
            return match;
        },
        30s, 10ms);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the middle of the frame is B,G,R,A " << seen[0] << "," << seen[1] << ","
                                         << seen[2] << "," << seen[3];
}

TEST(PeerShadow, AskAcceptRememberShowTheDesktopAndReconnectSilently) {
    PeerRig rig;
    ASSERT_TRUE(rig.ok);
    // A root window painted in a known colour gives frame_shows something to find.
    ASSERT_TRUE(tarnwick::testing::paint_root_window(rig.shadow.display(), 0x33, 0x66, 0x99));
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
    auto info = std::get<RdpWorkerState::CertificateQuestion>(session->worker_state().value).info;
    EXPECT_EQ(info.server, rig.server());
    EXPECT_EQ(info.security, "TLS with Network Level Authentication (CredSSP)");
    EXPECT_EQ(info.fingerprint.size(), 102u);
    // Accepting writes the certificate file and lets the login go on.
    session->answer_certificate(true);
    ASSERT_TRUE(rig.until(*session, Kind::Connected)) << ::testing::PrintToString(rig.statuses());
    EXPECT_EQ(rig.statuses(), (std::vector<std::string>{
                                  "Connecting to " + rig.server(),
                                  "TLS handshake with " + rig.server(),
                                  "Check the server certificate",
                                  "Logging in (TLS with Network Level Authentication (CredSSP))",
                                  "Connected, 1024x768",
                              }));
    // The file holds a header line, then one line per accepted server: host:port, then the
    // fingerprint.
    EXPECT_EQ(rig.file_text(), "# RDP server certificates accepted in Tarnwick Terminal: host:port fingerprint\n" +
                                   rig.server() + " " + info.fingerprint + "\n");
    EXPECT_TRUE(frame_shows(*session, 0x33, 0x66, 0x99));
    EXPECT_EQ(session->desktop_size(), (std::pair<std::uint16_t, std::uint16_t>{1024, 768}));
    // The desktop follows the server's screen.
    ASSERT_TRUE(tarnwick::testing::paint_root_window(rig.shadow.display(), 0xC0, 0x20, 0x10));
    EXPECT_TRUE(frame_shows(*session, 0xC0, 0x20, 0x10));

    session->stop();
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
    EXPECT_EQ(rig.events.back().text, "Disconnected");
    // established is true because the session had connected before it ended.
    EXPECT_TRUE(rig.events.back().established);

    rig.events.clear();
    session->start(rig.profile);
    ASSERT_TRUE(rig.until(*session, Kind::Connected)) << ::testing::PrintToString(rig.statuses());
    // The second start finds the fingerprint in the file, so no certificate question is raised.
    for (const auto& s : rig.statuses()) EXPECT_NE(s, "Check the server certificate");
    session->stop();
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
}

TEST(PeerShadow, ANewCertificateIsRefusedWithTheWarning) {
    PeerRig rig;
    ASSERT_TRUE(rig.ok);
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
    auto first = std::get<RdpWorkerState::CertificateQuestion>(session->worker_state().value).info.fingerprint;
    session->answer_certificate(false);
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
    EXPECT_EQ(rig.events.back().text, "The server certificate was not accepted.");
    // The server comes back with a certificate of its own making; the file remembers the old one.
    rig.shadow.stop_server();
    rig.shadow.forget_certificate();
    ASSERT_TRUE(rig.shadow.restart());
    rig.profile.port = static_cast<std::uint16_t>(rig.shadow.port());
    // Writing the file by hand makes the first, refused fingerprint look accepted, so the new
    // certificate counts as changed.
    std::ofstream(rig.file) << rig.server() << " " << first << "\n";
    rig.events.clear();
    session->start(rig.profile);
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
    EXPECT_TRUE(rig.events.back().text.starts_with("WARNING: the certificate of " + rig.server() +
                                                   " has changed since it was accepted."))
        << rig.events.back().text;
    EXPECT_NE(rig.events.back().text.find("Accepted: " + first + ". Now: SHA256:"), std::string::npos);
}

TEST(PeerShadow, AWrongPasswordFailsTheLoginAndTheNextAttemptAsks) {
    PeerRig rig;
    ASSERT_TRUE(rig.ok);
    // With the certificate ignored no question comes, and the wrong password is the first thing
    // that fails.
    rig.profile.rdp_ignore_certificate = true;
    auto session = rig.open(RdpCredentials{"tester", "wrong", ""});
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
    EXPECT_TRUE(rig.events.back().text.starts_with("Login failed: ") ||
                rig.events.back().text == "The server refused the user name or password.")
        << rig.events.back().text;
    // established is false because the login never completed; the refused credentials are not
    // remembered either.
    EXPECT_FALSE(rig.events.back().established);
    EXPECT_FALSE(session->remembered_credentials());
    session->start(rig.profile);
    // Without remembered credentials, the next start stops at the login question.
    ASSERT_TRUE(rig.state_is<RdpWorkerState::LoginQuestion>(*session));
    // Stopping during the question ends the worker.
    session->stop();
    EXPECT_TRUE(rig.state_is<RdpWorkerState::Ended>(*session));
}

TEST(PeerShadow, TlsWithoutNlaAndAStopDuringTheCertificateQuestion) {
    PeerRig rig("tls");
    ASSERT_TRUE(rig.ok);
    auto session = rig.open();
    ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
    auto info = std::get<RdpWorkerState::CertificateQuestion>(session->worker_state().value).info;
    EXPECT_EQ(info.security, "TLS without Network Level Authentication");
    // A stop during the certificate question ends like a refusal, and no certificate file is
    // written.
    session->stop();
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
    EXPECT_EQ(rig.events.back().text, "The server certificate was not accepted.");
    EXPECT_FALSE(std::filesystem::exists(rig.file));

    rig.events.clear();
    session->start(rig.profile);
    ASSERT_TRUE(rig.state_is<RdpWorkerState::CertificateQuestion>(*session));
    session->answer_certificate(true);
    ASSERT_TRUE(rig.until(*session, Kind::Connected)) << ::testing::PrintToString(rig.statuses());
    // Only the presence of the TLS login status is checked, not the full sequence.
    auto statuses = rig.statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Logging in (TLS without Network Level Authentication)"),
              statuses.end());
    session->stop();
    ASSERT_TRUE(rig.until(*session, Kind::Disconnected));
}

}  // namespace
}  // namespace tarnwick::rdp
