// The character sets a session can speak: UTF-8, CP437 and Latin-1 handled by the program
// itself, and the WHATWG encodings of the text-encoding converter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::stream {

// A WHATWG encoding that a session can use, known by its canonical name ("windows-1252",
// "KOI8-R", "Shift_JIS", "gb18030", "ISO-8859-15"...).
class Encoding {
public:
    // The encoding a WHATWG label names (ASCII case ignored, ASCII blanks around it skipped),
    // or none. Labels of encodings whose bytes the stream filter cannot carry give none: UTF-16
    // puts control bytes inside characters, ISO-2022-JP switches with escape sequences, and the
    // "replacement" encoding turns a whole stream into one U+FFFD. UTF-8's own labels give none
    // too; the caller's built-in UTF-8 serves them.
    static std::optional<Encoding> for_label(std::string_view label);

    std::string_view name() const;
    // Position in the program's table of encodings; stable within one build only.
    uint8_t index() const { return index_; }
    bool operator==(const Encoding&) const = default;

private:
    explicit Encoding(uint8_t index) : index_(index) {}
    uint8_t index_ = 0;
};

struct Charset {
    enum class Kind : uint8_t { Utf8, Cp437, Latin1, Encoding };
    Kind kind = Kind::Utf8;
    std::optional<stream::Encoding> encoding;  // set exactly when kind is Encoding

    static Charset utf8() { return {}; }
    static Charset cp437() { return {Kind::Cp437, std::nullopt}; }
    static Charset latin1() { return {Kind::Latin1, std::nullopt}; }
    static Charset of(stream::Encoding e) { return {Kind::Encoding, e}; }
    bool operator==(const Charset&) const = default;
};

// How a character set carries the C1 controls 0x80 to 0x9F.
enum class C1Mode : uint8_t {
    None,         // not at all: those bytes are text
    Utf8Pairs,    // as 0xC2 followed by the control byte
    SingleBytes,  // as the single bytes
};

C1Mode c1_mode(const Charset& charset);

// The session's `encoding` setting as a character set; unknown and empty names give UTF-8.
Charset parse_charset_name(std::string_view name);

// One byte per character of UTF-8 `text`: the character's number up to U+00FF, else "?".
std::string encode_text_latin1(std::string_view text);

// The bytes the host expects for typed or pasted UTF-8 `text`. A character that a converter
// encoding lacks is sent as a decimal character reference ("&#8364;").
std::string encode_for_session(const Charset& charset, std::string_view text);

// A stateful decoder of one encoding. A character cut at the end of one piece is completed by
// the next; malformed input becomes U+FFFD, and so does any control character the converter
// would produce, because control bytes are acted on before decoding and never belong in text.
class EncodingDecoder {
public:
    explicit EncodingDecoder(Encoding encoding);
    ~EncodingDecoder();
    EncodingDecoder(EncodingDecoder&&) noexcept;
    EncodingDecoder& operator=(EncodingDecoder&&) noexcept;

    Encoding encoding() const { return encoding_; }
    // Appends the UTF-8 of everything complete so far to `out`.
    void decode(std::string_view bytes, std::string& out);

private:
    struct Converter;
    Encoding encoding_;
    std::unique_ptr<Converter> converter_;  // absent for the encodings decoded by table
};

}  // namespace tarnwick::stream
