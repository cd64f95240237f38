// Logon automation (expected text / response pairs answered in turn), the test for a secret
// prompt on the cursor's row, and the macro recorder's input hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::vt100 {
class Screen;
}

namespace tarnwick::tab {

struct Tab;

struct ExpectSendPair {
    std::string expect;
    std::string send;  // bytes
    bool operator==(const ExpectSendPair&) const = default;
};

inline constexpr size_t kLogonBufferLimit = 65'536;

struct LogonState {
    std::vector<ExpectSendPair> pairs;
    std::string received;
    size_t next_pair = 0;
};

struct RecordedInput {
    enum class Kind : uint8_t { Text = 0, Bytes = 1, HiddenInput = 2 };
    Kind kind = Kind::Text;
    std::string data;  // the text or the bytes; empty for HiddenInput
    bool operator==(const RecordedInput&) const = default;
};

// The pairs of an `expect_send` text, one per line with a TAB between text and response.
std::vector<ExpectSendPair> collect_expect_send_pairs(std::string_view text);

// Keeps the last `limit` bytes of `text`, starting on a whole character.
void keep_utf8_tail(std::string& text, size_t limit);

// The logon state for a new connection.
void reset_logon(LogonState& logon, std::string_view expect_send);

// Adds received printed text and returns the responses now due, in order.
std::vector<std::string> match_logon(LogonState& logon, std::string_view text);

// True when the row holding the cursor asks for a password, passphrase, passcode or PIN.
bool at_secret_prompt(const vt100::Screen& screen);

// The recorder's hook; `secret` is the prompt test made before the input was sent.
void record_input(Tab& tab, RecordedInput input, bool secret);

// Runs the logon automation on the printed text of one received block.
void run_logon(Tab& tab, std::string_view text);

}  // namespace tarnwick::tab
