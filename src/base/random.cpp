#include "base/random.hpp"

#include "base/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace tarnwick::base {

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no safe way on without randomness
        }
        filled += static_cast<size_t>(n);
    }
    return out;
}

std::string new_uid() { return hex_encode(random_bytes(16)); }

}  // namespace tarnwick::base
