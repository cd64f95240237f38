// Host bytes into a receiving or a sending Zmodem session, in chunks, with the clock stepped
// between them. Input: one mode byte (even: receive, odd: send), then records of a length
// byte, a step byte (quarter seconds) and that many bytes. Whatever arrives, the session keeps
// its subpacket buffer bounded, writes only inside its folder, ends at most once, and sends a
// bounded amount for what it was given.
#include "transfer/zmodem_session.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::transfer;

struct Folder {
    fs::path root;
    fs::path source;
    Folder() {
        root = fs::temp_directory_path() / ("zmodem-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(root / "in");
        source = root / "source.bin";
        std::string content(3000, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
        std::ofstream(source, std::ios::binary) << content;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

struct Tally {
    size_t sent = 0;
    int finished = 0;
    void add(const TransferEvents& events) {
        for (auto& e : events) {
            if (auto* s = std::get_if<Send>(&e)) sent += s->bytes.size();
            if (std::holds_alternative<Finished>(e)) ++finished;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    Folder& f = folder();
    std::error_code ec;
    fs::remove_all(f.root / "in", ec);
    fs::create_directories(f.root / "in");

    ManualClock clock;
    ZmodemSession session = zmodem_new((f.root / "in").string(), "Rename", clock);
    Tally tally;
    if (data[0] % 2 == 0)
        zmodem_start_download(session);
    else
        tally.add(zmodem_start_upload(session, {f.source, f.source}, ""));
    size_t i = 1;
    while (i + 2 <= size) {
        size_t length = data[i];
        auto step = std::chrono::milliseconds(250) * data[i + 1];
        i += 2;
        length = std::min(length, size - i);
        tally.add(zmodem_feed(session, std::string_view(reinterpret_cast<const char*>(data + i), length)));
        i += length;
        if (session.data_buffer.size() > 16384) std::abort();
        clock.advance(step);
        tally.add(zmodem_check_timeout(session));
    }
    for (int k = 0; k < 400 && zmodem_active(session); ++k) {
        clock.advance(std::chrono::seconds(1));
        tally.add(zmodem_check_timeout(session));
    }
    if (zmodem_active(session) || tally.finished != 1) std::abort();
    // Each header can make us send at most a file's worth (3000 bytes) and its framing.
    if (tally.sent > 65536 + 800 * size) std::abort();
    // Nothing but the folder and the source beside it.
    std::set<std::string> top;
    for (auto& entry : fs::directory_iterator(f.root)) top.insert(entry.path().filename().string());
    if (top != std::set<std::string> {"in", "source.bin"}) std::abort();
    for (auto& entry : fs::recursive_directory_iterator(f.root / "in"))
        if (!entry.is_regular_file()) std::abort();
    return 0;
}
