// Python's json module reads what our writers write: the three forms of 1,000 random
// profiles hold the same data, and every 32-bit float is written in its shortest form.
#include "records/profile_json.hpp"

#include "base/process.hpp"
#include "records/json_writer.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <type_traits>

namespace tarnwick::records {
namespace {

// The script reads the whole array from stdin with floats kept as their source text, so the exact
// digits each writer chose can be inspected. For each profile it checks three things about the
// pretty and compact font_size texts: they are the shortest that round to the same 32-bit float,
// they follow the plain or exponent layout, and they equal the value form's number as floats. It
// also checks that pretty and compact list keys in the same order and the value form in sorted
// order. Finally it compares all three records after rounding font_size to 32 bits.
constexpr const char* kChecker = R"PY(
import json, struct, sys

FLT_MAX = 3.4028234663852886e38

def f32(x):
    # struct refuses values just above the largest float that still round down to it.
    if FLT_MAX < abs(x) < 3.4028235677973366e38:
        return FLT_MAX if x > 0 else -FLT_MAX
    return struct.unpack('<f', struct.pack('<f', x))[0]

def is_shortest(text):
    value = f32(float(text))
    mantissa = text.lstrip('-').split('e')[0].replace('.', '').lstrip('0')
    digits = len(mantissa.rstrip('0')) if mantissa else 1
    for k in range(1, max(digits, 1)):
        for candidate in (float('%.*e' % (k - 1, value)),):
            if f32(candidate) == value:
                return False
    return True

def layout_ok(text):
    x = abs(float(text))
    if 'e' in text:
        return x == 0 or x < 1e-5 or x >= 1e16
    return '.' in text and (x == 0 or 1e-5 <= x < 1e16)

floats_checked = 0
data = json.loads(sys.stdin.read(), parse_float=lambda t: t)
for index, (pretty, compact, value) in enumerate(data):
    for record in (pretty, compact):
        text = record['font_size']
        if not is_shortest(text) or not layout_ok(text):
            print('profile %d: font_size %s is not the shortest form' % (index, text)); sys.exit(1)
        if f32(float(text)) != float(value['font_size']):
            print('profile %d: %s and %s differ as 32-bit floats' % (index, text, value['font_size'])); sys.exit(1)
        floats_checked += 1
    if list(pretty.keys()) != list(compact.keys()) or list(value.keys()) != sorted(value.keys()):
        print('profile %d: member order' % index); sys.exit(1)
    for record in (pretty, compact, value):
        record['font_size'] = f32(float(record['font_size']))
    if not (pretty == compact == value):
        print('profile %d: the three forms differ' % index); sys.exit(1)
print('ok', len(data), floats_checked)
)PY";

config::SessionProfile random_profile(std::mt19937_64& rng) {
    // Returns a uniform integer from 0 to n-1, so pick(12) yields 0 to 11.
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    // Fragments that each stress a writer: quotes, backslashes, controls, DEL, non-ASCII letters,
    // an emoji, U+2028 and characters that look like JSON syntax.
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "\t", "\n", "\x01", "\x1f", "\x7f", "é", "日本",
                                   "😀", "/", "\u2028", "~", "{}", "[", "0", "\u00a0"};
    auto change = [&](auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, std::string>) {
            member.clear();
            // A string gets 0 to 11 random fragments, so the empty string occurs too.
            for (std::uint64_t n = pick(12); n > 0; --n) member += pieces[pick(std::size(pieces))];
        } else if constexpr (std::is_same_v<T, bool>) {
            member = pick(2) == 1;
        } else if constexpr (std::is_same_v<T, float>) {
            // There are four float sources: tenths below 20, whole numbers below 100000, a uniform
            // range around zero, and arbitrary bit patterns.
            switch (pick(4)) {
                case 0: member = static_cast<float>(pick(200)) / 10.0f; break;
                case 1: member = static_cast<float>(pick(100000)); break;
                case 2: member = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng); break;
                default: {
                    float f;
                    // A random 32-bit pattern is reinterpreted as a float, which can reach
                    // subnormals and the largest magnitudes. Infinite and NaN patterns are drawn
                    // again.
                    do f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
                    while (!std::isfinite(f));
                    member = f;
                }
            }
        } else if constexpr (std::is_same_v<T, config::Colour>) {
            member = config::Colour{static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256)),
                                    static_cast<std::uint8_t>(pick(256))};
        } else if constexpr (std::is_same_v<T, std::optional<config::Colour>>) {
            // The optional colour is set about half the time.
            if (pick(2)) member = config::Colour{static_cast<std::uint8_t>(pick(256)), 0, 255};
            else member.reset();
        } else if constexpr (std::is_enum_v<T>) {
            // Any variant index below the enumeration's count is a valid value.
            member = static_cast<T>(pick(config::variant_count<T>()));
        } else {
            // The remaining integer members take a 64-bit draw converted to their own type.
            member = static_cast<T>(rng());
        }
    };
    config::SessionProfile p;
// The field list macro expands CHANGE once per profile member, so every member is randomized.
#define CHANGE(kind, key, def) change(p.key);
    TARNWICK_SESSION_PROFILE_FIELDS(CHANGE)
#undef CHANGE
    return p;
}

TEST(PeerPythonJson, PythonReadsAllThreeFormsAsTheSameData) {
    // An empty path means python3 is not available, and the test then returns without running the
    // checker.
    std::string python = testing::require_program("python3", "python3");
    if (python.empty()) return;
    // A fixed seed makes each run produce the same profiles.
    std::mt19937_64 rng(20261216);
    std::string input = "[";
    for (int i = 0; i < 1000; ++i) {
        config::SessionProfile p = random_profile(rng);
        if (i) input += ",\n";
        // Each triple holds the pretty text, the compact text and the printed value form, the
        // order in which the script unpacks them.
        input += '[';
        // The pretty writer starts at depth 1 because each record sits inside the outer list.
        PrettyWriter w{input, "  ", 1};
        write_session_profile_json_pretty(p, w);
        input += ',';
        write_session_profile_json_compact(p, input);
        input += ',';
        write_value_json_compact(session_profile_to_value(p), input);
        input += ']';
    }
    input += ']';

    base::ProcessSpec spec;
    spec.argv = {python, "-c", kChecker};
    spec.stdin_bytes = input;
    spec.time_limit = std::chrono::seconds(120);
    auto result = base::run_process(spec);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->success()) << result->out << result->err;
    // The script prints the profile count and the number of font_size texts checked, two per
    // profile.
    EXPECT_EQ(result->out, "ok 1000 2000\n");
}

}  // namespace
}  // namespace tarnwick::records
