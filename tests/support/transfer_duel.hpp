// Two of our transfer engines talking through a noisy line on a stepped clock: bytes are
// delivered in chunks of random size, and when the line is quiet the clock jumps to the
// nearest deadline. Works for any engine with receive, tick and deadline.
#pragma once

#include "fault_relay.hpp"

#include "transfer/clock.hpp"
#include "transfer/transfer_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

namespace tarnwick::testing {

// Each side's Finished, left empty when that engine never finished before run_duel stopped.
struct Duel {
    std::optional<transfer::Finished> sender;
    std::optional<transfer::Finished> receiver;
};

// Each turn delivers one chunk, to the receiver first while anything waits for it; only when both
// directions are empty does the clock jump and both engines tick. It stops once both have
// finished, when no deadline is left, or after a million turns.
template <class Engine>
Duel run_duel(Engine& sender, transfer::TransferEvents sender_start, Engine& receiver,
              transfer::TransferEvents receiver_start, transfer::ManualClock& clock, FaultRelay& forward,
              FaultRelay& back, uint64_t seed, size_t largest_chunk = 1500) {
    Duel duel;
    std::string to_receiver, to_sender;
    // Sent bytes pass through the relay's noise before they are queued; a second Finished fails
    // the test yet still replaces the first one.
    auto route = [](transfer::TransferEvents events, std::string& out, FaultRelay& relay,
                    std::optional<transfer::Finished>& done) {
        for (auto& e : events) {
            if (auto* s = std::get_if<transfer::Send>(&e)) {
                out += relay.pass(s->bytes);
            } else if (auto* f = std::get_if<transfer::Finished>(&e)) {
                EXPECT_FALSE(done) << "a second Finished: " << f->message;
                done = *f;
            }
        }
    };
    std::mt19937_64 chunks(seed);
    auto take = [&](std::string& from) {
        // The same seed gives the same chunking: with largest_chunk 1500 a draw of 3001 takes 1 +
        // 3001 % 1500 = 2 bytes, fewer if less is queued.
        size_t n = std::min<size_t>(from.size(), 1 + chunks() % largest_chunk);
        std::string chunk = from.substr(0, n);
        from.erase(0, n);
        return chunk;
    };
    route(std::move(sender_start), to_receiver, forward, duel.sender);
    route(std::move(receiver_start), to_sender, back, duel.receiver);
    for (int turn = 0; turn < 1000000 && !(duel.sender && duel.receiver); ++turn) {
        if (!to_receiver.empty()) {
            route(receiver.receive(take(to_receiver)), to_sender, back, duel.receiver);
        } else if (!to_sender.empty()) {
            route(sender.receive(take(to_sender)), to_receiver, forward, duel.sender);
        } else {
            std::optional<base::Deadline> next;
            for (auto* e : {&sender, &receiver})
                if (auto d = e->deadline(); d && (!next || *d < *next)) next = d;
            // Nothing in flight and no deadline left: neither engine can move again.
            if (!next) break;
            // The clock only moves forward; a deadline already past still leads to the ticks
            // below.
            if (*next > clock.now()) clock.set(*next);
            route(sender.tick(), to_receiver, forward, duel.sender);
            route(receiver.tick(), to_sender, back, duel.receiver);
        }
    }
    return duel;
}

}  // namespace tarnwick::testing
