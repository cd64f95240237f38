// Kermit from a hostile line: the input is what a peer sends, fed to a receiver and to a
// sender in pieces with the clock stepped between them, and the data functions on their own.
#include "transfer/kermit_engine.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace tarnwick::transfer;

namespace {

// Creates the temporary folder once per process and aborts if mkdtemp fails; later runs reuse the
// same path, and the entry point empties and rebuilds it before each engine run.
const fs::path& root() {
    static const fs::path path = [] {
        char name[] = "/tmp/kermit-fuzz-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return fs::path(name);
    }();
    return path;
}

// Feeds the input in pieces whose sizes and the time steps between them come from the input.
void drive(KermitEngine& engine, TransferEvents first, std::string_view in, ManualClock& clock) {
    // Counts Finished events over the whole drive, including the events from starting, and aborts
    // as soon as a second one appears.
    size_t finished = 0;
    auto count = [&](const TransferEvents& events) {
        for (auto& e : events)
            if (std::holds_alternative<Finished>(e)) ++finished;
        if (finished > 1) std::abort();
    };
    count(first);
    size_t pos = 0;
    // Each piece starts with its own control byte: the piece is 1 + control % 61 bytes, capped at
    // what is left, and the clock then moves control % 7 seconds. For example, control 65 gives 5
    // bytes and a 2-second step.
    while (pos < in.size()) {
        auto control = static_cast<uint8_t>(in[pos]);
        size_t n = std::min<size_t>(in.size() - pos, 1 + control % 61);
        count(engine.receive(in.substr(pos, n)));
        pos += n;
        clock.advance(std::chrono::seconds(control % 7));
        count(engine.tick());
    }
    // After the input runs out, fifteen 61-second steps with a tick each, then a cancel; by the
    // end exactly one Finished must have been seen.
    for (int i = 0; i < 15; ++i) {
        clock.advance(std::chrono::seconds(61));
        count(engine.tick());
    }
    count(engine.cancel("Transfer cancelled."));
    if (finished != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    KermitParams plain, prefixed;
    prefixed.eighth_bit = true;
    prefixed.eighth_bit_prefix = '&';
    prefixed.repeat = true;
    prefixed.repeat_prefix = '~';
    // Three parameter sets are tried: the defaults, one with eighth-bit prefix '&' and repeat
    // prefix '~', and whatever the input makes of a send-init. Decoded data may grow to at most
    // 255 bytes per input byte.
    for (const KermitParams& p : {plain, prefixed, kermit_parse_send_init(kKermitOurInit, in)}) {
        if (kermit_decode_data(p, in).size() > 255 * size) std::abort();
        if (kermit_max_data(p) < 10) std::abort();
    }
    // Header lengths 3 and 6 with check types 1 to 3; any body that passes must be no longer than
    // the input.
    for (size_t header : {3u, 6u})
        for (int check = 1; check <= 3; ++check)
            if (auto body = kermit_check_block(in, header, check); body && body->size() > size) std::abort();
    std::string ack = kermit_build_init_ack(in);
    if (ack.size() != 13) std::abort();
    // Whatever the peer offered, the merged parameters stay within long_max 4000, max_packet 94
    // and check types 1 to 3.
    KermitParams merged = kermit_parse_send_init(ack, in);
    if (merged.long_max > 4000 || merged.max_packet > 94 || merged.check_type < 1 || merged.check_type > 3)
        std::abort();

    // Clearing and recreating the folders each run keeps entries from an earlier input out of the
    // checks below.
    fs::remove_all(root());
    fs::create_directories(root() / "in");
    fs::create_directories(root() / "src");
    // The source mixes a CR LF, a control byte, high-bit bytes and a run of 300 identical letters.
    std::ofstream(root() / "src" / "file") << "some file data\r\n\x01\x80\xff and more" << std::string(300, 'z');

    ManualClock clock;
    // The receiver and sender share one clock, so the sender starts at whatever time the
    // receiver's run left it.
    KermitEngine receiver((root() / "in").string(), "Rename", clock);
    drive(receiver, receiver.start_receive(""), in, clock);
    // The folder "unused" is never created here, so if the sender made it, the check below would
    // abort.
    KermitEngine sender((root() / "unused").string(), "Rename", clock);
    drive(sender, sender.start_send({root() / "src" / "file", root() / "src"}, ""), in, clock);

    // Received names never leave the download folder.
    for (auto& entry : fs::directory_iterator(root()))
        if (entry.path().filename() != "in" && entry.path().filename() != "src") std::abort();
    // Only non-directory entries may appear inside "in".
    for (auto& entry : fs::directory_iterator(root() / "in"))
        if (entry.is_directory()) std::abort();
    return 0;
}
