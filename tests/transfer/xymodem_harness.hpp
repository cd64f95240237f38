// Small helpers shared by the Xmodem/Ymodem tests: reading our engine's output as blocks,
// answering it like a receiver would, and test data that does not end in padding bytes.
#pragma once

#include "support/fixtures.hpp"
#include "transfer/crc16.hpp"
#include "transfer/xymodem_engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::transfer {

// Readable failures for the event types.
inline void PrintTo(const Finished& f, std::ostream* os) {
    *os << "Finished{\"" << f.message << "\", leftover \"" << f.leftover << "\", " << f.success << "}";
}
inline void PrintTo(const Progress& p, std::ostream* os) {
    *os << "Progress{\"" << p.name << "\", " << p.done << ", " << p.total << "}";
}
inline void PrintTo(const Send& s, std::ostream* os) { *os << "Send{" << s.bytes.size() << " bytes}"; }

}  // namespace tarnwick::transfer

namespace tarnwick::transfer::harness {

inline std::string sent(const TransferEvents& events) {
    std::string out;
    for (auto& e : events)
        if (auto* s = std::get_if<Send>(&e)) out += s->bytes;
    return out;
}

inline std::vector<Finished> finished(const TransferEvents& events) {
    std::vector<Finished> out;
    for (auto& e : events)
        if (auto* f = std::get_if<Finished>(&e)) out.push_back(*f);
    return out;
}

inline std::vector<Progress> progress(const TransferEvents& events) {
    std::vector<Progress> out;
    for (auto& e : events)
        if (auto* p = std::get_if<Progress>(&e)) out.push_back(*p);
    return out;
}

inline void append(TransferEvents& to, TransferEvents more) {
    for (auto& e : more) to.push_back(std::move(e));
}

struct Block {
    char kind = 0;  // SOH, STX or EOT
    uint8_t number = 0;
    std::string data;
};

// One packet as our sender writes it; the check must match the mode.
inline Block parse_packet(const std::string& packet, bool crc_mode) {
    Block block;
    if (packet.empty()) {
        ADD_FAILURE() << "no packet";
        return block;
    }
    block.kind = packet[0];
    if (block.kind == xy::EOT) {
        EXPECT_EQ(packet.size(), 1u);
        return block;
    }
    size_t size = block.kind == xy::STX ? 1024 : 128;
    EXPECT_TRUE(block.kind == xy::SOH || block.kind == xy::STX) << int(block.kind);
    EXPECT_EQ(packet.size(), size + (crc_mode ? 5 : 4));
    if (packet.size() != size + (crc_mode ? 5 : 4)) return block;
    block.number = static_cast<uint8_t>(packet[1]);
    EXPECT_EQ(static_cast<uint8_t>(packet[2]), 255 - block.number);
    block.data = packet.substr(3, size);
    EXPECT_EQ(packet, xymodem_frame_block(block.number, block.data, crc_mode));
    return block;
}

// Answers every packet with ACK until the run ends; returns the packets seen.
inline std::vector<Block> acknowledge_all(XymodemEngine& engine, TransferEvents events, bool crc_mode,
                                          std::vector<Finished>& done) {
    std::vector<Block> blocks;
    for (int guard = 0; guard < 100000; ++guard) {
        done = finished(events);
        if (!done.empty()) break;
        std::string packet = sent(events);
        if (packet.empty()) break;
        blocks.push_back(parse_packet(packet, crc_mode));
        events = engine.receive(std::string(1, xy::ACK));
    }
    return blocks;
}

// Deterministic bytes whose last byte is not the padding byte, so trimming cannot hide a fault.
inline std::string test_bytes(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    if (!out.empty() && out.back() == xy::SUB) out.back() = 'z';
    return out;
}

inline const std::string kCancel = std::string(8, xy::CAN) + std::string(8, xy::BS);

// An engine on a stepped clock whose downloads go to a fresh folder.
class EngineFixture : public ::testing::Test {
protected:
    std::unique_ptr<XymodemEngine> make(std::string policy = "Rename") {
        auto engine = xymodem_new(dir.path() / "downloads", std::move(policy), clock);
        engine->set_answer_hold(std::chrono::microseconds(0));  // answers at once, checked apart
        return engine;
    }
    std::set<std::string> downloads() {
        std::set<std::string> names;
        if (std::filesystem::exists(dir / "downloads"))
            for (auto& e : std::filesystem::directory_iterator(dir / "downloads"))
                names.insert(e.path().filename().string());
        return names;
    }
    ManualClock clock;
    tarnwick::testing::TempDir dir;
};

}  // namespace tarnwick::transfer::harness
