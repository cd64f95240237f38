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

TEST(Emulator, AMarkJoiningHeldBackTextEndsItsPlainStart) {
    // Found by fuzzing: invalid bytes fill a 4x2 screen, "S" lands on a fresh row, and the mark
    // after an ignored escape joins it while the row's text is still held back; the row must
    // not keep claiming a plain first cell (it would be stored without its mark).
    const std::string input = "\xc0\xd0\xc0\x81\xc0\x81\xff\xff" "S\x1b" "e\xcc\x81";
    Emulator e(4, 2, 50);
    feed_screen(e, input);
    EXPECT_SOUND(e.screen);
    Emulator bytewise(4, 2, 50);
    for (char c : input) feed_screen(bytewise, std::string_view(&c, 1));
    EXPECT_EQ(snapshot(e.screen), snapshot(bytewise.screen));
    for (Emulator* x : {&e, &bytewise}) feed_screen(*x, "\r\n\r\n\r\n\r\n");
    ASSERT_EQ(e.screen.grid.scrollback_size(), bytewise.screen.grid.scrollback_size());
    for (size_t i = 0; i < e.screen.grid.scrollback_size(); ++i)
        EXPECT_EQ(e.screen.grid.scrollback_row(i), bytewise.screen.grid.scrollback_row(i)) << i;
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
