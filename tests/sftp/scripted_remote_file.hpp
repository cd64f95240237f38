// A stand-in for one remote file read with requests in flight: the server's answers to the
// requests come in the lengths a script chooses (short ones, early ends, failures), which a real
// server on loopback does not produce on demand. Synchronous reads answer truthfully.
#pragma once

#include "sftp/sftp_client.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace tarnwick::sftp {

// begin_read records a request under a fresh id, and finish_read answers it exactly once, cut to
// the length the script chooses. seek and read serve the contents as they are.
class ScriptedRemoteFile final : public SftpClient {
public:
    // Given the bytes a request could get, the answer's length (at most that) or -1 for a failure.
    using Chooser = std::function<long(std::size_t available)>;

    ScriptedRemoteFile(std::string contents, Chooser choose) : contents_(std::move(contents)), choose_(std::move(choose)) {}

    // Requests begun but not yet finished. A finished request leaves this map even when its answer
    // fails.
    std::size_t outstanding() const { return requests_.size(); }
    // Counts every begin_read and is never lowered.
    std::size_t requests_made = 0;

    // Ids count up from 1 and are never reused. Nothing is read until finish_read.
    SftpResult<std::uint32_t> begin_read(RemoteFileId, std::uint64_t offset, std::uint32_t length) override {
        requests_[next_id_] = {offset, length};
        ++requests_made;
        return next_id_++;
    }
    SftpResult<std::size_t> finish_read(RemoteFileId, std::uint32_t id, std::span<char> buffer) override {
        auto it = requests_.find(id);
        if (it == requests_.end()) return std::unexpected(std::string("no such request"));
        auto [offset, length] = it->second;
        // The request is erased before any check, so a request that fails still counts as taken.
        requests_.erase(it);
        // The buffer must hold the whole requested length, even when the answer will be shorter.
        if (buffer.size() < length) return std::unexpected(std::string("buffer too small"));
        // The bytes the file holds from offset, capped at length. For example, 100,003 bytes with
        // offset 98,304 and length 32,768 give 1,699; any offset at or past the end gives 0.
        const std::size_t available = offset >= contents_.size() ? 0 : std::min<std::size_t>(length, contents_.size() - offset);
        const long chosen = choose_(available);
        if (chosen < 0) return std::unexpected(std::string("SftpError: Sftp error code 4"));
        // A chosen length above available is cut down to it. The copy always starts at the
        // requested offset, so a short answer is a prefix of the request.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(chosen), available);
        std::memcpy(buffer.data(), contents_.data() + offset, n);
        return n;
    }
    SftpResult<void> seek(RemoteFileId, std::uint64_t offset) override {
        position_ = offset;
        return {};
    }
    SftpResult<std::size_t> read(RemoteFileId, std::span<char> buffer) override {
        // Synchronous reads stop at the end of the contents and move the position on by what they
        // return, 0 once the end is reached.
        const std::size_t n = position_ >= contents_.size() ? 0 : std::min(buffer.size(), contents_.size() - position_);
        std::memcpy(buffer.data(), contents_.data() + position_, n);
        position_ += n;
        return n;
    }

    // Not served by this stand-in.
    SftpResult<std::string> canonicalize(const std::string&) override { return refused<std::string>(); }
    SftpResult<RemoteAttributes> stat(const std::string&) override { return refused<RemoteAttributes>(); }
    SftpResult<std::vector<RemoteAttributes>> read_folder(const std::string&, std::size_t) override {
        return refused<std::vector<RemoteAttributes>>();
    }
    SftpResult<void> make_folder(const std::string&, std::uint32_t) override { return refused<void>(); }
    SftpResult<void> rename(const std::string&, const std::string&) override { return refused<void>(); }
    SftpResult<void> unlink(const std::string&) override { return refused<void>(); }
    SftpResult<void> remove_folder(const std::string&) override { return refused<void>(); }
    SftpResult<void> chmod(const std::string&, std::uint32_t) override { return refused<void>(); }
    SftpResult<void> setstat(const std::string&, const AttributeChange&) override { return refused<void>(); }
    SftpResult<RemoteFileId> open(const std::string&, int, std::uint32_t) override { return refused<RemoteFileId>(); }
    // close does nothing, so closing the file after a drain always goes through.
    void close(RemoteFileId) override {}
    SftpResult<RemoteAttributes> fstat(RemoteFileId) override { return refused<RemoteAttributes>(); }
    SftpResult<void> write(RemoteFileId, std::span<const char>) override { return refused<void>(); }
    SftpResult<void> fsync(RemoteFileId) override { return refused<void>(); }

private:
    // Every call this class does not serve fails with the text "not served".
    template <class T>
    static SftpResult<T> refused() {
        return std::unexpected(std::string("not served"));
    }
    struct Request {
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::string contents_;
    Chooser choose_;
    std::map<std::uint32_t, Request> requests_;
    // Ids start at 1.
    std::uint32_t next_id_ = 1;
    std::uint64_t position_ = 0;
};

}  // namespace tarnwick::sftp
