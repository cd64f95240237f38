// The offered character sets against glibc's iconv, on the characters both agree on.
//
// Known differences between the WHATWG tables (ours) and glibc 2.36, left out of the texts:
// - Shift_JIS: glibc reads 0x5C as U+00A5 and 0x7E as U+203E and lacks the Microsoft rows
//   (0x8740 "①"); WHATWG keeps ASCII and has them (glibc's CP932 agrees with WHATWG there).
// - Windows-1252: glibc refuses 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
// - gb18030: glibc refuses the single byte 0x80 (WHATWG: the euro sign), and follows
//   GB18030-2022 for 18 two-byte codes (0xA6D9 is U+FE10) that the converter still maps to
//   private-use characters (U+E78D).
// - CP437: glibc decodes 0x00 to 0x1F and 0x7F as controls, as we do outside ANSI-BBS screens.
#include "base/process.hpp"
#include "filter_fixture.hpp"
#include "stream/charset.hpp"
#include "stream/cp437.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::stream {
namespace {

using testing::Fed;
using testing::feed_pieces;
using testing::RecordingTerminal;
using testing::settings_for;

std::string iconv(const std::string& from, const std::string& to, const std::string& bytes) {
    base::ProcessSpec spec;
    spec.argv = {"iconv", "-f", from, "-t", to};
    spec.stdin_bytes = bytes;
    spec.time_limit = std::chrono::seconds(20);
    auto result = base::run_process(spec);
    EXPECT_TRUE(result && result->success()) << from << " to " << to << ": "
                                             << (result ? result->err : result.error());
    return result ? result->out : std::string();
}

TEST(PeerIconv, Cp437HighHalfMatchesGlibc) {
    if (tarnwick::testing::require_program("iconv", "libc-bin").empty()) return;
    std::string high;
    for (int b = 0x80; b < 0x100; ++b) high.push_back(static_cast<char>(b));
    std::string ours;
    decode_cp437_bytes(high, ours);
    EXPECT_EQ(ours, iconv("IBM437", "UTF-8", high));
}

TEST(PeerIconv, OfferedCharsetsAgreeBothWays) {
    if (tarnwick::testing::require_program("iconv", "libc-bin").empty()) return;
    struct Case {
        std::string setting;  // the session's encoding setting
        std::string iconv_name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "UTF-8", "Grüße, 日本 ☺ 😀"},
        {"CP437", "IBM437", "Grüße ╔═╗ ░▒▓ ¢£¥ αßΓπ ≈√²"},
        {"ISO-8859-1", "ISO-8859-1", "Grüße, señor ¿¡ ½ ÿ"},
        {"Windows-1252", "CP1252", "café – “quotes” € … Œ ‰"},
        {"KOI8-R", "KOI8-R", "Привет, мир ─│┌┐ ё"},
        {"Shift_JIS", "SHIFT_JIS", "日本語テキスト、ｶﾀｶﾅ ＡＢ"},
        {"GB18030", "GB18030", "中文文本，€ 𠀀 ǹ"},
    };
    for (const Case& c : cases) {
        Charset charset = parse_charset_name(c.setting);
        std::string host_bytes = iconv("UTF-8", c.iconv_name, c.text);
        // What the session shows and logs, the host's bytes arriving in two reads.
        Fed fed = feed_pieces(settings_for(charset),
                              {std::string_view(host_bytes).substr(0, host_bytes.size() / 2),
                               std::string_view(host_bytes).substr(host_bytes.size() / 2)},
                              RecordingTerminal(24, 80));
        EXPECT_EQ(fed.out.text, c.text) << c.setting;
        EXPECT_EQ(fed.screen.at(0), c.text) << c.setting;
        EXPECT_EQ(iconv(c.iconv_name, "UTF-8", encode_for_session(charset, c.text)), c.text) << c.setting;
    }
}

}  // namespace
}  // namespace tarnwick::stream
