// The receiving side of a Zmodem session: answers the host's headers, stores each file through
// a ".part" file, and answers only with hexadecimal headers.
#include "transfer/zmodem_session.hpp"

#include "base/utf8.hpp"

#include <charconv>

namespace tarnwick::transfer {

using namespace std::chrono_literals;

namespace {

// ZF0: full duplex, can receive while writing, CRC-32; no buffer limit.
constexpr uint32_t kZrinitValue = (zm::CANFDX | zm::CANOVIO | zm::CANFC32) << 24;

// Good data is gathered up to this much before it is written.
constexpr size_t kWriteGather = 64 * 1024;

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

// Every answer follows the data it covers onto the disk.
void answer(ZmodemSession& s, ZFrame type, uint32_t value) {
    if (!zmodem_flush_download(s)) return;
    zmodem_send_header(s, type, value);
}

// ZNAK asks the other side for its last header again, so it is never itself the header we
// repeat (on the host's ZNAK or on a time-out): when each side had lost the other's header, two
// ZNAKs would otherwise answer each other for ever, every one of them an accepted header that
// keeps the timer from ever ending the session.
void answer_nak(ZmodemSession& s) {
    if (!zmodem_flush_download(s)) return;
    zmodem_queue_send(s, encode_hex_header(static_cast<uint8_t>(ZFrame::ZNAK), 0));
}

// A bad subpacket or header; too many in a row while the file does not grow end the session.
bool too_many_errors(ZmodemSession& s) {
    if (s.resend_count == 0 || s.position != s.resend_mark) {
        s.resend_count = 0;
        s.resend_mark = s.position;
    }
    if (++s.resend_count > kMaxResendsWithoutProgress) {
        zmodem_cancel(s, "Too many errors.");
        return true;
    }
    return false;
}

// The size field of the file information: decimal digits with one optional leading "+".
uint64_t parse_size(std::string_view info) {
    std::string_view field = info.substr(0, info.find(' '));
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return 0;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return 0;
    return value;
}

void complete_file(ZmodemSession& s) {
    if (!zmodem_flush_download(s)) return;
    DownloadFile file = std::move(*s.download);
    s.download.reset();
    s.completed.push_back(finish_download_file(std::move(file)));
}

void file_information(ZmodemSession& s, std::string_view data) {
    std::string_view name = data.substr(0, data.find('\0'));
    std::string_view info;
    if (name.size() < data.size()) {
        info = data.substr(name.size() + 1);
        info = info.substr(0, info.find('\0'));
    }
    s.file_size = parse_size(info);
    DownloadOutcome outcome = prepare_download_file(s.download_dir, base::decode_utf8_lossy(name), s.policy);
    if (auto* skipped = std::get_if<DownloadOutcome::Skipped>(&outcome.value)) {
        s.current_name = skipped->name;
        answer(s, ZFrame::ZSKIP, 0);
    } else if (auto* failed = std::get_if<DownloadOutcome::Failed>(&outcome.value)) {
        zmodem_cancel(s, failed->message);
    } else {
        auto& ready = std::get<DownloadOutcome::Ready>(outcome.value);
        s.current_name = ready.file.name;
        s.download = std::move(ready.file);
        s.position = 0;
        s.resend_count = 0;
        zmodem_queue_progress(s, 0, s.file_size);
        answer(s, ZFrame::ZRPOS, 0);
    }
}

}  // namespace

bool zmodem_flush_download(ZmodemSession& s) {
    if (s.unwritten.empty() || !s.download) {
        s.unwritten.clear();
        return true;
    }
    auto written = write_download_file(*s.download, s.unwritten);
    s.unwritten.clear();
    if (!written) {
        zmodem_cancel(s, written.error());
        return false;
    }
    return true;
}

void zmodem_receiver_bad_header(ZmodemSession& s) {
    if (too_many_errors(s)) return;
    answer_nak(s);
}

void zmodem_receiver_frame(ZmodemSession& s, ZFrame type, uint32_t value) {
    switch (type) {
    case ZFrame::ZRQINIT: answer(s, ZFrame::ZRINIT, kZrinitValue); break;
    case ZFrame::ZSINIT:
        s.state = 3;
        s.data_expected = true;
        break;
    case ZFrame::ZFILE:
        if (s.download) discard_download_file(std::move(*s.download));
        s.download.reset();
        s.unwritten.clear();
        s.state = 1;
        s.data_expected = true;
        break;
    case ZFrame::ZNAK:
        // A host that keeps asking while the file does not grow is lost as surely as one that
        // keeps sending bad data.
        if (too_many_errors(s)) break;
        if (!s.last_header.empty() && zmodem_flush_download(s)) zmodem_queue_send(s, s.last_header);
        break;
    case ZFrame::ZFIN:
        answer(s, ZFrame::ZFIN, 0);
        if (!zmodem_active(s)) break;
        s.state = 5;
        s.parse_state = ZParseState::EndOfSession;
        s.retry_count = 0;
        s.deadline = zmodem_after(s, 1500ms);
        break;
    case ZFrame::ZDATA:
        if (!s.download) {
            answer(s, ZFrame::ZRINIT, kZrinitValue);
        } else if (value != low32(s.position)) {
            if (!too_many_errors(s)) answer(s, ZFrame::ZRPOS, low32(s.position));
        } else {
            s.state = 2;
            s.data_expected = true;
        }
        break;
    case ZFrame::ZEOF:
        if (s.download && value == low32(s.position)) {
            complete_file(s);
            if (!zmodem_active(s)) break;
            s.state = 0;
            answer(s, ZFrame::ZRINIT, kZrinitValue);
        }
        break;
    case ZFrame::ZFREECNT: answer(s, ZFrame::ZACK, 0); break;
    case ZFrame::ZCOMMAND: zmodem_cancel(s, "The host asked to run a command on this computer; refused."); break;
    case ZFrame::ZABORT:
    case ZFrame::ZFERR:
    case ZFrame::ZCAN: zmodem_host_stopped(s); break;
    default: break;
    }
}

void zmodem_receiver_subpacket(ZmodemSession& s, std::string_view data, char frame_end, bool crc_good) {
    switch (s.state) {
    case 1:
        s.state = 0;
        if (!crc_good) {
            if (!too_many_errors(s)) answer_nak(s);
            return;
        }
        file_information(s, data);
        return;
    case 2:
        if (!s.download) return;
        if (!crc_good) {
            if (!too_many_errors(s)) answer(s, ZFrame::ZRPOS, low32(s.position));
            return;
        }
        s.unwritten.append(data);
        if (s.unwritten.size() >= kWriteGather && !zmodem_flush_download(s)) return;
        s.position += data.size();
        if (!data.empty()) s.resend_count = 0;
        zmodem_queue_progress(s, s.position, s.file_size);
        if (frame_end == zm::ZCRCG || frame_end == zm::ZCRCQ) s.data_expected = true;
        if (frame_end == zm::ZCRCQ || frame_end == zm::ZCRCW) answer(s, ZFrame::ZACK, low32(s.position));
        return;
    case 3:
        s.state = 0;
        if (crc_good) {
            answer(s, ZFrame::ZACK, 0);
        } else if (!too_many_errors(s)) {
            answer_nak(s);
        }
        return;
    default: return;
    }
}

}  // namespace tarnwick::transfer
