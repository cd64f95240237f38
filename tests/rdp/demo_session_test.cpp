// The still sessions of the RDP screenshots: a painted desktop that counts as connected, and a
// certificate question about a certificate made at start.
#include "rdp/rdp_session.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tarnwick::rdp {
namespace {

std::array<int, 3> rgb_at(RdpSession& session, int x, int y) {
    std::array<int, 3> out{-1, -1, -1};
    session.with_frame([&](const RdpFrameView& frame) {
        if (x >= frame.width || y >= frame.height) return;
        const std::uint8_t* p = &frame.pixels[(std::size_t(y) * frame.width + std::size_t(x)) * 4];
        out = {p[2], p[1], p[0]};
    });
    return out;
}

TEST(RdpDemoSession, DesktopIsConnectedAndPainted) {
    auto session = open_demo_rdp_session(false);
    EXPECT_TRUE(std::holds_alternative<RdpWorkerState::Connected>(session->worker_state().value));
    const std::vector<tab::RdpEvent> events = session->take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, tab::RdpEvent::Kind::Connected);
    EXPECT_EQ(session->desktop_size(), (std::pair<std::uint16_t, std::uint16_t>{1280, 800}));
    EXPECT_EQ(rgb_at(*session, 300, 120), (std::array<int, 3>{0x3B, 0x6E, 0xA5}));  // the document's title bar
    EXPECT_EQ(rgb_at(*session, 700, 780), (std::array<int, 3>{0x20, 0x24, 0x28}));  // the taskbar
    EXPECT_NE(rgb_at(*session, 1000, 5), rgb_at(*session, 1000, 700)) << "the background is a gradient";

    // Reconnect and input change nothing: there is no worker to start or to send to.
    session->start(config::default_profile());
    session->send_input({RdpInputOp{}});
    EXPECT_TRUE(std::holds_alternative<RdpWorkerState::Connected>(session->worker_state().value));
    EXPECT_EQ(rgb_at(*session, 300, 120), (std::array<int, 3>{0x3B, 0x6E, 0xA5}));
}

TEST(RdpDemoSession, CertificateQuestionShowsACertificateMadeNow) {
    auto session = open_demo_rdp_session(true);
    const RdpWorkerState state = session->worker_state();
    const auto* question = std::get_if<RdpWorkerState::CertificateQuestion>(&state.value);
    ASSERT_TRUE(question);
    const RdpCertificateInfo& info = question->info;
    EXPECT_EQ(info.server, "office.example.net:3389");
    EXPECT_EQ(info.subject, "CN=office.example.net,O=Example Office");
    EXPECT_EQ(info.issuer, info.subject);
    EXPECT_EQ(info.fingerprint.size(), std::string("SHA256:").size() + 32 * 3 - 1) << info.fingerprint;
    EXPECT_FALSE(info.warning) << *info.warning;
    EXPECT_NE(info.security.find("CredSSP"), std::string::npos) << info.security;
    // Each run makes its own certificate.
    auto other = open_demo_rdp_session(true);
    EXPECT_NE(std::get<RdpWorkerState::CertificateQuestion>(other->worker_state().value).info.fingerprint,
              info.fingerprint);
}

}  // namespace
}  // namespace tarnwick::rdp
