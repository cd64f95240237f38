// Line noise for transfer tests: one direction of a link that drops, duplicates and damages
// bytes at set rates, from a seeded generator so that a failing seed can be run again.
// Header-only so that every layer's tests can use it without linking anything more.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace tarnwick::testing {

struct FaultRates {
    double drop = 0;       // share of bytes lost
    double duplicate = 0;  // share of bytes delivered twice
    double flip = 0;       // share of bytes replaced by another value
};

class FaultRelay {
public:
    FaultRelay(uint64_t seed, FaultRates rates) : random_(seed), rates_(rates) {}

    // The bytes as the far end receives them.
    std::string pass(std::string_view bytes) {
        std::string out;
        out.reserve(bytes.size() + 8);
        for (char b : bytes) {
            double r = unit_(random_);
            if (r < rates_.drop) {
                ++dropped;
            } else if (r < rates_.drop + rates_.duplicate) {
                out += b;
                out += b;
                ++duplicated;
            } else if (r < rates_.drop + rates_.duplicate + rates_.flip) {
                out += static_cast<char>(static_cast<uint8_t>(b) ^ flip_value_(random_));
                ++flipped;
            } else {
                out += b;
            }
        }
        return out;
    }

    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t flipped = 0;

private:
    std::mt19937_64 random_;
    FaultRates rates_;
    std::uniform_real_distribution<double> unit_ {0.0, 1.0};
    std::uniform_int_distribution<int> flip_value_ {1, 255};
};

}  // namespace tarnwick::testing
