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

// With a socket the shell runs the command through exec, so the shell is replaced and the program
// itself holds the socket; with a pty, socat runs the command on a pseudo-terminal in raw mode
// with echo off, so the line discipline neither changes nor echoes the protocol bytes.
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
    // The session is put into receiving mode before the pump starts, and the pump begins with no
    // bytes of its own queued for the peer.
    zmodem_start_download(session);
    return testing::pump_transfer(
        peer, {}, [&](std::string_view bytes) { return zmodem_feed(session, bytes); },
        [&] { return zmodem_check_timeout(session); }, options);
}

// Drives a sending session of `paths` against `peer` until it finishes.
inline testing::PumpResult send_to(testing::PeerProcess& peer, ZmodemSession& session,
                                   std::vector<fs::path> paths, const testing::PumpOptions& options = {}) {
    // What the upload start returns is the first thing the pump writes to the peer, before any
    // reply is read; the empty string hands the start no peer input.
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
    // A function-local static is built once on first use, so write_batch and batch_names walk the
    // same files in the same order.
    static const std::vector<BatchFile> files {
        {"empty.bin", 0}, {"one.bin", 1}, {"mib.bin", (1u << 20) + 1}, {"five.bin", 5u << 20}, {"résumé.txt", 3000},
    };
    return files;
}

inline std::vector<fs::path> write_batch(const testing::TempDir& dir, const std::string& folder) {
    std::vector<fs::path> paths;
    // Seeds count up from 1 in batch order, so every file gets distinct content and each run
    // writes identical bytes; for example, mib.bin always gets seed 3.
    uint64_t seed = 1;
    for (auto& f : batch()) paths.push_back(dir.write(folder + "/" + f.name, harness::test_bytes(f.size, seed++)));
    return paths;
}

inline std::string batch_names() {
    std::string names;
    // Each name is single-quoted with a leading space, ready to append to a shell command, giving
    // " 'empty.bin' 'one.bin' ..." for the batch.
    for (auto& f : batch()) names += " '" + f.name + "'";
    return names;
}

// ---- Writing what a peer would send, and reading back what we sent ----

inline std::string hex(ZFrame type, uint32_t value = 0) { return encode_hex_header(static_cast<uint8_t>(type), value); }

inline std::string bin(ZFrame type, uint32_t value = 0, bool crc32 = true) {
    return encode_binary_header(static_cast<uint8_t>(type), value, crc32);
}

inline std::string sub(std::string_view data, char end, bool crc32 = true) {
    std::string out;
    encode_subpacket_append(out, data, end, crc32);
    return out;
}

// The layout is the name, a NUL, the info, then a second NUL; file_info("a") yields the three
// bytes 'a', 0, 0.
inline std::string file_info(std::string_view name, std::string_view info = "") {
    std::string out(name);
    out += '\0';
    out += info;
    out += '\0';
    return out;
}

// One header or data subpacket of a stream we sent.
struct Item {
    bool header = false;
    char format = 0;  // 'A', 'B' or 'C' for headers
    uint8_t type = 0;
    uint32_t value = 0;
    std::string data;  // subpacket data
    char end = 0;      // subpacket frame end
    bool crc_ok = false;
    // The defaulted equality compares every field, crc_ok included, so a decoded item only matches
    // an expected one when its check passed.
    bool operator==(const Item&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Item& item) {
    if (item.header) return os << "header " << item.format << " type " << int(item.type) << " value " << item.value;
    return os << "subpacket " << item.data.size() << " bytes end " << item.end << (item.crc_ok ? "" : " BAD CRC");
}

// crc_ok is set to true and data and end stay empty, so the result equals a decoded header whose
// check verified.
inline Item header_item(ZFrame type, uint32_t value, char format) {
    return Item {true, format, static_cast<uint8_t>(type), value, {}, 0, true};
}

// Decodes the headers and subpackets of a stream as our encoders write them; the cancel
// sequence and bytes outside frames are skipped.
inline std::vector<Item> decode(std::string_view s) {
    std::vector<Item> items;
    size_t i = 0;
    bool crc32 = false;
    // Returns one unescaped byte, or -1 when input runs out, even right after a ZDLE; the
    // frame-end letters ZCRCE to ZCRCW come back unchanged with is_end set, ZRUB0 and ZRUB1 give
    // 0x7F and 0xFF, and any other escaped byte is XORed with 0x40.
    auto next = [&](bool& is_end) -> int {
        is_end = false;
        if (i >= s.size()) return -1;
        char c = s[i++];
        if (c != zm::ZDLE) return static_cast<unsigned char>(c);
        if (i >= s.size()) return -1;
        char e = s[i++];
        if (e >= zm::ZCRCE && e <= zm::ZCRCW) {
            is_end = true;
            return static_cast<unsigned char>(e);
        }
        if (e == zm::ZRUB0) return 0x7F;
        if (e == zm::ZRUB1) return 0xFF;
        return static_cast<unsigned char>(e ^ 0x40);
    };
    while (i < s.size()) {
        // A hex header is "**", ZDLE, 'B' and 14 hex digits: 7 bytes made of the type, four value
        // bytes low byte first, and a CRC-16 high byte first; all 18 bytes must be present.
        if (s.substr(i, 4) == std::string {'*', '*', zm::ZDLE, 'B'} && i + 18 <= s.size()) {
            std::string raw = decode_hex_pairs(s.substr(i + 4, 14));
            i += 18;
            // A header with a non-hex pair is dropped, but its 18 bytes are still stepped over.
            if (raw.size() != 7) continue;
            Item item {true, 'B', static_cast<uint8_t>(raw[0]), 0, {}, 0, false};
            for (int k = 0; k < 4; ++k) item.value |= uint32_t {static_cast<uint8_t>(raw[1 + k])} << (8 * k);
            uint16_t crc = crc16_xmodem(std::string_view(raw).substr(0, 5));
            item.crc_ok = static_cast<uint8_t>(raw[5]) == crc >> 8 && static_cast<uint8_t>(raw[6]) == (crc & 0xFF);
            crc32 = false;
            items.push_back(item);
        } else if (s.substr(i, 2) == std::string {'*', zm::ZDLE} && i + 2 < s.size() &&
                   (s[i + 2] == 'A' || s[i + 2] == 'C')) {
            crc32 = s[i + 2] == 'C';
            i += 3;
            std::string raw;
            bool is_end = false;
            // A binary header is 5 bytes plus 2 (format 'A') or 4 (format 'C') check bytes, read
            // through next so escapes are undone; is_end is ignored here.
            while (raw.size() < (crc32 ? 9u : 7u)) {
                int b = next(is_end);
                // A stream cut short ends decoding, returning the items gathered so far.
                if (b < 0) return items;
                raw += static_cast<char>(b);
            }
            Item item {true, crc32 ? 'C' : 'A', static_cast<uint8_t>(raw[0]), 0, {}, 0, false};
            for (int k = 0; k < 4; ++k) item.value |= uint32_t {static_cast<uint8_t>(raw[1 + k])} << (8 * k);
            std::string_view head = std::string_view(raw).substr(0, 5);
            if (crc32) {
                uint32_t got = 0;
                for (int k = 0; k < 4; ++k) got |= uint32_t {static_cast<uint8_t>(raw[5 + k])} << (8 * k);
                item.crc_ok = got == crc32_update(head);
            } else {
                uint16_t crc = crc16_xmodem(head);
                item.crc_ok = static_cast<uint8_t>(raw[5]) == crc >> 8 && static_cast<uint8_t>(raw[6]) == (crc & 0xFF);
            }
            items.push_back(item);
            auto type = static_cast<ZFrame>(item.type);
            // Only ZFILE, ZDATA and ZSINIT headers are followed by subpackets; the check width of
            // those subpackets follows the header's format.
            if (type != ZFrame::ZFILE && type != ZFrame::ZDATA && type != ZFrame::ZSINIT) continue;
            for (;;) {  // subpackets until one ends the frame
                Item packet;
                for (;;) {
                    int b = next(is_end);
                    if (b < 0) return items;
                    if (is_end) {
                        packet.end = static_cast<char>(b);
                        break;
                    }
                    packet.data += static_cast<char>(b);
                }
                std::string check;
                while (check.size() < (crc32 ? 4u : 2u)) {
                    int b = next(is_end);
                    if (b < 0) return items;
                    check += static_cast<char>(b);
                }
                // The check covers the data plus the frame-end byte; CRC-32 is stored low byte
                // first and CRC-16 high byte first.
                std::string covered = packet.data + packet.end;
                if (crc32) {
                    uint32_t got = 0;
                    for (int k = 0; k < 4; ++k) got |= uint32_t {static_cast<uint8_t>(check[k])} << (8 * k);
                    packet.crc_ok = got == crc32_update(covered);
                } else {
                    uint16_t crc = crc16_xmodem(covered);
                    packet.crc_ok = static_cast<uint8_t>(check[0]) == crc >> 8 &&
                                    static_cast<uint8_t>(check[1]) == (crc & 0xFF);
                }
                items.push_back(packet);
                // ZCRCG and ZCRCQ keep the frame open for another subpacket; ZCRCE and ZCRCW close
                // it, and scanning for headers resumes.
                if (packet.end == zm::ZCRCE || packet.end == zm::ZCRCW) break;
            }
        } else {
            // Bytes outside frames, the cancel sequence among them, are passed over one at a time.
            ++i;
        }
    }
    return items;
}

inline std::vector<Item> headers_of(const std::vector<Item>& items) {
    std::vector<Item> out;
    for (auto& item : items)
        if (item.header) out.push_back(item);
    return out;
}

// Eight ZDLE bytes followed by eight backspaces; tests check that a cancelled session's output
// ends with exactly this.
inline const std::string kCancelSequence = std::string(8, zm::ZDLE) + std::string(8, '\b');

}  // namespace tarnwick::transfer::zharness
