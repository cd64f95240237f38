/*
 * Translates between UTF-8 text and the bytes of a session's character set. A WHATWG label is
 * resolved through the sorted label table to an index into kEncodings. Each entry there says
 * whether the encoding is served by a 128-entry high-half table (read once from an ICU converter
 * or supplied here, then patched by kTableFixes) or by an ICU converter. The single-byte tables
 * are built lazily, once per encoding, and are shared by every decoder and encoder. Converter
 * encodings open a converter per EncodingDecoder and per encode call. Decoding turns every control
 * character into U+FFFD; encoding keeps ASCII as it is and falls back to decimal character
 * references.
 */
#include "stream/charset.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "stream/cp437.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick::stream {
namespace {

// How an encoding is served.
enum class Source : uint8_t {
    SingleByte,  // a 128-entry table of the high half, read once from the converter
    OwnTable,    // a 128-entry table of our own: the converter lacks the encoding
    Converter,   // a converter instance per decoder (multi-byte encodings)
};

// One row of kEncodings. decoder is null only for the two OwnTable rows, and encoder is null for
// every non-Converter row, because table encodings encode through the table's reverse map instead.
struct EncodingInfo {
    std::string_view name;
    Source source;
    const char* decoder;  // converter name
    const char* encoder;  // converter name for the reverse direction
};

// ISO-8859-16: the converter has no table for it.
constexpr std::array<char16_t, 128> kIso885916High = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Marks a high byte with no character: decoding shows it as U+FFFD, and build_table leaves it out
// of the reverse map so encoding never produces that byte.
constexpr char16_t kNoChar = 0xFFFD;

// The row position is the Encoding index, and single_byte_table sizes its arrays from this count.
// Names must match the name column of kLabels exactly, since for_label compares them byte for
// byte. ISO-8859-8 and ISO-8859-8-I share one converter and so get identical tables.
constexpr std::array<EncodingInfo, 35> kEncodings = {{
    {"IBM866", Source::SingleByte, "ibm-866_P100-1995", nullptr},
    {"ISO-8859-2", Source::SingleByte, "ibm-912_P100-1995", nullptr},
    {"ISO-8859-3", Source::SingleByte, "ibm-913_P100-2000", nullptr},
    {"ISO-8859-4", Source::SingleByte, "ibm-914_P100-1995", nullptr},
    {"ISO-8859-5", Source::SingleByte, "ibm-915_P100-1995", nullptr},
    {"ISO-8859-6", Source::SingleByte, "ibm-1089_P100-1995", nullptr},
    {"ISO-8859-7", Source::SingleByte, "ibm-9005_X110-2007", nullptr},
    {"ISO-8859-8", Source::SingleByte, "ibm-5012_P100-1999", nullptr},
    {"ISO-8859-8-I", Source::SingleByte, "ibm-5012_P100-1999", nullptr},
    {"ISO-8859-10", Source::SingleByte, "iso-8859_10-1998", nullptr},
    {"ISO-8859-13", Source::SingleByte, "ibm-921_P100-1995", nullptr},
    {"ISO-8859-14", Source::SingleByte, "iso-8859_14-1998", nullptr},
    {"ISO-8859-15", Source::SingleByte, "ibm-923_P100-1998", nullptr},
    {"ISO-8859-16", Source::OwnTable, nullptr, nullptr},
    {"KOI8-R", Source::SingleByte, "ibm-878_P100-1996", nullptr},
    {"KOI8-U", Source::SingleByte, "ibm-1168_P100-2002", nullptr},
    {"macintosh", Source::SingleByte, "macos-0_2-10.2", nullptr},
    {"windows-874", Source::SingleByte, "windows-874-2000", nullptr},
    {"windows-1250", Source::SingleByte, "ibm-5346_P100-1998", nullptr},
    {"windows-1251", Source::SingleByte, "ibm-5347_P100-1998", nullptr},
    {"windows-1252", Source::SingleByte, "ibm-5348_P100-1997", nullptr},
    {"windows-1253", Source::SingleByte, "ibm-5349_P100-1998", nullptr},
    {"windows-1254", Source::SingleByte, "ibm-5350_P100-1998", nullptr},
    {"windows-1255", Source::SingleByte, "ibm-9447_P100-2002", nullptr},
    {"windows-1256", Source::SingleByte, "ibm-9448_X100-2005", nullptr},
    {"windows-1257", Source::SingleByte, "ibm-9449_P100-2002", nullptr},
    {"windows-1258", Source::SingleByte, "ibm-5354_P100-1998", nullptr},
    {"x-mac-cyrillic", Source::SingleByte, "macos-7_3-10.2", nullptr},
    // The WHATWG GBK decoder is the gb18030 decoder; only the encoder stays two-byte.
    {"GBK", Source::Converter, "gb18030", "windows-936-2000"},
    {"gb18030", Source::Converter, "gb18030", "gb18030"},
    {"Big5", Source::Converter, "ibm-1375_P100-2008", "ibm-1375_P100-2008"},
    {"EUC-JP", Source::Converter, "euc-jp-2007", "euc-jp-2007"},
    {"Shift_JIS", Source::Converter, "ibm-943_P15A-2003", "ibm-943_P15A-2003"},
    {"EUC-KR", Source::Converter, "windows-949-2000", "windows-949-2000"},
    {"x-user-defined", Source::OwnTable, nullptr, nullptr},
}};

// Where the converter's single-byte tables differ from the WHATWG ones.
struct TableFix {
    std::string_view encoding;
    uint8_t byte;
    char16_t c;
};
// Applied after the base table is filled, so these entries win. byte must be 0x80 or above because
// it indexes the high half: for example, 0xAE becomes index 0x2E.
constexpr std::array<TableFix, 12> kTableFixes = {{
    {"KOI8-U", 0xAE, 0x045E},
    {"KOI8-U", 0xBE, 0x040E},
    {"windows-874", 0xDB, kNoChar},
    {"windows-874", 0xDC, kNoChar},
    {"windows-874", 0xDD, kNoChar},
    {"windows-874", 0xDE, kNoChar},
    {"windows-874", 0xFC, kNoChar},
    {"windows-874", 0xFD, kNoChar},
    {"windows-874", 0xFE, kNoChar},
    {"windows-874", 0xFF, kNoChar},
    {"windows-1253", 0xAA, kNoChar},
    {"windows-1255", 0xCA, 0x05BA},
}};

// Maps one lower-case label to a canonical name; kLabels is searched with lower_bound, so its
// entries must stay in byte order of label.
struct Label {
    std::string_view label;
    std::string_view name;
};

// Every WHATWG label with the canonical name of its encoding, sorted by label. The names of
// the encodings the stream filter cannot carry (UTF-8, UTF-16BE, UTF-16LE, ISO-2022-JP,
// replacement) are not in the table of encodings.
constexpr Label kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

// A decoded character that must not reach the screen as a control.
bool is_control(char32_t c) {
    // Covers C0 (below 0x20), DEL (0x7F) and C1 (0x80 to 0x9F); for example, U+0085 is a control,
    // while U+00A0 is not.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The bytes that decoding copies in runs without lookup: 0x20 to 0x7E.
bool is_printable_ascii(char32_t c) {
    return c >= 0x20 && c < 0x7F;
}

// The single point where decoded controls become U+FFFD; the cached table forms, append_utf16 and
// the byte-by-byte paths all go through it.
void append_text_char(std::string& out, char32_t c) {
    base::append_utf8(out, is_control(c) ? char32_t(0xFFFD) : c);
}

// Per-encoding decode and encode data, built once by build_table and never changed afterwards.
struct SingleByteTable {
    std::array<char32_t, 128> high{};
    // UTF-8 forms of the high half, with controls already replaced, for decoding by copy.
    std::array<std::array<char, 4>, 128> utf8{};
    // Byte count of each utf8 slot. Every high entry is a single UTF-16 unit, so its UTF-8 fits
    // the 4-byte slot.
    std::array<uint8_t, 128> utf8_length{};
    // Pairs of (character, byte). If two bytes decode to the same character, the (c, 0) key in
    // encode_by_table lands on the lower byte.
    std::vector<std::pair<char32_t, uint8_t>> reverse;  // sorted by character
};

// Decodes each byte 0x80..0xFF on its own and keeps the result only when the conversion succeeds
// with exactly one UTF-16 unit; anything else stays kNoChar. If the converter cannot be opened,
// every high byte stays kNoChar: decoding then shows U+FFFD and encoding sends references.
std::array<char32_t, 128> read_converter_high_half(const EncodingInfo& info) {
    std::array<char32_t, 128> high;
    high.fill(kNoChar);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(info.decoder, &err);
    if (U_FAILURE(err)) {
        base::logger("stream::charset")->warn("The converter {} is missing: {}", info.decoder,
                       u_errorName(err));
        return high;
    }
    // With the stop callback, an unmapped byte reports an error instead of producing the
    // converter's substitute character, which would otherwise be stored as a real mapping.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (int b = 0; b < 128; ++b) {
        char byte = static_cast<char>(0x80 + b);
        const char* src = &byte;
        UChar buf[4];
        UChar* dst = buf;
        err = U_ZERO_ERROR;
        // Clears state left by the previous byte, so each byte is judged alone; flush is true for
        // the same reason.
        ucnv_reset(conv);
        ucnv_toUnicode(conv, &dst, buf + 4, &src, src + 1, nullptr, true, &err);
        if (U_SUCCESS(err) && dst - buf == 1) high[b] = buf[0];
    }
    ucnv_close(conv);
    return high;
}

// Chooses the source by name rather than by the Source field. The x-user-defined branch maps byte
// 0x80+b to U+F780+b: 0x80 gives U+F780 and 0xFF gives U+F7FF.
SingleByteTable build_table(const EncodingInfo& info) {
    SingleByteTable t;
    if (info.name == "ISO-8859-16") {
        for (int b = 0; b < 128; ++b) t.high[b] = kIso885916High[b];
    } else if (info.name == "x-user-defined") {
        for (int b = 0; b < 128; ++b) t.high[b] = char32_t(0xF780 + b);
    } else {
        t.high = read_converter_high_half(info);
    }
    for (const TableFix& fix : kTableFixes)
        if (fix.encoding == info.name) t.high[fix.byte - 0x80] = fix.c;
    // The cached UTF-8 is filtered through append_text_char, but reverse keeps the raw character.
    // In an ISO-8859 table, byte 0x85 therefore decodes to U+FFFD, while encoding U+0085 still
    // yields 0x85.
    for (int b = 0; b < 128; ++b) {
        std::string s;
        append_text_char(s, t.high[b]);
        std::copy(s.begin(), s.end(), t.utf8[b].begin());
        t.utf8_length[b] = static_cast<uint8_t>(s.size());
        // Because kNoChar is excluded, encoding U+FFFD through a table produces "&#65533;" rather
        // than an unmapped byte.
        if (t.high[b] != kNoChar) t.reverse.emplace_back(t.high[b], static_cast<uint8_t>(0x80 + b));
    }
    // encode_by_table binary-searches this vector, so it must stay sorted.
    std::sort(t.reverse.begin(), t.reverse.end());
    return t;
}

// One once_flag per index lets concurrent first callers build a table exactly once; the others
// wait and then share it. Tables live until program exit. The index always comes from an Encoding,
// which only for_label creates with a valid row number.
const SingleByteTable& single_byte_table(Encoding encoding) {
    static std::array<std::once_flag, kEncodings.size()> once;
    static std::array<std::unique_ptr<SingleByteTable>, kEncodings.size()> tables;
    size_t i = encoding.index();
    std::call_once(once[i], [&] { tables[i] = std::make_unique<SingleByteTable>(build_table(kEncodings[i])); });
    return *tables[i];
}

const EncodingInfo& info_of(Encoding encoding) {
    return kEncodings[encoding.index()];
}

// True for both SingleByte and OwnTable rows; false only for multi-byte encodings.
bool decodes_by_table(Encoding encoding) {
    return info_of(encoding).source != Source::Converter;
}

// Malformed input becomes U+FFFD. The converter's own substitute is U+001A for some bytes
// (Shift_JIS 0x80), which the screen would act on as SUB. In gb18030 and GBK the single byte
// 0x80 is the euro sign, which the converter does not know.
void to_unicode_replacement(const void* context, UConverterToUnicodeArgs* args,
                            const char* units, int32_t length, UConverterCallbackReason reason,
                            UErrorCode* err) {
    // In ICU's enum, the real conversion errors (unassigned, illegal, irregular) come before the
    // reset, close and clone notifications.
    if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
    *err = U_ZERO_ERROR;
    UChar c = 0xFFFD;
    // The context pointer is only a flag: the constructor passes a non-null pointer for GBK and
    // gb18030, and its pointee is never read.
    bool euro_at_0x80 = context != nullptr;
    // Only a lone 0x80 becomes the euro sign; any longer malformed unit still becomes U+FFFD.
    if (euro_at_0x80 && length == 1 && static_cast<uint8_t>(units[0]) == 0x80) c = 0x20AC;
    ucnv_cbToUWriteUChars(args, &c, 1, 0, err);
}

// Appends UTF-16 as UTF-8. A lone surrogate cannot come from a converter; it would become U+FFFD.
void append_utf16(std::string& out, const UChar* p, const UChar* end) {
    // Copies printable ASCII directly. Otherwise, a high surrogate followed by a low one is
    // combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Everything then goes
    // through append_text_char, so a control produced by the converter also becomes U+FFFD.
    while (p < end) {
        if (is_printable_ascii(*p)) {
            out.push_back(static_cast<char>(*p++));
            continue;
        }
        char32_t c = *p++;
        if (c >= 0xD800 && c < 0xDC00 && p < end && *p >= 0xDC00 && *p < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        append_text_char(out, c);
    }
}

// Splits characters above U+FFFF into a surrogate pair. For U+1F600: 0xF600 remains after the
// subtraction, the high unit is 0xD800 + 0x3D = 0xD83D, and the low unit is 0xDC00 + 0x200 =
// 0xDE00.
std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    base::for_each_code_point(text, [&](char32_t c) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    });
    return out;
}

// Writes the code point in decimal: U+20AC gives "&#8364;".
void append_reference(std::string& out, char32_t c) {
    out += "&#";
    out += std::to_string(static_cast<uint32_t>(c));
    out += ';';
}

// ASCII goes out unchanged. Other characters are found in the reverse map, or else sent as a
// reference. For KOI8-U, the kTableFixes entry puts (U+045E, 0xAE) in the map, so U+045E encodes
// to byte 0xAE.
std::string encode_by_table(Encoding encoding, std::string_view text) {
    const SingleByteTable& t = single_byte_table(encoding);
    std::string out;
    // Most text is ASCII, so one output byte per input byte is the common size.
    out.reserve(text.size());
    base::for_each_code_point(text, [&](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            return;
        }
        auto it = std::lower_bound(t.reverse.begin(), t.reverse.end(), std::pair<char32_t, uint8_t>{c, 0});
        if (it != t.reverse.end() && it->first == c) out.push_back(static_cast<char>(it->second));
        else append_reference(out, c);
    });
    return out;
}

// ASCII is sent as it is: every encoding offered here keeps it, and one converter table
// (Shift_JIS) would otherwise swap DEL with SUB. The runs between go through the converter.
std::string encode_by_converter(Encoding encoding, std::string_view text) {
    // Alternates between ASCII runs, copied directly, and runs of bytes at or above 0x80, which
    // are whole UTF-8 sequences converted through UTF-16. The converter is opened only when the
    // first non-ASCII run appears and is reused for later runs. Each run is flushed, so no
    // converter state carries across the ASCII between runs.
    std::string out;
    out.reserve(text.size() * 2);
    UConverter* conv = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t run = pos;
        while (run < text.size() && static_cast<uint8_t>(text[run]) < 0x80) ++run;
        out.append(text.data() + pos, run - pos);
        pos = run;
        while (run < text.size() && static_cast<uint8_t>(text[run]) >= 0x80) ++run;
        // Reached when the text ends right after an ASCII run.
        if (run == pos) break;
        std::u16string units = to_utf16(text.substr(pos, run - pos));
        pos = run;
        UErrorCode err = U_ZERO_ERROR;
        // After a failed open conv stays null, so the open is tried again at the next non-ASCII
        // run.
        if (!conv) {
            conv = ucnv_open(info_of(encoding).encoder, &err);
            if (U_SUCCESS(err))
                ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC,
                                      nullptr, nullptr, &err);
            if (U_FAILURE(err)) {
                if (conv) ucnv_close(conv);
                conv = nullptr;
            }
        }
        if (!conv) {
            out.append(units.size(), '?');
            continue;
        }
        const UChar* src = reinterpret_cast<const UChar*>(units.data());
        const UChar* src_end = src + units.size();
        char buf[1024];
        // Drains the output in 1024-byte chunks; src keeps its position, so each pass resumes
        // where the last one stopped. Any result other than buffer overflow ends the run.
        do {
            char* dst = buf;
            err = U_ZERO_ERROR;
            ucnv_fromUnicode(conv, &dst, buf + sizeof buf, &src, src_end, nullptr, true, &err);
            out.append(buf, dst - buf);
        } while (err == U_BUFFER_OVERFLOW_ERROR);
    }
    if (conv) ucnv_close(conv);
    return out;
}

// Maps ASCII letters only, whatever the locale; every other byte, including UTF-8 bytes, is
// unchanged.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Trims the WHATWG ASCII whitespace set, lowercases ASCII, binary-searches kLabels, then looks the
// canonical name up linearly in kEncodings. For example, "  Latin1 " becomes "latin1", which maps
// to windows-1252, row 20. Names with no row (UTF-8, UTF-16BE/LE, ISO-2022-JP, replacement) fall
// through to nullopt.
std::optional<Encoding> Encoding::for_label(std::string_view label) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!label.empty() && blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && blank(label.back())) label.remove_suffix(1);
    // A copy is needed because the view cannot be lowercased in place.
    std::string key(label);
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
    auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                               [](const Label& l, const std::string& k) { return l.label < k; });
    if (it == std::end(kLabels) || it->label != key) return std::nullopt;
    for (size_t i = 0; i < kEncodings.size(); ++i)
        if (kEncodings[i].name == it->name) return Encoding(static_cast<uint8_t>(i));
    return std::nullopt;
}

std::string_view Encoding::name() const {
    return kEncodings[index_].name;
}

// For converter-table encodings, only names beginning with "ISO-8859-" (including ISO-8859-8-I and
// ISO-8859-16) carry C1 as single bytes. The windows, KOI8, Mac and multi-byte encodings give
// None.
C1Mode c1_mode(const Charset& charset) {
    switch (charset.kind) {
    case Charset::Kind::Utf8: return C1Mode::Utf8Pairs;
    case Charset::Kind::Latin1: return C1Mode::SingleBytes;
    case Charset::Kind::Cp437: return C1Mode::None;
    case Charset::Kind::Encoding: {
        std::string_view name = charset.encoding->name();
        return name.size() >= 9 && name.starts_with("ISO-8859-") ? C1Mode::SingleBytes : C1Mode::None;
    }
    }
    // Reached only for a Kind value outside the enumerators.
    return C1Mode::None;
}

// The built-in names are checked first, ignoring case, so "latin1" and "ISO-8859-1" give the
// program's own Latin-1 rather than the windows-1252 that kLabels maps them to. Those comparisons
// do not trim blanks, but for_label does: " latin1" therefore ends up as windows-1252.
Charset parse_charset_name(std::string_view name) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
    if (upper == "UTF8" || upper == "UTF-8") return Charset::utf8();
    if (upper == "CP437" || upper == "IBM437") return Charset::cp437();
    if (upper == "LATIN1" || upper == "ISO-8859-1") return Charset::latin1();
    if (auto encoding = Encoding::for_label(name)) return Charset::of(*encoding);
    return Charset::utf8();
}

// Characters up to U+00FF, C1 included, become their own byte value; U+20AC becomes '?'.
std::string encode_text_latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    base::for_each_code_point(text, [&](char32_t c) { out.push_back(c <= 0xFF ? static_cast<char>(c) : '?'); });
    return out;
}

// UTF-8 is passed through unchanged. The Encoding case relies on charset.encoding being set
// whenever kind is Encoding.
std::string encode_for_session(const Charset& charset, std::string_view text) {
    switch (charset.kind) {
    case Charset::Kind::Utf8: return std::string(text);
    case Charset::Kind::Cp437: return encode_text_cp437(text);
    case Charset::Kind::Latin1: return encode_text_latin1(text);
    case Charset::Kind::Encoding:
        return decodes_by_table(*charset.encoding) ? encode_by_table(*charset.encoding, text)
                                                   : encode_by_converter(*charset.encoding, text);
    }
    // Reached only for a Kind value outside the enumerators.
    return std::string(text);
}

// Owns the ICU converter and closes it on destruction; conv is null when opening failed. Defining
// it here keeps ICU out of the header.
struct EncodingDecoder::Converter {
    UConverter* conv = nullptr;
    ~Converter() {
        if (conv) ucnv_close(conv);
    }
};

// Table encodings leave converter_ null and build their table up front. Converter encodings always
// get a Converter, even when the open fails, so decode can tell the failed case (conv null) from
// the table case (converter_ null).
EncodingDecoder::EncodingDecoder(Encoding encoding) : encoding_(encoding) {
    const EncodingInfo& info = info_of(encoding);
    if (info.source != Source::Converter) {
        single_byte_table(encoding);  // built now, not on the first byte received
        return;
    }
    converter_ = std::make_unique<Converter>();
    UErrorCode err = U_ZERO_ERROR;
    converter_->conv = ucnv_open(info.decoder, &err);
    if (U_FAILURE(err)) {
        base::logger("stream::charset")->warn("The converter {} is missing: {}", info.decoder, u_errorName(err));
        converter_->conv = nullptr;
        return;
    }
    // gb18030 and GBK both decode with the gb18030 converter, and a lone 0x80 must give the euro
    // sign for both.
    bool euro_at_0x80 = info.name == "GBK" || info.name == "gb18030";
    static const char kEuroFlag = 1;
    ucnv_setToUCallBack(converter_->conv, to_unicode_replacement, euro_at_0x80 ? &kEuroFlag : nullptr,
                        nullptr, nullptr, &err);
}

// Defaulted here, where Converter is complete, because unique_ptr needs the full type to destroy
// or move-assign it.
EncodingDecoder::~EncodingDecoder() = default;
EncodingDecoder::EncodingDecoder(EncodingDecoder&&) noexcept = default;
EncodingDecoder& EncodingDecoder::operator=(EncodingDecoder&&) noexcept = default;

// The table path is stateless, so pieces can be split anywhere. It copies printable ASCII in runs,
// then handles one other byte: C0 and DEL become U+FFFD, and a high byte copies its cached UTF-8.
// For example, KOI8-U byte 0xAE appends D1 9E, the UTF-8 of U+045E.
void EncodingDecoder::decode(std::string_view bytes, std::string& out) {
    if (!converter_) {
        const SingleByteTable& t = single_byte_table(encoding_);
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t run = pos;
            while (run < bytes.size() && is_printable_ascii(static_cast<uint8_t>(bytes[run]))) ++run;
            out.append(bytes.data() + pos, run - pos);
            if (run == bytes.size()) break;
            auto b = static_cast<uint8_t>(bytes[run]);
            if (b < 0x80) append_text_char(out, b);
            else out.append(t.utf8[b - 0x80].data(), t.utf8_length[b - 0x80]);
            pos = run + 1;
        }
        return;
    }
    // ASCII bytes go through append_text_char, so controls among them still become U+FFFD; each
    // high byte becomes U+FFFD.
    if (!converter_->conv) {
        // Without its converter only ASCII can be read.
        for (char ch : bytes) append_text_char(out, static_cast<uint8_t>(ch) < 0x80 ? char32_t(ch) : 0xFFFD);
        return;
    }
    const char* src = bytes.data();
    const char* src_end = src + bytes.size();
    UChar buf[1024];
    UErrorCode err;
    do {
        UChar* dst = buf;
        err = U_ZERO_ERROR;
        // flush is false, so an incomplete sequence at the end of bytes stays inside the converter
        // and is completed by the next call. The loop continues while the 1024-unit buffer
        // overflows.
        ucnv_toUnicode(converter_->conv, &dst, buf + 1024, &src, src_end, nullptr, false, &err);
        append_utf16(out, buf, dst);
    } while (err == U_BUFFER_OVERFLOW_ERROR);
}

}  // namespace tarnwick::stream
