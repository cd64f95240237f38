// Helpers shared by the Kermit tests: reading our engine's output as packets, building the
// packets a peer would send, and file digests.
#pragma once

#include "transfer/kermit_engine.hpp"
#include "xymodem_harness.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tarnwick::transfer::kermit_harness {

using harness::finished;
using harness::progress;
using harness::sent;

struct Packet {
    char type = 0;
    unsigned seq = 0;
    std::string data;  // still encoded
    bool extended = false;
};

// Splits what our engine sent into packets, each checked with `check_type` (type 1 is also
// accepted, for the Send-Init exchange). A packet that does not check fails the test.
inline std::vector<Packet> packets(std::string_view wire, int check_type) {
    std::vector<Packet> out;
    size_t pos = 0;
    while ((pos = wire.find(kermit::kSoh, pos)) != std::string_view::npos) {
        ++pos;
        if (pos >= wire.size()) break;
        unsigned len = kermit::number(wire[pos]);
        size_t header = 3, total = len + 1;
        if (len == 0) {
            header = 6;
            if (pos + 5 >= wire.size()) break;
            total = kermit::number(wire[pos + 3]) * 95 + kermit::number(wire[pos + 4]) + 6;
        }
        std::string_view body = wire.substr(pos, total);
        auto data = kermit_check_block(body, header, check_type);
        if (!data) data = kermit_check_block(body, header, 1);
        EXPECT_TRUE(data.has_value()) << "bad packet in output";
        if (!data) break;
        out.push_back(Packet {body[2], kermit::number(body[1]) % 64, std::string(*data), len == 0});
        pos += total;
    }
    return out;
}

inline Packet only_packet(const TransferEvents& events, int check_type) {
    auto all = packets(sent(events), check_type);
    EXPECT_EQ(all.size(), 1u) << "wire: " << sent(events);
    return all.empty() ? Packet {} : all.front();
}

// A packet as a peer sends it, with the default parameters (CR at the end).
inline std::string peer_packet(char type, unsigned seq, std::string_view data, int check_type) {
    return kermit_build_packet(KermitParams {}, type, seq, data, check_type);
}

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

inline std::string file_sha256(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return sha256_hex(bytes);
}

// Random octets with long runs of equal ones, so that repeat compression has work to do.
inline std::string runs_and_noise(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        if (random() % 4 == 0)
            out.append(std::min<size_t>(size - out.size(), 1 + random() % 300), static_cast<char>(random()));
        else
            for (int i = 0; i < 64 && out.size() < size; ++i) out += static_cast<char>(random());
    }
    return out;
}

// Files left in a folder whose name ends in ".part".
inline std::vector<std::string> part_files(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".part") out.push_back(entry.path().filename().string());
    return out;
}

}  // namespace tarnwick::transfer::kermit_harness
