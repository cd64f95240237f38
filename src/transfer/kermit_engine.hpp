// Kermit, receiving and sending, as one TransferEngine: one packet outstanding at a time, long
// packets and attributes offered both ways, CRC proposed when sending. Received files go
// through the download destination.
#pragma once

#include "transfer/clock.hpp"
#include "transfer/download_file.hpp"
#include "transfer/kermit_packet.hpp"
#include "transfer/transfer_engine.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::transfer {

enum class KermitMode : uint8_t { Idle, Receiving, Sending };

// Which packet of ours waits for its ACK.
enum class SenderState : uint8_t { SentInit, SentFile, SentAttributes, SentData, SentEof, SentBreak };

class KermitEngine final : public TransferEngine {
public:
    KermitEngine(std::string download_folder, std::string existing_policy, const Clock& clock = steady_clock());
    ~KermitEngine() override;
    KermitEngine(const KermitEngine&) = delete;
    KermitEngine& operator=(const KermitEngine&) = delete;

    TransferEvents start_receive(std::string_view initial);
    TransferEvents start_send(std::vector<std::filesystem::path> paths, std::string_view initial);

    TransferEvents receive(std::string_view bytes) override;
    TransferEvents tick() override;
    TransferEvents cancel(std::string_view message) override;

    // For drivers that step a clock, and for tests.
    std::optional<base::Deadline> deadline() const override { return deadline_; }
    KermitMode mode() const { return mode_; }
    const KermitParams& params() const { return params_; }

private:
    static constexpr uint32_t kMaxRetries = 10;  // consecutive failures tolerated

    // shared (kermit_engine.cpp)
    DownloadFile take_download();
    void reset(KermitMode mode);
    void run_bytes(std::string_view bytes);
    void handle_packet();
    void send_packet(char type, std::string_view data, int check_type);
    void send_ack(std::string_view data);
    void send_error(std::string_view message);
    void nak_or_resend();
    void finish(bool success, std::string_view message);
    int check_type_sent() const { return init_done_ ? params_.check_type : 1; }
    std::chrono::seconds wait_time() const;
    void progress(uint64_t done, uint64_t total) { queue_.push(Progress {file_name_, done, total}); }

    // receiving (kermit_engine.cpp)
    void receiver_packet(char type, unsigned seq, std::string_view data);
    void receiver_act(char type, std::string_view data);
    void start_file(std::string_view data);
    void file_attributes(std::string_view data);
    void file_data(std::string_view data);
    void end_of_file(std::string_view data);
    void end_of_batch();

    // sending (kermit_sender.cpp)
    void sender_packet(char type, unsigned seq, std::string_view data);
    void sender_ack(std::string_view data);
    void next_file();
    void send_attributes();
    void next_data();
    void send_eof();
    void resend_last();
    void close_send_file();

    const Clock* clock_;
    std::string download_folder_;
    std::string existing_policy_;

    KermitMode mode_ = KermitMode::Idle;
    KermitParams params_;
    bool init_done_ = false;
    std::string our_init_;
    unsigned seq_ = 0;
    uint32_t retries_ = 0;
    base::Deadline started_;
    std::optional<base::Deadline> deadline_;
    std::string last_packet_;

    bool in_packet_ = false;
    std::string rx_packet_;  // reserved once for the longest packet
    size_t expected_len_ = 0;
    bool extended_header_ = false;  // the six header octets of an extended packet are awaited

    std::string file_name_;
    uint64_t file_size_ = 0;
    uint64_t bytes_done_ = 0;
    std::optional<DownloadFile> download_;
    bool discard_file_ = false;
    std::vector<std::string> completed_;

    std::deque<std::filesystem::path> send_queue_;
    SenderState sender_state_ = SenderState::SentInit;
    int send_file_ = -1;
    std::string read_buffer_;
    size_t read_pos_ = 0;
    bool at_eof_ = false;
    bool skip_file_ = false;
    bool cancel_batch_ = false;
    std::string data_field_;  // the "D" data being built, reserved once
    KermitEncodeTable encode_table_;
    std::string decoded_;     // received data, decoded; reused packet after packet

    TransferEventQueue queue_;
};

// The entry points by the names the tab uses.
std::unique_ptr<KermitEngine> kermit_new(std::string download_folder, std::string existing_policy,
                                         const Clock& clock = steady_clock());
inline TransferEvents kermit_start_receive(KermitEngine& engine, std::string_view initial) {
    return engine.start_receive(initial);
}
inline TransferEvents kermit_start_send(KermitEngine& engine, std::vector<std::filesystem::path> paths,
                                        std::string_view initial) {
    return engine.start_send(std::move(paths), initial);
}

}  // namespace tarnwick::transfer
