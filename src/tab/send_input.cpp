#include "tab/send_input.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tab/logon.hpp"
#include "tab/tab.hpp"

#include <algorithm>
#include <chrono>

namespace tarnwick::tab {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool line_owned_elsewhere(const Tab& tab) {
    return tab.rdp || tab.connection_state != ConnectionState::Connected || tab.zmodem || tab.transfer;
}

void send_checked(Tab& tab, std::string_view bytes, bool secret) {
    if (line_owned_elsewhere(tab)) return;
    if (tab.connection) {
        connection::write_connection_text(*tab.connection, connection::Bytes(bytes.begin(), bytes.end()));
        tab.last_sent_at = tab.now();
    }
    // What is typed at a password prompt is never shown, logged or streamed.
    if (!tab.profile.local_echo || secret) return;
    std::string echo;
    echo.reserve(bytes.size() + 8);
    for (char c : bytes) {
        echo += c;
        if (c == '\r') echo += '\n';
    }
    process_received_data(tab, echo);
}

bool secret_now(const Tab& tab) { return tab.emulator && at_secret_prompt(tab.emulator->screen); }

std::string lf_to_cr(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Sends the next share of a large unpaced paste.
void pump_bulk_paste(Tab& tab) {
    auto& q = tab.paste_queue;
    size_t n = std::min(kPasteBytesPerPoll, q.bulk.size() - q.bulk_sent);
    send_checked(tab, std::string_view(q.bulk).substr(q.bulk_sent, n), q.bulk_secret);
    q.bulk_sent += n;
    if (q.bulk_sent < q.bulk.size()) return;
    q.bulk.clear();
    q.bulk_sent = 0;
}

// An unpaced paste: at once when it is small and nothing larger is still on its way, else
// behind what is.
void send_paste(Tab& tab, std::string bytes) {
    auto& q = tab.paste_queue;
    if (q.bulk.empty() && bytes.size() <= kPasteBytesPerPoll) {
        send_input(tab, bytes);
        return;
    }
    if (!q.bulk.empty()) {
        q.bulk.erase(0, q.bulk_sent);
        q.bulk_sent = 0;
        q.bulk += bytes;
        return;
    }
    q.bulk_secret = secret_now(tab);
    q.bulk = std::move(bytes);
    pump_bulk_paste(tab);
}

bool anti_idle_on(const Tab& tab) {
    // Before the login completes, anti-idle text would answer a password prompt.
    // While a transfer owns the line nothing is sent, so nothing would move its time on.
    return tab.logged_in && !tab.profile.idle_string.empty() && tab.connection && !line_owned_elsewhere(tab);
}

seconds anti_idle_every(const Tab& tab) { return seconds(std::max<uint32_t>(tab.profile.idle_seconds, 1)); }

}  // namespace

void send_input(Tab& tab, std::string_view bytes) { send_checked(tab, bytes, secret_now(tab)); }

void send_input_bytes(Tab& tab, std::string_view bytes) {
    bool secret = secret_now(tab);
    send_checked(tab, bytes, secret);
    bool text = base::is_valid_utf8(bytes) && bytes.find('\x1b') == std::string_view::npos;
    record_input(tab, {text ? RecordedInput::Kind::Text : RecordedInput::Kind::Bytes, std::string(bytes)}, secret);
}

void send_input_text(Tab& tab, std::string_view text) {
    bool secret = secret_now(tab);
    send_checked(tab, stream::encode_for_session(tab.outgoing_charset, text), secret);
    record_input(tab, {RecordedInput::Kind::Text, std::string(text)}, secret);
}

void paste_text(Tab& tab, std::string_view text) {
    if (tab.rdp) {
        tab.rdp->type_text(text);
        return;
    }
    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        joined += text[i];
    }
    const auto& p = tab.profile;
    bool bracketed = tab.emulator->screen.has_mode(vt100::bracketed_paste) && !p.ignore_bracketed;
    if (bracketed) {
        std::erase(joined, '\x1b');
        std::string bytes = "\x1b[200~";
        bytes += stream::encode_for_session(tab.outgoing_charset, lf_to_cr(std::move(joined)));
        bytes += "\x1b[201~";
        send_paste(tab, std::move(bytes));
        return;
    }
    if (p.line_delay_ms != 0 || p.char_delay_ms != 0 || !p.paste_prompt.empty()) {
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
        return;
    }
    send_paste(tab, stream::encode_for_session(tab.outgoing_charset, lf_to_cr(std::move(joined))));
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
    if (!q.bulk.empty()) {
        pump_bulk_paste(tab);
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
    if (!q.bulk.empty()) return tab.now();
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
