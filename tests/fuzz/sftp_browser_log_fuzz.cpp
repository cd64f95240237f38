// Any run of connection output, split into Log events as the relay sends them (lossy UTF-8):
// the browser's log stays within its cap and valid UTF-8, and reading it for a prompt never fails.
#include "base/relay.hpp"
#include "base/utf8.hpp"
#include "sftp/browser.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    std::string log;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // The first byte of each piece is its length, so one input is many events.
    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(rest[0]) * 64u, rest.size() - 1);
        const std::string text = base::relay_output_text(rest.substr(1, length));
        rest.remove_prefix(1 + length);
        sftp::append_log(log, text);
        if (log.size() > sftp::kLogLimit || !base::is_valid_utf8(log)) std::abort();
        // A prompt is only ever read from output that has something before its ":" or "?".
        if (sftp::read_prompt(log).showing && log.find_first_of(":?") == std::string::npos) std::abort();
    }
    return 0;
}
