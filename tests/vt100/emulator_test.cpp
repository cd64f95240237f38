// The emulator as its callers use it: bytes in pieces of any size give the same screen.
#include "vt100/emulator.hpp"

#include "screen_support.hpp"

namespace tarnwick::vt100 {
namespace {

using testing::screen_lines;

struct Snapshot {
    std::vector<std::string> lines;
    Pos pos;
    Attrs attrs;
    std::string title;
    uint8_t modes;
    size_t images;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Screen& s) {
    return {screen_lines(s), s.active_grid().pos, s.attrs, s.title, s.modes, s.images.size()};
}

TEST(Emulator, SplitInputGivesTheSameScreen) {
    const std::string input =
        "plain \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\r\n"
        "\x1b[1;31mred\x1b[0m \x1b[38:2:1:2:3mrgb\x1b[m\r\n"
        "\x1b]2;a title; with parts\x07"
        "\x1b[?1049h\x1b[2;3Halt\x1b[?1049l"
        "\x1bPq#1~~\x1b\\"
        "\x1b(0lqk\x1b(B \xf0\x9f\x98\x80\xff end";
    Emulator whole(6, 12, 10);
    feed_screen(whole, input);
    const Snapshot want = snapshot(whole.screen);
    EXPECT_EQ(want.title, "a title; with parts");
    EXPECT_EQ(want.images, 1u);
    EXPECT_SOUND(whole.screen);

    for (size_t cut = 1; cut < input.size(); ++cut) {
        Emulator e(6, 12, 10);
        feed_screen(e, std::string_view(input).substr(0, cut));
        feed_screen(e, std::string_view(input).substr(cut));
        EXPECT_EQ(snapshot(e.screen), want) << "split at " << cut;
    }
    Emulator bytewise(6, 12, 10);
    for (char c : input) feed_screen(bytewise, std::string_view(&c, 1));
    EXPECT_EQ(snapshot(bytewise.screen), want);
    EXPECT_SOUND(bytewise.screen);
}

TEST(Emulator, TextHeldBackFromTheCellsActsAsWrittenText) {
    // Inputs found by fuzzing, each fed whole and byte by byte, then scrolled into the
    // scrollback; both must agree and the screen stay sound.
    struct Case {
        const char* what;
        uint16_t rows, cols;
        std::string input;
    };
    const Case cases[] = {
        // Invalid bytes fill the screen, "S" lands on a fresh row, and the mark after an ignored
        // escape joins it while the row's text is still held back: the row must not keep claiming
        // a plain first cell (it was stored without its mark).
        {"mark joins held-back plain text", 4, 2, "\xc0\xd0\xc0\x81\xc0\x81\xff\xff" "S\x1b" "e\xcc\x81"},
        // Coloured text held back on a row that scrolls away; the row that takes its place holds
        // back decoded text and must not inherit the old row's colour runs.
        {"decoded text after coloured text", 1, 17, "[?\n\x1b[7mk\x1b[u\n\xd0\xba"},
        // Decoded text that wraps: the next row holds its text back too.
        {"decoded text wraps", 3, 5, "\xd0\xba\xd0\xba\xd0\xba\xd0\xba\xd0\xba\xd0\xba\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xd0\xba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Emulator e(c.rows, c.cols, 50);
        feed_screen(e, c.input);
        // Before anything reads the rows: reading writes held-back text into the cells.
        EXPECT_SOUND(e.screen);
        Emulator bytewise(c.rows, c.cols, 50);
        for (char ch : c.input) feed_screen(bytewise, std::string_view(&ch, 1));
        EXPECT_EQ(snapshot(e.screen), snapshot(bytewise.screen));
        for (Emulator* x : {&e, &bytewise}) feed_screen(*x, "\x1b[m\r\n\r\n\r\n\r\n");
        ASSERT_EQ(e.screen.grid.scrollback_size(), bytewise.screen.grid.scrollback_size());
        for (size_t i = 0; i < e.screen.grid.scrollback_size(); ++i)
            EXPECT_EQ(e.screen.grid.scrollback_row(i), bytewise.screen.grid.scrollback_row(i)) << i;
    }
}

TEST(Emulator, LineWrapAndClearBytesOfTheTabRuntime) {
    Emulator e(3, 5, 10);
    feed_screen(e, "\x1b[?7l");
    feed_screen(e, "abcdefg");
    EXPECT_EQ(screen_lines(e.screen), (std::vector<std::string>{"abcdg", "", ""}));
    feed_screen(e, "\x1b[2J\x1b[H");
    EXPECT_EQ(screen_lines(e.screen), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(e.screen.active_grid().pos, (Pos{0, 0}));
    EXPECT_SOUND(e.screen);
}

}  // namespace
}  // namespace tarnwick::vt100
