// The terminal view drawn for real: a window under the test display, an unconnected tab marked
// Connected fed through the stream filter and the engine, the frame read back with glReadPixels
// (saved as a PNG artifact beside the test) and chosen pixels compared.
#include "ui/terminal_view.hpp"

#include "base/atomic_file.hpp"
#include "stream/stream_filter.hpp"
#include "support/gui_driver.hpp"
#include "support/recording_toolkit.hpp"
#include "tab/mouse_scroll.hpp"
#include "tab/vga_font.hpp"
#include "ui/platform/glx_present.hpp"
#include "ui/platform/window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::ui {
namespace {

using Rgb = std::array<int, 3>;
constexpr Rect kArea{10, 10, 700, 520};

class GuiTerminalView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The driver brings the window system up once for the process, on a display of its own.
        platform_ = testing::GuiDriver::start().has_value();
    }
    void SetUp() override {
        if (!platform_) FAIL() << "the window system cannot start: run under xvfb-run (package xvfb), as make test does";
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

    // A tab showing `showcase.ans` (rows of 26 points, a steady cursor) with cells selected.
    tab::Tab& add_showcase_tab() {
        config::SessionProfile profile;
        profile.font_size = 20;
        profile.cursor_blink = false;
        tab::Tab& t = add_tab(profile);
        frame(false);
        auto bytes = base::read_file(std::string(TARNWICK_TEST_DATA) + "/terminal/showcase.ans");
        EXPECT_TRUE(bytes);
        if (bytes) feed(t, *bytes, stream::Charset::utf8());
        state_.tabs[0].view.selection = tab::Selection{5, 4, 5, 6};
        return t;
    }

    void feed(tab::Tab& t, const std::string& bytes, stream::Charset charset) {
        stream::StreamSettings settings;
        settings.charset = charset;
        stream::StreamFilter filter(settings);
        stream::FilterOutput out;
        stream::feed_host_bytes(filter, bytes, *t.emulator, out);
    }

    // One frame of the pane; with `capture` this frame's pixels are read back, and the next
    // frame's events carry them.
    std::optional<RgbaImage> frame(bool capture) {
        ImGui::SetCurrentContext(window_->imgui());
        FrameEvents events = window_->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 560});
        ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        actions_ =
            draw_pane_terminal(state_, toolkit_, kArea, 0, focused_, &events.input, events.modifiers, take_focus_);
        if (actions_) all_actions_.insert(all_actions_.end(), actions_->actions.begin(), actions_->actions.end());
        if (text_field_) {
            ImGui::SetCursorScreenPos({kFieldX, kFieldY});
            ImGui::SetNextItemWidth(70);
            ImGui::InputText("##field", field_, sizeof field_);
        }
        ImGui::End();
        if (capture) {
            window_->force_render();
            window_->request_capture();
        }
        window_->end_frame();
        return std::move(events.screenshot);
    }

    RgbaImage shoot(const std::string& artifact) {
        frame(false);
        frame(true);
        auto image = frame(false);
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

    // Pointer input through the window's queue, as the window system delivers it.
    void move(float x, float y) {
        window_->push_event(tab::InputEvent(tab::PointerMoved{x, y}));
        frame(false);
    }
    void click(float x, float y, int button = 0, int times = 1) {
        window_->push_event(tab::InputEvent(tab::PointerMoved{x, y}));
        for (int i = 0; i < times; ++i) {
            window_->push_event(tab::InputEvent(tab::PointerButton{x, y, button, true}));
            window_->push_event(tab::InputEvent(tab::PointerButton{x, y, button, false}));
        }
        for (int i = 0; i < 2 * times + 1; ++i) frame(false);
    }
    std::pair<float, float> cell(int row, int col) const {
        const auto& size = state_.tabs[0].tab->emulator->screen.cell_pixel_size;
        return {kArea.x + (col + 0.5f) * size.width, kArea.y + (row + 0.5f) * size.height};
    }

    static inline bool platform_ = false;
    static constexpr float kFieldX = 720, kFieldY = 40;
    bool focused_ = true;
    bool take_focus_ = false;
    bool text_field_ = false;  // a text field beside the view
    char field_[32] = {};
    std::vector<tab::TerminalAction> all_actions_;
    std::unique_ptr<NativeWindow> window_;
    app::AppState state_;
    testing::RecordingToolkit toolkit_;
    std::optional<app::PaneTerminalActions> actions_;
};

TEST_F(GuiTerminalView, VgaFontGlyphsArePixelExact) {
    tab::Tab& t = add_tab(testing::vga_test_profile());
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
    tab::Tab& t = add_showcase_tab();
    state_.tabs[0].view.find_match = tab::FindMatch{5, 9, 1};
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
    if (std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")) EXPECT_GT(yellow, 20);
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

TEST_F(GuiTerminalView, LargeGridBeyondOneIndexBlock) {
    // 300 × 60 cells, a glyph in all but the first of each row: well over the 65536 vertices that
    // 16-bit indices reach in one block.
    config::SessionProfile profile;
    profile.resize_mode = config::ResizeMode::RetainGrid;
    profile.columns = 300;
    profile.rows = 60;
    profile.font_size = 6;  // rows of 7.8 points
    profile.cursor_blink = false;
    tab::Tab& t = add_tab(profile);
    frame(false);
    std::string screen = "\x1b[H";
    for (int r = 0; r < 60; ++r) {
        screen += "\x1b[" + std::to_string(r + 1) + ";1H\x1b[" + std::to_string(41 + r % 6) + "m ";
        screen += std::string(299, r % 2 ? '#' : 'W');
    }
    feed(t, screen, stream::Charset::utf8());
    RgbaImage image = shoot("terminal-large.png");
    ASSERT_GT(image.width, 0u);
    // The blank first cell of every row shows its background, the last rows as well as the first.
    static const Rgb backgrounds[6] = {{205, 49, 49}, {13, 148, 136}, {229, 154, 0},
                                       {0, 86, 156},  {188, 63, 188}, {17, 168, 205}};
    for (int r : {0, 1, 30, 58, 59})
        EXPECT_EQ(pixel(image, kArea.x + 1, kArea.y + r * 7.8f + 3.9f), backgrounds[r % 6]) << "row " << r;
}

TEST_F(GuiTerminalView, OnlyChangedRowsAreComposedAndTheFrameIsDrawnAgain) {
    config::SessionProfile profile;
    profile.font_size = 20;
    profile.cursor_blink = false;
    tab::Tab& t = add_tab(profile);
    frame(false);
    feed(t, "hello", stream::Charset::utf8());
    frame(false);
    frame(false);
    const TerminalRenderer& renderer = terminal_renderer();
    EXPECT_EQ(renderer.last.rows_composed, 0u);
    const uint64_t skipped = window_->skipped_frames();
    frame(false);
    EXPECT_EQ(window_->skipped_frames(), skipped + 1);  // nothing changed
    // A change inside the grid alone (the cursor goes back where it was) still makes the window
    // draw the frame.
    feed(t, "\x1b" "7\x1b[3;1H#\x1b" "8", stream::Charset::utf8());
    frame(false);
    EXPECT_EQ(renderer.last.rows_composed, 1u);
    EXPECT_EQ(window_->skipped_frames(), skipped + 1);
    RgbaImage image = shoot("terminal-changed-row.png");
    ASSERT_GT(image.width, 0u);
    const float cw = float(t.emulator->screen.cell_pixel_size.width);
    EXPECT_GT(ink(image, kArea.x, kArea.y + 2 * 26, kArea.x + cw, kArea.y + 3 * 26, {255, 255, 255}), 10);
}

// A blinking cursor changes only its own cell: the window redraws that part, and what it shows
// is what a whole redraw shows.
TEST_F(GuiTerminalView, ABlinkingCursorRedrawsOnlyItsCell) {
    config::SessionProfile profile;
    profile.font_size = 20;
    profile.cursor_blink = true;
    tab::Tab& t = add_tab(profile);
    feed(t, "hello", stream::Charset::utf8());
    auto blink = [&](bool on) { t.last_data_at = t.now() - std::chrono::milliseconds(on ? 100 : 700); };
    // What the display shows after a frame (however it got there: a software driver's window
    // shows the grid as a shared image, the rest from the back buffer). The phase is set again
    // before each frame: on a busy machine the time between frames can be long enough to turn it.
    auto shown_after_frame = [&](bool on, bool whole) {
        blink(on);
        if (whole) window_->force_render();
        frame(false);
        return std::pair{window_->last_end_frame().part, read_window_pixels(window_->handle(), 800, 560)};
    };
    // On a busy machine the window's first expose can arrive a few frames late and force a whole
    // frame: draw until one is skipped, each after a round trip to the server.
    for (int i = 0; i < 20; ++i) {
        read_window_pixels(window_->handle(), 1, 1);
        blink(true);
        const uint64_t skipped = window_->skipped_frames();
        frame(false);
        if (i > 0 && window_->skipped_frames() != skipped) break;
    }
    const auto [cw, ch] = cell(0, 5);
    for (bool on : {false, true, false}) {
        auto [part, drawn] = shown_after_frame(on, false);
        EXPECT_TRUE(part) << "cursor " << (on ? "on" : "off");
        auto [whole_part, whole] = shown_after_frame(on, true);
        EXPECT_FALSE(whole_part);
        ASSERT_EQ(drawn.size(), size_t(800) * 560 * 4);
        EXPECT_TRUE(drawn == whole) << "cursor " << (on ? "on" : "off");
        // The block cursor darkens its cell when shown and leaves it white when not.
        const uint8_t* p = &drawn[(size_t(ch) * 800 + size_t(cw)) * 4];
        EXPECT_EQ(Rgb({p[0], p[1], p[2]}) == Rgb({255, 255, 255}), !on);
    }
    // A capture after such partial frames reads the back buffer: it shows the same.
    blink(true);
    RgbaImage captured = shoot("terminal-blink-capture.png");
    auto [part, shown] = shown_after_frame(true, true);
    ASSERT_EQ(captured.pixels.size(), shown.size());
    for (size_t i = 0; i < shown.size(); i += 4)
        ASSERT_TRUE(std::equal(&shown[i], &shown[i] + 3, &captured.pixels[i])) << "pixel " << i / 4;
    // Nothing changed: no frame drawn at all.
    const uint64_t skipped = window_->skipped_frames();
    blink(true);
    frame(false);
    EXPECT_EQ(window_->skipped_frames(), skipped + 1);
}

// Under a software driver the grid reaches the display as an image in shared memory, composed in
// place, with the cursor drawn over it from the back buffer: the display shows what the back
// buffer route (as a capture reads it) shows, pixel for pixel.
TEST_F(GuiTerminalView, TheSharedImageRouteShowsWhatTheBackBufferShows) {
    tab::Tab& t = add_showcase_tab();
    frame(false);
    frame(false);
    const TerminalRenderer& renderer = terminal_renderer();
    ASSERT_EQ(renderer.grids.size(), 1u);
    if (!renderer.grids.begin()->second->shared) GTEST_SKIP() << "the display shares no memory with us";
    window_->force_render();
    frame(false);
    ASSERT_TRUE(window_->last_end_frame().images);
    EXPECT_EQ(renderer.last.pixel_rows_uploaded, 0u);
    const std::vector<uint8_t> shown = read_window_pixels(window_->handle(), 800, 560);
    RgbaImage captured = shoot("terminal-shared-image-route.png");
    ASSERT_EQ(captured.pixels.size(), shown.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); i += 4)
        differing += !std::equal(&shown[i], &shown[i] + 3, &captured.pixels[i]);
    EXPECT_EQ(differing, 0u);
    // The cursor, drawn over the image, blends with the grid's pixels beneath it.
    const auto& pos = t.emulator->screen.grid.pos;
    const auto [cx, cy] = cell(pos.row, pos.col);
    const uint8_t* p = &shown[(size_t(cy) * 800 + size_t(cx)) * 4];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 158, 2);
}

TEST_F(GuiTerminalView, MouseSelectsCopiesAndPastes) {
    config::SessionProfile profile;
    profile.font_size = 20;
    profile.copy_on_select = true;
    tab::Tab& t = add_tab(profile);
    frame(false);
    feed(t, "alpha beta gamma", stream::Charset::utf8());
    frame(false);
    app::TabViewState& view = state_.tabs[0].view;

    // A drag from the first cell to the fifth selects and copies "alpha".
    auto [x0, y0] = cell(0, 0);
    auto [x4, y4] = cell(0, 4);
    window_->push_event(tab::InputEvent(tab::PointerMoved{x0, y0}));
    window_->push_event(tab::InputEvent(tab::PointerButton{x0, y0, 0, true}));
    frame(false);
    move(x4, y4);
    window_->push_event(tab::InputEvent(tab::PointerButton{x4, y4, 0, false}));
    frame(false);
    frame(false);
    EXPECT_EQ(view.selection, (tab::Selection{0, 0, 0, 4}));
    ASSERT_FALSE(all_actions_.empty());
    EXPECT_EQ(all_actions_.back(), tab::TerminalAction(tab::CopyText{"alpha"}));

    // Double click: the word; triple click: the row; a single click clears.
    all_actions_.clear();
    auto [bx, by] = cell(0, 7);
    click(bx, by, 0, 2);
    EXPECT_EQ(view.selection, (tab::Selection{0, 6, 0, 9}));
    ASSERT_FALSE(all_actions_.empty());
    EXPECT_EQ(all_actions_.back(), tab::TerminalAction(tab::CopyText{"beta"}));
    frame(false);
    click(bx, by, 0, 3);
    const uint16_t cols = t.emulator->screen.grid.size.cols;
    EXPECT_EQ(view.selection, (tab::Selection{0, 0, 0, uint64_t(cols - 1)}));
    EXPECT_EQ(all_actions_.back(), tab::TerminalAction(tab::CopyText{"alpha beta gamma"}));
    // Away from the last clicks, so the toolkit counts a new single click.
    auto [fx, fy] = cell(0, 14);
    click(fx, fy);
    EXPECT_EQ(view.selection, std::nullopt);

    // Paste clicks follow `mouse_paste`.
    struct Case {
        config::MousePaste mode;
        int button;
        bool paste;
    } cases[] = {{config::MousePaste::Middle, 2, true},
                 {config::MousePaste::Middle, 1, false},  // the context menu instead
                 {config::MousePaste::Right, 1, true},
                 {config::MousePaste::None, 2, false}};
    for (const auto& c : cases) {
        t.profile.mouse_paste = c.mode;
        all_actions_.clear();
        click(bx, by, c.button);
        const bool pasted = std::count(all_actions_.begin(), all_actions_.end(), tab::TerminalAction(tab::Paste{}));
        EXPECT_EQ(pasted, c.paste) << int(c.mode) << " button " << c.button;
        // A click outside the view closes a context menu that opened.
        click(kArea.x + kArea.w + 40, kArea.y + 10);
    }

    // An unfocused pane's actions are dropped.
    focused_ = false;
    t.profile.mouse_paste = config::MousePaste::Middle;
    all_actions_.clear();
    click(bx, by, 2);
    EXPECT_FALSE(actions_);
    EXPECT_TRUE(all_actions_.empty());
}

// A text field that has the keyboard keeps typing from the view until the window asks the view
// to take the focus.
TEST_F(GuiTerminalView, TakingTheFocusTakesTheKeyboardFromATextField) {
    add_tab({});
    text_field_ = true;
    frame(false);
    click(kFieldX + 20, kFieldY + 8);
    all_actions_.clear();
    window_->push_event(tab::InputEvent(tab::TextInput{"a"}));
    frame(false);
    frame(false);
    EXPECT_STREQ(field_, "a");
    EXPECT_TRUE(all_actions_.empty());

    take_focus_ = true;
    window_->push_event(tab::InputEvent(tab::TextInput{"b"}));
    frame(false);
    take_focus_ = false;
    window_->push_event(tab::InputEvent(tab::TextInput{"c"}));
    frame(false);
    frame(false);
    EXPECT_STREQ(field_, "a");
    const std::vector<tab::TerminalAction> typed{tab::SendText{"b"}, tab::SendText{"c"}};
    EXPECT_EQ(all_actions_, typed);
}

TEST_F(GuiTerminalView, WheelMovesTheOffsetAndTheThumb) {
    config::SessionProfile profile;
    profile.font_size = 20;
    tab::Tab& t = add_tab(profile);
    frame(false);
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "\r\n";
    feed(t, lines, stream::Charset::utf8());
    t.rows_produced = 100;
    frame(false);
    app::TabViewState& view = state_.tabs[0].view;
    ASSERT_EQ(view.scroll_offset, 0u);
    auto [x, y] = cell(3, 3);
    move(x, y);
    // Two notches of 50 points over 26-point rows: 1.92 rows each, 3 whole rows in all.
    window_->push_event(tab::InputEvent(tab::WheelMoved{0, 1, tab::WheelUnit::Lines}));
    frame(false);
    EXPECT_EQ(view.scroll_offset, 1u);
    window_->push_event(tab::InputEvent(tab::WheelMoved{0, 1, tab::WheelUnit::Lines}));
    frame(false);
    EXPECT_EQ(view.scroll_offset, 3u);
    // Far back: the thumb climbs to the top of the track.
    for (int i = 0; i < 60; ++i) window_->push_event(tab::InputEvent(tab::WheelMoved{0, 1, tab::WheelUnit::Lines}));
    frame(false);
    const auto& grid = t.emulator->screen.grid;
    EXPECT_EQ(view.scroll_offset, grid.scrollback_size());
    RgbaImage image = shoot("terminal-scrolled.png");
    ASSERT_GT(image.width, 0u);
    const float x1 = kArea.x + kArea.w;
    EXPECT_EQ(pixel(image, x1 - 5, kArea.y + 5), (Rgb{190, 190, 190}));
    EXPECT_EQ(pixel(image, x1 - 5, kArea.y + kArea.h - 5), (Rgb{237, 237, 237}));
}

}  // namespace
}  // namespace tarnwick::ui
