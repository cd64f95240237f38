/*
 * Implements the owning descriptor, close-on-exec duplication and the eventfd wake. `signal` adds
 * one to a non-blocking counter, and `drain` reads it back to zero so that poll blocks again.
 */
#include "connection/fd.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnwick::connection {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

DupResult duplicate_fd(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return {UniqueFd(), system_error_text(errno)};
    return {UniqueFd(copy), {}};
}

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeFd::signal() const {
    if (!fd_.valid()) return;
    std::uint64_t one = 1;
    // A full counter is already readable, which is all a wake needs.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read of an eventfd returns and clears the whole counter, so it undoes any number of signals;
// on an empty counter the read fails with EAGAIN, which is ignored.
void WakeFd::drain() const {
    if (!fd_.valid()) return;
    std::uint64_t value = 0;
    while (::read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
    }
}

std::string system_error_text(int err) { return std::strerror(err); }

}  // namespace tarnwick::connection
