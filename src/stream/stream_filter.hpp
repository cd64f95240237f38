// The stream filter: every run of host bytes passes through it on its way to the escape-sequence
// parser. It decodes the session's character set, turns 8-bit C1 controls into their 7-bit
// forms, holds back sequences until they are whole, answers terminal queries itself, removes
// what the session forbids, and collects the printed text for the text log and the logon
// automation.
#pragma once

#include "stream/charset.hpp"
#include "stream/terminal_answers.hpp"
#include "vt100/emulator.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::stream {

struct StreamSettings {
    Charset charset;
    std::string answerback;  // bytes, escapes already expanded
    std::string terminal_type;
    bool ansi_bbs = false;
    bool translate_cr = false;
    bool strip_high_bit = false;
    bool ignore_title = false;
    bool allow_osc52 = false;
    bool allow_alternate = true;
    bool line_wrap = true;
};

// What the filter needs of the terminal behind it: the parser's input, and the few facts its
// answers report. The tab's emulator provides it.
class FilterTerminal {
public:
    virtual ~FilterTerminal() = default;
    // Hands bytes to the escape-sequence parser.
    virtual void feed(std::string_view bytes) = 0;
    // Zero-based cursor position of the grid in use; the column equals the column count while
    // a wrap is pending.
    virtual std::pair<uint32_t, uint32_t> cursor_position() const = 0;
    virtual TerminalModes modes() const = 0;
};

// UTF-8 validation that skips ASCII eight bytes at a time: received text is mostly ASCII.
bool is_valid_utf8_fast(std::string_view bytes);

struct FilterOutput {
    std::string replies;                 // bytes for the host
    std::vector<std::string> clipboard;  // texts the host placed on the clipboard (OSC 52)
    std::string text;                    // UTF-8 for the text log and the logon automation

    void clear() {
        replies.clear();
        clipboard.clear();
        text.clear();
    }
};

struct StreamFilter {
    enum class State : uint8_t { ControlString, OscString, Ground, Escape, EscapeIntermediate, Csi };

    explicit StreamFilter(StreamSettings settings);

    StreamSettings settings;
    std::string sequence;  // the escape sequence or control string being collected
    std::string pending;   // text bytes not yet decoded
    std::string decoded;   // reused for the UTF-8 of a flush
    std::optional<EncodingDecoder> decoder;
    State state = State::Ground;
    bool string_esc = false;     // an ESC arrived inside a control or OSC string
    bool cr_translated = false;  // the previous byte was a CR turned into CR LF
    C1Mode c1 = C1Mode::Utf8Pairs;
    std::string stripped;      // reused when bit 7 is cleared
    std::string parser_input;  // reused: what one call hands to the parser
};

// Limits on what one sequence may hold.
inline constexpr size_t kCsiLimit = 512;
inline constexpr size_t kEscapeIntermediateLimit = 512;
inline constexpr size_t kOscLimit = 1'048'576;
inline constexpr size_t kControlStringPiece = 65'536;

// Processes received bytes in order, feeding the terminal and filling `out` (which the caller
// empties between calls or reads as it grows).
void feed_host_bytes(StreamFilter& filter, std::string_view bytes, FilterTerminal& terminal, FilterOutput& out);

// The same for the tab's emulator: its parser gets the bytes, and the answers read its screen.
void feed_host_bytes(StreamFilter& filter, std::string_view bytes, vt100::Emulator& emulator, FilterOutput& out);

// The emulator as the filter sees it.
class EmulatorTerminal final : public FilterTerminal {
public:
    explicit EmulatorTerminal(vt100::Emulator& emulator) : emulator_(emulator) {}
    void feed(std::string_view bytes) override;
    std::pair<uint32_t, uint32_t> cursor_position() const override;
    TerminalModes modes() const override;

private:
    vt100::Emulator& emulator_;
};

}  // namespace tarnwick::stream
