/*
 * The pre-login console of an SSH session. Text is posted to the tab as Data events with line
 * feeds made CR LF, and server-chosen text is stripped of escape sequences and control characters
 * before it is shown. terminal_prompt reads one edited line: each round it drains control
 * messages, then bytes already in pending_input, then waits up to 100 ms for more, reporting every
 * byte it takes through input_used. The answer buffer is wiped on each return.
 */
#include "ssh/session_io.hpp"

#include "base/utf8.hpp"

#include <chrono>
#include <cstring>

namespace tarnwick::ssh {

namespace {

constexpr auto kInputWait = std::chrono::milliseconds(100);

void send_bytes(SshSessionIo& terminal, std::string_view bytes) {
    terminal.events.send_data(connection::Bytes(bytes.begin(), bytes.end()));
}

// Close or a vanished control sender end the prompt; sizes are kept for the session.
bool control_says_close(SshSessionIo& terminal) {
    while (auto message = terminal.control.try_recv()) {
        if (std::holds_alternative<connection::SshControl::Close>(message->message)) return true;
        // Any message that is not Close is read as a Resize; each one overwrites the last, so only
        // the newest size survives.
        auto size = std::get<connection::SshControl::Resize>(message->message);
        terminal.pending_resize = std::pair{size.columns, size.rows};
    }
    return terminal.control.senders_gone();
}

}  // namespace

void wipe(std::string& secret) {
    // Writing through a volatile pointer keeps the zeroing from being dropped as dead stores
    // before clear.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

namespace {

// The position after the escape sequence that starts at `pos` (an ESC), or the end of the text
// when it does not end.
std::size_t skip_escape_sequence(std::string_view text, std::size_t pos) {
    ++pos;
    if (pos >= text.size()) return pos;
    const unsigned char kind = static_cast<unsigned char>(text[pos++]);
    // CSI: parameter and intermediate bytes run up to a final byte in 0x40–0x7E, so "\x1b[31m"
    // from pos 0 returns 5.
    if (kind == '[') {
        while (pos < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[pos++]);
            if (c >= 0x40 && c <= 0x7E) break;
            // Returning pos - 1 leaves the offending byte to the caller, which treats it as
            // ordinary text.
            if (c < 0x20 || c > 0x7E) return pos - 1;  // not a sequence byte: the sequence is broken off
        }
        return pos;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A string runs to BEL or ST (ESC \).
        while (pos < text.size()) {
            const char c = text[pos++];
            if (c == '\a') break;
            if (c == '\x1b') {
                // ST's backslash is consumed; a lone ESC also ends the string and is consumed.
                if (pos < text.size() && text[pos] == '\\') ++pos;
                break;
            }
        }
        return pos;
    }
    // Intermediates, then one final byte.
    unsigned char c = kind;
    while (c >= 0x20 && c <= 0x2F && pos < text.size()) c = static_cast<unsigned char>(text[pos++]);
    // For "\x1b(B": kind '(' is an intermediate, so 'B' is read as the final byte and pos lands
    // after it; "\x1bc" stops right after 'c'.
    return pos;
}

}  // namespace

std::string printable_server_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\x1b') {
            pos = skip_escape_sequence(text, pos);
            continue;
        }
        const char32_t cp = base::next_code_point(text, pos);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        // C0, DEL and C1 code points are dropped, carriage return included; only tab and line feed
        // pass.
        if (control && cp != '\t' && cp != '\n') continue;
        base::append_utf8(out, cp);
    }
    return out;
}

void terminal_write(SshSessionIo& terminal, std::string_view text) {
    std::string out;
    // The 8 extra bytes cover a few added CRs; more line feeds just let the string grow.
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    send_bytes(terminal, out);
}

std::expected<std::string, std::string> terminal_prompt(SshSessionIo& terminal, std::string_view prompt, bool echo) {
    terminal_write(terminal, prompt);
    std::string answer;
    // After ESC, key sequences such as arrows ("\x1b[A") are swallowed up to their closing letter
    // or '~'.
    bool skipping_escape = false;
    auto fail = [&](const char* text) {
        wipe(answer);
        return std::unexpected(std::string(text));
    };
    for (;;) {
        if (control_says_close(terminal)) return fail("Disconnected");
        while (!terminal.pending_input.empty()) {
            std::uint8_t byte = terminal.pending_input.front();
            terminal.pending_input.pop_front();
            // Every byte taken is reported as used, including ones that are then ignored.
            input_used(terminal, 1);
            if (skipping_escape) {
                if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '~') skipping_escape = false;
                continue;
            }
            switch (byte) {
                case 3:
                case 4:
                    terminal_write(terminal, "^C\n");
                    return fail("Login cancelled");
                case 8:
                case 127:
                    if (!answer.empty()) {
                        // The byte is zeroed before pop_back so the secret does not linger in
                        // spare capacity.
                        answer.back() = 0;
                        answer.pop_back();
                        if (echo) send_bytes(terminal, "\b \b");
                    }
                    continue;
                case 10:
                case 13: {
                    terminal_write(terminal, "\n");
                    // CR LF counts as one Enter, but only when the LF has already arrived.
                    if (byte == 13 && !terminal.pending_input.empty() && terminal.pending_input.front() == 10) {
                        terminal.pending_input.pop_front();
                        input_used(terminal, 1);
                    }
                    std::string text = base::decode_utf8_lossy(answer);
                    wipe(answer);
                    return text;
                }
                // Ctrl-U clears the line, echoing one erase per stored byte.
                case 21:
                    if (echo)
                        for (std::size_t i = 0; i < answer.size(); ++i) send_bytes(terminal, "\b \b");
                    wipe(answer);
                    continue;
                case 27:
                    skipping_escape = true;
                    continue;
                default:
                    break;
            }
            // Other control bytes are ignored, and bytes beyond kMaxAnswerBytes are dropped
            // without echo.
            if (byte < 32) continue;
            if (answer.size() < kMaxAnswerBytes) {
                answer.push_back(static_cast<char>(byte));
                if (echo) send_bytes(terminal, std::string_view(&answer.back(), 1));
            }
        }
        base::RecvStatus status{};
        // A timeout just loops back, so a Close is noticed within about 100 ms.
        if (auto bytes = terminal.input.recv_for(kInputWait, &status)) {
            terminal.pending_input.insert(terminal.pending_input.end(), bytes->begin(), bytes->end());
        } else if (status == base::RecvStatus::Disconnected) {
            return fail("Disconnected");
        }
    }
}

}  // namespace tarnwick::ssh
