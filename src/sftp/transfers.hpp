// Uploads and downloads of files and folders through ".part" files that a later identical
// transfer continues, with progress events and the cancel flag.
#pragma once

#include "base/list_helpers.hpp"
#include "sftp/messages.hpp"
#include "sftp/sftp_client.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::sftp {

inline constexpr std::size_t kCopyBufferSize = 65'536;

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Up to `buffer.size()` bytes; 0 at the end.
    virtual SftpResult<std::size_t> read(std::span<char> buffer) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual SftpResult<void> write_all(std::span<const char> bytes) = 0;
};

// Moves the bytes with a Progress event at the start, at most one per 150 ms, and one at the end.
// "Cancelled" once the flag is seen; name + ": " + why for a failed read or write.
SftpResult<void> sftp_copy_loop(ByteReader& reader, ByteWriter& writer, const std::string& name, std::uint64_t start,
                                std::uint64_t total, const EventPoster& events, const std::atomic<bool>& cancel);

// Reads a remote file with several requests in flight. Every request is placed below the size
// the server gave, at the true position of the bytes received so far: after a short answer the
// requests behind it are taken and dropped, and reading goes on where the answer ended, so no
// part is skipped. Past the size (or after an early end) it reads synchronously until a read
// gives 0. `drain` must run before the file is closed.
class PipelinedRemoteReader final : public ByteReader {
public:
    static constexpr std::uint32_t kChunk = 32'768;
    static constexpr std::size_t kDepth = 16;

    PipelinedRemoteReader(SftpClient& client, RemoteFileId file, std::uint64_t start, std::uint64_t size);
    // `buffer` holds at least kChunk bytes.
    SftpResult<std::size_t> read(std::span<char> buffer) override;
    // Takes the answers still owed.
    void drain();

private:
    struct Request {
        std::uint32_t id;
        std::uint32_t length;
    };
    SftpClient& client_;
    RemoteFileId file_;
    std::uint64_t position_;  // bytes handed out end here
    std::uint64_t next_;      // where the next request starts
    std::uint64_t size_;
    // Lowered to the length of a short answer: a server that caps its answers below what is
    // asked would otherwise cost a dropped pipeline on every answer.
    std::uint32_t chunk_ = kChunk;
    std::deque<Request> pending_;
    std::vector<char> scratch_;
};

// The name a downloaded file or folder gets: the text after the last "/" or "\", trimmed; nothing
// when that is empty, ".", "..", holds NUL or is not one ordinary path component.
std::optional<std::string> download_name(std::string_view remote_path);

// One whole Upload or Download command.
struct TransferRun {
    SftpClient& client;
    EventPoster events;
    std::atomic<bool>& cancel;
    TransferStats stats;
    // Local targets already written by this command: two remote names that come to one local
    // name must not both be counted with the second replacing the first.
    std::set<std::string> local_targets;
};

SftpResult<void> sftp_upload(TransferRun& run, const std::filesystem::path& local_path, const std::string& remote_folder);

// Into the folder `local_folder` (created when missing, followed when it is a link).
SftpResult<void> sftp_download(TransferRun& run, const std::string& remote_path, bool is_folder,
                               const std::filesystem::path& local_folder);

}  // namespace tarnwick::sftp
