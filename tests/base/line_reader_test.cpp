/*
 * Tests the line-reading and output-relaying helpers. read_script_output splits bytes from a
 * descriptor into OutputLine values sent over a channel, and keep_rdp_program_errors keeps the
 * tail of a stream in an ErrorTail. relay_output_text cleans one piece of text, and
 * relay_connection_output turns the byte payloads of generic events into window messages. FedPipe
 * and script_lines drive the readers with data written in chosen pieces, so line ends and
 * multibyte characters can fall across reads.
 */
#include "base/line_reader.hpp"
#include "base/process.hpp"
#include "base/relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <variant>

using namespace tarnwick::base;

namespace {

// UTF-8 encoding of U+FFFD, the replacement character that invalid bytes turn into.
const std::string FFFD = "\xEF\xBF\xBD";

// A pipe whose write end a thread feeds with the given pieces (one write each), then closes.
struct FedPipe {
    int read_fd = -1;
    std::thread writer;
    // The writer thread owns the write end and closes it after the last piece, which gives the
    // reader end of file; the read end is left to the reader, and read_script_output closes it.
    explicit FedPipe(std::vector<std::string> pieces) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        read_fd = fds[0];
        writer = std::thread([w = fds[1], pieces = std::move(pieces)] {
            // Blocks SIGPIPE on this thread, so a reader that stops early makes write fail instead
            // of ending the test process.
            SigpipeBlock no_sigpipe;
            for (const auto& p : pieces)
                if (write(w, p.data(), p.size()) != static_cast<ssize_t>(p.size())) break;
            close(w);
        });
    }
    // Joining waits until the writer has closed its end; script_lines reaches this only after
    // draining the channel.
    ~FedPipe() { writer.join(); }
};

std::vector<std::string> script_lines(std::vector<std::string> pieces) {
    FedPipe pipe(std::move(pieces));
    auto [tx, rx] = channel<OutputLine>();
    // true marks every line as standard error, as checked below; the loop ends once the sender
    // moved into this call is gone.
    read_script_output(pipe.read_fd, true, std::move(tx));
    std::vector<std::string> lines;
    while (auto line = rx.recv()) {
        EXPECT_TRUE(line->is_stderr);
        lines.push_back(line->text);
    }
    return lines;
}

}  // namespace

TEST(ReadScriptOutput, LineRules) {
    using L = std::vector<std::string>;
    struct Case {
        std::vector<std::string> pieces;
        L lines;
    };
    // CR is dropped only directly before LF, even when the two arrive in separate reads; a lone
    // CR, or a CR followed by another CR, stays in the text.
    const Case cases[] = {
        {{"a\r\nb\nc"}, L{"a", "b", "c"}},              // last line without a line feed
        {{"a\r", "\nb\n"}, L{"a", "b"}},                // CR LF split between reads
        {{"a\r\r\n\n", "x\r"}, L{"a\r", "", "x\r"}},     // only one CR, and only before LF
        {{""}, L{}},
        // An invalid line is decoded lossily and reading goes on.
        {{"ok\n\xFF\xFE bad\nafter\n"}, L{"ok", FFFD + FFFD + " bad", "after"}},
        // A character split between reads stays whole.
        {{"caf\xC3", "\xA9\n"}, L{"caf\xC3\xA9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(script_lines(c.pieces), c.lines) << c.pieces[0];
}

TEST(ReadScriptOutput, LongLinesAcrossTheBufferAndTheLineBound) {
    // Longer than three buffers, so one line is assembled from several reads.
    std::string long_line(3 * LineReader::BUFFER_SIZE + 5, 'x');
    EXPECT_EQ(script_lines({long_line + "\nend"}), (std::vector<std::string>{long_line, "end"}));

    // A line without end is cut into bounded pieces between characters.
    std::string endless = std::string(LineReader::MAX_LINE - 1, 'y') + "\xC3\xA9" + "z";
    auto pieces = script_lines({endless});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::string(LineReader::MAX_LINE - 1, 'y'));
    EXPECT_EQ(pieces[1], "\xC3\xA9z");
}

TEST(ReadScriptOutput, StopsWhenTheReceiverIsGone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "one\ntwo\n", 8), 8);
    auto [tx, rx] = channel<OutputLine>();
    // Closing the receiver first makes the first send fail, which is what stops the reader.
    rx.close();
    read_script_output(fds[0], false, std::move(tx));  // returns, and closes the read end
    {
        SigpipeBlock no_sigpipe;
        // A write failing with EPIPE proves the read end was closed.
        EXPECT_EQ(write(fds[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
    }
    close(fds[1]);
}

TEST(KeepRdpProgramErrors, KeepsTheNewestTwentyLines) {
    std::string text;
    for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + "\n";
    FedPipe pipe({text.substr(0, 40), text.substr(40)});
    auto tail = std::make_shared<ErrorTail>();
    keep_rdp_program_errors(pipe.read_fd, tail);
    auto lines = tail->copy();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "line 6");
    EXPECT_EQ(lines.back(), "line 25");
}

TEST(RelayOutputText, CarriageReturnsAndInvalidBytes) {
    // Unlike the line reader, this drops a lone CR as well as both CRs of a CR CR LF ending, and
    // turns each invalid byte into FFFD.
    EXPECT_EQ(relay_output_text("Password:\r\n"), "Password:\n");
    EXPECT_EQ(relay_output_text("abc\rdef"), "abcdef");
    EXPECT_EQ(relay_output_text("x\xFFy\r\r\n"), "x" + FFFD + "y\n");
}

namespace {
struct Data {
    std::vector<uint8_t> bytes;
};
struct Connected {};
using Event = std::variant<Connected, Data>;
struct WindowText {
    std::string text;
};
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(RelayConnectionOutput, DataEventsBecomeTextAndSplitCharactersStayWhole) {
    auto [events_tx, events_rx] = channel<Event>();
    auto [window_tx, window_rx] = channel<WindowText>();
    std::thread relay([rx = std::move(events_rx), tx = std::move(window_tx)]() mutable {
        relay_connection_output(
            std::move(rx), std::move(tx),
            [](const Event& e) { return std::get_if<Data>(&e) ? &std::get<Data>(e).bytes : nullptr; },
            [](std::string text) { return WindowText{std::move(text)}; });
    });
    events_tx.send(Connected{});
    events_tx.send(Data{bytes_of("Password:\r")});
    events_tx.send(Data{bytes_of("\n\xE2\x82")});
    // The three-byte character begun in the previous piece completes here; the last two bytes
    // start a four-byte character that never completes and shows as a single FFFD when the stream
    // ends.
    events_tx.send(Data{bytes_of("\xAC ok\xF0\x9F")});  // ends unfinished
    events_tx.reset();                                  // every sender gone: the relay ends
    relay.join();
    std::string shown;
    while (auto t = window_rx.recv()) shown += t->text;
    EXPECT_EQ(shown, "Password:\n\xE2\x82\xAC ok" + FFFD);
}

TEST(RelayConnectionOutput, GoesOnWhenTheWindowIsGone) {
    std::atomic<int> repaints{0};
    // The hook counts the handled pieces, since the closed window channel leaves no other trace of
    // them.
    set_repaint_hook([&] { ++repaints; });
    auto [events_tx, events_rx] = channel<Event>();
    auto [window_tx, window_rx] = channel<WindowText>();
    window_rx.close();
    std::thread relay([rx = std::move(events_rx), tx = std::move(window_tx)]() mutable {
        relay_connection_output(
            std::move(rx), std::move(tx),
            [](const Event& e) { return std::get_if<Data>(&e) ? &std::get<Data>(e).bytes : nullptr; },
            [](std::string text) { return WindowText{std::move(text)}; });
    });
    events_tx.send(Data{bytes_of("a")});
    events_tx.send(Data{bytes_of("b")});
    events_tx.reset();
    relay.join();
    // Cleared before the counter goes out of scope, because the hook captures it by reference.
    clear_repaint_hook();
    EXPECT_EQ(repaints, 2);  // both pieces handled although nobody took them
}
