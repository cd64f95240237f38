/*
 * Tests how a tab handles bytes from its connection: finding Zmodem and Kermit starts in the
 * received data, decoding bytes into the bounded output stream, capping the work done per poll,
 * sending terminal answers, and driving RDP tabs from link events. Most tests build a tab through
 * TabHarness, connect it, feed data with h.data or queued connection events, and then check tab
 * fields, the bytes written back and the stream text. The output-stream tests call
 * new_output_stream, append_output_stream and read_output_stream directly. They check the stream's
 * pieces against UTF-16 unit counts.
 */
#include "tab/received_data.hpp"
#include "tab/send_input.hpp"
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"
#include "support/fixtures.hpp"
#include "tab_fixture.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

using testing::TabHarness;

// The length of six is given explicitly. The \x18 escape is closed off before "B00" so that B and
// the zeros are not read as further hex digits of the escape.
const std::string kZrqinit("**\x18" "B00", 6);
// The receiver's header: in the table it makes the tab set upload_wanted instead of starting a
// download.
const std::string kZrinit("**\x18" "B01", 6);
// A whole frame: the six-byte header, fourteen more characters, CR LF and one trailing byte.
const std::string kZrqinitFrame = kZrqinit + "00000000000000\r\n\x11";  // hex header, CRC not checked here
// The Kermit start the cases place in the data; the expected streams cut the text just before it.
const std::string kKermitS = "\x01# S~";

// One row of the detection table: the profile flag, the data events fed in order, and what the tab
// should hold after the last one.
struct Detection {
    const char* name;
    bool disable_zmodem;
    std::vector<std::string> events;
    // Expected after all events: whether a Zmodem session, a Kermit transfer and an upload request
    // exist.
    bool zmodem;
    bool kermit;
    bool upload_wanted;
    std::string stream;  // what reached the output stream
};

// The expected streams show where each mark cuts the text. In "ZRQINIT split 4 + 2", the four
// header bytes of the first event already reached the stream before the last two completed the
// mark. With Kermit followed by Zmodem, the Kermit bytes stay as text and only Zmodem starts. A
// ZRINIT lets everything through, including a later ZRQINIT.
TEST(ReceivedDataTest, DownloadStartDetectionTable) {
    const Detection cases[] = {
        {"ZRQINIT split 4 + 2", false, {"ab" + kZrqinit.substr(0, 4), kZrqinit.substr(4) + "00000000000000\r\n"},
         true, false, false, "ab**\x18" "B"},
        {"ZRINIT before ZRQINIT is a receiver", false, {"x" + kZrinit + "0000 " + kZrqinit}, false, false, true,
         "x" + kZrinit + "0000 " + kZrqinit},
        {"Kermit with Zmodem is Zmodem", false, {"k" + kKermitS + kZrqinitFrame}, true, false, false, "k\x01# S~"},
        {"Kermit alone", false, {"hi" + kKermitS}, false, true, false, "hi"},
        {"disabled: ZRQINIT is text", true, {"q" + kZrqinitFrame}, false, false, false, "q" + kZrqinitFrame},
        {"plain text", false, {"plain", " text"}, false, false, false, "plain text"},
        // Long blocks: marks past the first sixteen bytes and across their edges, behind lone
        // ZDLE and SOH bytes that start nothing.
        {"long: ZRQINIT at 15 behind a lone ZDLE", false, {"0123456\x18" "9ABCDE" "f" + kZrqinitFrame}, true, false,
         false, "0123456\x18" "9ABCDEf"},
        {"long: Kermit at 30 before ZRINIT at 50", false,
         {std::string(30, 'k') + kKermitS + std::string(15, '-') + kZrinit + std::string(20, '.')}, false, false, true,
         std::string(30, 'k') + kKermitS + std::string(15, '-') + kZrinit + std::string(20, '.')},
        {"long: Kermit at 33 behind a short packet", false,
         {std::string(17, 'a') + "\x01\x22 S" + std::string(12, 'b') + kKermitS + std::string(20, 't')}, false, true, false,
         std::string(17, 'a') + "\x01\x22 S" + std::string(12, 'b')},
        {"long: ZRQINIT at 40 split by the blocks", false,
         {std::string(40, 'x') + kZrqinit.substr(0, 1), kZrqinit.substr(1) + "00000000000000\r\n"}, true, false, false,
         std::string(40, 'x') + "*"},
    };
    // Each case gets a fresh download folder and harness, so no detection state carries from one
    // row to the next.
    for (const auto& c : cases) {
        tarnwick::testing::TempDir dir;
        TabHarness h;
        auto p = TabHarness::raw_profile();
        p.disable_zmodem = c.disable_zmodem;
        p.download_dir = dir.path().string();
        auto tab = h.make(p);
        h.connect(*tab);
        // Events are fed one at a time, so a mark split between them must be found across calls.
        for (const auto& e : c.events) h.data(*tab, e);
        EXPECT_EQ(tab->zmodem.has_value(), c.zmodem) << c.name;
        EXPECT_EQ(tab->transfer != nullptr, c.kermit) << c.name;
        if (c.kermit) EXPECT_EQ(tab->transfer_kind, 6) << c.name;
        EXPECT_EQ(tab->upload_wanted, c.upload_wanted) << c.name;
        EXPECT_EQ(testing::stream_text(*tab), c.stream) << c.name;
        if (c.zmodem) {
            // rfind with position 0 is a starts-with check on the status text.
            EXPECT_EQ(tab->status_text.rfind("Zmodem", 0), 0u) << c.name << ": " << tab->status_text;
            // A started download must have answered with a ZRINIT header, looked for by its first
            // four bytes among what the tab wrote.
            EXPECT_NE(h.written().find(kZrinit.substr(0, 4)), std::string::npos) << c.name;
        }
    }
}

// With detection off, a queued upload still watches for the receiver's header. Once the header is
// found, the session starts and takes the queued file list.
TEST(ReceivedDataTest, DisabledDetectionStillFindsReceiverForQueuedUpload) {
    tarnwick::testing::TempDir dir;
    auto file = dir.write("up.txt", "payload");
    TabHarness h;
    auto p = TabHarness::raw_profile();
    p.disable_zmodem = true;
    auto tab = h.make(p);
    h.connect(*tab);
    request_zmodem_upload(*tab, {file.string()});
    EXPECT_EQ(tab->status_text, "Zmodem upload waiting for the host to start receiving (run rz on a shell)");
    h.data(*tab, kZrqinitFrame);  // no download while detection is off
    EXPECT_FALSE(tab->zmodem);
    // The ZRINIT header is split after three bytes, so the receiver mark must also be found across
    // events.
    h.data(*tab, kZrinit.substr(0, 3));
    h.data(*tab, kZrinit.substr(3) + "00000000000000\r\n");
    ASSERT_TRUE(tab->zmodem);
    // The session took the queued files, so the list is emptied.
    EXPECT_TRUE(tab->pending_upload_files.empty());
}

// The stream's text as its pieces hold it, read without `read_output_stream`.
std::string text_of(const OutputStream& s) {
    // Joins the pieces in order.
    std::string all;
    for (const auto& piece : s.pieces) all += piece.text;
    return all;
}

// Counts UTF-16 code units: one per code point up to U+FFFF and two above it. For example, "é😀"
// gives 1 + 2 = 3.
uint64_t utf16_units_of(std::string_view utf8) {
    uint64_t units = 0;
    base::for_each_code_point(utf8, [&](char32_t cp) { units += cp > 0xFFFF ? 2 : 1; });
    return units;
}

// Each piece holds whole characters, no more than a piece's bytes, and counts their units;
// together they count the stream's length.
void expect_sound_pieces(const OutputStream& s) {
    // The pieces' units must add up to s.length, so the stream's length is measured in UTF-16
    // units, not bytes.
    uint64_t units = 0;
    for (const auto& piece : s.pieces) {
        EXPECT_TRUE(base::is_valid_utf8(piece.text));
        EXPECT_LE(piece.text.size(), kOutputPieceBytes);
        EXPECT_EQ(piece.units, utf16_units_of(piece.text));
        units += piece.units;
    }
    EXPECT_EQ(units, s.length);
}

TEST(ReceivedDataTest, OutputStreamDecodingAndLimits) {
    auto s = new_output_stream(stream::Charset::utf8());
    // A lone lead byte is held back until the next append completes it as the euro sign. The
    // following 0xFF becomes one replacement character. The length of 4 is euro 1 + replacement 1
    // + emoji 2.
    append_output_stream(s, "\xe2");
    append_output_stream(s, "\x82\xac\xff");
    append_output_stream(s, "\xf0\x9f\x98\x80");
    EXPECT_EQ(text_of(s), "\u20ac\ufffd\U0001F600");
    EXPECT_EQ(s.length, 4u);
    auto at_end = read_output_stream(s, s.end());
    EXPECT_EQ(at_end.text, "");
    EXPECT_EQ(at_end.start, s.end());
    EXPECT_FALSE(at_end.truncated);
    // Offset 2 skips the euro and the replacement character, so the read begins at the emoji.
    EXPECT_EQ(read_output_stream(s, 2).text, "\U0001F600");

    // In Latin-1 each byte is one character and one unit, so units equal bytes here.
    auto big = new_output_stream(stream::Charset::latin1());
    std::string chunk(1'000'000, 'x');
    // Four million units stay whole, and start remains 0.
    for (int i = 0; i < 4; ++i) append_output_stream(big, chunk);
    EXPECT_EQ(big.start, 0u);
    // One more byte crosses the limit and the older half is dropped. start moves to 2'000'000,
    // while start + length still counts every unit ever appended: 4'000'001.
    append_output_stream(big, "\xe9");
    EXPECT_EQ(big.start + big.length, 4'000'001u);
    EXPECT_EQ(big.start, 2'000'000u);
    // A read from before start begins at start instead and is flagged as truncated.
    auto old = read_output_stream(big, 0);
    EXPECT_TRUE(old.truncated);
    EXPECT_EQ(old.start, 2'000'000u);
    EXPECT_EQ(old.text, text_of(big));
    expect_sound_pieces(big);
}

TEST(ReceivedDataTest, OutputStreamTextIsTheSameHoweverTheBytesAreCut) {
    // Characters of each length across eight-byte words, a broken one, a stray continuation.
    const std::string bytes = "ab\xe2\x82\xac" "cdefghij\xf0\x9f\x98\x80" "klmnopqr\xe2\x82" "X\xc3\xa9\x80yz0123456789";
    auto whole = new_output_stream(stream::Charset::utf8());
    append_output_stream(whole, bytes);
    EXPECT_EQ(text_of(whole), "ab\u20accdefghij\U0001F600klmnopqr\ufffdX\u00e9\ufffdyz0123456789");
    // 37 units are 2 + 1 (euro) + 8 + 2 (emoji pair) + 8 + 1 (broken E2 82) + 1 + 1 (é) + 1 (stray
    // 80) + 2 + 10.
    EXPECT_EQ(whole.length, 37u);
    // Every pair of cut points, including empty first, middle or last pieces, must give the same
    // text and length as one append.
    for (size_t a = 0; a <= bytes.size(); ++a) {
        for (size_t b = a; b <= bytes.size(); ++b) {
            auto s = new_output_stream(stream::Charset::utf8());
            append_output_stream(s, bytes.substr(0, a));
            append_output_stream(s, bytes.substr(a, b - a));
            append_output_stream(s, bytes.substr(b));
            ASSERT_EQ(text_of(s), text_of(whole)) << a << " " << b;
            ASSERT_EQ(s.length, whole.length) << a << " " << b;
        }
    }
    // Over the limit the older half goes, cut between characters, pairs counted as two.
    auto big = new_output_stream(stream::Charset::utf8());
    std::string chunk;
    while (chunk.size() < 1'000'000) chunk += "\xf0\x9f\x98\x80" "a\xc3\xa9";
    uint64_t units = 0;
    // Appends go on until the first drop of older text moves start.
    while (big.start == 0) {
        append_output_stream(big, chunk);
        units += chunk.size() / 7 * 4;
    }
    // end() counts every unit appended, the dropped ones included.
    EXPECT_EQ(big.end(), units);
    // The cut falls between characters, so start is only required to be no more than four units
    // below half.
    EXPECT_GE(big.start, units / 2 - 4);
    expect_sound_pieces(big);
    const std::string text = text_of(big);
    EXPECT_EQ(read_output_stream(big, big.start).text, text);
    // Reads from inside, one of them between the halves of the first pair: that one begins
    // after the character.
    uint64_t inside_pair = 1;
    for (size_t at = 0; base::next_code_point(text, at) <= 0xFFFF;) ++inside_pair;
    for (uint64_t from : {inside_pair, uint64_t{4}, uint64_t{70'001}, uint64_t{1'234'567}}) {
        size_t at = 0;
        // Walks code points until `from` units are covered, so a pair that straddles `from` is
        // skipped whole and the expected text begins after it.
        for (uint64_t counted = 0; counted < from;) counted += base::next_code_point(text, at) > 0xFFFF ? 2 : 1;
        auto read = read_output_stream(big, big.start + from);
        // read.start still reports the requested offset, even when the text begins after a split
        // pair.
        EXPECT_EQ(read.start, big.start + from);
        EXPECT_TRUE(read.text == text.substr(at)) << from;
    }
}

// Every form the checker must accept or refuse, behind a run of ASCII and before more: the
// stream holds what the lossy decoder makes of the bytes, counted in UTF-16 units.
TEST(ReceivedDataTest, OutputStreamChecksEveryUtf8FormItTakesWhole) {
    const char* cases[] = {
        "\xc2\x80", "\xdf\xbf", "\xc0\x80", "\xc1\xbf",                  // two bytes; overlong
        "\xe0\xa0\x80", "\xe0\x9f\xbf", "\xe1\x80\x80", "\xef\xbf\xbf",  // E0 needs A0-BF
        "\xed\x9f\xbf", "\xed\xa0\x80", "\xee\x80\x80",                 // ED: no surrogates
        "\xf0\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\xf3\xbf\xbf\xbf",       // F0 needs 90-BF
        "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",       // nothing past U+10FFFF
        "\x80", "\xbf\xbf", "\xff", "\xe2\x82" "b", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
    };
    // The ASCII run puts each form well into the input, and "zz" after it checks that decoding
    // goes on past it.
    const std::string ascii(40, 'a');
    for (const char* c : cases) {
        std::string bytes = ascii + c + "zz";
        auto s = new_output_stream(stream::Charset::utf8());
        append_output_stream(s, bytes);
        // The expected text comes from the library's lossy decoder. The stream must match it, and
        // its length must equal that text's UTF-16 units.
        std::string expected = base::decode_utf8_lossy(bytes);
        EXPECT_EQ(text_of(s), expected) << base::hex_encode(c);
        EXPECT_EQ(s.length, utf16_units_of(expected)) << base::hex_encode(c);
    }
}

TEST(ReceivedDataTest, AtMost256EventsPerPoll) {
    TabHarness h;
    auto tab = h.make(TabHarness::raw_profile());
    h.connect(*tab);
    // 300 one-byte events: the first poll takes 256, the second the other 44, and the third
    // returns false with nothing left.
    for (int i = 0; i < 300; ++i) h.post(connection::Data{connection::Bytes{'a'}, {}});
    EXPECT_TRUE(poll_tab(*tab));
    EXPECT_EQ(tab->output_stream.length, 256u);
    EXPECT_TRUE(poll_tab(*tab));
    EXPECT_EQ(tab->output_stream.length, 300u);
    EXPECT_FALSE(poll_tab(*tab));

    // Big reads are bounded by bytes as well: 20 reads of 16 KiB take two polls.
    for (int i = 0; i < 20; ++i) h.post(connection::Data{connection::Bytes(16384, 'b'), {}});
    poll_tab(*tab);
    // The first poll over the big reads takes exactly kBytesPerPoll bytes, and the second takes
    // the rest.
    EXPECT_EQ(tab->output_stream.length, 300u + kBytesPerPoll);
    poll_tab(*tab);
    EXPECT_EQ(tab->output_stream.length, 300u + 20 * 16384);
}

TEST(ReceivedDataTest, AnswersGoBackAndRowsAreCounted) {
    TabHarness h;
    auto tab = h.make(TabHarness::raw_profile());
    h.connect(*tab);
    // A cursor position request is answered with row 1, column 1. written() returns only the bytes
    // since its last call, as the "typed" check below shows.
    h.data(*tab, "\x1b[6n");
    EXPECT_EQ(h.written(), "\x1b[1;1R");
    // Answers count against the connection's bound for answers; what the user sends does not.
    EXPECT_EQ(h.write_queue->answers(), 6u);
    send_input(*tab, "typed");
    EXPECT_EQ(h.written(), "typed");
    EXPECT_EQ(h.write_queue->answers(), 6u);
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += "line\r\n";
    h.data(*tab, lines);
    EXPECT_EQ(tab->rows_produced, 7u);
}

// FakeRdp counts start and stop calls, records typed text, and hands out queued events and frame
// news once each.
TEST(ReceivedDataTest, RdpEventsDriveTheTab) {
    struct FakeRdp final : RdpLink {
        std::vector<RdpEvent> events;
        int starts = 0;
        int stops = 0;
        std::string typed;
        void start(const config::SessionProfile&) override { ++starts; }
        void stop() override { ++stops; }
        // std::exchange empties the queue, so each event is delivered at one poll only.
        std::vector<RdpEvent> take_events() override { return std::exchange(events, {}); }
        // Only the hostname counts as a difference, so changing it triggers the reconnect notice.
        bool settings_differ(const config::SessionProfile& a, const config::SessionProfile& b) const override {
            return a.hostname != b.hostname;
        }
        void type_text(std::string_view text) override { typed += text; }
        bool take_frame_news() override { return std::exchange(frame, false); }
        bool frame = false;
    };
    TabHarness h;
    FakeRdp* rdp = nullptr;
    auto services = h.services();
    // create_tab calls open_rdp. The kept raw pointer lets the test feed events to the link the
    // tab now owns.
    services.open_rdp = [&](const config::SessionProfile&) {
        auto link = std::make_unique<FakeRdp>();
        rdp = link.get();
        return link;
    };
    auto p = TabHarness::raw_profile();
    p.protocol = config::Protocol::Rdp;
    auto made = create_tab(p, "", "", 80, 24, std::move(services));
    ASSERT_TRUE(made);
    auto& tab = **made;
    rdp->events = {{RdpEvent::Kind::Connected, "", false}, {RdpEvent::Kind::Clipboard, "clip", false}};
    // The Connected event sets logged_in, and the clipboard event's text is collected.
    EXPECT_TRUE(poll_tab(tab));
    EXPECT_TRUE(tab.logged_in);
    EXPECT_EQ(tab.clipboard_texts, std::vector<std::string>{"clip"});
    // A new desktop frame alone asks for a repaint (a detached window has no other hook).
    EXPECT_FALSE(poll_tab(tab));
    rdp->frame = true;
    EXPECT_TRUE(poll_tab(tab));
    // The frame news was taken by the last poll, so this poll asks for no repaint.
    EXPECT_FALSE(poll_tab(tab));
    paste_text(tab, "typed");
    EXPECT_EQ(rdp->typed, "typed");
    request_zmodem_upload(tab, {"x"});
    EXPECT_EQ(tab.notices.back(), "File transfer is not available for RDP sessions.");
    auto changed = p;
    changed.hostname = "other";
    apply_profile_to_tab(tab, changed);
    EXPECT_EQ(tab.notices.back(), "The new RDP settings apply from the next connection (Reconnect).");
    // A disconnect's message becomes the status text.
    rdp->events = {{RdpEvent::Kind::Disconnected, "Login failed", false}};
    poll_tab(tab);
    EXPECT_EQ(tab.status_text, "Login failed");
    reconnect_tab(tab);
    // Counts start calls over the whole life of the tab, through creation and reconnect_tab.
    EXPECT_EQ(rdp->starts, 1);
}

}  // namespace
}  // namespace tarnwick::tab
