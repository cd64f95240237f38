// Every screenshot option of the command line, run as the real program under the test display
// with its own configuration and home folders: each exits 0 with a 1120 × 760 picture of its own
// screen. The saved sessions hold an SSH2 session on a closed port (the SFTP browsers and the
// Copy Key window open on it); without one, "--screenshot-sftp" shows what "--screenshot-plain"
// shows. With the Command Window on, the plain screen shows it.
#include "base/process.hpp"
#include "records/settings_store.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "ui/platform/png.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>

namespace tarnwick::ui {
namespace {

using Rgb = std::array<int, 3>;

Rgb pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2]};
}

std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4)
        if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) ++count;
    return count;
}

// A configuration folder whose settings hold what the table needs.
void write_settings(const testing::TempDir& folder, bool with_ssh2, bool show_command) {
    config::Settings settings = config::default_settings();
    std::erase_if(settings.sessions, [](const config::SessionProfile& p) { return p.protocol == config::Protocol::Ssh2; });
    if (with_ssh2) {
        config::SessionProfile ssh = config::default_profile();
        ssh.id = 7;
        ssh.name = "closed";
        ssh.protocol = config::Protocol::Ssh2;
        ssh.hostname = "127.0.0.1";
        ssh.port = static_cast<std::uint16_t>(testing::free_loopback_port());  // nothing listens
        ssh.username = "nobody";
        settings.sessions.push_back(ssh);
    }
    settings.show_command = show_command;
    testing::ScopedEnv config("TARNWICK_CONFIG", folder.path().string());
    ASSERT_TRUE(records::save_settings(settings));
}

class GuiScreenshotTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) FAIL() << "needs a display: run under xvfb-run (package xvfb), as make test does";
    }
    // Runs the program with `args` around a picture in `out` whose name is `file`.
    std::optional<RgbaImage> shoot(const testing::TempDir& config, const std::string& file, std::vector<std::string> args) {
        const std::string path = (out / file).string();
        EXPECT_EQ(path.find("bbs") != std::string::npos, file.starts_with("bbs")) << path;
        base::ProcessSpec spec;
        spec.argv = {TARNWICK_BINARY};
        for (std::string& a : args) spec.argv.push_back(a == "FILE" ? path : std::move(a));
        spec.env["TARNWICK_CONFIG"] = config.path().string();
        spec.env["HOME"] = home.path().string();
        spec.time_limit = std::chrono::seconds(90);
        auto result = base::run_process(spec);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        if (!result) return std::nullopt;
        EXPECT_EQ(result->exit_code, 0) << file << ": " << result->err;
        auto image = read_png_rgba(path);
        EXPECT_TRUE(image) << file << ": " << (image ? "" : image.error());
        if (!image) return std::nullopt;
        EXPECT_EQ(image->width, 1120u) << file;
        EXPECT_EQ(image->height, 760u) << file;
        return std::move(*image);
    }
    testing::TempDir out, home;
};

TEST_F(GuiScreenshotTable, EveryOptionShowsItsOwnScreen) {
    testing::TempDir config;
    write_settings(config, true, false);
    struct Row {
        std::string name;
        std::vector<std::string> args;
        bool bbs_path = false;  // the picture's path holds "bbs"
    };
    const Row rows[] = {
        {"quick-connect", {"--screenshot", "FILE"}},
        {"plain", {"--screenshot-plain", "FILE"}},
        {"options", {"--screenshot-options", "FILE"}},
        {"keys", {"--screenshot-keys", "FILE"}},
        {"wizard", {"--screenshot-wizard", "FILE"}},
        {"copykey", {"--screenshot-copykey", "FILE"}},
        {"sftp", {"--screenshot-sftp", "FILE"}},
        {"bbsdir", {"--screenshot", "FILE", "--screenshot-bbsdir"}},
        {"bbs-path", {"--screenshot", "FILE"}, true},
        {"bbs-path-bbsdir", {"--screenshot", "FILE", "--screenshot-bbsdir"}, true},
    };
    // The runs go side by side; each renders its 120 frames on its own.
    std::vector<std::future<std::optional<RgbaImage>>> runs;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string file = (rows[i].bbs_path ? "bbs-" : "screen-") + std::to_string(i) + ".png";
        runs.push_back(std::async(std::launch::async, [this, &config, file, args = rows[i].args] { return shoot(config, file, args); }));
    }
    std::map<std::string, RgbaImage> shots;
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (auto image = runs[i].get()) shots.emplace(rows[i].name, std::move(*image));
    ASSERT_EQ(shots.size(), std::size(rows));

    // Probes: the demonstration terminal (white Local Shell, black BBS) where no window covers
    // it, and Quick Connect's face over it.
    EXPECT_EQ(pixel(shots["plain"], 560, 400), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel(shots["quick-connect"], 560, 400), (Rgb{248, 248, 248}));
    EXPECT_EQ(pixel(shots["bbs-path"], 1000, 600), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(shots["plain"], 1000, 600), (Rgb{255, 255, 255}));
    for (const auto& [name, image] : shots) EXPECT_EQ(pixel(image, 600, 10), (Rgb{243, 243, 243})) << name;  // menu bar

    // Each screen is its own: every two differ by more than a cursor's blink.
    constexpr std::size_t kBlink = 2000;
    for (auto a = shots.begin(); a != shots.end(); ++a)
        for (auto b = std::next(a); b != shots.end(); ++b)
            EXPECT_GT(differing_pixels(a->second, b->second), kBlink) << a->first << " and " << b->first;
}

TEST_F(GuiScreenshotTable, PlainShowsTheCommandWindowAndSftpWithoutSsh2ShowsNoBrowser) {
    testing::TempDir without_ssh2, with_command;
    write_settings(without_ssh2, false, false);
    write_settings(with_command, false, true);
    auto plain_run = std::async(std::launch::async, [&] { return shoot(without_ssh2, "plain.png", {"--screenshot-plain", "FILE"}); });
    auto sftp_run = std::async(std::launch::async, [&] { return shoot(without_ssh2, "sftp.png", {"--screenshot-sftp", "FILE"}); });
    const auto command = shoot(with_command, "command.png", {"--screenshot-plain", "FILE"});
    const auto plain = plain_run.get();
    const auto sftp = sftp_run.get();
    ASSERT_TRUE(plain && sftp && command);
    EXPECT_LT(differing_pixels(*plain, *sftp), 2000u);
    // The Command Window's panel sits over the status bar: its fill in the margin above its
    // field, where the plain screen shows the terminal.
    const std::uint32_t y = 760 - 24 - 88 + 3;
    EXPECT_EQ(pixel(*command, 800, y), (Rgb{249, 249, 249}));
    EXPECT_EQ(pixel(*plain, 800, y), (Rgb{255, 255, 255}));
    EXPECT_GT(differing_pixels(*plain, *command), 2000u);
}

}  // namespace
}  // namespace tarnwick::ui
