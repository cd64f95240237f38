// The console of one built-in SSH session: while the server is reached and the user logs in,
// the session's own terminal shows the engine's messages and questions, and the bytes the tab
// sends are read back as answers.
#pragma once

#include "base/channel.hpp"
#include "connection/connection.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::ssh {

inline constexpr std::size_t kMaxAnswerBytes = 4096;

struct SshSessionIo {
    connection::EventSender events;
    base::Receiver<connection::Bytes> input;
    base::Receiver<connection::SshControl> control;
    // Taken from `input` but not used yet: the next prompt's, then the session's.
    std::deque<std::uint8_t> pending_input;
    // The newest size asked for while nobody could apply it: (columns, rows).
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_resize;
    // The handle's writer-queue counts, told about every input byte used up (sent to the
    // server or taken by a prompt); absent where nobody keeps them.
    std::shared_ptr<connection::WriteQueue> queue;
};

// Input bytes used up: sent to the server or taken by a prompt.
inline void input_used(SshSessionIo& terminal, std::size_t bytes) {
    if (terminal.queue && bytes != 0) terminal.queue->written(bytes);
}

// Posts the text as one Data event with every "\n" made "\r\n". A tab that is gone is ignored.
void terminal_write(SshSessionIo& terminal, std::string_view text);

// Text a server chose (keyboard-interactive names, instructions and prompts) made safe to
// show before login: escape sequences and control characters other than tab and line feed are
// dropped, so the server cannot set titles, move the cursor, paint a fake local prompt or start
// a file transfer. Invalid UTF-8 becomes U+FFFD.
std::string printable_server_text(std::string_view text);

// Writes the prompt and reads one line with simple editing. Errors "Login cancelled" (Ctrl-C
// or Ctrl-D) and "Disconnected" (Close, or a channel gone).
std::expected<std::string, std::string> terminal_prompt(SshSessionIo& terminal, std::string_view prompt, bool echo);

// Overwrites the text's bytes before it is dropped: answers hold passwords.
void wipe(std::string& secret);

}  // namespace tarnwick::ssh
