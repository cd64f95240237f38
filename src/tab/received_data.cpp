#include "tab/received_data.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/ssh_options.hpp"
#include "stream/cp437.hpp"
#include "stream/utf8_automaton.hpp"
#include "tab/bell.hpp"
#include "tab/logon.hpp"
#include "tab/tab.hpp"
#include "tab/tab_transfers.hpp"
#include "transfer/kermit_engine.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tarnwick::tab {
namespace {

constexpr std::string_view kZrqinit("**\x18" "B00", 6);
constexpr std::string_view kZrinit("**\x18" "B01", 6);

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// How many bytes of `w` have their top bit set, given that no other bit is: the bytes'
// bits summed into the top byte (a library call for popcount is slower without POPCNT).
uint64_t high_bits_set(uint64_t w) { return ((w >> 7) * 0x0101010101010101ULL) >> 56; }

// UTF-16 units of eight bytes of UTF-8: one per byte that is not a continuation byte, one
// more per lead of a four-byte character.
uint64_t utf16_units_of_word(uint64_t w) {
    if ((w & kHighBits) == 0) return 8;
    // Bit 7 of each byte meets the byte's bits 6, 5 and 4 in the shifted words.
    uint64_t continuation = w & ~(w << 1) & kHighBits;
    uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
    return 8 - high_bits_set(continuation) + high_bits_set(four_byte_lead);
}

uint64_t utf16_units_of_byte(unsigned char c) { return ((c & 0xC0) != 0x80) + (c >= 0xF0); }

// The length of the front of `bytes` that is plain ASCII, four words at a time: most received
// text is, and for it the count of UTF-16 units and the validity check are the length itself.
size_t ascii_front(std::string_view bytes) {
    size_t i = 0;
    const char* p = bytes.data();
    for (uint64_t w[4]; i + sizeof w <= bytes.size(); i += sizeof w) {
        std::memcpy(w, p + i, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// The UTF-8 automaton over every byte: all ASCII goes on, C1 controls are characters too.
constexpr auto kUtf8Rows = stream::utf8_automaton::rows([](uint8_t) { return true; }, false);

uint64_t utf16_units(std::string_view utf8) {
    uint64_t units = 0;
    size_t i = 0;
    for (; i + 8 <= utf8.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, utf8.data() + i, 8);
        units += utf16_units_of_word(w);
    }
    for (; i < utf8.size(); ++i) units += utf16_units_of_byte(static_cast<unsigned char>(utf8[i]));
    return units;
}

// The UTF-16 units of `bytes` when they are whole, valid UTF-8; none otherwise.
std::optional<uint64_t> valid_utf8_units(std::string_view bytes) {
    using stream::utf8_automaton::held;
    const size_t ascii = ascii_front(bytes);
    uint64_t state = held(stream::utf8_automaton::Done);
    // A broken sequence stays broken, so the state is looked at only at the end.
    for (size_t i = ascii; i < bytes.size(); ++i)
        state = stream::utf8_automaton::step(kUtf8Rows, state, static_cast<unsigned char>(bytes[i]));
    if (state != held(stream::utf8_automaton::Done)) return std::nullopt;
    // Counted apart, a word at a time: cheaper than a count per byte inside the loop.
    return ascii + utf16_units(bytes.substr(ascii));
}

// The shortest front of UTF-8 `text` ending on a character boundary that holds at least
// `want` UTF-16 units, and the units it holds.
std::pair<size_t, uint64_t> utf8_front_with_units(std::string_view text, uint64_t want) {
    size_t cut = 0;
    uint64_t units = 0;
    // Whole words while they stay short of `want`; a word may end inside a character, whose
    // remaining bytes count nothing and are skipped after.
    for (uint64_t w; cut + 8 <= text.size(); cut += 8) {
        std::memcpy(&w, text.data() + cut, 8);
        uint64_t n = utf16_units_of_word(w);
        if (units + n >= want) break;
        units += n;
    }
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    while (cut < text.size() && units < want) {
        char32_t c = base::next_code_point(text, cut);
        units += c > 0xFFFF ? 2 : 1;
    }
    return {cut, units};
}

uint64_t produced_rows(const vt100::Grid& grid) {
    return grid.row_count() + grid.scrollback_size() + grid.dropped_rows;
}

void add_notice(Tab& tab, std::optional<std::string> notice) {
    if (notice) tab.notices.push_back(std::move(*notice));
}

bool builtin_engine_logs_in(const config::SessionProfile& profile) {
    return profile.protocol == config::Protocol::Ssh2 && profile.ssh_engine == config::SshEngine::Builtin &&
           config::parse_ssh_options(profile).has_value();
}

// Where a transfer starts in received bytes: a Zmodem header (ZRQINIT, a sender's offer;
// ZRINIT, a receiver waiting) or a Kermit S packet.
struct TransferMark {
    enum class Kind : uint8_t { None, ZmodemOffer, ZmodemReceiver, KermitSend };
    Kind kind = Kind::None;
    size_t at = std::string_view::npos;

    bool zmodem() const { return kind == Kind::ZmodemOffer || kind == Kind::ZmodemReceiver; }
};

// The first Zmodem header in `bytes` (ZRQINIT only when `downloads` are sought), else the first
// Kermit S packet (only for `downloads`). Each holds a byte that terminal output hardly ever
// does, ZDLE or SOH: the search jumps from one to the next.
TransferMark find_transfer_mark(std::string_view bytes, bool downloads) {
    using Kind = TransferMark::Kind;
    const size_t n = bytes.size();
    const char zdle = kZrqinit[2];
    for (size_t z = bytes.find(zdle); z != std::string_view::npos; z = bytes.find(zdle, z + 1)) {
        if (z < 2 || z + 4 > n || bytes.substr(z - 2, 5) != kZrqinit.substr(0, 5)) continue;
        if (bytes[z + 3] == kZrinit[5]) return {Kind::ZmodemReceiver, z - 2};
        if (downloads && bytes[z + 3] == kZrqinit[5]) return {Kind::ZmodemOffer, z - 2};
    }
    if (!downloads) return {};
    for (size_t k = bytes.find('\x01'); k != std::string_view::npos && k + 4 <= n; k = bytes.find('\x01', k + 1)) {
        auto len = static_cast<unsigned char>(bytes[k + 1]);
        if (len >= 0x23 && len <= 0x7E && bytes[k + 2] == ' ' && bytes[k + 3] == 'S') return {Kind::KermitSend, k};
    }
    return {};
}

// New bytes before `at` in the combined buffer that begins with `carried` old bytes.
std::string_view new_bytes_before(std::string_view fresh, size_t carried, size_t at) {
    return at <= carried ? std::string_view() : fresh.substr(0, at - carried);
}

// Looks for the start of a download or of a remote Zmodem receiver. Without `downloads` only
// the receiver is sought, for an upload that waits for it. Most blocks hold none, so the
// block is searched where it lies and only the few carried bytes are joined to its front.
void detect_transfer_start(Tab& tab, std::string_view fresh, bool downloads) {
    std::string window = std::move(tab.detect_carry);
    tab.detect_carry.clear();
    size_t carried = window.size();
    window.append(fresh.substr(0, std::min(fresh.size(), kDetectCarry)));
    auto combined = [&] {
        std::string all = window.substr(0, carried);
        all.append(fresh);
        return all;
    };
    // A start that begins in the carried bytes ends within the first bytes of `fresh`: the
    // short window holds it, and the block itself is searched where it lies. A Zmodem header
    // anywhere comes before a Kermit start.
    using Kind = TransferMark::Kind;
    TransferMark mark = find_transfer_mark(window, downloads);
    if (!mark.zmodem()) {
        TransferMark later = find_transfer_mark(fresh, downloads);
        if (later.zmodem() || mark.kind == Kind::None) {
            mark = later;
            if (mark.kind != Kind::None) mark.at += carried;
        }
    }
    if (mark.kind == Kind::ZmodemOffer) {
        process_received_data(tab, new_bytes_before(fresh, carried, mark.at));
        auto session = transfer::zmodem_new(tab_download_dir(tab), tab_existing_policy(tab), *tab.services.clock);
        transfer::zmodem_start_download(session);
        auto events = transfer::zmodem_feed(session, std::string_view(combined()).substr(mark.at));
        tab.zmodem = std::move(session);
        tab.status_text = "Zmodem download starting";
        handle_zmodem_events(tab, std::move(events));
        return;
    }
    if (mark.kind == Kind::ZmodemReceiver) {
        process_received_data(tab, fresh);
        tab.upload_start_bytes = combined().substr(mark.at);
        if (!tab.pending_upload_files.empty()) {
            auto files = std::move(tab.pending_upload_files);
            tab.pending_upload_files.clear();
            request_zmodem_upload(tab, std::move(files));
        } else if (downloads) {
            tab.upload_wanted = true;
        }
        return;
    }
    if (mark.kind == Kind::KermitSend) {
        process_received_data(tab, new_bytes_before(fresh, carried, mark.at));
        auto engine = transfer::kermit_new(tab_download_dir(tab), tab_existing_policy(tab), *tab.services.clock);
        auto events = transfer::kermit_start_receive(*engine, std::string_view(combined()).substr(mark.at));
        tab.transfer = std::move(engine);
        tab.transfer_kind = static_cast<uint8_t>(transfer::TransferKind::KermitDownload);
        tab.status_text = "Kermit download starting";
        handle_engine_events(tab, std::move(events), transfer::TransferKind::KermitDownload);
        return;
    }
    if (fresh.size() >= kDetectCarry)
        tab.detect_carry.assign(fresh.substr(fresh.size() - kDetectCarry));
    else
        tab.detect_carry = window.substr(window.size() - std::min(window.size(), kDetectCarry));
    process_received_data(tab, fresh);
}

void handle_data(Tab& tab, std::string_view bytes) {
    tab.last_data_at = tab.now();
    if (tab.session_log) add_notice(tab, write_raw_session_log(*tab.session_log, bytes));
    if (tab.transfer) {
        auto kind = static_cast<transfer::TransferKind>(tab.transfer_kind);
        handle_engine_events(tab, tab.transfer->receive(bytes), kind);
    } else if (tab.zmodem) {
        handle_zmodem_events(tab, transfer::zmodem_feed(*tab.zmodem, bytes));
    } else if (!tab.profile.disable_zmodem) {
        detect_transfer_start(tab, bytes, true);
    } else if (!tab.pending_upload_files.empty()) {
        // A menu upload still needs the receiver's start when automatic downloads are off.
        detect_transfer_start(tab, bytes, false);
    } else {
        process_received_data(tab, bytes);
    }
}

void mark_logged_in(Tab& tab) {
    tab.logged_in = true;
    tab.status_text = "Connected";
    // Sent only now: on an engine that logs in inside the terminal, an earlier CR would answer
    // the password prompt.
    if (tab.profile.initial_cr) send_input(tab, "\r");
}

void handle_connected(Tab& tab, connection::ConnectionHandle handle) {
    const auto& grid = tab.emulator->screen.active_grid();
    connection::resize_connection(handle, grid.size.cols, grid.size.rows);
    if (tab.connection) connection::close_connection(*tab.connection);
    tab.connection = std::move(handle);
    auto now = tab.now();
    tab.connection_state = ConnectionState::Connected;
    tab.connected_at = now;
    tab.reconnect_deadline.reset();
    tab.status_text = "Connected";
    tab.last_sent_at = now;
    reset_logon(tab.logon, tab.profile.expect_send);
    tab.connect_stream_position = tab.output_stream.end();
    tab.logon_script_pending = !std::string_view(base::trim_unicode(tab.profile.logon_script)).empty();
    if (builtin_engine_logs_in(tab.connection_request.profile)) {
        tab.logged_in = false;
        tab.status_text = "Logging in";
    } else {
        mark_logged_in(tab);
    }
}

bool poll_rdp_tab(Tab& tab) {
    auto events = tab.rdp->take_events();
    for (auto& event : events) {
        switch (event.kind) {
        case RdpEvent::Kind::Connected:
            tab.connection_state = ConnectionState::Connected;
            tab.connected_at = tab.now();
            tab.reconnect_deadline.reset();
            tab.logged_in = true;
            tab.status_text = "Connected";
            break;
        case RdpEvent::Kind::Status: tab.status_text = event.text; break;
        case RdpEvent::Kind::Disconnected:
            if (tab.connection_state != ConnectionState::Disconnected)
                end_session(tab, event.text, event.established);
            break;
        case RdpEvent::Kind::Clipboard: tab.clipboard_texts.push_back(event.text); break;
        }
    }
    run_tab_timers(tab);
    // A detached window repaints only when its tab's poll says so, so a new frame counts.
    bool frame = tab.rdp->take_frame_news();
    if (events.empty() && !frame) return false;
    tab.needs_repaint = true;
    return true;
}

}  // namespace

OutputStream new_output_stream(const stream::Charset& charset) {
    OutputStream s;
    s.charset = charset;
    if (charset.kind == stream::Charset::Kind::Encoding && charset.encoding) s.converter.emplace(*charset.encoding);
    return s;
}

namespace {

// Adds whole characters counting `units` to the stream's last piece, a new piece once it is
// full; a character is never cut between two pieces.
void add_stream_text(OutputStream& s, std::string_view text, uint64_t units) {
    s.length += units;
    while (!text.empty()) {
        // Less room than a character may need: a new piece.
        if (s.pieces.empty() || s.pieces.back().text.size() + 4 > kOutputPieceBytes) {
            OutputPiece piece{std::move(s.spare), 0};
            s.spare = {};
            piece.text.clear();
            piece.text.reserve(kOutputPieceBytes);
            s.pieces.push_back(std::move(piece));
        }
        OutputPiece& piece = s.pieces.back();
        size_t room = kOutputPieceBytes - piece.text.size();
        if (text.size() <= room) {
            piece.text.append(text);
            piece.units += units;
            return;
        }
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        if (cut == 0) cut = room;  // not UTF-8 after all: cut where the room ends
        uint64_t front_units = utf16_units(text.substr(0, cut));
        piece.text.append(text.substr(0, cut));
        piece.units += front_units;
        units -= front_units;
        text.remove_prefix(cut);
    }
}

// The older half of the text goes once the stream holds more than its limit.
void drop_older_half(OutputStream& s) {
    if (s.length <= kOutputStreamLimit) return;
    const uint64_t want = s.length / 2;
    uint64_t dropped = 0;
    while (!s.pieces.empty() && dropped + s.pieces.front().units <= want) {
        dropped += s.pieces.front().units;
        if (s.spare.capacity() < s.pieces.front().text.capacity()) s.spare = std::move(s.pieces.front().text);
        s.pieces.pop_front();
    }
    if (dropped < want && !s.pieces.empty()) {
        OutputPiece& front = s.pieces.front();
        auto [cut, units] = utf8_front_with_units(front.text, want - dropped);
        front.text.erase(0, cut);
        front.units -= units;
        dropped += units;
    }
    s.start += dropped;
    s.length -= dropped;
}

}  // namespace

void append_output_stream(OutputStream& s, std::string_view bytes) {
    std::string decoded;
    switch (s.charset.kind) {
    case stream::Charset::Kind::Utf8: {
        if (!s.pending.empty()) {
            // The character the last block cut is completed from the front of this one, so
            // that the rest of the block can take the fast way.
            size_t k = 0;
            while (k < bytes.size() && k < 3 && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) ++k;
            s.pending.append(bytes.substr(0, k));
            bytes.remove_prefix(k);
            if (bytes.empty() && base::incomplete_utf8_tail(s.pending) == s.pending.size()) break;
            std::string head = base::decode_utf8_lossy(s.pending);
            s.pending.clear();
            add_stream_text(s, head, utf16_units(head));
        }
        {
            // Most data is whole, valid UTF-8: no copy through the decoder.
            size_t keep = base::incomplete_utf8_tail(bytes);
            auto whole = bytes.substr(0, bytes.size() - keep);
            if (auto units = valid_utf8_units(whole)) {
                add_stream_text(s, whole, *units);
                s.pending.assign(bytes.substr(whole.size()));
                break;
            }
        }
        s.pending.append(bytes);
        size_t keep = base::incomplete_utf8_tail(s.pending);
        decoded = base::decode_utf8_lossy(std::string_view(s.pending).substr(0, s.pending.size() - keep));
        s.pending.erase(0, s.pending.size() - keep);
        break;
    }
    case stream::Charset::Kind::Cp437: stream::decode_cp437_bytes(bytes, decoded); break;
    case stream::Charset::Kind::Latin1:
        for (unsigned char c : bytes) base::append_utf8(decoded, c);
        break;
    case stream::Charset::Kind::Encoding:
        if (s.converter) s.converter->decode(bytes, decoded);
        break;
    }
    add_stream_text(s, decoded, utf16_units(decoded));
    drop_older_half(s);
}

StreamRead read_output_stream(const OutputStream& s, uint64_t position) {
    StreamRead read;
    uint64_t skip = 0;
    if (position < s.start) {
        read.start = s.start;
        read.truncated = true;
    } else {
        read.start = std::min(s.end(), position);
        skip = position - s.start;
    }
    for (const OutputPiece& piece : s.pieces) {
        if (skip >= piece.units && skip != 0) {
            skip -= piece.units;
            continue;
        }
        size_t from = skip == 0 ? 0 : utf8_front_with_units(piece.text, skip).first;
        read.text.append(std::string_view(piece.text).substr(from));
        skip = 0;
    }
    return read;
}

stream::StreamSettings make_stream_settings(const config::SessionProfile& p) {
    stream::StreamSettings s;
    s.charset = stream::parse_charset_name(p.encoding);
    s.answerback = base::expand_escapes(p.answerback).bytes;
    s.terminal_type = p.terminal_type;
    s.ansi_bbs = p.ansi_bbs;
    s.translate_cr = p.translate_cr;
    s.strip_high_bit = p.strip_high_bit;
    s.ignore_title = p.ignore_title;
    s.allow_osc52 = p.allow_osc52;
    s.allow_alternate = p.allow_alternate;
    s.line_wrap = p.line_wrap;
    return s;
}

void process_received_data(Tab& tab, std::string_view bytes) {
    if (bytes.empty()) return;
    append_output_stream(tab.output_stream, bytes);
    std::string translated;
    if (tab.translator) {
        stream::translate_terminal_output(*tab.translator, bytes, translated);
        bytes = translated;
    }
    auto& screen = tab.emulator->screen;
    bool alternate_before = screen.has_mode(vt100::alternate_screen);
    uint64_t rows_before = produced_rows(screen.active_grid());
    stream::EmulatorTerminal terminal(*tab.emulator);
    // Taken from the tab rather than shared: a logon answer echoed locally comes back here
    // while this block's text is still in use.
    stream::FilterOutput out = std::move(tab.filter_output);
    out.clear();
    // A text log that keeps the text as it is gets it straight from the filter: the filter
    // appends to the log's batch, lent to it for this block, and nothing is copied again.
    std::string* log_batch = tab.session_log ? session_log_text_batch(*tab.session_log) : nullptr;
    size_t text_from = 0;
    if (log_batch) {
        std::swap(out.text, *log_batch);
        text_from = out.text.size();
    }
    stream::feed_host_bytes(*tab.stream_filter, bytes, terminal, out);
    if (screen.has_mode(vt100::alternate_screen) == alternate_before) {
        uint64_t rows_after = produced_rows(screen.active_grid());
        if (rows_after > rows_before) tab.rows_produced += rows_after - rows_before;
    }
    if (!out.replies.empty() && tab.connection)
        connection::write_connection_answer(*tab.connection,
                                            connection::Bytes(out.replies.begin(), out.replies.end()));
    for (auto& text : out.clipboard) tab.clipboard_texts.push_back(std::move(text));
    std::string_view text = std::string_view(out.text).substr(text_from);
    if (log_batch) {
        std::swap(out.text, *log_batch);
        // The batch may go to the log's thread now, and an answer sent below that is echoed
        // locally comes back here and writes the log again: the automations that may answer
        // read a copy of the text.
        bool watched = tab.logon.next_pair < tab.logon.pairs.size() || !tab.paste_queue.lines.empty() ||
                       tab.paste_queue.wait_since;
        if (watched) out.text.assign(text);
        add_notice(tab, session_log_text_added(*tab.session_log, text));
        text = watched ? std::string_view(out.text) : std::string_view();
    }
    if (!text.empty()) {
        if (tab.session_log && !log_batch) add_notice(tab, write_session_log(*tab.session_log, text));
        run_logon(tab, text);
        append_paste_watch(tab, text);
    }
    tab.filter_output = std::move(out);
    tab.needs_repaint = true;
}

bool poll_tab(Tab& tab, size_t byte_budget) {
    if (tab.rdp) return poll_rdp_tab(tab);
    bool changed = false;
    size_t bytes_taken = 0;
    size_t taken = 0;
    tab.events_left = false;
    for (; taken < kEventsPerPoll && bytes_taken < byte_budget; ++taken) {
        auto event = tab.events_rx.try_recv();
        if (!event) break;
        changed = true;
        if (auto* data = std::get_if<connection::Data>(&*event)) bytes_taken += data->bytes.size();
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, connection::Connected>) {
                    handle_connected(tab, std::move(e.handle));
                } else if constexpr (std::is_same_v<E, connection::SessionReady>) {
                    if (tab.connection_state == ConnectionState::Connected && !tab.logged_in) mark_logged_in(tab);
                } else if constexpr (std::is_same_v<E, connection::Data>) {
                    handle_data(tab, std::string_view(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size()));
                } else if constexpr (std::is_same_v<E, connection::Disconnected>) {
                    end_session(tab, std::move(e.text), true);
                } else {
                    end_session(tab, std::move(e.text), false);
                }
            },
            *event);
    }
    // Stopped by the budget rather than by an empty channel: more may wait.
    tab.events_left = taken == kEventsPerPoll || bytes_taken >= byte_budget;
    if (tab.transfer) {
        auto events = tab.transfer->tick();
        if (!events.empty()) {
            handle_engine_events(tab, std::move(events), static_cast<transfer::TransferKind>(tab.transfer_kind));
            changed = true;
        }
    }
    if (tab.zmodem) {
        auto events = transfer::zmodem_check_timeout(*tab.zmodem);
        if (!events.empty()) {
            handle_zmodem_events(tab, std::move(events));
            changed = true;
        }
    }
    if (tab.paste_queue.pasting()) pump_paste_queue(tab);
    if (tab.session_log) {
        if (auto notice = push_session_log(*tab.session_log, tab.now(), bytes_taken == 0)) {
            tab.notices.push_back(std::move(*notice));
            changed = true;
        }
    }
    run_tab_timers(tab);
    check_bells(tab);
    if (tab.bell_flash_until && tab.now() >= *tab.bell_flash_until) {
        // The flash is over: drawn once more without it.
        tab.bell_flash_until.reset();
        changed = true;
    }
    if (changed) tab.needs_repaint = true;
    return changed;
}

std::optional<base::Deadline> next_tab_deadline(const Tab& tab) {
    std::optional<base::Deadline> next;
    auto take = [&](std::optional<base::Deadline> at) {
        if (at && (!next || *at < *next)) next = at;
    };
    auto now = tab.now();
    if (tab.events_left) take(now);
    if (tab.transfer) take(tab.transfer->deadline());
    if (tab.zmodem) take(tab.zmodem->pump_pending ? std::optional(now) : tab.zmodem->deadline);
    take(paste_deadline(tab));
    take(tab.reconnect_deadline);
    take(anti_idle_deadline(tab));
    if (tab.bell_flash_until && *tab.bell_flash_until > now) take(tab.bell_flash_until);
    if (tab.session_log) take(session_log_deadline(*tab.session_log));
    return next;
}

}  // namespace tarnwick::tab
