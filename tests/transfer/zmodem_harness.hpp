// Shared by the Zmodem tests: running a session against a real lrzsz program, and the batch
// of files every peer run moves.
#pragma once

#include "support/fixtures.hpp"
#include "support/transfer_pump.hpp"
#include "transfer/zmodem_session.hpp"
#include "xymodem_harness.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::transfer::zharness {

namespace fs = std::filesystem;

// Runs the program directly on the socket, or through a socat pseudo-terminal in raw mode.
enum class Line { Socket, Pty };

inline std::vector<std::string> peer_argv(Line line, const std::string& command) {
    if (line == Line::Socket) {
        std::vector<std::string> argv {"sh", "-c", "exec " + command};
        return argv;
    }
    return {"socat", "STDIO", "EXEC:" + command + ",pty,raw,echo=0"};
}

// Drives a receiving session against `peer` until it finishes.
inline testing::PumpResult receive_from(testing::PeerProcess& peer, ZmodemSession& session,
                                        const testing::PumpOptions& options = {}) {
    zmodem_start_download(session);
    return testing::pump_transfer(
        peer, {}, [&](std::string_view bytes) { return zmodem_feed(session, bytes); },
        [&] { return zmodem_check_timeout(session); }, options);
}

// Drives a sending session of `paths` against `peer` until it finishes.
inline testing::PumpResult send_to(testing::PeerProcess& peer, ZmodemSession& session,
                                   std::vector<fs::path> paths, const testing::PumpOptions& options = {}) {
    auto first = zmodem_start_upload(session, std::move(paths), "");
    return testing::pump_transfer(
        peer, std::move(first), [&](std::string_view bytes) { return zmodem_feed(session, bytes); },
        [&] { return zmodem_check_timeout(session); }, options);
}

struct BatchFile {
    std::string name;
    size_t size;
};

// Empty, one byte, just over 1 MiB, 5 MiB, and a name outside ASCII.
inline const std::vector<BatchFile>& batch() {
    static const std::vector<BatchFile> files {
        {"empty.bin", 0}, {"one.bin", 1}, {"mib.bin", (1u << 20) + 1}, {"five.bin", 5u << 20}, {"résumé.txt", 3000},
    };
    return files;
}

inline std::vector<fs::path> write_batch(const testing::TempDir& dir, const std::string& folder) {
    std::vector<fs::path> paths;
    uint64_t seed = 1;
    for (auto& f : batch()) paths.push_back(dir.write(folder + "/" + f.name, harness::test_bytes(f.size, seed++)));
    return paths;
}

inline std::string batch_names() {
    std::string names;
    for (auto& f : batch()) names += " '" + f.name + "'";
    return names;
}

}  // namespace tarnwick::transfer::zharness
