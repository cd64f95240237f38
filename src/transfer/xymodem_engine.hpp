// Xmodem (128-byte blocks, checksum or CRC-16), Xmodem-1K and Ymodem batch, sending and
// receiving, as one TransferEngine. Received data go through the download destination.
#pragma once

#include "transfer/clock.hpp"
#include "transfer/download_file.hpp"
#include "transfer/transfer_engine.hpp"

#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::transfer {

enum class XymodemProtocol : uint8_t { Xmodem = 0, Xmodem1K = 1, Ymodem = 2 };

// "Xmodem", "Xmodem-1K" or "Ymodem": the front of every result line.
std::string_view xymodem_protocol_name(XymodemProtocol protocol);

// The control bytes of the protocols. Kept in a namespace of their own: ACK and ERROR are
// macros of <arpa/tftp.h>.
namespace xy {
inline constexpr char SOH = 0x01;
inline constexpr char STX = 0x02;
inline constexpr char EOT = 0x04;
inline constexpr char ACK = 0x06;
inline constexpr char BS = 0x08;
inline constexpr char NAK = 0x15;
inline constexpr char CAN = 0x18;
inline constexpr char CRC_REQUEST = 'C';
inline constexpr char SUB = 0x1A;
}  // namespace xy

// One framed block: SOH or STX, number, complement, the data (128 or 1024 bytes), then the
// CRC-16 high byte first or the 8-bit sum.
std::string xymodem_frame_block(uint8_t number, std::string_view data, bool crc_mode);

// The Ymodem header block data (128 or 1024 bytes) for a file.
std::string ymodem_header_data(std::string_view name, uint64_t size, int64_t mtime_seconds);

struct YmodemHeader {
    std::string name;
    std::optional<uint64_t> size;
};
// Reads the name and size from a header block's data.
YmodemHeader ymodem_read_header(std::string_view data);

class XymodemEngine final : public TransferEngine {
public:
    XymodemEngine(std::filesystem::path download_folder, std::string existing_policy,
                  const Clock& clock = steady_clock());
    ~XymodemEngine() override;

    TransferEvents start_send(const std::filesystem::path& path, bool one_k, std::string_view initial);
    TransferEvents start_receive(const std::filesystem::path& path, std::string_view initial);
    TransferEvents start_batch_send(std::vector<std::filesystem::path> paths, std::string_view initial);
    TransferEvents start_batch_receive(std::string_view initial);

    TransferEvents receive(std::string_view bytes) override;
    TransferEvents tick() override;
    TransferEvents cancel(std::string_view message) override;

    // Fixes how long a packet that answers the receiver waits before `tick` hands it out
    // (zero: at once, from `receive`). Unset, the hold follows the losses (see `note_loss`).
    // Drivers should tick by `deadline`.
    void set_answer_hold(std::chrono::microseconds hold) { fixed_hold_ = hold; }

    // When `tick` acts next; none while idle. For drivers that step a clock.
    std::optional<base::Deadline> deadline() const override { return deadline_; }
    bool idle() const { return direction_ == Direction::Idle; }

private:
    enum class Direction : uint8_t { Idle = 0, Receiving = 1, Sending = 2 };

    void reset(Direction direction, XymodemProtocol protocol);
    void run_bytes(std::string_view bytes);
    void sender_byte(char b);
    void stale_sender_byte(char b);
    void receiver_byte(char b);
    size_t collect_block(std::string_view bytes);
    void check_block();
    void accept_data_block(uint8_t number, std::string_view data);
    bool store_data(std::string_view data);
    void ymodem_header(std::string_view data);
    void end_of_file();
    void send_next_block();
    void ymodem_send_next_header();
    void send_packet(std::string packet);
    void put_packet();
    void packet_out();
    void resend();
    void note_loss();
    void note_delivered();
    std::optional<std::chrono::nanoseconds> poke_wait() const;
    void request_start();
    void ack();
    void nak();
    void fail(std::string_view message);
    void finish(bool success, std::string_view message);
    void send_bytes(std::string bytes) { queue_.send(std::move(bytes)); }
    void progress(uint64_t done, uint64_t total) { queue_.push(Progress {file_name_, done, total}); }
    void end_unanswered_eot();  // all blocks acknowledged, the answer to EOT is missing
    void close_send_file();
    base::Deadline after(std::chrono::seconds s) const { return clock_->now() + s; }

    const Clock* clock_;
    std::filesystem::path download_folder_;
    std::string existing_policy_;

    Direction direction_ = Direction::Idle;
    XymodemProtocol protocol_ = XymodemProtocol::Xmodem;
    bool crc_mode_ = true;
    uint8_t receiver_state_ = 0;  // 0 nothing yet, 1 waiting for a Ymodem header, 2 file data
    uint8_t sender_state_ = 0;    // 0 waiting for a request, 1 header sent, 2 waiting for the
                                  // data request, 3 data block sent, 4 EOT sent, 5 end of batch sent

    bool in_block_ = false;
    // An end of file is believed only when the sender repeats it after our NAK: a lone EOT
    // byte can just as well be line noise where a block header was lost.
    bool eot_pending_ = false;
    uint64_t chunk_number_ = 0;  // counts receive calls, so a repeat is told from the same burst
    uint64_t eot_chunk_ = 0;
    // Set once this chunk made the sender send a packet: the rest of the chunk was on its way
    // before the receiver could see that packet, so it cannot be an answer to it.
    bool packet_sent_in_chunk_ = false;
    bool answering_ = false;       // inside `receive`: what is sent now answers the receiver
    bool packet_held_ = false;     // `last_packet_` waits for the tick at `deadline_`
    // Pacing of the sender. lrzsz's rb and rx empty their terminal's input right after each
    // answer, and a packet that gets there first is lost; they notice only after 5 s (13 s for
    // every 128th block) and a further second of silence. An answer goes at once while nothing
    // is lost, as sb sends; each loss makes later answers wait a little (`hold_`), and good
    // blocks shorten the wait again; what comes once per file (header, first block, EOT, end
    // of batch) always waits 20 ms. A data block or the end of the batch left unanswered far
    // longer than the receiver usually takes is followed by one stray byte (the poke): rb
    // reads it as damage and asks again after its second of silence, where it would wait five.
    std::optional<std::chrono::microseconds> fixed_hold_;
    std::chrono::microseconds hold_ {0};
    uint32_t delivered_since_loss_ = 0;
    base::Deadline packet_out_at_ {};  // when `last_packet_` last went out
    bool packet_repeated_ = false;     // it went more than once: its answer times nothing
    bool poke_armed_ = false;          // `deadline_` is the poke, not the resend
    // The answer time of data blocks, smoothed, and its mean deviation; before the first, a
    // guess from the header's; none in Xmodem before the first block is answered.
    std::optional<std::chrono::nanoseconds> answer_time_;
    std::chrono::nanoseconds answer_deviation_ {0};
    // Set when a block failed its check: what follows it in the same chunk was sent before
    // our NAK, so it is the rest of a damaged transmission, and reading on would only find a
    // false block start in it.
    bool discard_rest_of_chunk_ = false;
    // A sender whose blocks we have seen has answered our 'C' and sends CRC blocks, however
    // damaged they arrive: falling back to checksums then would refuse every block after.
    bool block_seen_ = false;
    size_t block_size_ = 128;
    std::array<char, 1024 + 4> block_buffer_ {};  // number, complement, data, check
    size_t block_have_ = 0;

    uint8_t expected_block_ = 1;
    uint8_t next_block_ = 1;
    uint32_t can_count_ = 0;
    uint32_t error_count_ = 0;
    uint32_t start_attempts_ = 0;

    int send_file_ = -1;
    std::string file_name_;
    uint64_t file_size_ = 0;
    uint64_t bytes_done_ = 0;
    uint64_t in_flight_ = 0;
    std::string last_packet_;

    std::deque<std::filesystem::path> files_to_send_;
    std::optional<uint64_t> header_size_;
    bool skip_file_ = false;

    std::vector<std::string> completed_;
    std::optional<DownloadFile> destination_;
    std::optional<std::string> held_block_;

    TransferEventQueue queue_;
    base::Deadline started_at_;
    std::optional<base::Deadline> deadline_;
};

// The entry points by the names the tab uses.
std::unique_ptr<XymodemEngine> xymodem_new(std::filesystem::path download_folder,
                                           std::string existing_policy,
                                           const Clock& clock = steady_clock());
inline TransferEvents xymodem_start_send(XymodemEngine& engine, const std::filesystem::path& path,
                                         bool one_k, std::string_view initial) {
    return engine.start_send(path, one_k, initial);
}
inline TransferEvents xymodem_start_receive(XymodemEngine& engine, const std::filesystem::path& path,
                                            std::string_view initial) {
    return engine.start_receive(path, initial);
}
inline TransferEvents ymodem_start_batch_send(XymodemEngine& engine,
                                              std::vector<std::filesystem::path> paths,
                                              std::string_view initial) {
    return engine.start_batch_send(std::move(paths), initial);
}
inline TransferEvents ymodem_start_batch_receive(XymodemEngine& engine, std::string_view initial) {
    return engine.start_batch_receive(initial);
}

}  // namespace tarnwick::transfer
