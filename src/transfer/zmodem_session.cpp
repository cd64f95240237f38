#include "transfer/zmodem_session.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <unistd.h>

namespace tarnwick::transfer {

using namespace std::chrono_literals;

namespace {
constexpr auto kSilence = 30s;
constexpr uint32_t kTimeoutsBeforeGivingUp = 4;
}  // namespace

ZmodemSendFile& ZmodemSendFile::operator=(ZmodemSendFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ZmodemSendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ZmodemSession zmodem_new(std::string_view download_dir, std::string_view policy, const Clock& clock) {
    ZmodemSession session;
    session.download_dir = std::string(download_dir);
    session.policy = std::string(policy);
    session.clock = &clock;
    session.start_time = clock.now();
    // Reserved once, so that data subpackets never grow it again.
    session.data_buffer.reserve(zm::kMaxSubpacket + 1);
    return session;
}

namespace {
void begin(ZmodemSession& session, ZmodemMode mode) {
    session.mode = mode;
    session.state = 0;
    session.parse_state = ZParseState::Idle;
    session.completed.clear();
    session.retry_count = 0;
    session.start_time = session.clock->now();
}
}  // namespace

void zmodem_start_download(ZmodemSession& session) {
    begin(session, ZmodemMode::Receiving);
    // A download whose first header never parses would otherwise wait forever for a sender.
    session.deadline = zmodem_after(session, kSilence);
}

TransferEvents zmodem_start_upload(ZmodemSession& session, std::vector<std::filesystem::path> paths,
                                   std::string_view received) {
    begin(session, ZmodemMode::Sending);
    session.upload_queue.assign(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    return zmodem_feed(session, received);
}

base::Deadline zmodem_after(const ZmodemSession& session, std::chrono::milliseconds delay) {
    return session.clock->now() + delay;
}

void zmodem_queue_send(ZmodemSession& session, std::string bytes) {
    if (bytes.empty()) return;
    if (!session.events.empty())
        if (auto* last = std::get_if<Send>(&session.events.back())) {
            last->bytes += bytes;
            return;
        }
    session.events.push_back(Send {std::move(bytes)});
}

void zmodem_queue_progress(ZmodemSession& session, uint64_t done, uint64_t total) {
    Progress progress {session.current_name, done, total};
    // Only the newest of several progress lines in a row would ever be seen.
    if (!session.events.empty())
        if (auto* last = std::get_if<Progress>(&session.events.back())) {
            *last = std::move(progress);
            return;
        }
    session.events.push_back(std::move(progress));
}

void zmodem_send_header(ZmodemSession& session, ZFrame type, uint32_t value) {
    session.last_header = encode_hex_header(static_cast<uint8_t>(type), value);
    zmodem_queue_send(session, session.last_header);
}

void zmodem_send_binary_header(ZmodemSession& session, ZFrame type, uint32_t value) {
    session.last_header = encode_binary_header(static_cast<uint8_t>(type), value, session.send_crc32);
    zmodem_queue_send(session, session.last_header);
}

void zmodem_send_subpacket(ZmodemSession& session, std::string_view data, char frame_end) {
    // Encoded straight onto the bytes already waiting to go, so a burst is never copied again.
    if (session.events.empty() || !std::holds_alternative<Send>(session.events.back()))
        session.events.push_back(Send {});
    encode_subpacket_append(std::get<Send>(session.events.back()).bytes, data, frame_end, session.send_crc32);
}

void zmodem_finish(ZmodemSession& session, bool success, std::string_view message) {
    session.deadline.reset();
    session.pump_pending = false;
    std::string text;
    bool sending_incomplete = session.mode == ZmodemMode::Sending && session.sending.is_open();
    session.sending.close();
    if (success && session.download) {
        // The host ended the session in the middle of a file: keep what arrived, but never
        // call that a success.
        std::string part = session.download->part_path;
        if (!zmodem_flush_download(session)) return;  // already cancelled with the write error
        session.download.reset();
        success = false;
        text = fmt::format("Zmodem: The host ended the session before {} was complete; the data received is in {}.",
                           session.current_name, part);
    } else if (success && sending_incomplete) {
        success = false;
        text = fmt::format("Zmodem: The host ended the session before {} was complete.", session.current_name);
    } else if (success) {
        double elapsed = std::chrono::duration<double>(session.clock->now() - session.start_time).count();
        elapsed = std::max(elapsed, 0.001);
        text = session.completed.empty()
                   ? std::string("Zmodem: nothing transferred.")
                   : fmt::format("Zmodem: {} file(s) in {:.1f} s: {}", session.completed.size(), elapsed,
                                 fmt::join(session.completed, ", "));
    } else {
        if (session.download) discard_download_file(std::move(*session.download));
        session.download.reset();
        text = fmt::format("Zmodem: {}", message);
    }
    session.unwritten.clear();
    session.mode = ZmodemMode::Idle;
    session.upload_queue.clear();
    session.last_header.clear();
    session.events.push_back(Finished {std::move(text), {}, success});
}

void zmodem_cancel(ZmodemSession& session, std::string_view message) {
    if (!zmodem_active(session)) return;
    zmodem_queue_send(session, std::string(8, zm::ZDLE) + std::string(8, '\b'));
    session.sending.close();
    session.unwritten.clear();
    if (session.download) discard_download_file(std::move(*session.download));
    session.download.reset();
    zmodem_finish(session, false, message);
}

void zmodem_host_stopped(ZmodemSession& session) {
    session.unwritten.clear();
    if (session.download) discard_download_file(std::move(*session.download));
    session.download.reset();
    zmodem_finish(session, false, "The host stopped the transfer.");
}

TransferEvents zmodem_take_events(ZmodemSession& session) {
    if (!session.passthrough.empty()) {
        for (auto& event : session.events)
            if (auto* finished = std::get_if<Finished>(&event)) {
                finished->leftover += session.passthrough;
                session.passthrough.clear();
                break;
            }
    }
    return std::exchange(session.events, {});
}

TransferEvents zmodem_check_timeout(ZmodemSession& session) {
    if (!zmodem_active(session)) return {};
    if (session.pump_pending) {
        session.pump_pending = false;
        zmodem_pump_data(session);
    }
    if (zmodem_active(session) && session.deadline && session.clock->now() >= *session.deadline) {
        if (session.mode == ZmodemMode::Receiving && session.state == 5) {
            zmodem_finish(session, true, "");
        } else if (++session.retry_count >= kTimeoutsBeforeGivingUp || session.last_header.empty()) {
            zmodem_cancel(session, "The transfer timed out.");
        } else if (session.mode != ZmodemMode::Receiving || zmodem_flush_download(session)) {
            zmodem_queue_send(session, session.last_header);
            session.deadline = zmodem_after(session, kSilence);
        }
    }
    return zmodem_take_events(session);
}

void zmodem_handle_frame(ZmodemSession& session, uint8_t type, uint32_t value) {
    session.data_expected = false;
    session.retry_count = 0;
    if (session.mode == ZmodemMode::Receiving)
        zmodem_receiver_frame(session, static_cast<ZFrame>(type), value);
    else if (session.mode == ZmodemMode::Sending)
        zmodem_sender_frame(session, static_cast<ZFrame>(type), value);
}

void zmodem_handle_subpacket(ZmodemSession& session, std::string_view data, char frame_end, bool crc_good) {
    session.data_expected = false;
    // A sender never expects data, so only the receiver gets here.
    if (session.mode == ZmodemMode::Receiving) zmodem_receiver_subpacket(session, data, frame_end, crc_good);
}

void zmodem_handle_bad_header(ZmodemSession& session) {
    if (session.mode == ZmodemMode::Receiving) zmodem_receiver_bad_header(session);
}

}  // namespace tarnwick::transfer
