#include "tab/send_input.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tab/logon.hpp"
#include "tab/paste.hpp"
#include "tab/tab.hpp"

#include <algorithm>
#include <chrono>

namespace tarnwick::tab {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// `text` with each `from` replaced by `to`, copied a run at a time: pastes can be megabytes.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t at = 0;;) {
        size_t found = text.find(from, at);
        out.append(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
        if (found == std::string_view::npos) return out;
        out.append(to);
        at = found + from.size();
    }
}

bool line_owned_elsewhere(const Tab& tab) {
    return tab.rdp || tab.connection_state != ConnectionState::Connected || tab.zmodem || tab.transfer;
}

// Whether the bytes were written: nothing is while a transfer owns the line or the session is down.
bool send_checked(Tab& tab, std::string_view bytes, bool secret) {
    if (line_owned_elsewhere(tab)) return false;
    const bool written = tab.connection.has_value();
    if (written) {
        connection::write_connection_text(*tab.connection, connection::Bytes(bytes.begin(), bytes.end()));
        tab.last_sent_at = tab.now();
    }
    // What is typed at a password prompt is never shown, logged or streamed.
    if (tab.profile.local_echo && !secret) process_received_data(tab, replace_all(bytes, "\r", "\r\n"));
    return written;
}

bool secret_now(const Tab& tab) { return tab.emulator && at_secret_prompt(tab.emulator->screen); }

std::string_view trim_end(std::string_view text) {
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The front of `text` that one poll sends: at most the budget, ending neither inside a UTF-8
// character nor between CR and LF, which the conversion treats as one.
size_t paste_share(std::string_view text) {
    if (text.size() <= kPasteBytesPerPoll) return text.size();
    size_t n = kPasteBytesPerPoll;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (n == 0) return kPasteBytesPerPoll;  // no character boundary near: not UTF-8 anyway
    if (text[n - 1] == '\r' && text[n] == '\n') ++n;
    return n;
}

// Converts and sends the next share of the first unpaced paste: from the pasted text straight
// into the bytes handed to the connection, in one pass for UTF-8 sessions.
void pump_unpaced_paste(Tab& tab) {
    static constexpr std::string_view kBegin = "\x1b[200~";
    static constexpr std::string_view kEnd = "\x1b[201~";
    auto& queue = tab.paste_queue;
    auto& paste = queue.unpaced.front();
    std::string_view rest = std::string_view(paste.text).substr(paste.sent);
    std::string_view share = rest.substr(0, paste_share(rest));
    bool first = paste.sent == 0;
    paste.sent += share.size();
    bool last = paste.sent == paste.text.size();
    if (!line_owned_elsewhere(tab)) {
        std::string_view begin = paste.bracketed && first ? kBegin : std::string_view();
        std::string_view end = paste.bracketed && last ? kEnd : std::string_view();
        // Memory the connection's writer has finished with, when it hands it back.
        connection::Bytes bytes = tab.connection && tab.connection->buffers ? tab.connection->buffers->take()
                                                                             : connection::Bytes();
        if (tab.outgoing_charset.kind == stream::Charset::Kind::Utf8) {
            bytes.resize(begin.size() + share.size() + end.size());
            uint8_t* out = std::copy(begin.begin(), begin.end(), bytes.data());
            out += convert_paste_share(share, paste.bracketed, out);
            out = std::copy(end.begin(), end.end(), out);
            bytes.resize(static_cast<size_t>(out - bytes.data()));
        } else {
            auto& text = queue.converted;
            text.resize(share.size());
            text.resize(convert_paste_share(share, paste.bracketed, reinterpret_cast<uint8_t*>(text.data())));
            std::string encoded = stream::encode_for_session(tab.outgoing_charset, text);
            bytes.reserve(begin.size() + encoded.size() + end.size());
            bytes.insert(bytes.end(), begin.begin(), begin.end());
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
            bytes.insert(bytes.end(), end.begin(), end.end());
        }
        // What is typed at a password prompt is never shown, logged or streamed.
        bool echo = tab.profile.local_echo && !paste.secret;
        if (echo) {
            queue.echo.clear();
            append_paste_echo(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), queue.echo);
        }
        if (tab.connection) {
            connection::write_connection_text(*tab.connection, std::move(bytes));
            tab.last_sent_at = tab.now();
        }
        if (echo) process_received_data(tab, queue.echo);
    }
    if (last) queue.unpaced.pop_front();
}

bool anti_idle_on(const Tab& tab) {
    // Before the login completes, anti-idle text would answer a password prompt.
    // While a transfer owns the line nothing is sent, so nothing would move its time on.
    return tab.logged_in && !tab.profile.idle_string.empty() && tab.connection && !line_owned_elsewhere(tab);
}

seconds anti_idle_every(const Tab& tab) { return seconds(std::max<uint32_t>(tab.profile.idle_seconds, 1)); }

}  // namespace

bool send_input(Tab& tab, std::string_view bytes) { return send_checked(tab, bytes, secret_now(tab)); }

void send_input_bytes(Tab& tab, std::string_view bytes) {
    bool secret = secret_now(tab);
    send_checked(tab, bytes, secret);
    bool text = base::is_valid_utf8(bytes) && bytes.find('\x1b') == std::string_view::npos;
    record_input(tab, {text ? RecordedInput::Kind::Text : RecordedInput::Kind::Bytes, std::string(bytes)}, secret);
}

bool send_input_text(Tab& tab, std::string_view text) {
    bool secret = secret_now(tab);
    const bool written = send_checked(tab, stream::encode_for_session(tab.outgoing_charset, text), secret);
    record_input(tab, {RecordedInput::Kind::Text, std::string(text)}, secret);
    return written;
}

void paste_text(Tab& tab, std::string text) {
    if (tab.rdp) {
        tab.rdp->type_text(text);
        return;
    }
    const auto& p = tab.profile;
    bool bracketed = tab.emulator->screen.has_mode(vt100::bracketed_paste) && !p.ignore_bracketed;
    if (bracketed || (p.line_delay_ms == 0 && p.char_delay_ms == 0 && p.paste_prompt.empty())) {
        // Sent at once when it is small and nothing is still on its way; else a share a poll.
        auto& queue = tab.paste_queue.unpaced;
        queue.push_back({std::move(text), 0, bracketed, secret_now(tab)});
        if (queue.size() == 1) pump_unpaced_paste(tab);
        return;
    }
    std::string joined = replace_all(text, "\r\n", "\n");
    bool ends_with_lf = !joined.empty() && joined.back() == '\n';
    std::string_view rest = joined;
    if (ends_with_lf) rest.remove_suffix(1);
    std::vector<std::string_view> pieces;
    while (true) {
        size_t lf = rest.find('\n');
        pieces.push_back(rest.substr(0, lf));
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string line = stream::encode_for_session(tab.outgoing_charset, pieces[i]);
        if (i + 1 < pieces.size() || ends_with_lf) line += '\r';
        tab.paste_queue.lines.push_back(std::move(line));
    }
    tab.paste_queue.next_at = tab.now();
}

void append_paste_watch(Tab& tab, std::string_view text) {
    auto& q = tab.paste_queue;
    if (q.lines.empty() && !q.wait_since) return;
    q.watch += text;
    keep_utf8_tail(q.watch, kPasteWatchLimit);
}

void pump_paste_queue(Tab& tab) {
    auto& q = tab.paste_queue;
    if (!q.pasting()) return;
    if (!q.unpaced.empty()) {
        pump_unpaced_paste(tab);
        return;
    }
    const auto& p = tab.profile;
    auto now = tab.now();
    if (q.wait_since) {
        bool prompt_seen = trim_end(q.watch).ends_with(trim_end(p.paste_prompt));
        bool timed_out = p.paste_wait_ms != 0 && now - *q.wait_since >= milliseconds(p.paste_wait_ms);
        if (!prompt_seen && !timed_out) return;
        q.wait_since.reset();
        q.next_at = now + milliseconds(p.line_delay_ms);
    }
    if (q.next_at && now < *q.next_at) return;
    if (q.current.empty()) {
        if (q.lines.empty()) return;
        q.current = std::move(q.lines.front());
        q.lines.pop_front();
    }
    if (p.char_delay_ms != 0) {
        std::string one(1, q.current.front());
        q.current.erase(0, 1);
        send_input(tab, one);
        q.next_at = now + milliseconds(p.char_delay_ms);
    } else {
        std::string line = std::move(q.current);
        q.current.clear();
        send_input(tab, line);
    }
    if (!q.current.empty()) return;
    if (!p.paste_prompt.empty() && !q.lines.empty()) {
        q.watch.clear();
        q.wait_since = now;
    } else {
        q.next_at = now + milliseconds(p.line_delay_ms);
    }
}

void run_tab_timers(Tab& tab) {
    auto now = tab.now();
    if (tab.reconnect_deadline && now >= *tab.reconnect_deadline) {
        tab.reconnect_deadline.reset();
        restart_connection(tab);
        return;
    }
    if (!anti_idle_on(tab) || tab.last_sent_at > now) return;
    if (now - tab.last_sent_at < anti_idle_every(tab)) return;
    send_input(tab, base::expand_escapes(tab.profile.idle_string).bytes);
}

std::optional<base::Deadline> paste_deadline(const Tab& tab) {
    const auto& q = tab.paste_queue;
    if (!q.pasting()) return std::nullopt;
    if (!q.unpaced.empty()) return tab.now();
    if (q.wait_since) {
        // The prompt itself arrives as data; only the give-up time is a deadline.
        if (tab.profile.paste_wait_ms == 0) return std::nullopt;
        return *q.wait_since + milliseconds(tab.profile.paste_wait_ms);
    }
    return q.next_at ? *q.next_at : tab.now();
}

std::optional<base::Deadline> anti_idle_deadline(const Tab& tab) {
    if (!anti_idle_on(tab)) return std::nullopt;
    return std::max(tab.last_sent_at, tab.now() - anti_idle_every(tab)) + anti_idle_every(tab);
}

}  // namespace tarnwick::tab
