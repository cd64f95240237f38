/*
 * Feeds one text run to a 3-row, 10-column screen: the long line wraps, six rows result, and three
 * scroll into scrollback, the first still starting with h.
 */
#include "screen_support.hpp"

namespace tarnwick::vt100 {
namespace {
using testing::feed;
using testing::row_text;

TEST(ScreenSmoke, PrintsWrapsAndScrollsIntoScrollback) {
    Screen s(3, 10, 100);
    feed(s, "hello\r\nworld, this wraps\r\nx\r\ny\r\n");
    EXPECT_SOUND(s);
    EXPECT_EQ(s.grid.scrollback_size(), 3u);
    EXPECT_EQ(cell_contents(s.grid.scrollback_row(0).cells[0]), "h");
    EXPECT_EQ(row_text(s, 0), "x");
}
}  // namespace
}  // namespace tarnwick::vt100
