/*
 * Tests how a connected tab sends pasted and typed input: one write for a plain paste, line,
 * character and prompt pacing, bracketed paste, charset conversion, blocking during a file
 * transfer, recorder entries, anti-idle and the tab's next deadline. Pasting builds a harness tab
 * from the raw profile with an optional edit and connects it; writes() drains what the tab wrote,
 * one string per write, and step() advances the fake clock before polling, so paced sends show up
 * only after a poll.
 */
#include "tab/received_data.hpp"
#include "tab/send_input.hpp"
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"
#include "support/fixtures.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::tab {
namespace {

using namespace std::chrono_literals;
using testing::TabHarness;

struct Pasting {
    TabHarness h;
    std::unique_ptr<Tab> tab;

    explicit Pasting(const std::function<void(config::SessionProfile&)>& edit = {}) {
        auto p = TabHarness::raw_profile();
        if (edit) edit(p);
        tab = h.make(p);
        h.connect(*tab);
    }
    // Each write on the handle separately.
    std::vector<std::string> writes() {
        // Each buffer taken from the newest writer is one write, which lets the tests see how a
        // paste was split.
        std::vector<std::string> out;
        while (auto b = h.writers.back().try_recv()) out.emplace_back(b->begin(), b->end());
        return out;
    }
    void step(std::chrono::milliseconds by) {
        h.clock.advance(by);
        poll_tab(*tab);
    }
};

TEST(PasteTest, PlainPasteIsOneWrite) {
    Pasting t;
    paste_text(*t.tab, "a\r\nb\n");
    // With no pacing the whole converted paste goes out in a single write.
    EXPECT_EQ(t.writes(), std::vector<std::string>{"a\rb\r"});
}

TEST(PasteTest, LineDelayQueuesLines) {
    Pasting t([](auto& p) { p.line_delay_ms = 100; });
    paste_text(*t.tab, "a\r\nb\n");
    // Each line keeps its CR as its own queue entry; nothing goes until a poll, then one line per
    // 100 ms.
    EXPECT_EQ(t.tab->paste_queue.lines, (std::deque<std::string>{"a\r", "b\r"}));
    t.step(0ms);
    EXPECT_EQ(t.writes(), std::vector<std::string>{"a\r"});
    t.step(99ms);
    EXPECT_TRUE(t.writes().empty());
    t.step(1ms);
    EXPECT_EQ(t.writes(), std::vector<std::string>{"b\r"});
    paste_text(*t.tab, "a\nb");
    // A final part with no line end is queued as a line of its own, without a CR.
    EXPECT_EQ(t.tab->paste_queue.lines, (std::deque<std::string>{"a\r", "b"}));
}

TEST(PasteTest, CharDelaySendsOneBytePerStep) {
    Pasting t([](auto& p) { p.char_delay_ms = 10; });
    paste_text(*t.tab, "ab");
    t.step(0ms);
    t.step(5ms);
    t.step(5ms);
    // With a 10 ms character delay, "a" goes on the first poll and "b" once the two 5 ms steps
    // reach 10 ms.
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"a", "b"}));
}

TEST(PasteTest, BracketedPasteStripsEscAndIgnoresPacing) {
    Pasting t([](auto& p) { p.line_delay_ms = 500; });
    // The host turns bracketed paste on here; pastes then go out whole between the 200~ and 201~
    // markers with ESC dropped and the line delay ignored, and an empty paste still sends both
    // markers.
    t.h.data(*t.tab, "\x1b[?2004h");
    paste_text(*t.tab, "x\x1b[31my\nz");
    paste_text(*t.tab, "");
    EXPECT_EQ(t.writes(), (std::vector<std::string>{"\x1b[200~x[31my\rz\x1b[201~", "\x1b[200~\x1b[201~"}));
    EXPECT_FALSE(t.tab->paste_queue.pasting());
}

TEST(PasteTest, ASessionInAnotherCharsetGetsItsBytes) {
    Pasting t([](auto& p) { p.encoding = "ISO-8859-1"; });
    t.h.data(*t.tab, "\x1b[?2004h");
    paste_text(*t.tab, "caf\xc3\xa9\r\n\x1b!");
    // The two-byte UTF-8 é becomes one byte in the session's charset, alongside the CR LF join and
    // the ESC removal.
    EXPECT_EQ(t.writes(), std::vector<std::string>{"\x1b[200~caf\xe9\r!\x1b[201~"});
}

TEST(PasteTest, PromptWaits) {
    Pasting t([](auto& p) {
        p.paste_prompt = "$ ";
        p.paste_wait_ms = 0;
    });
    paste_text(*t.tab, "one\ntwo\n");
    t.step(0ms);
    // A wait of 0 makes the next line wait for the prompt alone: a minute passes with nothing
    // sent, then data holding "$ " releases "two".
    EXPECT_EQ(t.writes(), std::vector<std::string>{"one\r"});
    t.step(60s);
    EXPECT_TRUE(t.writes().empty());
    t.h.data(*t.tab, "out\r\n$  ");
    EXPECT_EQ(t.writes(), std::vector<std::string>{"two\r"});

    Pasting timed([](auto& p) {
        p.paste_prompt = "$ ";
        p.paste_wait_ms = 2000;
    });
    paste_text(*timed.tab, "one\ntwo\n");
    timed.step(0ms);
    // With a 2000 ms wait the next line goes at 2000 ms although no prompt arrives.
    timed.step(1999ms);
    EXPECT_EQ(timed.writes(), std::vector<std::string>{"one\r"});
    timed.step(1ms);
    EXPECT_EQ(timed.writes(), std::vector<std::string>{"two\r"});
}

TEST(PasteTest, InputDuringTransferNeitherSentNorEchoed) {
    tarnwick::testing::TempDir dir;
    Pasting t([&](auto& p) {
        p.local_echo = true;
        p.download_dir = dir.path().string();
    });
    send_input_text(*t.tab, "a\r");
    EXPECT_EQ(testing::stream_text(*t.tab), "a\r\n");
    start_file_transfer(*t.tab, transfer::TransferKind::YmodemDownload, {});
    ASSERT_TRUE(t.tab->transfer);
    // Discards whatever starting the transfer wrote, so only later writes are checked.
    t.writes();
    send_input_text(*t.tab, "typed");
    paste_text(*t.tab, "pasted");
    // While the transfer runs, typed and pasted text is neither written nor echoed.
    EXPECT_TRUE(t.writes().empty());
    EXPECT_EQ(testing::stream_text(*t.tab), "a\r\n");
}

TEST(PasteTest, RecorderKinds) {
    Pasting t;
    t.tab->recorder.emplace();
    send_input_bytes(*t.tab, "\x1b[A");
    send_input_bytes(*t.tab, "\x1b[B");
    send_input_bytes(*t.tab, "ls");
    // Consecutive byte sends merge into one Bytes entry, while "ls" is recorded as Text.
    std::vector<RecordedInput> expected = {{RecordedInput::Kind::Bytes, "\x1b[A\x1b[B"},
                                           {RecordedInput::Kind::Text, "ls"}};
    EXPECT_EQ(*t.tab->recorder, expected);
}

TEST(PasteTest, AntiIdleEverySecondWithoutInput) {
    Pasting t([](auto& p) {
        p.idle_string = "\\x00";
        p.idle_seconds = 0;
    });
    // An idle_seconds of 0 still sends the idle string, once a second here, and \x00 gives one NUL
    // byte; input at 2500 ms restarts the count, so 3000 ms sends nothing.
    t.step(999ms);
    EXPECT_TRUE(t.writes().empty());
    t.step(1ms);
    t.step(1s);
    EXPECT_EQ(t.writes(), (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\0')}));
    t.step(500ms);
    send_input_text(*t.tab, "k");
    t.step(500ms);
    EXPECT_EQ(t.writes(), std::vector<std::string>{"k"});
}

TEST(PasteTest, ALargePasteGoesOutAShareAPollWholeAndInOrder) {
    for (bool bracketed : {false, true}) {
        Pasting t([](auto& p) { p.local_echo = true; });
        if (bracketed) t.h.data(*t.tab, "\x1b[?2004h");
        std::string text;
        // At least three shares of text, so the paste spans several polls.
        for (int i = 0; text.size() < 3 * kPasteBytesPerPoll; ++i) text += "line " + std::to_string(i) + "\n";
        std::string wire = text;
        std::replace(wire.begin(), wire.end(), '\n', '\r');
        if (bracketed) wire = "\x1b[200~" + wire + "\x1b[201~";
        auto echo_before = t.tab->output_stream.end();
        paste_text(*t.tab, text);
        paste_text(*t.tab, "after");  // small, yet behind the large one
        std::string sent;
        int polls = 0;
        for (; t.tab->paste_queue.pasting() && polls < 10; ++polls) {
            // While a paste is pending the deadline is now, asking the caller to poll again at
            // once.
            EXPECT_EQ(next_tab_deadline(*t.tab), t.h.clock.now()) << "more to send: poll again at once";
            for (auto& piece : t.writes()) {
                // The 12 spare bytes fit both six-byte bracket markers beside a share.
                EXPECT_LE(piece.size(), kPasteBytesPerPoll + 12) << "a share, with a bracket marker";
                sent += piece;
            }
            poll_tab(*t.tab);
        }
        for (auto& piece : t.writes()) sent += piece;
        EXPECT_EQ(sent, wire + (bracketed ? "\x1b[200~after\x1b[201~" : "after")) << bracketed;
        // The first share goes out inside paste_text, three polls finish the large paste and a
        // fourth sends "after", which waited behind it.
        EXPECT_EQ(polls, 4) << "three more shares, then the small paste";
        // The echo turns each CR into CR LF.
        EXPECT_EQ(t.tab->output_stream.end() - echo_before,
                  sent.size() + static_cast<size_t>(std::count(sent.begin(), sent.end(), '\r')))
            << "each share echoed";
        // With the queue empty and no idle string, the tab has no deadline at all.
        EXPECT_FALSE(next_tab_deadline(*t.tab));
    }
}

TEST(PasteTest, TheTabsNextDeadlineIsItsEarliestTimer) {
    Pasting paced([](auto& p) {
        p.line_delay_ms = 40;
        p.idle_string = "x";
        p.idle_seconds = 5;
    });
    auto t0 = paced.h.clock.now();
    EXPECT_EQ(next_tab_deadline(*paced.tab), t0 + 5s) << "anti-idle";
    paste_text(*paced.tab, "a\nb\n");
    EXPECT_EQ(next_tab_deadline(*paced.tab), t0);
    paced.step(0ms);
    EXPECT_EQ(next_tab_deadline(*paced.tab), t0 + 40ms) << "next line";

    Pasting prompt([](auto& p) {
        p.paste_prompt = "$ ";
        p.paste_wait_ms = 0;
    });
    paste_text(*prompt.tab, "a\nb\n");
    prompt.step(0ms);
    EXPECT_FALSE(next_tab_deadline(*prompt.tab)) << "only the prompt's data can move it on";

    Pasting busy;
    std::string bytes(10, 'z');
    // One more data event than a poll handles, so one is left and the deadline stays at now until
    // the second poll drains it.
    for (size_t i = 0; i < kEventsPerPoll + 1; ++i)
        busy.h.post(connection::Data{connection::Bytes(bytes.begin(), bytes.end()), {}});
    poll_tab(*busy.tab);
    EXPECT_EQ(next_tab_deadline(*busy.tab), busy.h.clock.now()) << "events left by the budget";
    poll_tab(*busy.tab);
    EXPECT_FALSE(next_tab_deadline(*busy.tab));

    Pasting bell([](auto& p) { p.visual_bell = true; });
    bell.h.data(*bell.tab, "\a");
    // A visual bell sets a deadline 150 ms on, when the flash ends; polling then reports a redraw
    // and clears the deadline.
    EXPECT_EQ(next_tab_deadline(*bell.tab), bell.h.clock.now() + 150ms) << "the flash's end";
    bell.h.clock.advance(150ms);
    EXPECT_TRUE(poll_tab(*bell.tab)) << "drawn again without the flash";
    EXPECT_FALSE(next_tab_deadline(*bell.tab));
}

}  // namespace
}  // namespace tarnwick::tab
