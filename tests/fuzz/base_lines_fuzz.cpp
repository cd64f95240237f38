// Child output through the line reader and the relay decoder: lines put back together give the
// input (less the removed line ends), and relayed text is valid UTF-8 without CR whatever the
// split between data events.
#include "base/line_reader.hpp"
#include "base/relay.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::base;
    if (size > 60000) return 0;  // stays below the pipe's buffer, so one write never blocks
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    int fds[2];
    if (pipe(fds) != 0) std::abort();
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fds[1]);
    LineReader reader(fds[0]);
    std::string line, rebuilt;
    while (reader.next(line) == LineReader::Status::Line) rebuilt += line + "\n";
    close(fds[0]);
    std::string expected;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') continue;
        expected.push_back(bytes[i]);
    }
    if (!expected.empty() && expected.back() != '\n') expected.push_back('\n');
    if (rebuilt != expected) std::abort();

    size_t cut = size ? data[0] % (size + 1) : 0;
    RelayTextDecoder decoder;
    std::string text = decoder.feed(bytes.substr(0, cut));
    text += decoder.feed(bytes.substr(cut));
    text += decoder.finish();
    if (!is_valid_utf8(text) || text.find('\r') != std::string::npos) std::abort();
    if (text != relay_output_text(bytes)) std::abort();
    return 0;
}
