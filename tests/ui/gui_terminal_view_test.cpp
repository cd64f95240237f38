// The terminal view drawn for real: a window under the test display, an unconnected tab marked
// Connected fed through the stream filter and the engine, the frame read back with glReadPixels
// (saved as a PNG artifact beside the test) and chosen pixels compared.
#include "ui/terminal_view.hpp"

#include "base/atomic_file.hpp"
#include "stream/stream_filter.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/vga_font.hpp"
#include "ui/platform/window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::ui {
namespace {

using Rgb = std::array<int, 3>;
constexpr Rect kArea{10, 10, 700, 520};

class GuiTerminalView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") && init_platform()) platform_ = true;
    }
    static void TearDownTestSuite() {
        if (platform_) shutdown_platform();
        platform_ = false;
    }
    void SetUp() override {
        if (!platform_) GTEST_SKIP() << "needs a display";
        app::MainWindowSettings geometry;
        geometry.width = 800;
        geometry.height = 560;
        auto opened = NativeWindow::open({"terminal view test", "tarnwick-test", geometry, {}});
        ASSERT_TRUE(opened) << opened.error();
        window_ = std::move(*opened);
    }

    // A tab in the state, marked Connected, with its profile.
    tab::Tab& add_tab(const config::SessionProfile& profile) {
        auto t = std::make_unique<tab::Tab>();
        t->profile = profile;
        t->emulator = std::make_unique<vt100::Emulator>(24, 80, 1000);
        t->connection_state = tab::ConnectionState::Connected;
        state_.tabs.push_back({});
        state_.tabs.back().tab = std::move(t);
        state_.tabs.back().id = state_.tabs.size();
        return *state_.tabs.back().tab;
    }

    void feed(tab::Tab& t, const std::string& bytes, stream::Charset charset) {
        stream::StreamSettings settings;
        settings.charset = charset;
        stream::StreamFilter filter(settings);
        stream::FilterOutput out;
        stream::feed_host_bytes(filter, bytes, *t.emulator, out);
    }

    // One frame of the pane; with `capture` the pixels come back (the window hands a capture
    // over with the next frame's events, so a capture takes one more frame).
    std::optional<RgbaImage> frame(bool capture) {
        std::optional<RgbaImage> image = draw_frame(capture);
        if (capture && !image) image = draw_frame(false);
        return image;
    }

    std::optional<RgbaImage> draw_frame(bool capture) {
        ImGui::SetCurrentContext(window_->imgui());
        std::optional<RgbaImage> delivered = window_->begin_frame().screenshot;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 560});
        ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        actions_ = draw_pane_terminal(state_, toolkit_, kArea, 0, true);
        ImGui::End();
        if (capture) window_->request_capture();
        window_->end_frame();
        return delivered;
    }

    RgbaImage shoot(const std::string& artifact) {
        frame(false);
        auto image = frame(true);
        EXPECT_TRUE(image);
        if (!image) return {};
        std::filesystem::create_directories("gui-artifacts");
        (void)write_png_rgba("gui-artifacts/" + artifact, *image);
        return *image;
    }

    static Rgb pixel(const RgbaImage& image, float x, float y) {
        const uint8_t* p = &image.pixels[(size_t(y) * image.width + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
    // Pixels of a rectangle that differ from `background`.
    static int ink(const RgbaImage& image, float x0, float y0, float x1, float y1, Rgb background) {
        int n = 0;
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = int(x0); x < int(x1); ++x) n += pixel(image, x, y) != background;
        return n;
    }

    static int count(const RgbaImage& image, float x0, float y0, float x1, float y1, Rgb colour) {
        int n = 0;
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = int(x0); x < int(x1); ++x) n += pixel(image, x, y) == colour;
        return n;
    }

    static inline bool platform_ = false;
    std::unique_ptr<NativeWindow> window_;
    app::AppState state_;
    testing::RecordingToolkit toolkit_;
    std::optional<app::PaneTerminalActions> actions_;
};

TEST_F(GuiTerminalView, VgaFontGlyphsArePixelExact) {
    config::SessionProfile profile;
    profile.vga_font = true;
    profile.font_size = 16;
    profile.foreground = {170, 170, 170};
    profile.background = {0, 0, 0};
    profile.cursor_blink = false;
    tab::Tab& t = add_tab(profile);
    frame(false);  // the grid takes the area's size
    auto bytes = base::read_file(std::string(TARNWICK_TEST_DATA) + "/terminal/vga.ans");
    ASSERT_TRUE(bytes);
    feed(t, *bytes, stream::Charset::cp437());
    RgbaImage image = shoot("terminal-vga.png");
    ASSERT_GT(image.width, 0u);
    struct Cell {
        int row, col;
        char32_t ch;
    } cells[] = {{0, 0, 0x2554}, {0, 1, 0x2550}, {0, 2, 0x2557}, {1, 0, 0x2591}, {1, 1, 0x2592}, {1, 2, 0x2593}, {1, 3, 0x2588}};
    for (const auto& c : cells) {
        auto glyph = tab::vga_glyph(c.ch);
        ASSERT_TRUE(glyph);
        const auto& bits = tab::vga_glyphs()[*glyph];
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                Rgb want = (bits[y] & (0x80 >> x)) ? Rgb{170, 170, 170} : Rgb{0, 0, 0};
                wrong += pixel(image, kArea.x + c.col * 8 + x, kArea.y + c.row * 16 + y) != want;
            }
        EXPECT_EQ(wrong, 0) << "cell " << c.row << "," << c.col;
    }
}

TEST_F(GuiTerminalView, ShowcaseColoursTextImageAndCursor) {
    config::SessionProfile profile;
    profile.font_size = 20;  // rows of 26 points
    profile.cursor_blink = false;
    tab::Tab& t = add_tab(profile);
    frame(false);
    auto bytes = base::read_file(std::string(TARNWICK_TEST_DATA) + "/terminal/showcase.ans");
    ASSERT_TRUE(bytes);
    feed(t, *bytes, stream::Charset::utf8());
    app::TabViewState& view = state_.tabs[0].view;
    view.selection = tab::Selection{5, 4, 5, 6};
    view.find_match = tab::FindMatch{5, 9, 1};
    RgbaImage image = shoot("terminal-showcase.png");
    ASSERT_GT(image.width, 0u);

    const auto& screen = t.emulator->screen;
    const float ch = 26;
    const float cw = float(screen.cell_pixel_size.width);  // one pixel per point here
    auto at = [&](int row, float col, float dy = 13) { return pixel(image, kArea.x + col * cw, kArea.y + row * ch + dy); };
    const Rgb white{255, 255, 255};
    EXPECT_EQ(at(0, 0.5f), (Rgb{0, 86, 156}));   // 16 colours
    EXPECT_EQ(at(0, 2.5f), (Rgb{255, 0, 0}));    // 256 colours
    EXPECT_EQ(at(0, 4.5f), (Rgb{10, 20, 30}));   // RGB
    EXPECT_EQ(at(0, 9.05f, 1), (Rgb{0, 0, 0}));  // inverse: the background is the foreground
    // Bold index 3 draws index 11's colour somewhere in its glyph.
    EXPECT_GT(count(image, kArea.x + 7 * cw, kArea.y, kArea.x + 8 * cw, kArea.y + ch, Rgb{245, 205, 22}), 5);
    EXPECT_EQ(count(image, kArea.x + 7 * cw, kArea.y, kArea.x + 8 * cw, kArea.y + ch, Rgb{229, 154, 0}), 0);
    // Underline of blank cells on the row's second-last point row.
    EXPECT_EQ(at(1, 1.5f, ch - 1.5f), (Rgb{0, 0, 0}));
    EXPECT_EQ(at(1, 1.5f, ch - 4), white);
    // CJK: ink in both cells of the wide character.
    EXPECT_GT(ink(image, kArea.x + 12 * cw, kArea.y + ch, kArea.x + 13 * cw, kArea.y + 2 * ch, white), 10);
    EXPECT_GT(ink(image, kArea.x + 13 * cw, kArea.y + ch, kArea.x + 14 * cw, kArea.y + 2 * ch, white), 10);
    // The emoji in colour over its two cells (its yellow face).
    int yellow = 0;
    for (int y = int(kArea.y + ch); y < int(kArea.y + 2 * ch); ++y)
        for (int x = int(kArea.x + 17 * cw); x < int(kArea.x + 19 * cw); ++x) {
            Rgb p = pixel(image, x, y);
            yellow += p[0] > 200 && p[1] > 120 && p[2] < 80;
        }
    EXPECT_GT(yellow, 20);
    // Double height: each half-row shows ink of the doubled text.
    EXPECT_GT(ink(image, kArea.x, kArea.y + 2 * ch, kArea.x + 2 * cw, kArea.y + 3 * ch, white), 20);
    EXPECT_GT(ink(image, kArea.x, kArea.y + 3 * ch, kArea.x + 2 * cw, kArea.y + 4 * ch, white), 20);
    // Selection and find colours on blank cells.
    EXPECT_EQ(at(5, 5.5f), (Rgb{164, 200, 231}));
    EXPECT_EQ(at(5, 9.5f), (Rgb{248, 207, 94}));
    // The sixel's middle.
    EXPECT_EQ(at(6, 1, 6), (Rgb{255, 0, 0}));
    // Block cursor: black at alpha 97 over white, away from its outline.
    const auto& pos = screen.grid.pos;
    Rgb c = at(pos.row, pos.col + 0.5f);
    for (int v : c) EXPECT_NEAR(v, 158, 2);
    // Nothing produced actions.
    ASSERT_TRUE(actions_);
    EXPECT_EQ(actions_->tab_id, 1u);
    EXPECT_TRUE(actions_->actions.empty());
}

}  // namespace
}  // namespace tarnwick::ui
