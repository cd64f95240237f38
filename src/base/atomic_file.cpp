#include "base/atomic_file.hpp"

#include "base/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::base {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {
// The temporary name holds only the process id, so two threads saving the same file at once
// would share it, and one could rename the other's half-written file into place. One save at a
// time per process; saves are rare and short.
std::mutex save_mutex;
}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                                                   std::string_view temp_name, std::optional<mode_t> final_mode) {
    std::lock_guard one_at_a_time(save_mutex);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const bool default_name = temp_name.empty();
    std::filesystem::path temp =
        folder / (default_name ? "." + path.filename().string() + "." + std::to_string(getpid()) + ".tmp"
                               : std::string(temp_name));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        // A stale temporary file of ours (a crash of this very pid number) is replaced; a link is not.
        if (err == EEXIST && default_name) {
            struct stat st {};
            if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                ::unlink(temp.c_str()) == 0) {
                fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                err = errno;
            }
        }
        if (fd < 0) return std::unexpected(os_error_text(err));
    }
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    };
    if (!write_all(fd, contents)) return fail(errno);
    if (final_mode && ::fchmod(fd, *final_mode) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error_text(err));
    }
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK so that opening a FIFO does not wait for a writer; regular files ignore it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file"));
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(os_error_text(EFBIG));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        // One byte past the limit is enough to know the file grew beyond it.
        std::size_t want = std::min(sizeof buf, limit - out.size() + 1);
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > limit) return std::unexpected(os_error_text(EFBIG));
    }
    return out;
}

}  // namespace tarnwick::base
