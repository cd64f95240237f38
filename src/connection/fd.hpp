// Small descriptor helpers: an owning descriptor, an eventfd used as a wake-up, and the
// error texts that reach the user.
#pragma once

#include <string>
#include <utility>

namespace tarnwick::connection {

// Owns one file descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A close-on-exec duplicate, or the system's error text.
struct DupResult {
    UniqueFd fd;
    std::string error;
};
DupResult duplicate_fd(int fd);

// An eventfd that once signalled stays readable: the wake that ends a reader blocked in poll.
class WakeFd {
public:
    WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    void signal() const;
    // Empties the counter so the next poll waits again.
    void drain() const;

private:
    UniqueFd fd_;
};

// The system's text for an error number, as strerror gives it.
std::string system_error_text(int err);

}  // namespace tarnwick::connection
