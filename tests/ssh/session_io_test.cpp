/*
 * Drives terminal_prompt and terminal_write through a Console that wires an SshSessionIo to
 * in-memory channels, typing bytes in and collecting the Data events shown. The prompt cases cover
 * line editing, the answer length cap and Ctrl-C cancelling. They also check that a Close control
 * or a dropped input sender ends the prompt with "Disconnected", and that resizes arriving during
 * a prompt are kept in pending_resize. Bytes typed after the line end stay in pending_input for
 * the next reader.
 */
#include "ssh/session_io.hpp"

#include <gtest/gtest.h>


namespace tarnwick::ssh {
namespace {

using connection::Bytes;
using connection::ConnectionEvent;

// A console over in-memory channels, as a tab would drive it.
struct Console {
    base::Sender<Bytes> typed;
    base::Sender<connection::SshControl> control;
    base::Receiver<ConnectionEvent> events;
    SshSessionIo io;

    // io gets the far end of all three channels; the test keeps both senders and the event
    // receiver.
    Console() {
        auto [event_sender, event_receiver] = base::channel<ConnectionEvent>();
        auto [input_sender, input] = base::channel<Bytes>();
        auto [control_sender, control_receiver] = base::channel<connection::SshControl>();
        typed = std::move(input_sender);
        control = std::move(control_sender);
        events = std::move(event_receiver);
        io.events = connection::EventSender(std::move(event_sender), nullptr);
        io.input = std::move(input);
        io.control = std::move(control_receiver);
    }
    void type(std::string_view text) { typed.send(Bytes(text.begin(), text.end())); }
    // Returns only the Data sent since the previous call, because it drains the queue.
    std::string shown() {
        std::string text;
        while (auto event = events.try_recv())
            if (auto* data = std::get_if<connection::Data>(&*event)) text.append(data->bytes.begin(), data->bytes.end());
        return text;
    }
};

TEST(TerminalPrompt, EditsAndEchoes) {
    struct Case {
        const char* typed;
        bool echo;
        const char* answer;
        const char* shown;  // after the prompt "? "
        const char* left;   // bytes left for the next reader
    };
    // In the first case DEL erases the s on screen as backspace, space, backspace, and the retyped
    // s restores it. With echo off the second case shows only CR LF yet still applies the
    // backspace, giving px. Escape sequences, Ctrl-A and Ctrl-B are dropped, and Ctrl-U erases the
    // whole line.
    const Case cases[] = {
        {"yes\x7fs\r", true, "yes", "yes\b \bs\r\n", ""},
        {"pw\x08x\r", false, "px", "\r\n", ""},
        {"ab\r\nnext", true, "ab", "ab\r\n", "next"},
        {"a\x1b[Ab\n", true, "ab", "ab\r\n", ""},
        {"ab\x15" "c\r", true, "c", "ab\b \b\b \bc\r\n", ""},
        {"a\x01\x02" "b\r", true, "ab", "ab\r\n", ""},
    };
    for (const auto& c : cases) {
        Console console;
        console.type(c.typed);
        auto answer = terminal_prompt(console.io, "? ", c.echo);
        ASSERT_TRUE(answer) << c.typed;
        EXPECT_EQ(*answer, c.answer) << c.typed;
        EXPECT_EQ(console.shown(), std::string("? ") + c.shown) << c.typed;
        // The prompt consumes CR LF as one line end, so in the third case only next stays queued.
        EXPECT_EQ(std::string(console.io.pending_input.begin(), console.io.pending_input.end()), c.left) << c.typed;
    }
}

TEST(TerminalPrompt, AnswerStopsAt4096Bytes) {
    Console console;
    // The answer is cut at kMaxAnswerBytes, yet the prompt still succeeds at the carriage return.
    console.type(std::string(5000, 'x') + "\r");
    auto answer = terminal_prompt(console.io, "", false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), kMaxAnswerBytes);
}

TEST(TerminalPrompt, CancelAndDisconnect) {
    {
        Console console;
        // Ctrl-C discards ab, shows ^C and a new line even with echo off, and fails with Login
        // cancelled.
        console.type("ab\x03");
        EXPECT_EQ(terminal_prompt(console.io, "p: ", false).error(), "Login cancelled");
        EXPECT_EQ(console.shown(), "p: ^C\r\n");
    }
    {
        Console console;
        // The resize is queued before the close and still lands in pending_resize when the close
        // ends the prompt.
        console.control.send({connection::SshControl::Resize{100, 40}});
        console.control.send({connection::SshControl::Close{}});
        EXPECT_EQ(terminal_prompt(console.io, "p: ", false).error(), "Disconnected");
        EXPECT_EQ(console.io.pending_resize, (std::pair<std::uint16_t, std::uint16_t>{100, 40}));
    }
    {
        // The tab went away: nothing more will be typed.
        Console console;
        console.type("ab");
        console.typed.reset();
        EXPECT_EQ(terminal_prompt(console.io, "p: ", false).error(), "Disconnected");
    }
}

TEST(TerminalPrompt, ResizeDuringPromptIsKept) {
    Console console;
    console.control.send({connection::SshControl::Resize{90, 30}});
    // Only the later of two resizes is kept.
    console.control.send({connection::SshControl::Resize{91, 31}});
    console.type("x\r");
    ASSERT_TRUE(terminal_prompt(console.io, "", true));
    EXPECT_EQ(console.io.pending_resize, (std::pair<std::uint16_t, std::uint16_t>{91, 31}));
}

TEST(TerminalWrite, LineFeedsBecomeCrLf) {
    Console console;
    // Every LF gains a CR, even one already after a CR, so b\r\n comes out as b\r\r\n.
    terminal_write(console.io, "a\nb\r\n");
    EXPECT_EQ(console.shown(), "a\r\nb\r\r\n");
}

}  // namespace
}  // namespace tarnwick::ssh
