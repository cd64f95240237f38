/*
 * Puts libssh's SFTP calls behind the client interface. Every call takes the shared session's
 * lock, clears the stored SFTP status and calls libssh; on failure `error_text` turns the SSH and
 * SFTP error states into one text. `start` creates and initialises the SFTP channel, and the
 * destructor frees it under the same lock. Open remote files travel as `RemoteFileId` values that
 * are the libssh file pointers themselves. `begin_read` and `finish_read` split a read into a
 * request and its answer, so several reads can be in flight at once.
 */
#include "sftp/sftp_client.hpp"

#include <libssh/sftp.h>

#include <fmt/format.h>

namespace tarnwick::sftp {
namespace {

// The client stores the session as `void*`, and this restores the libssh type.
sftp_session raw(void* sftp) { return static_cast<sftp_session>(sftp); }
sftp_file file_of(RemoteFileId id) { return reinterpret_cast<sftp_file>(id); }

// The name is copied only when libssh gave one, so a nameless record keeps an empty `name`.
RemoteAttributes copy_attributes(const sftp_attributes_struct& a) {
    RemoteAttributes out;
    if (a.name) out.name = std::string(a.name);
    out.flags = a.flags;
    out.type = a.type;
    out.size = a.size;
    out.permissions = a.permissions;
    out.mtime = a.mtime;
    out.mtime64 = a.mtime64;
    out.mtime_nseconds = a.mtime_nseconds;
    return out;
}

// Takes ownership of `a`.
RemoteAttributes take_attributes(sftp_attributes a) {
    RemoteAttributes out = copy_attributes(*a);
    sftp_attributes_free(a);
    return out;
}

}  // namespace

SftpResult<std::unique_ptr<LibsshSftpClient>> LibsshSftpClient::start(ssh::SharedSshSession session) {
    auto guard = session->lock();
    sftp_session sftp = sftp_new(session->raw());
    if (!sftp)
        return std::unexpected("The server has no SFTP service: Fatal: " + ssh::ssh_error_text(session->raw()));
    // A fatal SSH error, or an SFTP code of 0, reports the session's text; otherwise the SFTP code
    // does, e.g. "The server has no SFTP service: SftpError: Sftp error code 3".
    if (sftp_init(sftp) != SSH_OK) {
        const int code = sftp_get_error(sftp);
        std::string why = ssh_get_error_code(session->raw()) == SSH_FATAL || code == 0
                              ? "Fatal: " + ssh::ssh_error_text(session->raw())
                              : fmt::format("SftpError: Sftp error code {}", code);
        // Frees the half-started channel before returning, so a failed start keeps nothing.
        sftp_free(sftp);
        return std::unexpected("The server has no SFTP service: " + why);
    }
    guard.unlock();
    return std::unique_ptr<LibsshSftpClient>(new LibsshSftpClient(std::move(session), sftp));
}

LibsshSftpClient::LibsshSftpClient(ssh::SharedSshSession session, void* sftp)
    : session_(std::move(session)), sftp_(sftp) {}

// Freeing happens under the session lock, like every other use of the shared session.
LibsshSftpClient::~LibsshSftpClient() {
    auto guard = session_->lock();
    sftp_free(raw(sftp_));
}

// Called under the lock right after a failed call; the call cleared the SFTP status first.
std::string LibsshSftpClient::error_text() const {
    // A fatal SSH error wins, then any SFTP status, then a denied request, and anything else is
    // "TryAgain". Because each call zeroes `errnum` first, a nonzero status belongs to this call.
    ssh_session session = session_->raw();
    const int code = ssh_get_error_code(session);
    if (code == SSH_FATAL) return "Fatal: " + std::string(ssh_get_error(session));
    if (const int status = sftp_get_error(raw(sftp_)); status != 0)
        return fmt::format("SftpError: Sftp error code {}", status);
    if (code == SSH_REQUEST_DENIED) return "RequestDenied: " + std::string(ssh_get_error(session));
    return "TryAgain";
}

// Each call: take the lock, forget the status of an earlier failure, call.
#define LOCKED_CALL()                 \
    auto guard = session_->lock();    \
    raw(sftp_)->errnum = 0

SftpResult<std::string> LibsshSftpClient::canonicalize(const std::string& path) {
    LOCKED_CALL();
    char* answer = sftp_canonicalize_path(raw(sftp_), path.c_str());
    if (!answer) return std::unexpected(error_text());
    std::string text(answer);
    // The path libssh returns is copied and then freed here.
    ssh_string_free_char(answer);
    return text;
}

SftpResult<RemoteAttributes> LibsshSftpClient::stat(const std::string& path) {
    LOCKED_CALL();
    sftp_attributes a = sftp_stat(raw(sftp_), path.c_str());
    if (!a) return std::unexpected(error_text());
    return take_attributes(a);
}

SftpResult<std::vector<RemoteAttributes>> LibsshSftpClient::read_folder(const std::string& path, std::size_t limit) {
    LOCKED_CALL();
    sftp_dir dir = sftp_opendir(raw(sftp_), path.c_str());
    if (!dir) return std::unexpected(error_text());
    std::vector<RemoteAttributes> records;
    for (;;) {
        // Cleared before each record, so the status read after a null result comes from this
        // `sftp_readdir`.
        raw(sftp_)->errnum = 0;
        sftp_attributes a = sftp_readdir(raw(sftp_), dir);
        if (!a) {
            // A null result means either the end of the listing or an error; only the folder's EOF
            // flag tells them apart.
            if (sftp_dir_eof(dir)) break;
            std::string why = error_text();
            sftp_closedir(dir);
            return std::unexpected(why);
        }
        records.push_back(take_attributes(a));
        // A server that never ends the listing must not use up the memory.
        if (records.size() > limit) {
            sftp_closedir(dir);
            return std::unexpected(fmt::format("more than {} entries", limit));
        }
    }
    // Cleared again so that a failure of `sftp_closedir` is not reported with a status left from
    // the listing.
    raw(sftp_)->errnum = 0;
    if (sftp_closedir(dir) != SSH_OK) return std::unexpected(error_text());
    return records;
}

SftpResult<void> LibsshSftpClient::make_folder(const std::string& path, std::uint32_t mode) {
    LOCKED_CALL();
    if (sftp_mkdir(raw(sftp_), path.c_str(), mode) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<void> LibsshSftpClient::rename(const std::string& from, const std::string& to) {
    LOCKED_CALL();
    if (sftp_rename(raw(sftp_), from.c_str(), to.c_str()) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<void> LibsshSftpClient::unlink(const std::string& path) {
    LOCKED_CALL();
    if (sftp_unlink(raw(sftp_), path.c_str()) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<void> LibsshSftpClient::remove_folder(const std::string& path) {
    LOCKED_CALL();
    if (sftp_rmdir(raw(sftp_), path.c_str()) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<void> LibsshSftpClient::chmod(const std::string& path, std::uint32_t mode) {
    LOCKED_CALL();
    if (sftp_chmod(raw(sftp_), path.c_str(), mode) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<void> LibsshSftpClient::setstat(const std::string& path, const AttributeChange& change) {
    // The attributes are filled in before the lock is taken, and only the flagged fields are sent.
    // A time change sets access and modification time to the same value.
    sftp_attributes_struct a{};
    if (change.times) {
        a.flags |= SSH_FILEXFER_ATTR_ACMODTIME;
        a.atime = a.mtime = *change.times;
        a.atime64 = a.mtime64 = *change.times;
    }
    if (change.permissions) {
        a.flags |= SSH_FILEXFER_ATTR_PERMISSIONS;
        a.permissions = *change.permissions;
    }
    LOCKED_CALL();
    if (sftp_setstat(raw(sftp_), path.c_str(), &a) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<RemoteFileId> LibsshSftpClient::open(const std::string& path, int flags, std::uint32_t mode) {
    LOCKED_CALL();
    sftp_file file = sftp_open(raw(sftp_), path.c_str(), flags, mode);
    if (!file) return std::unexpected(error_text());
    // The handle stays open until `close` is called with this id.
    return reinterpret_cast<RemoteFileId>(file);
}

void LibsshSftpClient::close(RemoteFileId file) {
    LOCKED_CALL();
    sftp_close(file_of(file));
}

SftpResult<RemoteAttributes> LibsshSftpClient::fstat(RemoteFileId file) {
    LOCKED_CALL();
    sftp_attributes a = sftp_fstat(file_of(file));
    if (!a) return std::unexpected(error_text());
    return take_attributes(a);
}

SftpResult<void> LibsshSftpClient::seek(RemoteFileId file, std::uint64_t offset) {
    LOCKED_CALL();
    if (sftp_seek64(file_of(file), offset) != 0) return std::unexpected(error_text());
    return {};
}

SftpResult<std::size_t> LibsshSftpClient::read(RemoteFileId file, std::span<char> buffer) {
    LOCKED_CALL();
    // A negative count is an error; 0 and every positive count are passed back unchanged.
    const ssize_t n = sftp_read(file_of(file), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(error_text());
    return static_cast<std::size_t>(n);
}

SftpResult<void> LibsshSftpClient::write(RemoteFileId file, std::span<const char> bytes) {
    LOCKED_CALL();
    // `sftp_write` may take fewer bytes than offered, so this loops over the rest. A return of 0
    // counts as failure, which keeps the loop from spinning.
    while (!bytes.empty()) {
        raw(sftp_)->errnum = 0;
        const ssize_t n = sftp_write(file_of(file), bytes.data(), bytes.size());
        if (n <= 0) return std::unexpected(error_text());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

SftpResult<void> LibsshSftpClient::fsync(RemoteFileId file) {
    LOCKED_CALL();
    if (sftp_fsync(file_of(file)) != SSH_OK) return std::unexpected(error_text());
    return {};
}

SftpResult<std::uint32_t> LibsshSftpClient::begin_read(RemoteFileId file, std::uint64_t offset, std::uint32_t length) {
    LOCKED_CALL();
    // The request goes out at the file's own position, which libssh moves on by the length
    // asked for, and back again after a short answer: it is set for every request.
    if (sftp_seek64(file_of(file), offset) != 0) return std::unexpected(error_text());
    // A negative request id is a failure; any other id is what `finish_read` must be given later.
    const int id = sftp_async_read_begin(file_of(file), length);
    if (id < 0) return std::unexpected(error_text());
    return static_cast<std::uint32_t>(id);
}

SftpResult<std::size_t> LibsshSftpClient::finish_read(RemoteFileId file, std::uint32_t id, std::span<char> buffer) {
    LOCKED_CALL();
    // After one answer said "end of file", libssh answers every later request with 0 without
    // taking its reply off the queue; each reply is taken here.
    file_of(file)->eof = 0;
    const int n = sftp_async_read(file_of(file), buffer.data(), static_cast<std::uint32_t>(buffer.size()), id);
    if (n < 0) return std::unexpected(error_text());
    return static_cast<std::size_t>(n);
}

// Sends an SSH ignore message and reports whether the session still counts as connected; the
// result of the send itself is not checked.
bool LibsshSftpClient::keepalive() {
    auto guard = session_->lock();
    ssh_send_ignore(session_->raw(), "keepalive");
    return ssh_is_connected(session_->raw()) != 0;
}

#undef LOCKED_CALL

}  // namespace tarnwick::sftp
