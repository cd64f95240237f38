// The DEC/ANSI escape-sequence parser: a state machine that turns UTF-8 terminal output into
// calls on a sink (printed text, controls, and complete control sequences, escape sequences,
// operating system commands and device control strings). It knows nothing of a screen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::vt100 {

// The numeric parameters of a control sequence or device control string: up to 32 values in
// all, grouped into parameters (a value, then its sub-parameters written with ":"). Values
// saturate at 65535; a missing value is 0.
class Params {
public:
    static constexpr size_t max_values = 32;

    // Number of parameters (groups), not of values.
    size_t size() const { return group_count_; }
    bool empty() const { return group_count_ == 0; }
    // The values of parameter `i`: its first value, then its sub-parameters.
    std::span<const uint16_t> group(size_t i) const {
        return {values_.data() + starts_[i], static_cast<size_t>(starts_[i + 1] - starts_[i])};
    }
    // The first value of parameter `i`, or `fallback` when there is no such parameter.
    uint16_t value(size_t i, uint16_t fallback = 0) const {
        return i < group_count_ ? values_[starts_[i]] : fallback;
    }
    bool has_sub_params(size_t i) const { return starts_[i + 1] - starts_[i] > 1; }
    std::span<const uint16_t> all_values() const { return {values_.data(), value_count_}; }

    // Building, used by the parser. Each returns false when the value had no room.
    void clear() { group_count_ = 0; value_count_ = 0; starts_[0] = 0; }
    bool push_group(uint16_t v);
    bool push_sub(uint16_t v);
    // For the parser's common case, values that are each a parameter of its own: the parser
    // writes them into `single_values()` and then makes the first `count` the list.
    uint16_t* single_values() { return values_.data(); }
    void set_single(size_t count) {
        // starts_[g] is g for every group: copied from a table rather than written one by one.
        static constexpr auto identity = [] {
            std::array<uint8_t, max_values + 1> t{};
            for (size_t i = 0; i <= max_values; ++i) t[i] = static_cast<uint8_t>(i);
            return t;
        }();
        if (!starts_are_identity_) {
            starts_ = identity;
            starts_are_identity_ = true;
        }
        group_count_ = value_count_ = static_cast<uint8_t>(count);
    }

    // Builds a parameter list from groups, for tests and callers that make sequences.
    static Params of(std::initializer_list<std::initializer_list<uint16_t>> groups);

    friend bool operator==(const Params& a, const Params& b);

private:
    std::array<uint16_t, max_values> values_{};
    std::array<uint8_t, max_values + 1> starts_{};  // starts_[g] is the first value of group g
    uint8_t group_count_ = 0;
    uint8_t value_count_ = 0;
    // starts_[g] is g for every g (only a sub-parameter breaks that), so `set_single` need not
    // write them again: most lists the parser builds are single values.
    bool starts_are_identity_ = false;
};

// What the parser reports. `print_run` carries a run of printable ASCII (0x20 to 0x7E) so the
// common case costs one call per run rather than one per character; `print_chars` carries a
// run of decoded text that holds other characters too, with the UTF-8 bytes it was decoded from
// (so that a sink that keeps text as UTF-8 copies them); every other character comes through
// `print`. A sink may treat `print_run` and `print_chars` as repeated `print`.
class ParserSink {
public:
    virtual ~ParserSink() = default;
    virtual void print(char32_t ch) = 0;
    virtual void print_run(std::string_view ascii) = 0;
    virtual void print_chars(std::span<const char32_t> chars, std::string_view utf8) {
        (void)utf8;
        for (char32_t ch : chars) print(ch);
    }
    virtual void execute(uint8_t byte) = 0;
    // `intermediates` holds at most 2 bytes; a private marker (0x3C to 0x3F) comes first.
    // `ignore` tells that parameters or intermediates beyond the limits were dropped.
    virtual void csi_dispatch(const Params& params, std::string_view intermediates, bool ignore,
                              char final) = 0;
    // "CSI ... m" with at most 32 values, no sub-parameters, no private marker and no
    // intermediates, which coloured output sends all the time: the values straight from the
    // parser's tight loop. By default it is `csi_dispatch` like any other sequence.
    virtual void select_graphic_rendition(std::span<const uint16_t> values);
    virtual void esc_dispatch(std::string_view intermediates, bool ignore, uint8_t final) = 0;
    virtual void osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) = 0;
    virtual void hook(const Params& params, std::string_view intermediates, bool ignore,
                      char action) = 0;
    virtual void put(uint8_t byte) = 0;
    virtual void unhook() = 0;
};

class Parser {
public:
    static constexpr size_t max_intermediates = 2;
    static constexpr size_t max_osc_bytes = 1024;
    static constexpr size_t max_osc_parts = 16;

    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        SosPmApcString,
    };

    // Feeds bytes. State is kept between calls: a sequence, string or UTF-8 character split
    // across calls is completed by the later ones.
    void advance(ParserSink& sink, std::string_view bytes);

    State state() const { return state_; }

private:
    const char* ground(ParserSink& sink, const char* p, const char* end);
    const char* text_run(ParserSink& sink, const char* run, const char* p, const char* end);
    const char* control_sequence(ParserSink& sink, const char* p, const char* end);
    const char* sub_parameters(ParserSink& sink, const uint8_t* q, const uint8_t* e);
    const char* control_sequence_end(ParserSink& sink, const uint8_t* q, const uint8_t* e);
    const char* single_values_end(ParserSink& sink, const uint8_t* q, const uint8_t* e, size_t count);
    void utf8_byte(ParserSink& sink, uint8_t b);
    void utf8_abandon(ParserSink& sink);
    void sequence_byte(ParserSink& sink, uint8_t b);
    void enter_escape(bool after_string);
    void end_string(ParserSink& sink);
    void collect(uint8_t b);
    void param_byte(uint8_t b);
    void finish_params();
    void csi_or_dcs_header(ParserSink& sink, uint8_t b, bool dcs);
    void osc_byte(uint8_t b);
    void osc_dispatch(ParserSink& sink, bool bell_terminated);
    std::string_view intermediates() const {
        return {reinterpret_cast<const char*>(intermediates_.data()), intermediate_count_};
    }

    State state_ = State::Ground;

    // UTF-8 character being decoded in ground.
    char32_t utf8_cp_ = 0;
    uint8_t utf8_need_ = 0;    // continuation bytes still expected
    uint8_t utf8_lower_ = 0x80, utf8_upper_ = 0xBF;  // range of the next continuation byte

    // Control sequence or device control string header being collected.
    Params params_;
    uint32_t param_value_ = 0;
    bool param_started_ = false;  // a parameter byte was seen
    bool param_is_sub_ = false;   // the value being read follows a ":"
    std::array<uint8_t, max_intermediates> intermediates_{};
    uint8_t intermediate_count_ = 0;
    bool ignoring_ = false;

    // Operating system command being collected: the bytes, and where each part ends.
    std::array<char, max_osc_bytes> osc_{};
    size_t osc_len_ = 0;
    std::array<uint16_t, max_osc_parts> osc_ends_{};
    size_t osc_separators_ = 0;

    // ESC ended a string, so a following "\" is the rest of its terminator.
    bool string_ended_by_esc_ = false;
};

}  // namespace tarnwick::vt100
