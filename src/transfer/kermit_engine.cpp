/*
 * Receives files over the Kermit protocol. Bytes from the connection go through run_bytes, which
 * assembles packets. handle_packet then verifies each packet's block check and routes it by mode,
 * and the receiver steps write data through the download-file functions and answer through
 * send_packet. Every public call returns the events gathered in queue_. Sequence number, retry
 * count, deadline, agreed parameters and the open download persist across calls. start_receive
 * resets everything, and tick must be called repeatedly for timeouts to fire.
 */
#include "transfer/kermit_engine.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <cstring>
#include <unistd.h>

namespace tarnwick::transfer {

using kermit::number;
using namespace std::chrono_literals;

namespace {

// True as soon as any code point has the Unicode Lowercase property; a name of digits and capitals
// has none.
bool has_lowercase(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) {
        if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE)) found = true;
    });
    return found;
}

// An attribute's decimal value: an optional "+", then digits only, within 64 bits.
std::optional<uint64_t> attribute_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Digits are checked first, so from_chars never sees signs or spaces; "-5" and " 5" give
    // nothing.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values above 2^64 − 1, such as a 20-digit "99999999999999999999", fail here with an
    // out-of-range error.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

KermitEngine::KermitEngine(std::string download_folder, std::string existing_policy, const Clock& clock)
    : clock_(&clock),
      download_folder_(std::move(download_folder)),
      existing_policy_(std::move(existing_policy)),
      started_(clock.now()),
      encode_table_(KermitParams {}) {
    // run_bytes drops extended lengths beyond this size, so long packets fit without growing the
    // buffer.
    rx_packet_.reserve(kermit::kMaxPacketBody);
}

// An open download is dropped with its member, which closes its handle but leaves the part file.
KermitEngine::~KermitEngine() { close_send_file(); }

std::unique_ptr<KermitEngine> kermit_new(std::string download_folder, std::string existing_policy,
                                         const Clock& clock) {
    return std::make_unique<KermitEngine>(std::move(download_folder), std::move(existing_policy), clock);
}

void KermitEngine::reset(KermitMode mode) {
    // Every per-run field returns to its start value, and any open download is discarded, so
    // nothing from an earlier run leaks into the next.
    mode_ = mode;
    in_packet_ = false;
    init_done_ = false;
    rx_packet_.clear();
    expected_len_ = 0;
    last_packet_.clear();
    queue_ = TransferEventQueue {};
    completed_.clear();
    params_ = KermitParams {};
    encode_table_ = KermitEncodeTable(params_);
    seq_ = 0;
    retries_ = 0;
    started_ = clock_->now();
    deadline_.reset();
    discard_file_ = false;
    cancel_batch_ = false;
    skip_file_ = false;
    file_name_.clear();
    file_size_ = bytes_done_ = 0;
    if (download_) discard_download_file(take_download());
    close_send_file();
    send_queue_.clear();
    our_init_ = std::string(kKermitOurInit);
}

std::chrono::seconds KermitEngine::wait_time() const {
    // Before negotiation the wait is 5 s; afterwards it is the peer's timeout held to 2–60 s, e.g.
    // 1 → 2 s, 10 → 10 s, 90 → 60 s.
    if (!init_done_) return 5s;
    if (params_.timeout < 3) return 2s;
    if (params_.timeout >= 60) return 60s;
    return std::chrono::seconds(params_.timeout);
}

// ---- the TransferEngine operations ----

TransferEvents KermitEngine::start_receive(std::string_view initial) {
    reset(KermitMode::Receiving);
    // A deadline is armed before any packet arrives, so tick NAKs a sender that stays silent.
    deadline_ = clock_->now() + 5s;
    run_bytes(initial);
    return queue_.take();
}

TransferEvents KermitEngine::receive(std::string_view bytes) {
    if (mode_ != KermitMode::Idle) run_bytes(bytes);
    return queue_.take();
}

TransferEvents KermitEngine::tick() {
    if (mode_ == KermitMode::Idle || !deadline_) return queue_.take();
    auto now = clock_->now();
    if (now < *deadline_) return queue_.take();
    in_packet_ = false;
    // retries_ counts consecutive failures; each acknowledgement sent clears it.
    if (++retries_ > kMaxRetries) {
        send_error("The transfer timed out.");
        return queue_.take();
    }
    // While receiving, the expected sequence number is NAKed; while sending, the last packet goes
    // again.
    if (mode_ == KermitMode::Receiving)
        queue_.send(kermit_build_packet(params_, kermit::kNak, seq_, "", check_type_sent()));
    else
        queue_.send(last_packet_);
    deadline_ = now + wait_time();
    return queue_.take();
}

TransferEvents KermitEngine::cancel(std::string_view message) {
    if (mode_ != KermitMode::Idle) send_error(message);
    return queue_.take();
}

// ---- assembling packets ----

void KermitEngine::run_bytes(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Once a packet has finished the run, the remaining bytes are handed back through the
        // queue instead of being consumed.
        if (mode_ == KermitMode::Idle) {
            queue_.hold_leftover(bytes.substr(i));
            return;
        }
        // A start byte always opens a fresh packet, even in the middle of one, dropping the
        // partial packet so that line noise cannot stall assembly.
        if (bytes[i] == kermit::kSoh) {
            in_packet_ = true;
            rx_packet_.clear();
            expected_len_ = 0;
            extended_header_ = false;
            ++i;
            continue;
        }
        if (!in_packet_) {
            // Echoes, line ends and terminal output between packets.
            const void* soh = std::memchr(bytes.data() + i, kermit::kSoh, bytes.size() - i);
            if (!soh) return;
            i = static_cast<size_t>(static_cast<const char*>(soh) - bytes.data());
            continue;
        }
        // rx_packet_ stores everything after the start byte, beginning with the length byte.
        if (expected_len_ == 0) {
            unsigned len = number(bytes[i]);
            rx_packet_ += bytes[i++];
            // A length of 0 announces an extended header: five more bytes follow it, six in all
            // counting the length byte.
            if (len == 0) {
                expected_len_ = 6;
                extended_header_ = true;
            } else if (len <= 2) {
                in_packet_ = false;
            } else {
                // The length counts the bytes after itself, so a length of 5 means 6 bytes in
                // rx_packet_.
                expected_len_ = len + 1;
            }
            continue;
        }
        // Copy up to the end of the header or packet, or to the next SOH.
        std::string_view span = bytes.substr(i, std::min(expected_len_ - rx_packet_.size(), bytes.size() - i));
        // Stopping before a start byte lets the next iteration begin the new packet there.
        span = span.substr(0, span.find(kermit::kSoh));
        rx_packet_.append(span);
        i += span.size();
        // A packet split across calls waits in rx_packet_ for the next call.
        if (rx_packet_.size() < expected_len_) continue;
        if (extended_header_) {
            extended_header_ = false;
            std::string_view head(rx_packet_);
            // The header's own type-1 check must hold before its extended length is trusted.
            if (kermit_block_check(1, head.substr(0, 5))[0] != head[5]) {
                in_packet_ = false;
                nak_or_resend();
                continue;
            }
            // Two base-95 digits: 1 and 10 give v = 105, so the whole packet is 111 bytes.
            size_t v = number(head[3]) * 95 + number(head[4]);
            // Lengths beyond what printable digits express are no packet; dropping them keeps
            // assembly within one fixed buffer.
            if (v == 0 || v + 6 > kermit::kMaxPacketBody) {
                in_packet_ = false;
                continue;
            }
            expected_len_ = v + 6;
            continue;
        }
        in_packet_ = false;
        handle_packet();
    }
}

void KermitEngine::handle_packet() {
    std::string_view packet(rx_packet_);
    // A first byte of ' ' marks the extended header, whose six bytes come before the data.
    size_t header_len = packet[0] == ' ' ? 6 : 3;
    char type = packet[2];
    // The send-init packet is always checked with type 1, and an error packet that fails the
    // agreed check is tried again with type 1.
    int expected = type == kermit::kSendInit ? 1 : check_type_sent();
    auto data = kermit_check_block(packet, header_len, expected);
    if (!data && type == kermit::kErrorPacket && expected != 1) data = kermit_check_block(packet, header_len, 1);
    if (!data) {
        nak_or_resend();
        return;
    }
    if (type == kermit::kErrorPacket) {
        std::string text = base::decode_utf8_lossy(kermit_decode_data(params_, *data));
        finish(false, fmt::format("The other Kermit reported an error: {}", text));
        return;
    }
    // Sequence numbers run modulo 64.
    unsigned seq = number(packet[1]) % 64;
    if (mode_ == KermitMode::Sending)
        sender_packet(type, seq, *data);
    else
        receiver_packet(type, seq, *data);
}

// ---- shared steps ----

DownloadFile KermitEngine::take_download() {
    // download_ is emptied so that later steps see no open file.
    DownloadFile file = std::move(*download_);
    download_.reset();
    return file;
}

void KermitEngine::send_packet(char type, std::string_view data, int check_type) {
    // The packet is kept in last_packet_ for resending and the timer is rearmed; seq_ is not
    // changed here.
    last_packet_.clear();
    kermit_append_packet(last_packet_, params_, type, seq_, data, check_type);
    queue_.send(last_packet_);
    deadline_ = clock_->now() + wait_time();
}

void KermitEngine::send_ack(std::string_view data) {
    send_packet(kermit::kAck, data, check_type_sent());
    // The next expected sequence follows, wrapping 63 to 0.
    seq_ = (seq_ + 1) % 64;
    retries_ = 0;
}

void KermitEngine::send_error(std::string_view message) {
    if (mode_ == KermitMode::Idle) return;
    std::string encoded, unit;
    size_t limit = kermit_max_data(params_);
    // Characters are encoded one at a time, and encoding stops before a unit that would overflow
    // one packet, so no escaped byte is split.
    for (char c : message) {
        unit.clear();
        kermit_encode_byte(params_, static_cast<uint8_t>(c), unit);
        if (encoded.size() + unit.size() > limit) break;
        encoded += unit;
    }
    queue_.send(kermit_build_packet(params_, kermit::kErrorPacket, seq_, encoded, check_type_sent()));
    finish(false, message);
}

void KermitEngine::nak_or_resend() {
    if (mode_ == KermitMode::Sending) {
        resend_last();
        return;
    }
    if (++retries_ > kMaxRetries) {
        send_error("Too many errors.");
        return;
    }
    queue_.send(kermit_build_packet(params_, kermit::kNak, seq_, "", check_type_sent()));
}

void KermitEngine::finish(bool success, std::string_view message) {
    // Every open file is discarded and the mode goes idle before the single Finished event is
    // queued.
    deadline_.reset();
    in_packet_ = false;
    if (download_) discard_download_file(take_download());
    close_send_file();
    send_queue_.clear();
    mode_ = KermitMode::Idle;
    std::string text;
    if (!success) {
        text = fmt::format("Kermit: {}", message);
    } else if (completed_.empty()) {
        text = "Kermit: nothing transferred.";
    } else {
        // The elapsed time is held at no less than 1 ms.
        double seconds = std::max(0.001, std::chrono::duration<double>(clock_->now() - started_).count());
        text = fmt::format("Kermit: {} file(s) in {:.1f} s: {}", completed_.size(), seconds,
                           fmt::join(completed_, ", "));
    }
    queue_.push(Finished {std::move(text), {}, success});
}

// ---- receiving ----

void KermitEngine::receiver_packet(char type, unsigned seq, std::string_view data) {
    // Only the expected sequence is acted on; before negotiation only the send-init packet is.
    if (seq == seq_) {
        if (init_done_ || type == kermit::kSendInit) {
            receiver_act(type, data);
        } else if (type == kermit::kInit) {
            // Answered like an "S", but nothing is settled: the "S" still follows.
            send_packet(kermit::kAck, kermit_build_init_ack(data), 1);
            retries_ = 0;
        }
        return;
    }
    // A repeat of the previous number (seq_ 0 gives 63) gets the stored answer again. Any other
    // number is ignored, and the timer is left as it is.
    if (seq == (seq_ + 63) % 64 && !last_packet_.empty()) {
        // The sender missed our answer to this one: answer again, store nothing twice.
        queue_.send(last_packet_);
        deadline_ = clock_->now() + wait_time();
    }
}

void KermitEngine::receiver_act(char type, std::string_view data) {
    switch (type) {
    case kermit::kSendInit: {
        std::string ack = kermit_build_init_ack(data);
        // params_ changes before the acknowledgement is built, so the acknowledgement is framed
        // with the agreed parameters.
        params_ = kermit_parse_send_init(ack, data);
        send_ack(ack);
        init_done_ = true;
        // The timer is rearmed once init_done_ is set, so the wait uses the agreed timeout rather
        // than 5 s.
        deadline_ = clock_->now() + wait_time();
        return;
    }
    case kermit::kFileHeader: start_file(data); return;
    case kermit::kAttributes: file_attributes(data); return;
    case kermit::kData: file_data(data); return;
    case kermit::kEndOfFile: end_of_file(data); return;
    case kermit::kBreak: end_of_batch(); return;
    default:
        // Text headers, host and generic commands and the rest are acknowledged, never acted on.
        send_ack("");
        return;
    }
}

void KermitEngine::start_file(std::string_view data) {
    // A new file header while a file is open deletes the old part file.
    if (download_) discard_download_file(take_download());
    std::string name = base::decode_utf8_lossy(kermit_decode_data(params_, data));
    // "README.TXT" becomes "readme.txt"; "Notes.TXT" keeps its case.
    if (!has_lowercase(name)) name = base::to_lower_full(name);
    discard_file_ = false;
    file_size_ = bytes_done_ = 0;
    auto outcome = prepare_download_file(download_folder_, name, existing_policy_);
    if (auto* ready = std::get_if<DownloadOutcome::Ready>(&outcome.value)) {
        download_ = std::move(ready->file);
        file_name_ = download_->name;
    } else if (auto* skipped = std::get_if<DownloadOutcome::Skipped>(&outcome.value)) {
        file_name_ = skipped->name;
        // For a skipped file, attributes are answered with "N" and data with "X", and the data is
        // dropped.
        discard_file_ = true;
    } else {
        send_error(std::get<DownloadOutcome::Failed>(outcome.value).message);
        return;
    }
    progress(0, 0);
    // The name goes back cut to what one packet of the agreed size carries: a peer that did
    // not agree to long packets drops anything longer and would resend its "F" for ever.
    std::string ack;
    kermit_encode_text_cut(params_, file_name_, kermit_max_data(params_), ack);
    send_ack(ack);
}

void KermitEngine::file_attributes(std::string_view data) {
    size_t i = 0;
    // Each attribute is a type byte, a length byte and the value; a value cut off by the end of
    // the data takes what is left.
    while (data.size() - i >= 2) {
        char type = data[i];
        size_t length = number(data[i + 1]);
        i += 2;
        std::string_view raw = data.substr(i, std::min(length, data.size() - i));
        i += raw.size();
        std::string text = base::decode_utf8_lossy(raw);
        auto value = attribute_number(base::trim_unicode(text));
        // An exact size in bytes always wins. A size in kilobytes counts only while no size is
        // known: 12 gives 12288, and products past 64 bits are ignored.
        if (type == '1') {
            if (value) file_size_ = *value;
        } else if (type == '!' && file_size_ == 0) {
            if (value && *value <= UINT64_MAX / 1024) file_size_ = *value * 1024;
        }
    }
    progress(bytes_done_, file_size_);
    send_ack(discard_file_ ? "N" : "");
}

void KermitEngine::file_data(std::string_view data) {
    if (discard_file_) {
        send_ack("X");
        return;
    }
    // decoded_ is reused for every packet; bytes_done_ counts decoded bytes, not packet bytes.
    kermit_decode_into(params_, data, decoded_);
    bytes_done_ += decoded_.size();
    if (download_) {
        // A failed write ends the run with an error packet.
        if (auto written = write_download_file(*download_, decoded_); !written) {
            send_error(written.error());
            return;
        }
    }
    progress(bytes_done_, file_size_);
    send_ack("");
}

void KermitEngine::end_of_file(std::string_view data) {
    kermit_decode_into(params_, data, decoded_);
    if (download_) {
        DownloadFile file = take_download();
        // A "D" in the end-of-file data means discard: the part file is deleted and not moved into
        // place.
        if (decoded_.starts_with('D')) {
            discard_download_file(std::move(file));
        } else {
            uint64_t written = file.written;
            // The path where the data now lies is recorded for the summary.
            completed_.push_back(finish_download_file(std::move(file)));
            progress(written, written);
        }
    }
    discard_file_ = false;
    send_ack("");
}

void KermitEngine::end_of_batch() {
    // A file still open was cut short by its sender: its part goes, and the run may not
    // report success as though nothing were missing.
    std::optional<std::string> unfinished;
    if (download_) {
        unfinished = file_name_;
        discard_download_file(take_download());
    }
    // The acknowledgement is queued before finish, so the sender still receives it.
    send_ack("");
    if (unfinished)
        finish(false, fmt::format("The sender ended the batch before {} was complete.", *unfinished));
    else
        finish(true, "");
}

}  // namespace tarnwick::transfer
