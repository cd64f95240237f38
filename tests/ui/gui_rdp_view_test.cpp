// The RDP tab's own view against FreeRDP's shadow server: the certificate and log-in panels, the
// desktop image, the key buttons and the Reconnect panel, driven through the window's input.
#include "app/session_actions.hpp"
#include "base/process.hpp"
#include "rdp/rdp_session.hpp"
#include "support/fixtures.hpp"
#include "support/gui_driver.hpp"
#include "support/rdp_shadow.hpp"
#include "tab/tab.hpp"
#include "ui/platform/png.hpp"
#include "ui/style.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::ui {
namespace {

using namespace std::chrono_literals;
using testing::GuiDriver;

// Draws a frame before each check, for up to 30 s at 10 ms steps. The result tells whether the
// condition held in time.
bool step_until(GuiDriver& gui, const std::function<bool()>& condition) {
    return testing::wait_until(
        [&] {
            gui.step();
            return condition();
        },
        30s, 10ms);
}

// The colour at the centre of a traced area.
std::array<int, 3> colour_at_centre(GuiDriver& gui, const TraceItem& item) {
    // Returns -1 in every channel when the capture fails, which matches no colour.
    auto image = gui.capture();
    if (!image) return {-1, -1, -1};
    // Traced rects are in ImGui display units, while the capture is in pixels. For example, a
    // 1120-pixel-wide image over a DisplaySize width of 560 gives scale 2, so a rect centred at
    // (100, 50) is read at pixel (200, 100).
    const float scale = float(image->width) / ImGui::GetIO().DisplaySize.x;
    const auto x = std::uint32_t((item.rect.x + item.rect.w / 2) * scale);
    const auto y = std::uint32_t((item.rect.y + item.rect.h / 2) * scale);
    const std::uint8_t* p = &image->pixels[(std::size_t(y) * image->width + x) * 4];
    return {p[0], p[1], p[2]};
}

// Drives the RDP view through its panels in order. The log-in comes first, then the certificate:
// refusing it brings Reconnect, and Reconnect brings the questions again. Accepting shows the
// desktop, and a disconnect leaves the last image under the Reconnect panel.
TEST(GuiRdpView, CertificateLogInDesktopAndReconnect) {
    testing::RdpShadow shadow;
    auto started = shadow.start("viewer", "pass word", "nla", "800x600x24");
    ASSERT_TRUE(started) << started.error();
    // The shadow server's desktop is painted flat (200, 40, 90), the colour later looked for at
    // the image's centre.
    ASSERT_TRUE(testing::paint_root_window(shadow.display(), 200, 40, 90));

    testing::TempDir dir;
    setenv("TARNWICK_CONFIG", (dir / "config").c_str(), 1);
    testing::GuiDriverOptions options;
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Rdp;
    profile.name = "Desk";
    profile.hostname = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(shadow.port());
    profile.username = "viewer";
    // Fit is off and the size is 640 × 480, smaller than the server's 800 × 600.
    profile.rdp_fit = false;
    profile.rdp_width = 640;
    profile.rdp_height = 480;
    options.settings.sessions = {profile};
    auto gui_started = GuiDriver::start(options);
    if (!gui_started) FAIL() << gui_started.error();
    auto& gui = **gui_started;
    gui.step(2);

    // A double click on the session's row opens it.
    const TraceItem* row = nullptr;
    for (const auto& item : gui.trace())
        if (item.id.starts_with("session:") && item.text == "Desk") row = &item;
    ASSERT_NE(row, nullptr);
    const float x = row->rect.x + 20, y = row->rect.y + row->rect.h / 2;
    // The pointer is moved onto the row first, then two press-release pairs in separate frames
    // make the double click.
    gui.move_pointer(x, y);
    for (int i = 0; i < 2; ++i) {
        gui.push(tab::PointerButton{x, y, 0, true});
        gui.step();
        gui.push(tab::PointerButton{x, y, 0, false});
        gui.step();
    }

    // The log-in comes first: the user name is there, so the password field has the focus; Enter
    // in the domain field logs in.
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-login-connect") != nullptr; }));
    const auto* user = gui.find("rdp-user");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->text, "viewer");
    // While a panel asks a question there is no desktop image, and Ctrl+Alt+Del stays disabled
    // until the desktop is shown.
    EXPECT_EQ(gui.find("rdp-image"), nullptr) << "no image while asking";
    const auto* key = gui.find("rdp-ctrl-alt-del");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->state.disabled);
    // Two frames let the log-in panel settle and put the focus in the password field before
    // typing.
    gui.step(2);
    gui.type_text("pass word");
    gui.step();
    // The domain field is clicked so that the Enter lands there. That Enter submits the log-in.
    ASSERT_TRUE(gui.click("rdp-domain"));
    gui.press_key(tab::KeyId::Enter);

    // The certificate: four rows (a self-made certificate has no security note) or five.
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-certificate-no") != nullptr; }));
    EXPECT_NE(gui.find("rdp-issued-to"), nullptr);
    EXPECT_NE(gui.find("rdp-fingerprint-value"), nullptr);
    gui.step(2);
    // Refusing the certificate ends the attempt, and the Reconnect panel gives the reason.
    ASSERT_TRUE(gui.click("rdp-certificate-no"));
    ASSERT_TRUE(step_until(gui, [&] {
        const auto* status = gui.find("rdp-reconnect-status");
        return status && status->text == "The server certificate was not accepted.";
    }));

    // Reconnect asks again; Yes shows the desktop.
    gui.step(2);  // a panel settles at its height in its second frame
    ASSERT_TRUE(gui.click("rdp-reconnect"));
    // After Reconnect, either the certificate question comes straight back or the log-in asks
    // first. Both are accepted here, and the log-in gets the same password.
    ASSERT_TRUE(step_until(gui, [&] {
        return gui.find("rdp-certificate-yes") != nullptr || gui.find("rdp-login-connect") != nullptr;
    }));
    if (gui.find("rdp-login-connect")) {
        gui.step(2);
        gui.type_text("pass word");
        gui.step();
        ASSERT_TRUE(gui.click("rdp-login-connect"));
    }
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-certificate-yes") != nullptr; }));
    gui.step(2);
    ASSERT_TRUE(gui.click("rdp-certificate-yes"));
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-image") != nullptr; }));
    gui.step(3);
    // The rect is copied because the polling below draws frames, and the pointer find returned
    // need not stay valid across them.
    const TraceItem image = *gui.find("rdp-image");
    EXPECT_TRUE(step_until(gui, [&] {
        auto c = colour_at_centre(gui, image);
        // Each channel must be within 7 of the painted value.
        return std::abs(c[0] - 200) < 8 && std::abs(c[1] - 40) < 8 && std::abs(c[2] - 90) < 8;
    })) << "the shadow server's desktop colour shows";
    key = gui.find("rdp-ctrl-alt-del");
    ASSERT_NE(key, nullptr);
    // Once the desktop shows, Ctrl+Alt+Del becomes enabled.
    EXPECT_FALSE(key->state.disabled);

    // Disconnecting veils the last image under the Reconnect panel.
    gui.with_state([&](app::AppState& s) { tab::disconnect_tab(*s.tabs[0].tab); });
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-reconnect") != nullptr; }));
    EXPECT_NE(gui.find("rdp-image"), nullptr);
    unsetenv("TARNWICK_CONFIG");
}

// An external RDP program is run in place of the built-in view. The test checks the password note,
// that Cancel keeps the user name and domain for Reconnect, and the running status and hint with
// both key buttons off and no image.
TEST(GuiRdpView, TheSystemProgramShowsTheHintAndTheStatusAndNoImage) {
    testing::TempDir dir;
    setenv("TARNWICK_CONFIG", (dir / "config").c_str(), 1);
    // The script reads its standard input to the end, where the password arrives, then stays
    // running for 60 s.
    auto stub = dir.write("xfreerdp", "#!/bin/sh\ncat > /dev/null\nexec sleep 60\n");
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    testing::GuiDriverOptions options;
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Rdp;
    profile.name = "Outside";
    profile.hostname = "127.0.0.1";
    profile.username = "ann";
    profile.rdp_domain = "CORP";
    profile.rdp_external = true;
    profile.rdp_program = stub.string();
    options.settings.sessions = {profile};
    auto gui_started = GuiDriver::start(options);
    if (!gui_started) FAIL() << gui_started.error();
    auto& gui = **gui_started;
    gui.step(2);
    // Connect runs on the state directly rather than through a double click.
    gui.with_state([&](app::AppState& s) { app::connect_selected_sessions(s); });

    // Cancel empties the password and keeps the user name and domain for the next question.
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-login-cancel") != nullptr; }));
    const auto* note = gui.find("rdp-login-note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text, "The password is passed to FreeRDP on its standard input.");
    gui.step(2);
    gui.type_text("pw");
    gui.step();
    // Cancel ends the attempt, and the Reconnect panel reads "Login cancelled".
    ASSERT_TRUE(gui.click("rdp-login-cancel"));
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-reconnect") != nullptr; }));
    EXPECT_EQ(gui.find("rdp-reconnect-status")->text, "Login cancelled");
    gui.step(2);
    ASSERT_TRUE(gui.click("rdp-reconnect"));
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-login-connect") != nullptr; }));
    // After Reconnect the log-in asks again with the profile's user name and domain filled in.
    EXPECT_EQ(gui.find("rdp-user")->text, "ann");
    EXPECT_EQ(gui.find("rdp-domain")->text, "CORP");
    gui.step(2);
    gui.type_text("pw");
    gui.step();
    ASSERT_TRUE(gui.click("rdp-login-connect"));

    ASSERT_TRUE(step_until(gui, [&] {
        const auto* status = gui.find("rdp-status");
        return status && status->text == "xfreerdp is running in its own window";
    }));
    EXPECT_EQ(gui.find("rdp-hint")->text, "The remote desktop is in the system RDP program's own window.");
    // The desktop is in another program's window, so neither key can be sent and there is no
    // image.
    EXPECT_TRUE(gui.find("rdp-ctrl-alt-del")->state.disabled);
    EXPECT_TRUE(gui.find("rdp-windows-key")->state.disabled);
    EXPECT_EQ(gui.find("rdp-image"), nullptr);
    // The tab is disconnected, and its Reconnect panel awaited, before the driver goes away.
    gui.with_state([&](app::AppState& s) { tab::disconnect_tab(*s.tabs[0].tab); });
    ASSERT_TRUE(step_until(gui, [&] { return gui.find("rdp-reconnect") != nullptr; }));
    unsetenv("TARNWICK_CONFIG");
}

// The two RDP screenshots, taken by the program itself: the painted desktop in the tab, or the
// certificate panel over an empty area. Pixels counted by colour, wherever the tab puts them.
TEST(GuiRdpScreenshot, DesktopAndCertificateQuestion) {
    if (!std::getenv("DISPLAY")) FAIL() << "needs a display: run under xvfb-run (package xvfb), as make test does";
    testing::TempDir config, out;
    // Pixels are RGBA, four bytes each, and only exact RGB matches count.
    auto count = [](const RgbaImage& image, std::array<int, 3> rgb) {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
            n += image.pixels[i] == rgb[0] && image.pixels[i + 1] == rgb[1] && image.pixels[i + 2] == rgb[2];
        return n;
    };
    // The title bar and taskbar colours belong to the painted desktop. The panel colour is the
    // style's panel fill.
    const std::array<int, 3> title_bar{0x3B, 0x6E, 0xA5}, taskbar{0x20, 0x24, 0x28};
    const std::array<int, 3> panel{kPanelFill.r, kPanelFill.g, kPanelFill.b};
    for (const bool certificate : {false, true}) {
        const std::string option = certificate ? "--screenshot-rdp-certificate" : "--screenshot-rdp";
        // The picture is named after the option without its leading dashes, for example
        // screenshot-rdp.png and screenshot-rdp-certificate.png.
        const std::string path = (out / (option.substr(2) + ".png")).string();
        base::ProcessSpec spec;
        spec.argv = {TARNWICK_BINARY, option, path};
        spec.env["TARNWICK_CONFIG"] = config.path().string();
        // The child is stopped after 60 s, so a hung run fails instead of blocking the suite.
        spec.time_limit = std::chrono::seconds(60);
        auto result = base::run_process(spec);
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->exit_code, 0) << result->err;
        auto image = read_png_rgba(path);
        ASSERT_TRUE(image) << image.error();
        SCOPED_TRACE(option);
        // The certificate panel covers an empty area: no title bar pixel at all, and more than
        // 100000 pixels of panel fill.
        if (certificate) {
            EXPECT_EQ(count(*image, title_bar), 0u);
            EXPECT_GT(count(*image, panel), 100'000u);
        } else {
            // The document window's title bar is 700 × 30 desktop pixels, drawn at no more than its size.
            EXPECT_GT(count(*image, title_bar), 5'000u);
            // The upper bound is 700 × 30 = 21000 pixels.
            EXPECT_LE(count(*image, title_bar), 700u * 30u);
            EXPECT_GT(count(*image, taskbar), 10'000u);
        }
    }
}

}  // namespace
}  // namespace tarnwick::ui
