/*
 * Runs logon automation: expect_send text becomes an ordered list of expected-text and response
 * pairs. Received printed text is buffered and searched for the next pair's text, and each match
 * is answered in turn. Also tests the cursor's row for a secret prompt, and appends sent input to
 * a tab's macro recording, merging runs of one kind.
 */
#include "tab/logon.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tab/tab.hpp"
#include "vt100/screen.hpp"

#include <array>

namespace tarnwick::tab {
namespace {

std::optional<ExpectSendPair> parse_expect_send_line(std::string_view line) {
    size_t tab_pos = line.find('\t');
    // A line with no TAB, or one that starts with it, yields no pair; any later TAB belongs to the
    // response.
    if (tab_pos == std::string_view::npos || tab_pos == 0) return std::nullopt;
    ExpectSendPair pair;
    pair.expect = std::string(line.substr(0, tab_pos));
    auto escaped = base::expand_escapes(line.substr(tab_pos + 1));
    pair.send = std::move(escaped.bytes);
    // The response ends with CR unless its escapes asked for no line end.
    if (!escaped.no_line_end) pair.send += '\r';
    return pair;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::vector<ExpectSendPair> collect_expect_send_pairs(std::string_view text) {
    std::vector<ExpectSendPair> pairs;
    while (true) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (auto pair = parse_expect_send_line(line)) pairs.push_back(std::move(*pair));
        // The last line counts even without a trailing LF.
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return pairs;
}

void keep_utf8_tail(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    size_t cut = text.size() - limit;
    while (cut < text.size() && is_continuation(text[cut])) ++cut;
    text.erase(0, cut);
}

void reset_logon(LogonState& logon, std::string_view expect_send) {
    logon.pairs = collect_expect_send_pairs(expect_send);
    logon.received.clear();
    logon.next_pair = 0;
}

std::vector<std::string> match_logon(LogonState& logon, std::string_view text) {
    std::vector<std::string> due;
    // Once every pair has been answered, further text is neither stored nor searched.
    if (logon.next_pair >= logon.pairs.size() || text.empty()) return due;
    logon.received += text;
    keep_utf8_tail(logon.received, kLogonBufferLimit);
    while (logon.next_pair < logon.pairs.size()) {
        const auto& pair = logon.pairs[logon.next_pair];
        size_t at = logon.received.find(pair.expect);
        if (at == std::string::npos) break;
        // Text up to the end of the match goes, so the next pair is only sought after it, and one
        // block can answer several pairs.
        logon.received.erase(0, at + pair.expect.size());
        ++logon.next_pair;
        due.push_back(pair.send);
    }
    if (logon.next_pair >= logon.pairs.size()) logon.received.clear();
    return due;
}

bool at_secret_prompt(const vt100::Screen& screen) {
    const auto& grid = screen.active_grid();
    auto rows = vt100::visible_row_texts(screen, 0, grid.size.cols);
    rows.skip(grid.pos.row);
    auto text = rows.next();
    if (!text) return false;
    std::string lower = base::to_lower_full(*text);
    // "pin:" needs its colon, so a word such as "spinning" does not count.
    static constexpr std::array<std::string_view, 4> kWords = {"password", "passphrase", "passcode", "pin:"};
    for (auto word : kWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

void record_input(Tab& tab, RecordedInput input, bool secret) {
    if (!tab.recorder || tab.connection_state != ConnectionState::Connected) return;
    auto& entries = *tab.recorder;
    if (secret) {
        // A run of secret input is recorded as one HiddenInput entry with no data, whatever was
        // typed.
        if (entries.empty() || entries.back().kind != RecordedInput::Kind::HiddenInput)
            entries.push_back({RecordedInput::Kind::HiddenInput, {}});
        return;
    }
    // Consecutive inputs of one kind merge: Text "ab" then Text "c" gives one Text "abc".
    if (!entries.empty() && entries.back().kind == input.kind)
        entries.back().data += input.data;
    else
        entries.push_back(std::move(input));
}

void run_logon(Tab& tab, std::string_view text) {
    for (auto& response : match_logon(tab.logon, text)) send_input(tab, response);
}

}  // namespace tarnwick::tab
