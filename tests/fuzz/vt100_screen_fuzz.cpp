// Any bytes into a screen of any size, resized between pieces: the screen model's rules must
// hold after every piece. The first two bytes size the screen, then each piece is a length
// byte, a resize byte and that many bytes of terminal output.
#include "vt100/emulator.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
using namespace tarnwick::vt100;

void check(const Screen& screen) {
    std::string broken = check_invariants(screen);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto rows = static_cast<uint16_t>(1 + data[0] % 40);
    auto cols = static_cast<uint16_t>(1 + data[1] % 100);
    Emulator emulator(rows, cols, 50);
    size_t pos = 2;
    while (pos < size) {
        size_t len = data[pos++];
        if (pos < size) {
            uint8_t resize = data[pos++];
            // One piece in four resizes the screen first, as a window being dragged does.
            if (resize % 4 == 0) emulator.screen.set_size(static_cast<uint16_t>(1 + resize % 37), static_cast<uint16_t>(1 + (resize * 7) % 97));
        }
        len = std::min(len, size - pos);
        feed_screen(emulator, std::string_view(reinterpret_cast<const char*>(data + pos), len));
        pos += len;
        check(emulator.screen);
    }
    return 0;
}
