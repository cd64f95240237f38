/*
 * Produces random bytes from getrandom and 32-digit hex uids from them; for uids alone, a SHA-256
 * digest of the clock, the process id and a counter stands in when getrandom fails.
 */
#include "base/random.hpp"

#include "base/text.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sys/random.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::base {

std::expected<std::string, std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        // getrandom may return fewer bytes than asked, so filling resumes where it stopped; n == 0
        // is reported as EIO, so the loop cannot spin.
        ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::system_category().message(n < 0 ? errno : EIO));
        filled += static_cast<size_t>(n);
    }
    return out;
}

namespace {

std::string digest_uid() {
    static std::atomic<std::uint64_t> counter{0};
    struct {
        std::int64_t nanoseconds;
        std::int64_t pid;
        std::uint64_t count;
    } input{std::chrono::system_clock::now().time_since_epoch().count(), ::getpid(), counter.fetch_add(1)};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(&input, sizeof input, digest, &length, EVP_sha256(), nullptr);
    // Only 16 of the 32 digest bytes are used, giving 32 hex digits, like the random path.
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

}  // namespace

std::string new_uid() {
    if (auto bytes = random_bytes(16)) return hex_encode(*bytes);
    return digest_uid();
}

}  // namespace tarnwick::base
