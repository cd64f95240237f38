// Received data in random chunks, as Data events of a connected tab with download detection on.
// The first byte sets the chunk size. Whatever arrives, the output stream's length is the
// UTF-16 length of its text and the detection carries at most five bytes.
#include "tab/tab.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace tarnwick;

uint64_t utf16_length(const std::string& text) {
    uint64_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

const std::string& download_dir() {
    static std::string dir = [] {
        char templ[] = "/tmp/tab-fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t chunk = (data[0] % 16) + 1;
    ++data;
    --size;
    static transfer::ManualClock clock;
    base::Sender<connection::ConnectionEvent> events;
    tab::TabServices services;
    services.clock = &clock;
    services.wall_clock = [] { return int64_t{0}; };
    services.start_connection = [&](connection::ConnectRequest, base::Sender<connection::ConnectionEvent> tx) {
        events = std::move(tx);
    };
    services.ring_bell = [] {};
    auto profile = config::default_profile();
    profile.protocol = config::Protocol::Raw;
    profile.download_dir = download_dir();
    profile.zmodem_existing = config::ZmodemExisting::Overwrite;
    auto made = tab::create_tab(profile, "", "", 80, 24, services);
    if (!made) abort();
    auto& tab = **made;
    auto [writer, written] = base::channel<connection::Bytes>();
    connection::ConnectionHandle handle;
    handle.writer = std::move(writer);
    events.send(connection::Connected{std::move(handle)});
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = std::min(chunk, size - at);
        events.send(connection::Data{connection::Bytes(data + at, data + at + n), {}});
        tab::poll_tab(tab);
        while (written.try_recv()) {
        }
        if (tab.detect_carry.size() > tab::kDetectCarry) abort();
        if (tab.output_stream.length != utf16_length(read_output_stream(tab.output_stream, 0).text)) abort();
    }
    tab::release_tab(tab);
    return 0;
}
