// The sending side of the Kermit engine: "S", then for each file "F", "A" when agreed, "D"
// packets and "Z", and "B" at the end of the batch.
#include "transfer/kermit_engine.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::transfer {

using kermit::printable;

namespace {

constexpr size_t kReadChunk = 16384;
constexpr size_t kReadAheadLow = 200;  // read more at least once fewer unread octets remain
constexpr size_t kCompactAt = 8192;    // drop the sent front of the buffer only this late
constexpr size_t kLongestRun = 94;

}  // namespace

TransferEvents KermitEngine::start_send(std::vector<std::filesystem::path> paths, std::string_view initial) {
    reset(KermitMode::Sending);
    send_queue_.assign(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    sender_state_ = SenderState::SentInit;
    read_buffer_.reserve(kCompactAt + 4000 + kReadChunk);
    send_packet(kermit::kSendInit, our_init_, 1);
    run_bytes(initial);
    return queue_.take();
}

void KermitEngine::close_send_file() {
    if (send_file_ >= 0) ::close(send_file_);
    send_file_ = -1;
}

void KermitEngine::sender_packet(char type, unsigned seq, std::string_view data) {
    unsigned next = (seq_ + 1) % 64;
    if (type == kermit::kNak) {
        if (seq == next && sender_state_ != SenderState::SentInit) {
            // The receiver has our packet and waits for the one after it.
            seq_ = next;
            retries_ = 0;
            sender_ack({});
        } else if (seq == seq_) {
            resend_last();
        }
        return;
    }
    if (type == kermit::kAck && seq == seq_) {
        seq_ = next;
        retries_ = 0;
        sender_ack(data);
    }
}

void KermitEngine::sender_ack(std::string_view data) {
    switch (sender_state_) {
    case SenderState::SentInit:
        params_ = kermit_parse_send_init(our_init_, data);
        encode_table_ = KermitEncodeTable(params_);
        data_field_.reserve(kermit_max_data(params_));
        init_done_ = true;
        next_file();
        return;
    case SenderState::SentFile:
        if (params_.attributes)
            send_attributes();
        else
            next_data();
        return;
    case SenderState::SentAttributes:
        if (data.starts_with('N')) {
            skip_file_ = true;
            send_eof();
        } else {
            next_data();
        }
        return;
    case SenderState::SentData:
        kermit_decode_into(params_, data, decoded_);
        if (decoded_.starts_with('X')) {
            skip_file_ = true;
            send_eof();
        } else if (decoded_.starts_with('Z')) {
            skip_file_ = cancel_batch_ = true;
            send_eof();
        } else {
            next_data();
        }
        return;
    case SenderState::SentEof:
        if (!skip_file_) completed_.push_back(file_name_);
        if (cancel_batch_) send_queue_.clear();
        next_file();
        return;
    case SenderState::SentBreak:
        finish(true, "");
        return;
    }
}

void KermitEngine::next_file() {
    while (!send_queue_.empty()) {
        std::filesystem::path path = std::move(send_queue_.front());
        send_queue_.pop_front();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // passed over without a word, as the batch goes on
        struct stat st {};
        file_size_ = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        file_name_ = base::decode_utf8_lossy(path.filename().string());
        bytes_done_ = 0;
        close_send_file();
        send_file_ = fd;
        read_buffer_.clear();
        read_pos_ = 0;
        at_eof_ = skip_file_ = false;
        sender_state_ = SenderState::SentFile;
        std::string name;
        kermit_encode_text_cut(params_, file_name_, kermit_max_data(params_), name);
        send_packet(kermit::kFileHeader, name, check_type_sent());
        progress(0, file_size_);
        return;
    }
    close_send_file();
    sender_state_ = SenderState::SentBreak;
    send_packet(kermit::kBreak, "", check_type_sent());
}

void KermitEngine::send_attributes() {
    std::string size = std::to_string(file_size_);
    std::string kilobytes = std::to_string(file_size_ / 1024 + (file_size_ % 1024 ? 1 : 0));
    std::string data;
    data += '"';
    data += printable(2);
    data += "B8";
    data += '1';
    data += printable(static_cast<unsigned>(size.size()));
    data += size;
    data += '!';
    data += printable(static_cast<unsigned>(kilobytes.size()));
    data += kilobytes;
    sender_state_ = SenderState::SentAttributes;
    send_packet(kermit::kAttributes, data, check_type_sent());
}

void KermitEngine::next_data() {
    const size_t m = kermit_max_data(params_);
    if (read_pos_ >= kCompactAt) {
        read_buffer_.erase(0, read_pos_);
        read_pos_ = 0;
    }
    // Read on while the unread octets might not fill a packet: every octet takes at least one
    // octet of the field, so m of them always do. A packet cut short by the end of the buffer
    // costs a whole round trip.
    const size_t low = std::max(kReadAheadLow, m);
    while (!at_eof_ && read_buffer_.size() - read_pos_ < low) {
        if (send_file_ < 0) {
            at_eof_ = true;
            break;
        }
        size_t had = read_buffer_.size();
        read_buffer_.resize(had + kReadChunk);
        ssize_t n = ::read(send_file_, read_buffer_.data() + had, kReadChunk);
        int err = errno;
        read_buffer_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0 && err == EINTR) continue;
        if (n < 0) {
            send_error(fmt::format("Could not read {}: {}", file_name_, std::system_category().message(err)));
            return;
        }
        if (n == 0) at_eof_ = true;
    }

    // The field is written in place: room for m octets and the three spare ones that a
    // four-octet table copy may spill.
    data_field_.resize(m + 4);
    char* out = data_field_.data();
    size_t used = 0;
    const auto* buf = reinterpret_cast<const uint8_t*>(read_buffer_.data());
    const size_t end = read_buffer_.size();
    size_t pos = read_pos_;
    while (pos < end) {
        uint8_t b = buf[pos];
        if (params_.repeat && pos + 2 < end && buf[pos + 1] == b && buf[pos + 2] == b) {
            size_t limit = std::min(end - pos, kLongestRun);
            size_t run = 3;
            while (run < limit && buf[pos + run] == b) ++run;
            if (used + 2 + encode_table_[b].size() > m) break;
            out[used++] = params_.repeat_prefix;
            out[used++] = printable(static_cast<unsigned>(run));
            used += encode_table_.put(b, out + used);
            pos += run;
            continue;
        }
        if (used + encode_table_[b].size() > m) break;
        used += encode_table_.put(b, out + used);
        ++pos;
    }
    data_field_.resize(used);
    bytes_done_ += pos - read_pos_;
    read_pos_ = pos;

    if (used == 0) {
        send_eof();
        return;
    }
    sender_state_ = SenderState::SentData;
    send_packet(kermit::kData, data_field_, check_type_sent());
    progress(bytes_done_, file_size_);
}

void KermitEngine::send_eof() {
    close_send_file();
    sender_state_ = SenderState::SentEof;
    send_packet(kermit::kEndOfFile, skip_file_ ? "D" : "", check_type_sent());
}

void KermitEngine::resend_last() {
    if (++retries_ > kMaxRetries) {
        send_error("Too many errors.");
        return;
    }
    queue_.send(last_packet_);
    deadline_ = clock_->now() + wait_time();
}

}  // namespace tarnwick::transfer
