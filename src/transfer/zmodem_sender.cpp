// The sending side of a Zmodem session: files one after another in 1024-byte blocks, within a
// window of unacknowledged data, in bursts that keep one poll of the tab short.
#include "transfer/zmodem_session.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::transfer {

namespace {

constexpr size_t kBlock = 1024;
constexpr int kBlocksPerRun = 32;
constexpr uint64_t kWindow = 65536;
constexpr uint64_t kRecoveryWindow = 8192;
constexpr uint32_t kZfileValue = 0x01000000;  // ZF0 = 1: binary transfer, no options

std::string errno_text(int err) { return std::system_category().message(err); }

// A receiver asking again for data from a point it has not got past; too many in a row end
// the session, since each request would otherwise make us queue another burst.
bool too_many_requests(ZmodemSession& s, uint64_t requested) {
    if (s.resend_count == 0 || requested > s.resend_mark) s.resend_count = 0;
    s.resend_mark = requested;
    if (++s.resend_count > kMaxResendsWithoutProgress) {
        zmodem_cancel(s, "Too many errors.");
        return true;
    }
    return false;
}

// Reads until `size` bytes or the end of the file; -1 with errno on an error.
ssize_t read_block(int fd, char* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void complete_current(ZmodemSession& s) {
    if (!s.sending.is_open()) return;
    s.sending.close();
    s.completed.push_back(s.current_name);
}

}  // namespace

void zmodem_send_next_file(ZmodemSession& s) {
    for (;;) {
        if (s.upload_queue.empty()) {
            zmodem_send_header(s, ZFrame::ZFIN, 0);
            s.state = 5;
            return;
        }
        std::filesystem::path path = std::move(s.upload_queue.front());
        s.upload_queue.pop_front();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        uint64_t size = 0;
        uint64_t mtime = 0;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
            mtime = st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
        }
        s.current_name = base::decode_utf8_lossy(path.filename().string());
        s.position = 0;
        s.acknowledged = 0;
        s.resend_count = 0;
        s.resend_mark = 0;
        s.file_size = size;
        s.sending = ZmodemSendFile(fd);
        std::string info = s.current_name;
        info += '\0';
        info += fmt::format("{} {:o} 100644 0 1 {}", size, mtime, size);
        info += '\0';
        zmodem_send_binary_header(s, ZFrame::ZFILE, kZfileValue);
        std::string packet;
        encode_subpacket_append(packet, info, zm::ZCRCW, s.send_crc32);
        zmodem_queue_send(s, packet);
        s.last_header += packet;
        s.state = 1;
        zmodem_queue_progress(s, 0, size);
        return;
    }
}

void zmodem_send_from(ZmodemSession& s, uint64_t position) {
    if (!s.sending.is_open()) return;
    // A file that cannot seek (a pipe) can still go on from where it is.
    if (position != s.position && ::lseek(s.sending.fd(), static_cast<off_t>(position), SEEK_SET) < 0) return;
    s.position = position;
    s.acknowledged = position;
    zmodem_send_binary_header(s, ZFrame::ZDATA, static_cast<uint32_t>(position));
    s.state = 2;
    zmodem_pump_data(s);
}

void zmodem_pump_data(ZmodemSession& s) {
    if (s.mode != ZmodemMode::Sending || s.state != 2 || !s.sending.is_open()) return;
    char block[kBlock];
    std::string out;
    for (int run = 0; run < kBlocksPerRun; ++run) {
        // A receiver that asked twice for the same place is struggling: every byte in flight
        // is garbage to it until it finds our ZDATA, so send less until it acknowledges.
        uint64_t window = s.resend_count >= 2 ? kRecoveryWindow : kWindow;
        if (s.position - s.acknowledged >= window) break;
        ssize_t n = read_block(s.sending.fd(), block, kBlock);
        if (n < 0) {
            zmodem_cancel(s, fmt::format("Could not read {}: {}", s.current_name, errno_text(errno)));
            return;
        }
        auto got = static_cast<uint64_t>(n);
        std::string_view data(block, static_cast<size_t>(n));
        // A size of 0 may only mean that it could not be told (a pipe): then the data decides.
        if (got < kBlock || (s.file_size != 0 && s.position + got >= s.file_size)) {
            s.position += got;
            zmodem_send_subpacket(s, data, zm::ZCRCE);
            zmodem_send_binary_header(s, ZFrame::ZEOF, static_cast<uint32_t>(s.position));
            s.state = 4;
            zmodem_queue_progress(s, s.position, s.file_size);
            return;
        }
        zmodem_send_subpacket(s, data, s.position % 8192 >= 7168 ? zm::ZCRCQ : zm::ZCRCG);
        s.position += kBlock;
        if (run == kBlocksPerRun - 1) {
            zmodem_queue_progress(s, s.position, s.file_size);
            s.pump_pending = true;
        }
    }
}

void zmodem_sender_frame(ZmodemSession& s, ZFrame type, uint32_t value) {
    uint64_t wide = widen_position(value, s.position);
    switch (type) {
    case ZFrame::ZRINIT:
        s.send_crc32 = ((value >> 24) & zm::CANFC32) != 0;
        if (s.state == 0) {
            zmodem_send_next_file(s);
        } else if (s.state == 4) {
            complete_current(s);
            zmodem_send_next_file(s);
        }
        break;
    case ZFrame::ZACK:
        s.acknowledged = std::min(s.position, std::max(s.acknowledged, wide));
        if (s.acknowledged > s.resend_mark) s.resend_count = 0;
        if (s.state == 2) s.pump_pending = true;
        break;
    case ZFrame::ZSKIP:
        s.sending.close();
        zmodem_send_next_file(s);
        break;
    case ZFrame::ZNAK:
        if (too_many_requests(s, s.acknowledged)) break;
        if (s.state == 2)
            zmodem_send_from(s, s.acknowledged);
        else if (!s.last_header.empty())
            zmodem_queue_send(s, s.last_header);
        break;
    case ZFrame::ZFIN:
        zmodem_queue_send(s, "OO");
        zmodem_finish(s, true, "");
        break;
    case ZFrame::ZRPOS: {
        uint64_t from = std::min(s.position, wide);
        if (too_many_requests(s, from)) break;
        zmodem_send_from(s, from);
        break;
    }
    case ZFrame::ZABORT:
    case ZFrame::ZFERR:
    case ZFrame::ZCAN: zmodem_host_stopped(s); break;
    default: break;
    }
}

}  // namespace tarnwick::transfer
