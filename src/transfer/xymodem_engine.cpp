#include "transfer/xymodem_engine.hpp"

#include "base/utf8.hpp"
#include "transfer/crc16.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tarnwick::transfer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kSmallBlock = 128;
constexpr size_t kLargeBlock = 1024;
// Xmodem-1K and Ymodem send a 1024-byte block only while more than this remains; the tail
// goes in 128-byte blocks so that little padding is sent.
constexpr uint64_t kLargeBlockThreshold = 897;
constexpr uint32_t kMaxErrors = 10;
constexpr uint32_t kMaxStartAttempts = 10;
// EOTs sent, ten seconds apart, before an unanswered one ends the send.
constexpr uint32_t kEotAttempts = 3;
// Start requests after which a plain Xmodem receiver stops asking for CRC blocks.
constexpr uint32_t kChecksumFallbackAttempt = 3;
// The sender's pacing (see the engine's fields). A hold starts at the least and doubles with
// each loss up to the most; each run of good blocks halves it, and below the least it is none.
// On a busy machine losses come in runs, a second or so apart: a hold that shrank after 64
// blocks was back near none when the next one came.
constexpr std::chrono::microseconds kLeastHold {250};
constexpr std::chrono::microseconds kMostHold {8000};
constexpr uint32_t kBlocksPerShorterHold = 256;
constexpr std::chrono::milliseconds kOncePerFileHold {20};
// The least wait before a poke, and the wait from which on no poke is sent (the receiver's
// own time-out is five seconds).
constexpr std::chrono::milliseconds kLeastPokeWait {200};
constexpr std::chrono::seconds kMostPokeWait {4};
// rb answers a poke after a second of silence; this is well past that.
constexpr std::chrono::seconds kGoneAfterPoke {3};
// Not a control byte of the protocols, nor of terminals or flow control; a shell takes it as
// nothing.
constexpr char kPoke = '\0';

std::string errno_text(int err) { return std::system_category().message(err); }

std::string cancel_bytes() { return std::string(8, xy::CAN) + std::string(8, xy::BS); }

std::string last_component(const fs::path& path) {
    return base::decode_utf8_lossy(path.filename().string());
}

}  // namespace

std::string_view xymodem_protocol_name(XymodemProtocol protocol) {
    switch (protocol) {
    case XymodemProtocol::Xmodem: return "Xmodem";
    case XymodemProtocol::Xmodem1K: return "Xmodem-1K";
    case XymodemProtocol::Ymodem: return "Ymodem";
    }
    return "";
}

std::string xymodem_frame_block(uint8_t number, std::string_view data, bool crc_mode) {
    std::string out;
    out.reserve(data.size() + 5);
    out += data.size() == kLargeBlock ? xy::STX : xy::SOH;
    out += static_cast<char>(number);
    out += static_cast<char>(255 - number);
    out += data;
    if (crc_mode) {
        uint16_t crc = crc16_xmodem(data);
        out += static_cast<char>(crc >> 8);
        out += static_cast<char>(crc & 0xFF);
    } else {
        unsigned sum = 0;
        for (unsigned char b : data) sum += b;
        out += static_cast<char>(sum & 0xFF);
    }
    return out;
}

std::string ymodem_header_data(std::string_view name, uint64_t size, int64_t mtime_seconds) {
    std::string data(name);
    data += '\0';
    data += fmt::format("{} {:o} 100644", size, mtime_seconds > 0 ? mtime_seconds : 0);
    // The final terminator must fit: it is the first byte of the zero padding.
    data.resize(data.size() < kSmallBlock ? kSmallBlock : kLargeBlock, '\0');
    return data;
}

YmodemHeader ymodem_read_header(std::string_view data) {
    YmodemHeader header;
    size_t nul = data.find('\0');
    header.name = base::decode_utf8_lossy(data.substr(0, nul));
    if (nul == std::string_view::npos) return header;
    std::string_view rest = data.substr(nul + 1);
    std::string field = base::decode_utf8_lossy(rest.substr(0, rest.find('\0')));
    std::string_view size_text = base::trim_unicode(std::string_view(field).substr(0, field.find(' ')));
    if (size_text.starts_with('+')) size_text.remove_prefix(1);
    if (size_text.empty() || !std::all_of(size_text.begin(), size_text.end(),
                                          [](char c) { return c >= '0' && c <= '9'; }))
        return header;
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    // A size beyond 64 bits is as good as none.
    if (ec == std::errc() && end == size_text.data() + size_text.size()) header.size = size;
    return header;
}

XymodemEngine::XymodemEngine(fs::path download_folder, std::string existing_policy, const Clock& clock)
    : clock_(&clock),
      download_folder_(std::move(download_folder)),
      existing_policy_(std::move(existing_policy)),
      started_at_(clock.now()) {}

XymodemEngine::~XymodemEngine() { close_send_file(); }

std::unique_ptr<XymodemEngine> xymodem_new(fs::path download_folder, std::string existing_policy,
                                           const Clock& clock) {
    return std::make_unique<XymodemEngine>(std::move(download_folder), std::move(existing_policy), clock);
}

void XymodemEngine::reset(Direction direction, XymodemProtocol protocol) {
    direction_ = direction;
    protocol_ = protocol;
    can_count_ = error_count_ = start_attempts_ = 0;
    in_block_ = false;
    block_have_ = 0;
    completed_.clear();
    held_block_.reset();
    skip_file_ = false;
    header_size_.reset();
    file_size_ = bytes_done_ = in_flight_ = 0;
    started_at_ = clock_->now();
}

// ---- starting ----

TransferEvents XymodemEngine::start_send(const fs::path& path, bool one_k, std::string_view initial) {
    reset(Direction::Sending, one_k ? XymodemProtocol::Xmodem1K : XymodemProtocol::Xmodem);
    files_to_send_.clear();
    send_file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (send_file_ < 0) {
        fail(fmt::format("Could not open {}: {}", path.string(), errno_text(errno)));
        return queue_.take();
    }
    struct stat st;
    file_size_ = ::fstat(send_file_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    file_name_ = last_component(path);
    sender_state_ = 0;
    next_block_ = 1;
    deadline_ = after(60s);
    progress(0, file_size_);
    run_bytes(initial);
    return queue_.take();
}

TransferEvents XymodemEngine::start_receive(const fs::path& path, std::string_view initial) {
    reset(Direction::Receiving, XymodemProtocol::Xmodem);
    fs::path folder = path.parent_path();
    std::string name = last_component(path);
    if (folder.empty() || path.filename().empty()) folder = download_folder_;
    if (path.filename().empty()) name = "download";
    auto outcome = prepare_download_file(folder.string(), name, existing_policy_);
    if (auto* skipped = std::get_if<DownloadOutcome::Skipped>(&outcome.value)) {
        fail(fmt::format("{} exists, skipped.", skipped->name));
        return queue_.take();
    }
    if (auto* failed = std::get_if<DownloadOutcome::Failed>(&outcome.value)) {
        fail(failed->message);
        return queue_.take();
    }
    destination_ = std::move(std::get<DownloadOutcome::Ready>(outcome.value).file);
    file_name_ = destination_->name;
    progress(0, 0);
    crc_mode_ = true;
    receiver_state_ = 0;
    expected_block_ = 1;
    request_start();
    run_bytes(initial);
    return queue_.take();
}

TransferEvents XymodemEngine::start_batch_send(std::vector<fs::path> paths, std::string_view initial) {
    reset(Direction::Sending, XymodemProtocol::Ymodem);
    files_to_send_.assign(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    sender_state_ = 0;
    deadline_ = after(60s);
    run_bytes(initial);
    return queue_.take();
}

TransferEvents XymodemEngine::start_batch_receive(std::string_view initial) {
    reset(Direction::Receiving, XymodemProtocol::Ymodem);
    crc_mode_ = true;
    receiver_state_ = 0;
    expected_block_ = 0;
    request_start();
    run_bytes(initial);
    return queue_.take();
}

// ---- the TransferEngine operations ----

TransferEvents XymodemEngine::receive(std::string_view bytes) {
    if (direction_ != Direction::Idle) {
        answering_ = true;
        run_bytes(bytes);
        answering_ = false;
    }
    return queue_.take();
}

TransferEvents XymodemEngine::cancel(std::string_view message) {
    fail(message);
    return queue_.take();
}

void XymodemEngine::run_bytes(std::string_view bytes) {
    ++chunk_number_;
    packet_sent_in_chunk_ = false;
    discard_rest_of_chunk_ = false;
    size_t i = 0;
    while (i < bytes.size()) {
        if (discard_rest_of_chunk_ && direction_ == Direction::Receiving) return;
        if (direction_ == Direction::Idle) {
            // The run ended inside this chunk: the rest is the terminal's.
            queue_.hold_leftover(bytes.substr(i));
            return;
        }
        if (direction_ == Direction::Receiving && in_block_) {
            i += collect_block(bytes.substr(i));
            continue;
        }
        char b = bytes[i++];
        if (direction_ == Direction::Receiving)
            receiver_byte(b);
        else if (packet_sent_in_chunk_ || packet_held_)
            stale_sender_byte(b);
        else
            sender_byte(b);
    }
}

TransferEvents XymodemEngine::tick() {
    if (direction_ == Direction::Idle || !deadline_ || clock_->now() < *deadline_) return queue_.take();
    if (packet_held_) {
        packet_held_ = false;
        packet_out();
        return queue_.take();
    }
    if (poke_armed_) {
        poke_armed_ = false;
        note_loss();
        queue_.send(std::string(1, kPoke));
        // rb leaves right after its ACK of the end of the batch, and its exit often throws that
        // ACK away: with every file delivered, a poke unanswered for a while means it has gone.
        deadline_ = sender_state_ == 5 ? clock_->now() + kGoneAfterPoke : packet_out_at_ + 10s;
        return queue_.take();
    }
    if (direction_ == Direction::Sending) {
        switch (sender_state_) {
        case 0:
            if (completed_.empty())
                fail("The receiver did not start.");
            else if (files_to_send_.empty())
                finish(true, "");
            else
                fail("The receiver stopped before all files were sent.");
            break;
        case 2:
            // A receiver that missed asking for the data gets it unasked after three waits.
            if (++error_count_ <= 2)
                deadline_ = after(10s);
            else
                send_next_block();
            break;
        case 4:
            // Every block was acknowledged: a receiver that throws away its queues as it exits
            // loses its ACK of our EOT, and EOT typed at the shell it went back to would be a
            // log-out. After a few unanswered EOTs the file counts as delivered.
            if (error_count_ + 1 < kEotAttempts)
                resend();
            else
                end_unanswered_eot();
            break;
        case 5: finish(true, ""); break;
        default: resend(); break;
        }
        return queue_.take();
    }
    in_block_ = false;
    block_have_ = 0;
    if (receiver_state_ != 0) {
        nak();
    } else if (++start_attempts_ > kMaxStartAttempts) {
        fail("No response from the sender.");
    } else {
        if (start_attempts_ >= kChecksumFallbackAttempt && protocol_ != XymodemProtocol::Ymodem && !block_seen_)
            crc_mode_ = false;
        request_start();
    }
    return queue_.take();
}

// ---- sending ----

void XymodemEngine::sender_byte(char b) {
    if (b == xy::CAN) {
        if (++can_count_ >= 2) finish(false, "The receiver cancelled the transfer.");
        return;
    }
    can_count_ = 0;
    bool request = b == xy::NAK || b == xy::CRC_REQUEST;
    switch (sender_state_) {
    case 0:
        if (!request) return;
        crc_mode_ = b == xy::CRC_REQUEST;
        error_count_ = 0;
        if (protocol_ == XymodemProtocol::Ymodem)
            ymodem_send_next_header();
        else
            send_next_block();
        return;
    case 1:
        if (b == xy::ACK) {
            if (!answer_time_ && !packet_repeated_) {
                // A first guess for the data blocks, eight times as long as the header.
                answer_time_ = (clock_->now() - packet_out_at_) * kLargeBlock / kSmallBlock;
                answer_deviation_ = *answer_time_ / 2;
            }
            sender_state_ = 2;
            error_count_ = 0;
            deadline_ = after(10s);
        } else if (b == xy::NAK) {
            resend();
        }
        return;
    case 2:
        if (!request) return;
        crc_mode_ = b == xy::CRC_REQUEST;
        send_next_block();
        return;
    case 3:
        if (b == xy::ACK) {
            bytes_done_ += in_flight_;
            in_flight_ = 0;
            ++next_block_;
            error_count_ = 0;
            note_delivered();
            progress(bytes_done_, file_size_);
            send_next_block();
        } else if (b == xy::NAK) {
            resend();
        }
        return;
    case 4: {
        // 'C' before any block of this file was sent is the receiver still asking for the
        // data: our EOT went missing. (Sent again, it is answered either way.)
        bool no_block_sent = bytes_done_ == 0;
        if (b == xy::NAK || (b == xy::CRC_REQUEST && no_block_sent)) {
            resend();
            return;
        }
        if (b != xy::ACK && protocol_ != XymodemProtocol::Ymodem) {
            // Its ACK was lost and the receiver is back at its shell: this byte is already the
            // terminal's.
            queue_.hold_leftover(std::string_view(&b, 1));
            end_unanswered_eot();
            return;
        }
        // A Ymodem receiver asks with 'C' only for a header once data has flowed: it took the
        // file and its ACK of our EOT was lost on the way. The 'C' then asks for the next one.
        bool next_header_asked = b == xy::CRC_REQUEST && protocol_ == XymodemProtocol::Ymodem;
        if (b != xy::ACK && !next_header_asked) return;
        close_send_file();
        completed_.push_back(file_name_);
        if (protocol_ != XymodemProtocol::Ymodem) {
            finish(true, "");
            return;
        }
        sender_state_ = 0;
        error_count_ = 0;
        deadline_ = after(60s);
        if (next_header_asked) sender_byte(b);
        return;
    }
    case 5:
        if (b == xy::ACK) {
            finish(true, "");
        } else if (request) {
            resend();
        } else {
            // The receiver has gone back to its shell: this byte is already the terminal's.
            queue_.hold_leftover(std::string_view(&b, 1));
            finish(true, "");
        }
        return;
    default: return;
    }
}

void XymodemEngine::stale_sender_byte(char b) {
    // A duplicated ACK taken for the answer to the next block would skip that block.
    if (b != xy::CAN) {
        can_count_ = 0;
    } else if (++can_count_ >= 2) {
        finish(false, "The receiver cancelled the transfer.");
    }
}

void XymodemEngine::send_next_block() {
    uint64_t remaining = file_size_ > bytes_done_ ? file_size_ - bytes_done_ : 0;
    size_t size = crc_mode_ && protocol_ != XymodemProtocol::Xmodem && remaining >= kLargeBlockThreshold
                      ? kLargeBlock
                      : kSmallBlock;
    std::string data(size, xy::SUB);
    size_t got = 0;
    while (send_file_ >= 0 && got < size) {
        ssize_t n = ::read(send_file_, data.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(fmt::format("Could not read {}: {}", file_name_, errno_text(errno)));
            return;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) {
        sender_state_ = 4;
        send_packet(std::string(1, xy::EOT));
        return;
    }
    in_flight_ = got;
    sender_state_ = 3;
    send_packet(xymodem_frame_block(next_block_, data, crc_mode_));
}

void XymodemEngine::ymodem_send_next_header() {
    close_send_file();
    while (!files_to_send_.empty()) {
        fs::path path = std::move(files_to_send_.front());
        files_to_send_.pop_front();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        bool have_stat = ::fstat(fd, &st) == 0;
        if (have_stat && S_ISDIR(st.st_mode)) {  // a folder opens, but is no file to send
            ::close(fd);
            continue;
        }
        send_file_ = fd;
        file_size_ = have_stat ? static_cast<uint64_t>(st.st_size) : 0;
        int64_t mtime = have_stat ? static_cast<int64_t>(st.st_mtime) : 0;
        file_name_ = last_component(path);
        bytes_done_ = in_flight_ = 0;
        next_block_ = 1;
        sender_state_ = 1;
        send_packet(xymodem_frame_block(0, ymodem_header_data(file_name_, file_size_, mtime), crc_mode_));
        progress(0, file_size_);
        return;
    }
    sender_state_ = 5;
    send_packet(xymodem_frame_block(0, std::string(kSmallBlock, '\0'), crc_mode_));
}

void XymodemEngine::end_unanswered_eot() {
    close_send_file();
    completed_.push_back(file_name_);
    if (files_to_send_.empty())
        finish(true, "");
    else
        fail("The receiver stopped before all files were sent.");
}

void XymodemEngine::close_send_file() {
    if (send_file_ >= 0) ::close(send_file_);
    send_file_ = -1;
}

// ---- receiving ----

void XymodemEngine::receiver_byte(char b) {
    if (b == xy::CAN) {
        if (++can_count_ >= 2) fail("The sender cancelled the transfer.");
        return;
    }
    can_count_ = 0;
    bool eot_was_pending = std::exchange(eot_pending_, false);
    switch (b) {
    case xy::SOH:
    case xy::STX:
        block_size_ = b == xy::SOH ? kSmallBlock : kLargeBlock;
        block_seen_ = true;
        block_have_ = 0;
        in_block_ = true;
        deadline_ = after(10s);
        return;
    case xy::EOT:
        if (receiver_state_ == 2 || (receiver_state_ == 0 && protocol_ != XymodemProtocol::Ymodem)) {
            if (eot_was_pending && chunk_number_ != eot_chunk_) {
                if (destination_ && header_size_ && destination_->written < *header_size_) {
                    // Short of the announced size: blocks went missing, so this file
                    // cannot be reported whole.
                    eot_pending_ = true;
                    eot_chunk_ = chunk_number_;
                    nak();
                    return;
                }
                end_of_file();
            } else {
                // The sender answers a NAK to its EOT with another EOT; noise answers it with
                // anything else, and a resent block clears the doubt.
                eot_pending_ = true;
                eot_chunk_ = chunk_number_;
                send_bytes(std::string(1, xy::NAK));
                deadline_ = after(10s);
            }
        } else if (receiver_state_ == 1 && protocol_ == XymodemProtocol::Ymodem) {
            // The sender missed our answer to its EOT.
            send_bytes({xy::ACK, xy::CRC_REQUEST});
        }
        return;
    default: return;
    }
}

size_t XymodemEngine::collect_block(std::string_view bytes) {
    size_t whole = block_size_ + (crc_mode_ ? 4 : 3);
    size_t n = std::min(whole - block_have_, bytes.size());
    std::memcpy(block_buffer_.data() + block_have_, bytes.data(), n);
    block_have_ += n;
    if (block_have_ == whole) {
        in_block_ = false;
        check_block();
    }
    return n;
}

void XymodemEngine::check_block() {
    auto number = static_cast<uint8_t>(block_buffer_[0]);
    auto complement = static_cast<uint8_t>(block_buffer_[1]);
    std::string_view data(block_buffer_.data() + 2, block_size_);
    const auto* check = reinterpret_cast<const unsigned char*>(block_buffer_.data() + 2 + block_size_);
    bool valid = complement == static_cast<uint8_t>(255 - number);
    if (crc_mode_) {
        valid = valid && crc16_xmodem(data) == ((check[0] << 8) | check[1]);
    } else {
        unsigned sum = 0;
        for (unsigned char c : data) sum += c;
        valid = valid && (sum & 0xFF) == check[0];
    }
    if (!valid) {
        discard_rest_of_chunk_ = true;
        nak();
        return;
    }
    if (protocol_ == XymodemProtocol::Ymodem && receiver_state_ != 2) {
        if (number != 0)
            fail("The sender did not send a Ymodem header (is it sending Xmodem?).");
        else
            ymodem_header(data);
        return;
    }
    if (receiver_state_ == 0) receiver_state_ = 2;
    if (protocol_ == XymodemProtocol::Ymodem && number == 0 && expected_block_ == 1 && bytes_done_ == 0) {
        // The header again: our answer to it was lost.
        ack();
        send_bytes(std::string(1, xy::CRC_REQUEST));
        return;
    }
    accept_data_block(number, data);
}

void XymodemEngine::accept_data_block(uint8_t number, std::string_view data) {
    if (number == expected_block_) {
        if (!store_data(data)) return;
        ++expected_block_;
        bytes_done_ += block_size_;
        uint64_t done = bytes_done_;
        if (header_size_ && *header_size_ != 0) done = std::min(done, *header_size_);
        progress(done, header_size_.value_or(0));
        ack();
    } else if (number == static_cast<uint8_t>(expected_block_ - 1)) {
        ack();  // a repeat: our ACK was lost; it was written once already
    } else {
        fail("Block numbers out of sequence.");
    }
}

bool XymodemEngine::store_data(std::string_view data) {
    if (!destination_) return true;  // a skipped file is received but not kept
    std::expected<void, std::string> written;
    if (header_size_) {
        // The announced size is exact: what goes beyond it is padding.
        uint64_t room = *header_size_ > destination_->written ? *header_size_ - destination_->written : 0;
        written = write_download_file(*destination_, data.substr(0, std::min<uint64_t>(room, data.size())));
    } else {
        // Without a size the last block's padding can only be told once EOT arrives.
        if (held_block_) written = write_download_file(*destination_, *held_block_);
        held_block_ = std::string(data);
    }
    if (!written) {
        fail(written.error());
        return false;
    }
    return true;
}

void XymodemEngine::ymodem_header(std::string_view data) {
    if (data[0] == '\0') {
        ack();
        finish(true, "");
        return;
    }
    YmodemHeader header = ymodem_read_header(data);
    held_block_.reset();
    skip_file_ = false;
    if (destination_) {
        discard_download_file(std::move(*destination_));
        destination_.reset();
    }
    auto outcome = prepare_download_file(download_folder_.string(), header.name, existing_policy_);
    if (auto* ready = std::get_if<DownloadOutcome::Ready>(&outcome.value)) {
        destination_ = std::move(ready->file);
        file_name_ = destination_->name;
    } else if (auto* skipped = std::get_if<DownloadOutcome::Skipped>(&outcome.value)) {
        skip_file_ = true;
        file_name_ = skipped->name;
    } else {
        fail(std::get<DownloadOutcome::Failed>(outcome.value).message);
        return;
    }
    header_size_ = header.size;
    file_size_ = header.size.value_or(0);
    bytes_done_ = 0;
    progress(0, file_size_);
    receiver_state_ = 2;
    expected_block_ = 1;
    ack();
    send_bytes(std::string(1, xy::CRC_REQUEST));
}

void XymodemEngine::end_of_file() {
    if (held_block_) {
        std::string_view last = *held_block_;
        while (!last.empty() && last.back() == xy::SUB) last.remove_suffix(1);
        auto written = destination_ ? write_download_file(*destination_, last)
                                    : std::expected<void, std::string> {};
        held_block_.reset();
        if (!written) {
            fail(written.error());
            return;
        }
    }
    if (destination_) {
        std::string name = destination_->name;
        uint64_t written = destination_->written;
        completed_.push_back(finish_download_file(std::move(*destination_)));
        destination_.reset();
        queue_.push(Progress {name, written, written});
    }
    ack();
    if (protocol_ != XymodemProtocol::Ymodem) {
        finish(true, "");
        return;
    }
    receiver_state_ = 1;
    expected_block_ = 0;
    skip_file_ = false;
    error_count_ = 0;
    crc_mode_ = true;
    send_bytes(std::string(1, xy::CRC_REQUEST));
    deadline_ = after(10s);
}

// ---- shared steps ----

void XymodemEngine::send_packet(std::string packet) {
    packet_sent_in_chunk_ = true;
    packet_repeated_ = false;
    last_packet_ = std::move(packet);
    put_packet();
}

void XymodemEngine::put_packet() {
    // Some receivers throw away their pending input right after writing the byte that asks
    // for a packet; one that arrives in that moment is lost. While losses happen an answer
    // waits for a tick a little later.
    std::chrono::microseconds hold = fixed_hold_.value_or(hold_);
    // A header, an EOT, the end of the batch and a file's first block come once per file,
    // and a loss there costs the receiver's full wait: these always wait a little.
    bool once_per_file = sender_state_ != 3 || bytes_done_ == 0;
    if (!fixed_hold_ && once_per_file) hold = std::max<std::chrono::microseconds>(hold, kOncePerFileHold);
    if (answering_ && direction_ == Direction::Sending && hold.count() > 0) {
        packet_held_ = true;
        poke_armed_ = false;
        deadline_ = clock_->now() + hold;
        return;
    }
    packet_out();
}

void XymodemEngine::packet_out() {
    queue_.send(last_packet_);
    packet_out_at_ = clock_->now();
    deadline_ = packet_out_at_ + 10s;
    poke_armed_ = false;
    // rb answers a stray byte after a data block with NAK, after the end of the batch with
    // 'C'; both ask for the packet again. (After a header it would ask with a 'C' that cannot
    // be told from a late request, and after EOT the byte would spoil the end of the file.)
    if (sender_state_ == 3 || sender_state_ == 5) {
        if (auto wait = poke_wait()) {
            deadline_ = packet_out_at_ + *wait;
            poke_armed_ = true;
        }
    }
}

std::optional<std::chrono::nanoseconds> XymodemEngine::poke_wait() const {
    if (!answer_time_) return std::nullopt;  // how long this receiver takes is not known yet
    // As a retransmission timer waits: well past the usual answer and its spread, so that a
    // slow answer is rarely taken for a loss (that costs a resend and the receiver's second).
    auto wait = std::max<std::chrono::nanoseconds>(*answer_time_ + 4 * answer_deviation_, kLeastPokeWait);
    if (wait >= kMostPokeWait) return std::nullopt;
    return wait;
}

void XymodemEngine::note_delivered() {
    if (!packet_repeated_) {
        auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - packet_out_at_);
        if (!answer_time_) {
            answer_time_ = took;
            answer_deviation_ = took / 2;
        } else {
            auto gap = took > *answer_time_ ? took - *answer_time_ : *answer_time_ - took;
            answer_deviation_ += (gap - answer_deviation_) / 4;
            *answer_time_ += (took - *answer_time_) / 8;
        }
    }
    if (++delivered_since_loss_ >= kBlocksPerShorterHold) {
        delivered_since_loss_ = 0;
        hold_ /= 2;
        if (hold_ < kLeastHold) hold_ = std::chrono::microseconds(0);
    }
}

void XymodemEngine::note_loss() {
    delivered_since_loss_ = 0;
    hold_ = std::clamp(hold_ * 2, kLeastHold, kMostHold);
}

void XymodemEngine::resend() {
    if (++error_count_ > kMaxErrors) {
        fail("Too many errors.");
        return;
    }
    packet_sent_in_chunk_ = true;
    packet_repeated_ = true;
    note_loss();
    put_packet();
}

void XymodemEngine::request_start() {
    send_bytes(std::string(1, crc_mode_ ? xy::CRC_REQUEST : xy::NAK));
    deadline_ = after(3s);
}

void XymodemEngine::ack() {
    send_bytes(std::string(1, xy::ACK));
    error_count_ = 0;
    deadline_ = after(10s);
}

void XymodemEngine::nak() {
    if (++error_count_ > kMaxErrors) {
        fail("Too many errors.");
        return;
    }
    bool ask_crc = crc_mode_ && (receiver_state_ == 0 || receiver_state_ == 1);
    send_bytes(std::string(1, ask_crc ? xy::CRC_REQUEST : xy::NAK));
    deadline_ = after(10s);
}

void XymodemEngine::fail(std::string_view message) {
    if (direction_ == Direction::Idle) return;
    send_bytes(cancel_bytes());
    finish(false, message);
}

void XymodemEngine::finish(bool success, std::string_view message) {
    deadline_.reset();
    packet_held_ = false;
    poke_armed_ = false;
    if (destination_) {
        discard_download_file(std::move(*destination_));
        destination_.reset();
    }
    close_send_file();
    held_block_.reset();
    files_to_send_.clear();
    in_block_ = false;
    direction_ = Direction::Idle;

    std::string_view name = xymodem_protocol_name(protocol_);
    std::string text;
    if (!success) {
        text = fmt::format("{}: {}", name, message);
    } else if (completed_.empty()) {
        text = fmt::format("{}: nothing transferred.", name);
    } else {
        double seconds = std::chrono::duration<double>(clock_->now() - started_at_).count();
        text = fmt::format("{}: {} file(s) in {:.1f} s: {}", name, completed_.size(),
                           std::max(seconds, 0.001), fmt::join(completed_, ", "));
    }
    queue_.push(Finished {std::move(text), {}, success});
}

}  // namespace tarnwick::transfer
