// A receiving session in a temporary folder on a stepped clock, with helpers that play the
// host's side of the usual exchanges.
#pragma once

#include "zmodem_harness.hpp"

namespace tarnwick::transfer::zharness {

using harness::finished;
using harness::progress;
using harness::sent;

struct Rx {
    testing::TempDir dir;
    ManualClock clock;
    ZmodemSession s;

    explicit Rx(std::string_view policy = "Rename") : s(zmodem_new((dir / "in").string(), policy, clock)) {
        zmodem_start_download(s);
    }
    TransferEvents feed(std::string_view bytes) { return zmodem_feed(s, bytes); }
    std::vector<Item> answers(std::string_view bytes) { return headers_of(decode(sent(feed(bytes)))); }
    // ZRQINIT, then ZFILE with its information; gives what we answered to the ZFILE.
    std::vector<Item> offer(std::string_view name, std::string_view info = "") {
        feed(hex(ZFrame::ZRQINIT));
        return answers(bin(ZFrame::ZFILE, 0x01000000) + sub(file_info(name, info), zm::ZCRCW));
    }
    fs::path in(const std::string& name) const { return dir / "in" / name; }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        if (fs::exists(dir / "in"))
            for (auto& e : fs::directory_iterator(dir / "in")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

inline Item hex_answer(ZFrame type, uint32_t value = 0) { return header_item(type, value, 'B'); }

inline constexpr uint32_t kZrinit = 0x23000000;

}  // namespace tarnwick::transfer::zharness
