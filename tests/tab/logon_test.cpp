/*
 * Tests the expect-send logon: parsing of tab-separated prompt and reply lines, matching prompts
 * in order across received blocks, answering them on a live tab, and keeping hidden input out of
 * the echo, the output stream and the recorder. The harness tests connect a tab, feed host data
 * with h.data and read back what the tab wrote with h.written, so each check follows one data
 * step. The last test shows the initial CR and the idle string held back until the built-in SSH
 * engine reports SessionReady.
 */
#include "tab/logon.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

using namespace std::chrono_literals;

TEST(LogonTest, ParsesPairsSkippingLinesWithoutUsableTab) {
    // Each reply gets a trailing CR unless it ends in \c, which gives no CR at all; a line with an
    // empty expect part or no tab gives no pair, and \x41 and \r are decoded before the final CR,
    // so q answers A, CR, CR.
    auto pairs = collect_expect_send_pairs("login:\tguest\n\tskipped\nno tab here\npass\tx\\c\nend\t\\c\nq\t\\x41\\r");
    std::vector<ExpectSendPair> expected = {
        {"login:", "guest\r"}, {"pass", "x"}, {"end", ""}, {"q", "A\r\r"}};
    EXPECT_EQ(pairs, expected);
}

TEST(LogonTest, MatchesInOrderCaseSensitiveAcrossBlocks) {
    // Pairs are matched one at a time in order, so a prompt that came before the earlier one
    // matched is not searched again: in "Password: login:" only login: is answered, while a prompt
    // split over blocks still completes.
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::vector<std::string> responses;
    } cases[] = {
        {"both in one block", {"login: Password:"}, {"u\r", "p\r"}},
        {"opposite order answers only the first", {"Password: login:"}, {"u\r"}},
        {"split over two blocks", {"log", "in: x Pass", "word:"}, {"u\r", "p\r"}},
        {"case-sensitive", {"Login: password:"}, {}},
    };
    for (const auto& c : cases) {
        LogonState logon;
        reset_logon(logon, "login:\tu\nPassword:\tp");
        std::vector<std::string> got;
        for (const auto& b : c.blocks)
            for (auto& r : match_logon(logon, b)) got.push_back(r);
        EXPECT_EQ(got, c.responses) << c.name;
    }
    LogonState logon;
    reset_logon(logon, "needle\tx");
    // The partial "nee" is kept between blocks, but a block of kLogonBufferLimit bytes pushes it
    // out, so "dle" finds nothing and only a later whole "needle" matches.
    EXPECT_TRUE(match_logon(logon, "nee").empty());
    EXPECT_TRUE(match_logon(logon, std::string(kLogonBufferLimit, 'a')).empty());
    EXPECT_TRUE(match_logon(logon, "dle").empty());
    EXPECT_EQ(match_logon(logon, "needle").size(), 1u);
}

TEST(LogonTest, PairsAnsweredOnTheConnection) {
    testing::TabHarness h;
    auto p = testing::TabHarness::raw_profile();
    p.expect_send = "login:\tguest\nPassword:\tsecret";
    auto tab = h.make(p);
    h.connect(*tab);
    h.data(*tab, "login: ");
    EXPECT_EQ(h.written(), "guest\r");
    h.data(*tab, "\r\nPassword: ");
    EXPECT_EQ(h.written(), "secret\r");
    // next_pair has moved past both pairs.
    EXPECT_EQ(tab->logon.next_pair, 2u);
}

TEST(LogonTest, SecretPromptKeptOutOfEchoLogAndRecording) {
    testing::TabHarness h;
    auto p = testing::TabHarness::raw_profile();
    p.local_echo = true;
    p.expect_send = "Password:\thunter2";
    auto tab = h.make(p);
    tab->recorder.emplace();
    h.connect(*tab);
    h.data(*tab, "Password: ");
    EXPECT_EQ(h.written(), "hunter2\r");
    // After the password prompt, input typed with local echo on is still sent but not echoed; the
    // "Enter PIN:" prompt hides "1234" as well, and normal echo returns after the "$ " prompt.
    send_input_text(*tab, "typed");
    send_input_bytes(*tab, "more\r");
    EXPECT_EQ(h.written(), "typedmore\r");
    h.data(*tab, "\r\nEnter PIN: ");
    send_input_text(*tab, "1234");
    h.data(*tab, "\r\n$ ");
    send_input_text(*tab, "ls");
    send_input_text(*tab, " -l");
    EXPECT_EQ(testing::stream_text(*tab).find("hunter2"), std::string::npos);
    EXPECT_EQ(testing::stream_text(*tab).find("typed"), std::string::npos);
    EXPECT_EQ(testing::stream_text(*tab).find("1234"), std::string::npos);
    EXPECT_NE(testing::stream_text(*tab).find("$ ls -l"), std::string::npos);
    // The hidden typing is recorded as one HiddenInput entry with empty text, and the two later
    // text sends merge into one Text entry.
    std::vector<RecordedInput> expected = {
        {RecordedInput::Kind::HiddenInput, ""}, {RecordedInput::Kind::Text, "ls -l"}};
    EXPECT_EQ(*tab->recorder, expected);
}

TEST(LogonTest, RecordsNothingWhileNotConnected) {
    testing::TabHarness h;
    auto tab = h.make(testing::TabHarness::raw_profile());
    tab->recorder.emplace();
    send_input_text(*tab, "x");
    EXPECT_TRUE(tab->recorder->empty());
}

TEST(LogonTest, InitialCrWaitsForLoginOnBuiltinEngine) {
    testing::TabHarness h;
    auto p = testing::TabHarness::raw_profile();
    p.protocol = config::Protocol::Ssh2;
    p.ssh_engine = config::SshEngine::Builtin;
    p.initial_cr = true;
    p.idle_string = "noop";
    p.idle_seconds = 1;
    auto tab = h.make(p);
    h.connect(*tab);
    EXPECT_EQ(tab->status_text, "Logging in");
    // Neither the five seconds before SessionReady nor a prompt with no pair makes the tab write;
    // the CR goes out on SessionReady and the idle string one second after it.
    h.clock.advance(5s);
    h.data(*tab, "Password: ");
    EXPECT_EQ(h.written(), "");
    h.post(connection::SessionReady{});
    poll_tab(*tab);
    EXPECT_EQ(tab->status_text, "Connected");
    EXPECT_EQ(h.written(), "\r");
    h.clock.advance(1s);
    poll_tab(*tab);
    EXPECT_EQ(h.written(), "noop");
}

}  // namespace
}  // namespace tarnwick::tab
