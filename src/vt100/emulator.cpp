/*
 * Connects the byte parser to the screen: `feed_screen` wraps the emulator's `Screen` in a
 * `ScreenSink` and lets the `Parser` drive it, so each callback lands either in the screen's own
 * printing and control handling or in the dispatch functions. The sink holds only a reference, so
 * a sequence cut between calls is carried over by the parser alone.
 */
#include "vt100/emulator.hpp"

#include "vt100/dispatch.hpp"

namespace tarnwick::vt100 {

namespace {
// Hands the parser's callbacks to the screen: text and controls to the screen's own printing,
// sequences and strings to the dispatch.
class ScreenSink final : public ParserSink {
public:
    explicit ScreenSink(Screen& screen) : s_(screen) {}
    void print(char32_t ch) override { s_.print(ch); }
    void print_run(std::string_view ascii) override { s_.print_run(ascii); }
    void print_chars(std::span<const char32_t> chars, std::string_view utf8) override { s_.print_chars(chars, utf8); }
    void execute(uint8_t byte) override { s_.execute(byte); }
    void csi_dispatch(const Params& p, std::string_view inter, bool ignore, char final) override {
        vt100::csi_dispatch(s_, p, inter, ignore, final);
    }
    void select_graphic_rendition(std::span<const uint16_t> values) override {
        vt100::select_graphic_rendition(s_, values);
    }
    void esc_dispatch(std::string_view inter, bool ignore, uint8_t final) override {
        vt100::esc_dispatch(s_, inter, ignore, final);
    }
    void osc_dispatch(std::span<const std::string_view> params, bool bell) override {
        vt100::osc_dispatch(s_, params, bell);
    }
    void hook(const Params& p, std::string_view inter, bool ignore, char action) override {
        vt100::hook(s_, p, inter, ignore, action);
    }
    void put(uint8_t byte) override { vt100::put(s_, byte); }
    void unhook() override { vt100::unhook(s_); }

private:
    Screen& s_;
};
}  // namespace

void feed_screen(Emulator& emulator, std::string_view bytes) {
    // A new sink per call is enough, since it only forwards to `emulator.screen`.
    ScreenSink sink(emulator.screen);
    emulator.parser.advance(sink, bytes);
}

}  // namespace tarnwick::vt100
