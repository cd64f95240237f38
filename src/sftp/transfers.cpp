/*
 * Carries out upload and download commands. Each file is copied through a sibling ".part" file
 * that is renamed onto the real name once every byte is written. A ".part" that is no longer than
 * the source and no older than it is continued from its length instead of restarted. Folders
 * recurse, locally in sorted order and remotely in the server's order, skipping links to folders
 * and counting them in the run's stats. sftp_copy_loop moves bytes from a ByteReader to a
 * ByteWriter; downloads read through PipelinedRemoteReader, whose owed answers are drained before
 * the remote file is closed.
 */
#include "sftp/transfers.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"
#include "sftp/listing.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::sftp {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into message text; callers that make another call first save errno
// beforehand.
std::string system_error(int err) { return base::os_error_text(err); }

// A descriptor closed when it goes.
class Fd {
public:
    // -1 means no descriptor; a move leaves the source at -1, so exactly one owner closes it.
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check a self-move would close the descriptor it is about to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads from a descriptor it does not own. A read interrupted by a signal (EINTR) is retried, any
// other failure becomes the errno text, and 0 from read is the end.
class LocalReader final : public ByteReader {
public:
    explicit LocalReader(int fd) : fd_(fd) {}
    SftpResult<std::size_t> read(std::span<char> buffer) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(system_error(errno));
        }
    }

private:
    int fd_;
};

// Loops because write may take fewer bytes than offered: 65,536 bytes may go as 40,000 and then
// 25,536, with interrupted writes retried.
class LocalWriter final : public ByteWriter {
public:
    explicit LocalWriter(int fd) : fd_(fd) {}
    SftpResult<void> write_all(std::span<const char> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(system_error(errno));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

private:
    int fd_;
};

// No loop is needed here, since SftpClient::write writes the whole span.
class RemoteWriter final : public ByteWriter {
public:
    RemoteWriter(SftpClient& client, RemoteFileId file) : client_(client), file_(file) {}
    SftpResult<void> write_all(std::span<const char> bytes) override { return client_.write(file_, bytes); }

private:
    SftpClient& client_;
    RemoteFileId file_;
};

// Seconds decide unless they tie, then nanoseconds: {9, 999} is earlier than {10, 0}, and {10, 5}
// is earlier than {10, 7}.
bool earlier(const base::FileTime& a, const base::FileTime& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

// A nanosecond field outside 0..999,999,999 gives no time; both resume checks then fail, so the
// copy starts from 0.
std::optional<base::FileTime> local_time(const struct stat& st) {
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
    return base::FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The last component of a local path, or nothing for ".", a path ending in ".." and the root.
std::optional<std::string> upload_name(const fs::path& path) {
    // Trailing slashes are stripped, but never below one character: "/home/u/docs/" gives "docs",
    // while "/" keeps an empty tail and gives nothing.
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const auto cut = text.rfind('/');
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// --- upload -------------------------------------------------------------------------------------

SftpResult<void> upload_file(TransferRun& run, const fs::path& local_path, const std::string& name,
                             const std::string& target) {
    // Copies one local file to target by way of target.part: resume check, copy, then times and
    // permissions on the partial, then the rename into place.
    SftpClient& client = run.client;
    // Not blocking: a FIFO or a device among the files must not hold the worker for ever.
    Fd local(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!local) return std::unexpected(local_path.string() + ": " + system_error(errno));
    // Defaults when fstat fails: with size 0 and no time, no partial can qualify for resuming.
    std::uint32_t permissions = 0644;
    std::uint64_t local_size = 0;
    std::optional<base::FileTime> modified;
    if (struct stat st {}; ::fstat(local.get(), &st) == 0) {
        // Checked on the opened descriptor, so the file checked is the very one that is read.
        if (!S_ISREG(st.st_mode)) return std::unexpected(local_path.string() + ": not a regular file");
        permissions = st.st_mode & 0777;
        local_size = static_cast<std::uint64_t>(st.st_size);
        modified = local_time(st);
    }
    // O_NONBLOCK was only for the open; it is cleared so reads of the regular file block as usual.
    // If F_GETFL fails, the flag stays.
    const int flags = ::fcntl(local.get(), F_GETFL);
    if (flags >= 0) ::fcntl(local.get(), F_SETFL, flags & ~O_NONBLOCK);

    const std::string partial = target + ".part";
    std::uint64_t start = 0;
    // Resuming needs a regular partial, a size from 1 up to the local size, and a time no earlier
    // than the local file's. For example, local 10 MB modified at t=100 and a partial of 4 MB at
    // t=120 give start = 4 MB; any missing field restarts from 0.
    if (auto answer = client.stat(partial)) {
        const auto partial_time = record_time(*answer);
        // The type counts only when the record also carries the permissions flag.
        const bool regular = (answer->flags & kAttrPermissions) && answer->type == kTypeRegular;
        const bool sized = (answer->flags & kAttrSize) && answer->size > 0 && answer->size <= local_size;
        if (regular && sized && partial_time && modified && !earlier(*partial_time, *modified)) start = answer->size;
    }
    // Owner read and write are added so that a resume can reopen the partial for writing; 0444
    // opens as 0644 and is set back to 0444 by setstat below.
    const std::uint32_t open_mode = permissions | 0600;
    // Truncates only on a fresh start; a resume opens without O_APPEND and seeks instead.
    auto remote = client.open(partial, start == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, open_mode);
    if (!remote) return std::unexpected("Cannot write " + partial + ": " + remote.error());
    // Both sides move to start so that the copied bytes line up. A failure closes the remote
    // handle before returning.
    if (start > 0) {
        if (auto moved = client.seek(*remote, start); !moved) {
            client.close(*remote);
            return std::unexpected(partial + ": " + moved.error());
        }
        if (::lseek(local.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
            const int err = errno;
            client.close(*remote);
            return std::unexpected(local_path.string() + ": " + system_error(err));
        }
    }
    LocalReader reader(local.get());
    RemoteWriter writer(client, *remote);
    auto copied = sftp_copy_loop(reader, writer, name, start, local_size, run.events, run.cancel);
    // A fresh partial is removed only while it is still empty; a resumed or partly written one
    // stays for a later attempt to continue.
    if (!copied) {
        client.close(*remote);
        if (start == 0) {
            if (auto answer = client.stat(partial); answer && (answer->flags & kAttrSize) && answer->size == 0)
                (void)client.unlink(partial);
        }
        return copied;
    }
    (void)client.fsync(*remote);
    client.close(*remote);

    // Times are sent only when the seconds fit the 32-bit field. Permissions are sent only when
    // 0600 was added at open.
    AttributeChange change;
    if (modified && modified->seconds >= 0 && modified->seconds <= 0xFFFFFFFFLL)
        change.times = static_cast<std::uint32_t>(modified->seconds);
    if (permissions != open_mode) change.permissions = permissions;
    if (change.times || change.permissions) (void)client.setstat(partial, change);

    // If the rename fails, only an existing regular file at target is handled: it is moved aside,
    // the partial is renamed in, and the old copy is removed. If the second rename fails, the old
    // file is put back.
    if (auto renamed = client.rename(partial, target); !renamed) {
        auto existing = client.stat(target);
        // Only a file is replaced: a folder or anything else of that name stays where it is.
        if (!existing || !(existing->flags & kAttrPermissions) || existing->type != kTypeRegular)
            return std::unexpected("Cannot rename " + partial + " to " + target + ": " + renamed.error());
        // Any leftover of that name is unlinked first, so the move aside has a free name.
        const std::string old = target + ".tarnwick-old";
        (void)client.unlink(old);
        if (auto moved = client.rename(target, old); !moved)
            return std::unexpected("Cannot replace " + target + ": " + moved.error());
        if (auto placed = client.rename(partial, target); !placed) {
            (void)client.rename(old, target);
            return std::unexpected("Cannot rename " + partial + " to " + target + ": " + placed.error());
        }
        (void)client.unlink(old);
    }
    ++run.stats.files;
    if (start > 0) ++run.stats.resumed;
    return {};
}

// Makes the remote folder with 0755 only when stat on it fails; an existing one is reused.
SftpResult<void> upload_folder(TransferRun& run, const fs::path& local_path, const std::string& target) {
    if (!run.client.stat(target)) {
        if (auto made = run.client.make_folder(target, 0755); !made)
            return std::unexpected("Cannot make " + target + ": " + made.error());
    }
    Fd folder(::open(local_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(local_path.string() + ": " + system_error(errno));
    std::vector<std::string> names;
    {
        // closedir also closes the descriptor that fdopendir took, so a duplicate is given to it
        // and `folder` stays open for fstatat below.
        const int fd = ::dup(folder.get());
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            return std::unexpected(local_path.string() + ": " + system_error(err));
        }
        while (const dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
    }
    // Byte order, so uploads run in a fixed order whatever readdir returned.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // Checked between entries; a file in the middle of its copy sees the flag in
        // sftp_copy_loop.
        if (run.cancel.load()) return std::unexpected(std::string("Cancelled"));
        struct stat own {};
        // Links to folders are skipped and counted, so recursion never follows a link back up the
        // tree. Links to files go on to sftp_upload, which follows them.
        if (::fstatat(folder.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
            struct stat followed {};
            if (::fstatat(folder.get(), name.c_str(), &followed, 0) == 0 && S_ISDIR(followed.st_mode)) {
                ++run.stats.links_skipped;
                continue;
            }
        }
        if (auto done = sftp_upload(run, local_path / name, target); !done) return done;
    }
    return {};
}

// --- download -----------------------------------------------------------------------------------

SftpResult<void> download_into(TransferRun& run, const std::string& remote_path, bool is_folder, int folder_fd,
                               const fs::path& folder_path);

// Copies the remote file into `name`.part inside folder_fd, sets its modification time, then
// renames it to `name` in the same folder.
SftpResult<void> download_file(TransferRun& run, const std::string& remote_path, const std::string& name,
                               int folder_fd, const fs::path& target) {
    SftpClient& client = run.client;
    auto remote = client.open(remote_path, O_RDONLY, 0);
    if (!remote) return std::unexpected("Cannot open " + remote_path + ": " + remote.error());
    // When the size is unknown it stays 0: no resume is possible, and the reader reads
    // synchronously until a read gives 0.
    std::uint64_t remote_size = 0;
    std::optional<base::FileTime> remote_time;
    if (auto attributes = client.fstat(*remote)) {
        if (attributes->flags & kAttrSize) remote_size = attributes->size;
        remote_time = record_time(*attributes);
    }
    const std::string part_name = name + ".part";
    const std::string partial = target.string() + ".part";
    // Example: remote 8 MB modified at t=100 and a local partial of 3 MB at t=150 give start = 3
    // MB; a 9 MB partial restarts from 0.
    std::uint64_t start = 0;
    // The partial file itself, never what a link planted in its place points at.
    if (struct stat st {}; ::fstatat(folder_fd, part_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto own_time = local_time(st);
        if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= remote_size && remote_time &&
            own_time && !earlier(*own_time, *remote_time))
            start = static_cast<std::uint64_t>(st.st_size);
    }
    // A resume appends after the partial's own length, which is start. O_NOFOLLOW refuses a link
    // named as the partial, and O_NONBLOCK keeps a FIFO planted there from blocking the open.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (start > 0 ? O_APPEND : O_CREAT | O_TRUNC);
    Fd local(::openat(folder_fd, part_name.c_str(), flags, 0666));
    if (!local) {
        const int err = errno;
        client.close(*remote);
        return std::unexpected(partial + ": " + system_error(err));
    }
    // A FIFO or device opened without blocking is turned away here, after the open.
    if (struct stat st {}; ::fstat(local.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        client.close(*remote);
        return std::unexpected(partial + ": not a regular file");
    }
    PipelinedRemoteReader reader(client, *remote, start, remote_size);
    LocalWriter writer(local.get());
    auto copied = sftp_copy_loop(reader, writer, name, start, remote_size, run.events, run.cancel);
    // Runs on success and failure alike, so the answers still owed are taken before the handle is
    // closed.
    reader.drain();
    client.close(*remote);
    // The partial is deleted only if it is empty or cannot be stat'ed, so written bytes stay for a
    // resume.
    if (!copied) {
        struct stat st {};
        if (::fstat(local.get(), &st) != 0 || st.st_size == 0) ::unlinkat(folder_fd, part_name.c_str(), 0);
        return copied;
    }
    // UTIME_OMIT leaves the access time; only the modification time is copied from the server.
    if (remote_time) {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(remote_time->seconds),
                                           static_cast<long>(remote_time->nanoseconds)}};
        ::futimens(local.get(), times);
    }
    ::fdatasync(local.get());
    // Closed before the rename, after fdatasync, so the final name appears only with the data
    // written.
    local.reset();
    if (::renameat(folder_fd, part_name.c_str(), folder_fd, name.c_str()) != 0)
        return std::unexpected(target.string() + ": " + system_error(errno));
    ++run.stats.files;
    if (start > 0) ++run.stats.resumed;
    return {};
}

// The folder is made with 0777, limited by the umask. EEXIST is accepted so that an existing
// folder is merged into, and O_NOFOLLOW with O_DIRECTORY refuses a name that is a link or not a
// folder.
SftpResult<void> download_folder(TransferRun& run, const std::string& remote_path, const std::string& name,
                                 int folder_fd, const fs::path& target) {
    // Made and entered relative to the folder above, never through a link found there.
    if (::mkdirat(folder_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(target.string() + ": " + system_error(errno));
    Fd folder(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(target.string() + ": " + system_error(errno));
    // A listing failure ends the whole folder with that error.
    auto entries = sftp_list_folder(run.client, remote_path);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        if (run.cancel.load()) return std::unexpected(std::string("Cancelled"));
        // Remote links to folders are skipped and counted; links to files are downloaded as files.
        if (entry.is_symlink && entry.is_dir) {
            ++run.stats.links_skipped;
            continue;
        }
        // Children go through the new folder's descriptor; `target` only serves to build the paths
        // shown in messages.
        if (auto done = download_into(run, join_remote_path(remote_path, entry.name), entry.is_dir, folder.get(), target);
            !done)
            return done;
    }
    return {};
}

// Checks the name and refuses a local target already used in this run, so two entries that trim to
// the same name fail instead of one replacing the other.
SftpResult<void> download_into(TransferRun& run, const std::string& remote_path, bool is_folder, int folder_fd,
                               const fs::path& folder_path) {
    auto name = download_name(remote_path);
    if (!name) return std::unexpected("Unsafe file name: " + remote_path);
    const fs::path target = folder_path / *name;
    if (!run.local_targets.insert(target.string()).second) return std::unexpected("Unsafe file name: " + remote_path);
    if (is_folder) return download_folder(run, remote_path, *name, folder_fd, target);
    return download_file(run, remote_path, *name, folder_fd, target);
}

}  // namespace

// Progress counts from start, so a resume at 4 MB of 10 MB reports 4 MB first. The flag is checked
// before each read, so cancelling waits at most one read and one write.
SftpResult<void> sftp_copy_loop(ByteReader& reader, ByteWriter& writer, const std::string& name, std::uint64_t start,
                                std::uint64_t total, const EventPoster& events, const std::atomic<bool>& cancel) {
    std::vector<char> buffer(kCopyBufferSize, 0);
    auto last_report = std::chrono::steady_clock::now();
    std::uint64_t done = start;
    events.post(event::Progress{name, done, total});
    for (;;) {
        if (cancel.load()) return std::unexpected(std::string("Cancelled"));
        auto got = reader.read(buffer);
        if (!got) return std::unexpected(name + ": " + got.error());
        if (*got == 0) break;
        if (auto wrote = writer.write_all(std::span<const char>(buffer.data(), *got)); !wrote)
            return std::unexpected(name + ": " + wrote.error());
        done += *got;
        const auto now = std::chrono::steady_clock::now();
        // Throttles events to one per 150 ms; the final post after the loop reports the last
        // count.
        if (now - last_report > std::chrono::milliseconds(150)) {
            events.post(event::Progress{name, done, total});
            last_report = now;
        }
    }
    events.post(event::Progress{name, done, total});
    return {};
}

// position_ and next_ both begin at start; nothing is requested before the first read.
PipelinedRemoteReader::PipelinedRemoteReader(SftpClient& client, RemoteFileId file, std::uint64_t start,
                                             std::uint64_t size)
    : client_(client), file_(file), position_(start), next_(start), size_(size) {}

SftpResult<std::size_t> PipelinedRemoteReader::read(std::span<char> buffer) {
    for (;;) {
        // Tops up to kDepth requests below size_. Size 100,000 from 0 with 32,768-byte chunks
        // gives requests at 0, 32,768, 65,536 and 98,304, the last for 1,696 bytes.
        while (pending_.size() < kDepth && next_ < size_) {
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_, size_ - next_));
            auto id = client_.begin_read(file_, next_, length);
            if (!id) return std::unexpected(id.error());
            pending_.push_back({*id, length});
            next_ += length;
        }
        if (pending_.empty()) {
            // Past the size the server gave: the file may have grown, and only a read that gives
            // nothing ends it.
            if (auto moved = client_.seek(file_, position_); !moved) return std::unexpected(moved.error());
            // The seek puts the synchronous read exactly where the handed-out bytes end; the read
            // is capped at kCopyBufferSize.
            auto got = client_.read(file_, buffer.first(std::min(buffer.size(), kCopyBufferSize)));
            if (!got) return got;
            position_ += *got;
            next_ = position_;
            return got;
        }
        // Answers are taken oldest first, into the first request.length bytes of the buffer, which
        // never exceeds kChunk.
        const Request request = pending_.front();
        pending_.pop_front();
        auto got = client_.finish_read(file_, request.id, buffer.first(request.length));
        if (!got) return got;
        if (*got > request.length) return std::unexpected(std::string("the server sent more than was asked for"));
        position_ += *got;
        if (*got == request.length) return got;
        // A short answer or an early end: what was asked for behind it starts past the bytes
        // received. Those answers are dropped and reading resumes at the true position.
        drain();
        // After the drain, new requests start exactly where the received bytes end.
        next_ = position_;
        // Asking 32,768 and getting 16,384 makes later requests 16,384 bytes; the 512 floor keeps
        // a tiny answer from shrinking requests further.
        chunk_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(*got), 512);
        // A zero answer is an early end: lowering size_ stops the pipelined requests, and the loop
        // falls into the synchronous path until a read gives 0.
        if (*got == 0) {
            size_ = position_;
            continue;
        }
        return got;
    }
}

// Takes each owed answer into scratch_ of kChunk bytes and drops it, failures included; pending_
// is empty afterwards.
void PipelinedRemoteReader::drain() {
    if (pending_.empty()) return;
    scratch_.resize(kChunk);
    while (!pending_.empty()) {
        const Request request = pending_.front();
        pending_.pop_front();
        (void)client_.finish_read(file_, request.id, scratch_);
    }
}

std::optional<std::string> download_name(std::string_view remote_path) {
    // Splits on both separators: "/srv/a\b" gives "b", and "/home/u/.." gives nothing.
    const auto cut = remote_path.find_last_of("/\\");
    std::string_view tail = cut == std::string_view::npos ? remote_path : remote_path.substr(cut + 1);
    std::string name(base::trim_unicode(tail));
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
        name.find('/') != std::string::npos)
        return std::nullopt;
    return name;
}

SftpResult<void> sftp_upload(TransferRun& run, const std::filesystem::path& local_path, const std::string& remote_folder) {
    auto name = upload_name(local_path);
    if (!name) return std::unexpected(std::string("Bad file name"));
    // The lossy UTF-8 text is both the remote name and the name shown in progress, while the local
    // file is still opened by its raw path.
    const std::string display = base::decode_utf8_lossy(*name);
    const std::string target = join_remote_path(remote_folder, display);
    // stat follows links, so a link to a folder named directly is uploaded as a folder.
    if (struct stat st {}; ::stat(local_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return upload_folder(run, local_path, target);
    return upload_file(run, local_path, display, target);
}

SftpResult<void> sftp_download(TransferRun& run, const std::string& remote_path, bool is_folder,
                               const std::filesystem::path& local_folder) {
    std::error_code ignored;
    // Errors are ignored here because the open below reports any folder it cannot use.
    fs::create_directories(local_folder, ignored);
    Fd folder(::open(local_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(local_folder.string() + ": " + system_error(errno));
    return download_into(run, remote_path, is_folder, folder.get(), local_folder);
}

}  // namespace tarnwick::sftp
