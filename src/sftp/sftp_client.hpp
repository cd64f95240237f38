// The remote file calls the browser makes, behind a thin interface so that the transfer and
// listing logic can be driven with a chosen call failing. `LibsshSftpClient` is the real one:
// libssh's SFTP client on a shared session, every call under the session's lock.
#pragma once

#include "ssh/engine.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::sftp {

template <class T>
using SftpResult = std::expected<T, std::string>;

// The attribute flags of the SFTP protocol that the browser reads.
inline constexpr std::uint32_t kAttrSize = 0x1;
inline constexpr std::uint32_t kAttrPermissions = 0x4;
inline constexpr std::uint32_t kAttrAccessModifyTime = 0x8;
inline constexpr std::uint32_t kAttrModifyTime = 0x20;
inline constexpr std::uint32_t kAttrSubsecondTimes = 0x100;
inline constexpr std::uint8_t kTypeRegular = 1;
inline constexpr std::uint8_t kTypeDirectory = 2;
inline constexpr std::uint8_t kTypeSymlink = 3;

// One attribute record as the server sent it (a folder record carries its name).
struct RemoteAttributes {
    std::optional<std::string> name;  // the raw bytes
    std::uint32_t flags = 0;
    std::uint8_t type = 0;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    std::uint32_t mtime = 0;           // with kAttrAccessModifyTime
    std::uint64_t mtime64 = 0;         // with kAttrModifyTime
    std::uint32_t mtime_nseconds = 0;  // with kAttrSubsecondTimes
};

// What setstat changes: the access and modification times, and the permission bits.
struct AttributeChange {
    std::optional<std::uint32_t> times;
    std::optional<std::uint32_t> permissions;
};

using RemoteFileId = std::uintptr_t;

class SftpClient {
public:
    virtual ~SftpClient() = default;

    virtual SftpResult<std::string> canonicalize(const std::string& path) = 0;
    virtual SftpResult<RemoteAttributes> stat(const std::string& path) = 0;
    // Every record of the folder in the server's order; more than `limit` fails with
    // "more than {limit} entries".
    virtual SftpResult<std::vector<RemoteAttributes>> read_folder(const std::string& path, std::size_t limit) = 0;
    virtual SftpResult<void> make_folder(const std::string& path, std::uint32_t mode) = 0;
    virtual SftpResult<void> rename(const std::string& from, const std::string& to) = 0;
    virtual SftpResult<void> unlink(const std::string& path) = 0;
    virtual SftpResult<void> remove_folder(const std::string& path) = 0;
    virtual SftpResult<void> chmod(const std::string& path, std::uint32_t mode) = 0;
    virtual SftpResult<void> setstat(const std::string& path, const AttributeChange& change) = 0;

    // `flags` are the system's O_ flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...).
    virtual SftpResult<RemoteFileId> open(const std::string& path, int flags, std::uint32_t mode) = 0;
    virtual void close(RemoteFileId file) = 0;
    virtual SftpResult<RemoteAttributes> fstat(RemoteFileId file) = 0;
    virtual SftpResult<void> seek(RemoteFileId file, std::uint64_t offset) = 0;
    // At the file's position; 0 at the end.
    virtual SftpResult<std::size_t> read(RemoteFileId file, std::span<char> buffer) = 0;
    // All of it, at the file's position.
    virtual SftpResult<void> write(RemoteFileId file, std::span<const char> bytes) = 0;
    virtual SftpResult<void> fsync(RemoteFileId file) = 0;
    // Asks for `length` bytes at `offset` without waiting; the request's id.
    virtual SftpResult<std::uint32_t> begin_read(RemoteFileId file, std::uint64_t offset, std::uint32_t length) = 0;
    // Takes the answer to a request: the bytes (at most its length), 0 at the end of the file.
    virtual SftpResult<std::size_t> finish_read(RemoteFileId file, std::uint32_t id, std::span<char> buffer) = 0;
};

class LibsshSftpClient final : public SftpClient {
public:
    // Starts the SFTP subsystem on the session: "The server has no SFTP service: " + why.
    static SftpResult<std::unique_ptr<LibsshSftpClient>> start(ssh::SharedSshSession session);
    ~LibsshSftpClient() override;

    SftpResult<std::string> canonicalize(const std::string& path) override;
    SftpResult<RemoteAttributes> stat(const std::string& path) override;
    SftpResult<std::vector<RemoteAttributes>> read_folder(const std::string& path, std::size_t limit) override;
    SftpResult<void> make_folder(const std::string& path, std::uint32_t mode) override;
    SftpResult<void> rename(const std::string& from, const std::string& to) override;
    SftpResult<void> unlink(const std::string& path) override;
    SftpResult<void> remove_folder(const std::string& path) override;
    SftpResult<void> chmod(const std::string& path, std::uint32_t mode) override;
    SftpResult<void> setstat(const std::string& path, const AttributeChange& change) override;
    SftpResult<RemoteFileId> open(const std::string& path, int flags, std::uint32_t mode) override;
    void close(RemoteFileId file) override;
    SftpResult<RemoteAttributes> fstat(RemoteFileId file) override;
    SftpResult<void> seek(RemoteFileId file, std::uint64_t offset) override;
    SftpResult<std::size_t> read(RemoteFileId file, std::span<char> buffer) override;
    SftpResult<void> write(RemoteFileId file, std::span<const char> bytes) override;
    SftpResult<void> fsync(RemoteFileId file) override;
    SftpResult<std::uint32_t> begin_read(RemoteFileId file, std::uint64_t offset, std::uint32_t length) override;
    SftpResult<std::size_t> finish_read(RemoteFileId file, std::uint32_t id, std::span<char> buffer) override;

    // The keepalive of an idle window: an ignore message, then whether the link still stands.
    bool keepalive();

private:
    LibsshSftpClient(ssh::SharedSshSession session, void* sftp);
    std::string error_text() const;
    ssh::SharedSshSession session_;
    void* sftp_;  // sftp_session; kept opaque so that users need not see libssh's SFTP names
};

}  // namespace tarnwick::sftp
