// A UTF-8 checker as a table-driven automaton, for scans that must not guess each character's
// length: one load and shift per byte, no branch. Its states name what the next byte may be;
// a broken sequence stays broken, so a scan may look at the state only now and then.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick::stream::utf8_automaton {

enum Class : uint8_t { Ascii, AsciiStop, Cont8x, Cont9x, ContAB, LeadC2, Lead2, LeadE0, Lead3, LeadED, LeadF0, Lead4, LeadF4, Bad, kClasses };
enum State : uint8_t { Done, Need1, Need2, Need3, AfterC2, AfterE0, AfterED, AfterF0, AfterF4, Broken, kStates };

// A state as the rows hold it: six bits a state.
constexpr uint64_t held(State s) { return uint64_t{s} * 6; }

// One word per byte holds the next state for every state, each at its own six bits, so that
// finding the next state needs no load that waits for the last one. `ascii_text(b)` tells the
// bytes below 0x80 that go on as text (the others break it); with `c1_apart` a C2 before a
// byte of 80-9F (a C1 control written in UTF-8) breaks it too.
template <class AsciiText>
constexpr std::array<uint64_t, 256> rows(AsciiText ascii_text, bool c1_apart) {
    std::array<uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        uint8_t k = Bad;
        if (b < 0x80) k = ascii_text(static_cast<uint8_t>(b)) ? Ascii : AsciiStop;
        else if (b < 0x90) k = Cont8x;
        else if (b < 0xA0) k = Cont9x;
        else if (b < 0xC0) k = ContAB;
        else if (b == 0xC2) k = c1_apart ? LeadC2 : Lead2;
        else if (b >= 0xC3 && b <= 0xDF) k = Lead2;
        else if (b == 0xE0) k = LeadE0;
        else if (b == 0xED) k = LeadED;
        else if (b >= 0xE1 && b <= 0xEF) k = Lead3;
        else if (b == 0xF0) k = LeadF0;
        else if (b >= 0xF1 && b <= 0xF3) k = Lead4;
        else if (b == 0xF4) k = LeadF4;
        classes[b] = k;
    }
    std::array<std::array<uint8_t, kClasses>, kStates> next{};
    for (auto& row : next) row.fill(Broken);
    next[Done][Ascii] = Done;
    next[Done][LeadC2] = AfterC2;  // A0-BF next: C2 80-9F is a C1 control
    next[Done][Lead2] = Need1;
    next[Done][LeadE0] = AfterE0;  // A0-BF next: no overlong form
    next[Done][Lead3] = Need2;
    next[Done][LeadED] = AfterED;  // 80-9F next: no surrogate
    next[Done][LeadF0] = AfterF0;  // 90-BF next: no overlong form
    next[Done][Lead4] = Need3;
    next[Done][LeadF4] = AfterF4;  // 80-8F next: nothing past U+10FFFF
    for (uint8_t cont : {Cont8x, Cont9x, ContAB}) {
        next[Need1][cont] = Done;
        next[Need2][cont] = Need1;
        next[Need3][cont] = Need2;
    }
    next[AfterC2][ContAB] = Done;
    next[AfterE0][ContAB] = Need1;
    next[AfterED][Cont8x] = next[AfterED][Cont9x] = Need1;
    next[AfterF0][Cont9x] = next[AfterF0][ContAB] = Need2;
    next[AfterF4][Cont8x] = Need2;
    std::array<uint64_t, 256> out{};
    for (int b = 0; b < 256; ++b)
        for (int state = 0; state < kStates; ++state)
            out[b] |= held(static_cast<State>(next[state][classes[b]])) << (state * 6);
    return out;
}

inline uint64_t step(const std::array<uint64_t, 256>& rows, uint64_t state, uint8_t byte) {
    return (rows[byte] >> state) & 63;
}

}  // namespace tarnwick::stream::utf8_automaton
