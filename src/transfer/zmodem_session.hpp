// One Zmodem transfer of a terminal tab: plain data that the tab owns, driven by the tab with
// received bytes and clock ticks, answering with the same events as the other protocols. The
// session receives (a download that started by itself) or sends (an upload to a remote `rz`);
// it is never reused once it has finished.
#pragma once

#include "base/clock.hpp"
#include "transfer/clock.hpp"
#include "transfer/download_file.hpp"
#include "transfer/transfer_engine.hpp"
#include "transfer/zmodem_frame.hpp"

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::transfer {

enum class ZmodemMode : uint8_t { Idle, Receiving, Sending };

enum class ZParseState : uint8_t {
    Idle,
    AfterStar,
    AfterStarZdle,
    HexHeader,
    BinaryHeader,
    Data,
    Crc,
    EndOfSession,
};

// The file being sent; closed when dropped.
class ZmodemSendFile {
public:
    ZmodemSendFile() = default;
    explicit ZmodemSendFile(int fd) : fd_(fd) {}
    ZmodemSendFile(ZmodemSendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ZmodemSendFile& operator=(ZmodemSendFile&& other) noexcept;
    ZmodemSendFile(const ZmodemSendFile&) = delete;
    ZmodemSendFile& operator=(const ZmodemSendFile&) = delete;
    ~ZmodemSendFile() { close(); }
    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

// Resend requests in a row without progress that end a session.
inline constexpr uint32_t kMaxResendsWithoutProgress = 10;

struct ZmodemSession {
    ZmodemMode mode = ZmodemMode::Idle;
    // Receiving: 0 waiting for a header, 1 file information expected, 2 file data, 3 ZSINIT
    // attention data expected, 5 ZFIN answered. Sending: 0 waiting for ZRINIT, 1 ZFILE sent,
    // 2 sending data, 4 ZEOF sent, 5 ZFIN sent.
    uint8_t state = 0;

    // Parser.
    std::string header_buffer;
    std::string data_buffer;
    ZParseState parse_state = ZParseState::Idle;
    char format = 0;
    char frame_end = 0;
    bool escape_pending = false;
    uint32_t can_count = 0;
    bool frame_crc32 = false;
    bool data_expected = false;
    // 2 right after a hex header that announced data, 1 after its CR: its line end is not data.
    uint8_t hex_trailer = 0;
    std::string passthrough;

    std::string download_dir;
    std::string policy;
    std::deque<std::filesystem::path> upload_queue;
    std::string current_name;
    std::optional<DownloadFile> download;
    std::string unwritten;  // good data received but not yet written to the download
    ZmodemSendFile sending;
    uint64_t position = 0;
    uint64_t file_size = 0;
    uint64_t acknowledged = 0;
    bool send_crc32 = false;
    bool pump_pending = false;
    std::string last_header;
    uint32_t retry_count = 0;
    // Resend requests (sender: ZRPOS/ZNAK; receiver: bad subpackets and headers) since the
    // position last moved past `resend_mark`.
    uint32_t resend_count = 0;
    uint64_t resend_mark = 0;
    std::vector<std::string> completed;
    base::Deadline start_time {};
    std::optional<base::Deadline> deadline;
    TransferEvents events;
    const Clock* clock = &steady_clock();
};

ZmodemSession zmodem_new(std::string_view download_dir, std::string_view policy,
                         const Clock& clock = steady_clock());
void zmodem_start_download(ZmodemSession& session);
TransferEvents zmodem_start_upload(ZmodemSession& session, std::vector<std::filesystem::path> paths,
                                   std::string_view received);
TransferEvents zmodem_feed(ZmodemSession& session, std::string_view bytes);
TransferEvents zmodem_check_timeout(ZmodemSession& session);
// Sends the cancel sequence, drops the open files (a partial download is deleted) and ends
// the session with "Zmodem: {message}". Take the events afterwards with zmodem_take_events.
void zmodem_cancel(ZmodemSession& session, std::string_view message);
// Hands out the queued events; held terminal bytes join the first Finished among them.
TransferEvents zmodem_take_events(ZmodemSession& session);

// ---- Inside the protocol (receiver, sender and parser); not for the tab. ----
inline bool zmodem_active(const ZmodemSession& s) { return s.mode != ZmodemMode::Idle; }
void zmodem_queue_send(ZmodemSession& session, std::string bytes);
void zmodem_queue_progress(ZmodemSession& session, uint64_t done, uint64_t total);
void zmodem_send_header(ZmodemSession& session, ZFrame type, uint32_t value);
void zmodem_send_binary_header(ZmodemSession& session, ZFrame type, uint32_t value);
void zmodem_send_subpacket(ZmodemSession& session, std::string_view data, char frame_end);
void zmodem_finish(ZmodemSession& session, bool success, std::string_view message);
// ZABORT, ZFERR or ZCAN: the session ends in failure without a cancel sequence.
void zmodem_host_stopped(ZmodemSession& session);
base::Deadline zmodem_after(const ZmodemSession& session, std::chrono::milliseconds delay);
void zmodem_handle_frame(ZmodemSession& session, uint8_t type, uint32_t value);
void zmodem_handle_subpacket(ZmodemSession& session, std::string_view data, char frame_end, bool crc_good);
// A bad binary header: the receiver asks again, the sender ignores it.
void zmodem_handle_bad_header(ZmodemSession& session);

void zmodem_receiver_frame(ZmodemSession& session, ZFrame type, uint32_t value);
void zmodem_receiver_subpacket(ZmodemSession& session, std::string_view data, char frame_end, bool crc_good);
void zmodem_receiver_bad_header(ZmodemSession& session);
// Writes the gathered data; false (and the session cancelled) when the write failed.
bool zmodem_flush_download(ZmodemSession& session);

void zmodem_sender_frame(ZmodemSession& session, ZFrame type, uint32_t value);
void zmodem_send_next_file(ZmodemSession& session);
void zmodem_send_from(ZmodemSession& session, uint64_t position);
void zmodem_pump_data(ZmodemSession& session);

}  // namespace tarnwick::transfer
