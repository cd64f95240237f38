// The real program under the test display (make test runs ctest inside xvfb-run).
#include "base/process.hpp"
#include "support/fixtures.hpp"
#include "ui/platform/png.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::ui {
namespace {

using testing::TempDir;

// Runs a command with TARNWICK_CONFIG pointing at the test's temp directory and a 60 s limit. If
// the command cannot run, the test records a failure and the call returns a default ProcessResult,
// so later checks fail instead of crashing.
base::ProcessResult run(std::vector<std::string> argv, const TempDir& config) {
    base::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env["TARNWICK_CONFIG"] = config.path().string();
    spec.time_limit = std::chrono::seconds(60);
    auto result = base::run_process(spec);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result.value_or(base::ProcessResult{});
}

std::array<int, 3> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Pixels are RGBA, row by row, four bytes each: (600, 10) in a 1120-wide image starts at byte
    // (10 × 1120 + 600) × 4 = 47200. The size_t cast keeps the product from wrapping in 32 bits.
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    // Alpha is dropped.
    return {p[0], p[1], p[2]};
}

class GuiWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // FAIL() in SetUp stops the test before its body runs.
        if (!std::getenv("DISPLAY")) FAIL() << "needs a display: run under xvfb-run (package xvfb), as make test does";
    }
    TempDir config;
};

TEST_F(GuiWindow, ScreenshotOfTheMainWindowFrame) {
    TempDir out;
    // The parent folders do not exist yet, so success means the program creates them.
    std::string path = (out / "new/folder/shot.png").string();
    auto result = run({TARNWICK_BINARY, "--screenshot", path}, config);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Screenshot saved to " + path + "\n");
    auto image = read_png_rgba(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 1120u);
    EXPECT_EQ(image->height, 760u);
    using Rgb = std::array<int, 3>;
    EXPECT_EQ(pixel(*image, 600, 10), (Rgb{243, 243, 243}));   // menu bar
    EXPECT_EQ(pixel(*image, 900, 45), (Rgb{243, 243, 243}));   // toolbar, right of Quick Connect
    EXPECT_EQ(pixel(*image, 100, 300), (Rgb{243, 243, 243}));  // Session Manager
    EXPECT_EQ(pixel(*image, 239, 300), (Rgb{204, 204, 204}));  // its outline
    EXPECT_EQ(pixel(*image, 1000, 400), (Rgb{255, 255, 255}));  // the demonstration tab's terminal
    EXPECT_EQ(pixel(*image, 560, 400), (Rgb{248, 248, 248}));   // Quick Connect over it
    EXPECT_EQ(pixel(*image, 600, 750), (Rgb{243, 243, 243}));  // status bar
}

TEST_F(GuiWindow, ScreenshotUnderAFileFailsWithStatus2) {
    TempDir out;
    auto file = out.write("plain-file", "x");
    // The screenshot's parent is a regular file, so its directory cannot be created.
    auto result = run({TARNWICK_BINARY, "--screenshot", (file / "shot.png").string()}, config);
    EXPECT_EQ(result.exit_code, 2);
    // rfind at position 0 checks that stderr starts with the message.
    EXPECT_EQ(result.err.rfind("Screenshot failed: cannot create " + file.string() + ": ", 0), 0u) << result.err;
}

TEST_F(GuiWindow, OpensWithTitleClassSizesAndIcon) {
    // On an empty result the test returns early.
    if (testing::require_program("xwininfo", "x11-utils").empty()) return;
    if (testing::require_program("xdotool", "xdotool").empty()) return;
    struct Case {
        std::vector<std::string> extra;
        std::string position;
        std::string size;
    } cases[] = {
        {{}, "", "Width: 1120\n  Height: 760"},
        {{"--window", "10,20,300,200"}, "Absolute upper-left X:  10\n  Absolute upper-left Y:  20", "Width: 800\n  Height: 560"},
    };
    for (const auto& c : cases) {
        testing::BackgroundProcess program;
        std::vector<std::string> argv{TARNWICK_BINARY};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(program.start(argv, {"TARNWICK_CONFIG=" + config.path().string()}));
        // Other tests may show windows of the same name on this display: ours is found by its pid.
        std::string id;
        base::ProcessResult info;
        ASSERT_TRUE(testing::wait_until([&] {
            // The exact-name regex, together with --all and the pid, picks this process's main
            // window.
            auto found = run({"xdotool", "search", "--all", "--pid", std::to_string(program.pid()), "--name", "^Tarnwick Terminal$"}, config);
            if (found.exit_code != 0 || found.out.empty()) return false;
            // Only the first matching window id is used.
            id = found.out.substr(0, found.out.find('\n'));
            info = run({"xwininfo", "-id", id}, config);
            // Retries until X reports the window viewable, so sizes are read after it is mapped.
            return info.exit_code == 0 && info.out.find("IsViewable") != std::string::npos;
        }));
        EXPECT_NE(info.out.find(c.size), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.position), std::string::npos) << info.out;
        auto props = run({"xprop", "-id", id}, config);
        EXPECT_NE(props.out.find("WM_CLASS(STRING) = \"tarnwick\", \"tarnwick\""), std::string::npos) << props.out;
        EXPECT_NE(props.out.find("program specified minimum size: 800 by 560"), std::string::npos) << props.out;
        EXPECT_NE(props.out.find("_NET_WM_ICON(CARDINAL)"), std::string::npos);
        EXPECT_TRUE(program.running());
        // Stopped before the next case starts its own program.
        program.stop();
    }
}

}  // namespace
}  // namespace tarnwick::ui
