// Bytes and clock steps from the input drive an Xmodem or Ymodem receiver or sender in a
// temporary folder: no crash, nothing created outside the download folder, at most one result.
#include "transfer/xymodem_engine.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnwick::transfer;

namespace {

struct Folders {
    fs::path base, downloads, source;
    Folders() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        base = pattern;
        downloads = base / "dl";
        source = base / "src";
        fs::create_directories(source);
        std::ofstream(source / "file.bin", std::ios::binary) << std::string(3000, 'x') + "tail";
        std::ofstream(source / "empty", std::ios::binary);
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

const Folders& folders() {
    static Folders f;
    return f;
}

bool only_expected_entries() {
    for (auto& e : fs::directory_iterator(folders().base)) {
        auto name = e.path().filename();
        if (name != "dl" && name != "src") return false;
    }
    for (auto& e : fs::directory_iterator(folders().source)) {
        auto name = e.path().filename();
        if (name != "file.bin" && name != "empty") return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& f = folders();
    ManualClock clock;
    auto engine = xymodem_new(f.downloads, data[0] & 0x10 ? "Overwrite" : "Rename", clock);
    TransferEvents events;
    switch (data[0] % 5) {
    case 0: events = xymodem_start_receive(*engine, f.downloads / "target.bin", ""); break;
    case 1: events = ymodem_start_batch_receive(*engine, ""); break;
    case 2: events = xymodem_start_send(*engine, f.source / "file.bin", false, ""); break;
    case 3: events = xymodem_start_send(*engine, f.source / "file.bin", true, ""); break;
    default:
        events = ymodem_start_batch_send(*engine, {f.source / "file.bin", f.source / "missing", f.source / "empty"}, "");
    }
    int finished = 0;
    auto count = [&](const TransferEvents& list) {
        for (auto& e : list) finished += std::holds_alternative<Finished>(e);
    };
    count(events);
    // Each step: a byte with the high bit set moves the clock by its low bits in seconds and
    // ticks; otherwise it gives the length of the next chunk of received bytes.
    size_t at = 1;
    while (at < size) {
        uint8_t op = data[at++];
        if (op & 0x80) {
            clock.advance(std::chrono::seconds(op & 0x7F));
            count(engine->tick());
        } else {
            size_t n = std::min<size_t>(op, size - at);
            count(engine->receive(std::string_view(reinterpret_cast<const char*>(data) + at, n)));
            at += n;
        }
    }
    if (data[0] & 0x20) count(engine->cancel("Transfer cancelled."));
    if (finished > 1) std::abort();
    engine.reset();
    if (!only_expected_entries()) std::abort();
    std::error_code ec;
    fs::remove_all(f.downloads, ec);
    return 0;
}
