// The "sftp-browser" thread of one window: connects, lists, and carries out the window's
// commands one at a time, reporting through events.
#pragma once

#include "config/session_profile.hpp"
#include "sftp/messages.hpp"
#include "sftp/sftp_client.hpp"

#include <chrono>
#include <string>

namespace tarnwick::sftp {

struct WorkerChannels {
    base::Sender<SftpEvent> events;
    base::Receiver<SftpCommand> commands;
    base::Receiver<std::vector<std::uint8_t>> answers;
    CancelFlag cancel;
};

// The thread body. Ends when the window drops its command sender, or after Fatal.
void sftp_worker(config::SessionProfile profile, WorkerChannels channels);

// The worker's state after connecting; also what tests drive without a thread.
class SftpWorker {
public:
    SftpWorker(SftpClient& client, EventPoster events, std::atomic<bool>& cancel, std::string home)
        : client_(client), events_(std::move(events)), cancel_(cancel), current_folder_(std::move(home)) {}

    // Carries one command out to its end.
    void run(const SftpCommand& command);
    // Sends Listing of the folder now shown, or Error.
    void relist();
    const std::string& current_folder() const { return current_folder_; }

private:
    SftpClient& client_;
    EventPoster events_;
    std::atomic<bool>& cancel_;
    std::string current_folder_;
};

// How long the command loop waits before it sends a keepalive.
inline constexpr std::chrono::seconds kKeepaliveInterval{20};

}  // namespace tarnwick::sftp
