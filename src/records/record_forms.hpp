// The machinery every record's JSON forms share: a record lists its members once (key, member,
// kind) in declaration order, and from that list come the object and array shapes of reading
// from text and from a value, and the indented, compact and value writers.
// Included only by the .cpp files that define a record's forms.
#pragma once

#include "records/bbs_json.hpp"
#include "records/field_readers.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/profile_json.hpp"
#include "records/small_records_json.hpp"
#include "records/settings_json.hpp"
#include "records/sync_file_json.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tarnwick::records {

// A record's schema: `expected` ("struct Credential"), `fields` (a tuple of Field), `missing()`
// (the record whose members fill absent ones) and `match(key)` (member index or nothing).
template <class T>
struct RecordSchema;

// Names one member of a record. The pointer to member is a template argument, so each Field in a
// schema tuple has its own type carrying its Kind and member at compile time, and only the key is
// stored.
template <auto Member, class K>
struct Field {
    using Kind = K;
    static constexpr auto member = Member;
    // Used for object reading (through match), every writer and record_keys; the array shape
    // ignores it and goes by position.
    std::string_view key;
};

// Kinds of member: how one member is read and written.
struct KString {
    // Every kind offers these same five static functions with these signatures; the forms
    // templates call them through Field::Kind, so a new kind needs all five.
    static bool read_text(JsonReader& r, std::string& v) { return read_string_text(r, v); }
    static bool read_value(nlohmann::json& j, std::string& v, std::string& e) { return read_string_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, const std::string& v) { write_json_field_string_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, const std::string& v) { write_json_field_string_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, const std::string& v) { write_value_field_string(obj, k, v); }
};

struct KBool {
    static bool read_text(JsonReader& r, bool& v) { return read_bool_text(r, v); }
    static bool read_value(nlohmann::json& j, bool& v, std::string& e) { return read_bool_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, bool v) { write_json_field_bool_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, bool v) { write_json_field_bool_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, bool v) { write_value_field_bool(obj, k, v); }
};

template <class T, class Self>
struct KUnsigned {
    // Reads into a 64-bit value and passes T's maximum as the bound (255 for KU8, 65535 for KU16)
    // together with the kind's name for the message; v is assigned only after a successful read.
    static bool read_text(JsonReader& r, T& v) {
        std::uint64_t u = 0;
        if (!read_unsigned_text(r, u, std::numeric_limits<T>::max(), Self::expected)) return false;
        v = static_cast<T>(u);
        return true;
    }
    static bool read_value(nlohmann::json& j, T& v, std::string& e) {
        std::uint64_t u = 0;
        if (!read_unsigned_value(j, u, std::numeric_limits<T>::max(), Self::expected, e)) return false;
        v = static_cast<T>(u);
        return true;
    }
    // Every width goes through the u64 writers; the value widens without loss.
    static void write_pretty(PrettyObject& o, std::string_view k, T v) { write_json_field_u64_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, T v) { write_json_field_u64_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, T v) { write_value_field_u64(obj, k, v); }
};
// KUnsigned reads Self::expected, so each derived kind supplies only its name.
struct KU8 : KUnsigned<std::uint8_t, KU8> { static constexpr std::string_view expected = "u8"; };
struct KU16 : KUnsigned<std::uint16_t, KU16> { static constexpr std::string_view expected = "u16"; };
struct KU32 : KUnsigned<std::uint32_t, KU32> { static constexpr std::string_view expected = "u32"; };
struct KU64 : KUnsigned<std::uint64_t, KU64> { static constexpr std::string_view expected = "u64"; };
// Held as 64-bit like KU64; only the name in messages differs.
struct KUsize : KUnsigned<std::uint64_t, KUsize> { static constexpr std::string_view expected = "usize"; };

// A float member that refuses null on reading: a value that is not finite (which reading
// never produces) is written as the member's default, so every written record reads back.
// `Default::value` is the member's default.
template <class Default>
struct KF32 {
    // Finite values pass unchanged. With ZeroDefault a NaN width is written as 0; with
    // FontSizeDefault an infinite size is written as the configured default.
    static float writable(float v) { return std::isfinite(v) ? v : Default::value; }
    static bool read_text(JsonReader& r, float& v) { return read_f32_text(r, v); }
    static bool read_value(nlohmann::json& j, float& v, std::string& e) { return read_f32_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, float v) { write_json_field_f32_pretty(o, k, writable(v)); }
    static void write_compact(CompactObject& o, std::string_view k, float v) { write_json_field_f32_compact(o, k, writable(v)); }
    static void to_value(JsonObject& obj, std::string_view k, float v) { write_value_field_f32(obj, k, writable(v)); }
};

// The write fallback for float members whose default is zero.
struct ZeroDefault {
    static constexpr float value = 0.0f;
};

// No finite-value fallback is applied here; the empty case is handled wholly by the optional_f32
// helpers.
struct KOptionalF32 {
    using T = std::optional<float>;
    static bool read_text(JsonReader& r, T& v) { return read_optional_f32_text(r, v); }
    static bool read_value(nlohmann::json& j, T& v, std::string& e) { return read_optional_f32_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, T v) { write_json_field_optional_f32_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, T v) { write_json_field_optional_f32_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, T v) { write_value_field_optional_f32(obj, k, v); }
};

struct KOptionalU64 {
    using T = std::optional<std::uint64_t>;
    static bool read_text(JsonReader& r, T& v) { return read_optional_u64_text(r, v); }
    static bool read_value(nlohmann::json& j, T& v, std::string& e) { return read_optional_u64_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, T v) { write_json_field_optional_u64_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, T v) { write_json_field_optional_u64_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, T v) { write_value_field_optional_u64(obj, k, v); }
};

struct KColour {
    using T = config::Colour;
    static bool read_text(JsonReader& r, T& v) { return read_colour_text(r, v); }
    static bool read_value(nlohmann::json& j, T& v, std::string& e) { return read_colour_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, const T& v) { write_json_field_colour_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, const T& v) { write_json_field_colour_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, const T& v) { write_value_field_colour(obj, k, v); }
};

struct KOptionalColour {
    using T = std::optional<config::Colour>;
    static bool read_text(JsonReader& r, T& v) { return read_optional_colour_text(r, v); }
    static bool read_value(nlohmann::json& j, T& v, std::string& e) { return read_optional_colour_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, const T& v) { write_json_field_optional_colour_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, const T& v) { write_json_field_optional_colour_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, const T& v) { write_value_field_optional_colour(obj, k, v); }
};

// One kind for every enumeration; the enum helpers are chosen by E.
template <class E>
struct KEnum {
    static bool read_text(JsonReader& r, E& v) { return read_enum_text(r, v); }
    static bool read_value(nlohmann::json& j, E& v, std::string& e) { return read_enum_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, E v) { write_json_field_enum_pretty(o, k, v); }
    static void write_compact(CompactObject& o, std::string_view k, E v) { write_json_field_enum_compact(o, k, v); }
    static void to_value(JsonObject& obj, std::string_view k, E v) { write_value_field_enum(obj, k, v); }
};

// Each record type provides these overloads (declared in its own header), so that records
// nest in lists and members without seeing each other's schema.
//   bool read_record_text(JsonReader&, R&);
//   bool read_record_value(nlohmann::json&, R&, std::string& error);
//   void write_record_pretty(const R&, PrettyWriter&);
//   void write_record_compact(const R&, std::string&);
//   nlohmann::json record_to_value(const R&);

// A list of records: an array of their objects ("[]" when empty).
template <class R>
struct KList {
    using T = std::vector<R>;
    // Anything but '[' fails with an invalid-type message naming "a sequence". Elements go into a
    // local vector, so v keeps its old contents on any failure, and a successful read replaces v
    // rather than appending.
    static bool read_text(JsonReader& r, T& v) {
        if (r.peek() != '[') return r.fail_invalid_type("a sequence");
        if (!r.begin_array()) return false;
        T list;
        bool first = true;
        while (true) {
            JsonReader::Step step = r.next_element(first);
            if (step == JsonReader::Step::Error) return false;
            if (step == JsonReader::Step::End) break;
            // R's own read_record_text overload fills the element, so KList needs no view of R's
            // schema.
            list.emplace_back();
            if (!read_record_text(r, list.back())) return false;
        }
        v = std::move(list);
        return true;
    }
    // Same replace-on-success rule; reading stops at the first element that fails, and e holds
    // that element's message.
    static bool read_value(nlohmann::json& j, T& v, std::string& e) {
        if (!j.is_array()) {
            e = invalid_type(describe_value(j), "a sequence");
            return false;
        }
        T list;
        // Taken by non-const reference because the record value readers take nlohmann::json&.
        auto& elements = j.get_ref<nlohmann::json::array_t&>();
        list.reserve(elements.size());
        for (auto& element : elements) {
            list.emplace_back();
            if (!read_record_value(element, list.back(), e)) return false;
        }
        v = std::move(list);
        return true;
    }
    // Writes the key, then each element after o.w.item(first); close is told whether any element
    // was written.
    static void write_pretty(PrettyObject& o, std::string_view k, const T& v) {
        o.member(k);
        o.w.open('[');
        bool first = true;
        for (const R& element : v) {
            o.w.item(first);
            write_record_pretty(element, o.w);
        }
        o.w.close(']', !v.empty());
    }
    // Example: two elements give [{…},{…}], with a comma before every element but the first and no
    // whitespace.
    static void write_compact(CompactObject& o, std::string_view k, const T& v) {
        o.member(k);
        o.out += '[';
        bool first = true;
        for (const R& element : v) {
            if (!first) o.out += ',';
            first = false;
            write_record_compact(element, o.out);
        }
        o.out += ']';
    }
    // Space for every element is reserved first; insert_or_assign replaces a key already in obj.
    static void to_value(JsonObject& obj, std::string_view k, const T& v) {
        nlohmann::json array = nlohmann::json::array();
        auto& elements = array.get_ref<nlohmann::json::array_t&>();
        elements.reserve(v.size());
        for (const R& element : v) elements.push_back(record_to_value(element));
        obj.insert_or_assign(std::string(k), std::move(array));
    }
};

// A record nested as one member.
template <class R>
struct KRecord {
    // Delegates to R's record overloads, so the nested record is read in whatever shapes those
    // accept and written as its own object under k.
    static bool read_text(JsonReader& r, R& v) { return read_record_text(r, v); }
    static bool read_value(nlohmann::json& j, R& v, std::string& e) { return read_record_value(j, v, e); }
    static void write_pretty(PrettyObject& o, std::string_view k, const R& v) {
        o.member(k);
        write_record_pretty(v, o.w);
    }
    static void write_compact(CompactObject& o, std::string_view k, const R& v) {
        o.member(k);
        write_record_compact(v, o.out);
    }
    static void to_value(JsonObject& obj, std::string_view k, const R& v) {
        obj.insert_or_assign(std::string(k), record_to_value(v));
    }
};

namespace forms {

// The fields tuple type without the const that static constexpr adds, so tuple_size and
// tuple_element apply.
template <class T>
using Fields = std::remove_cvref_t<decltype(RecordSchema<T>::fields)>;

// Also the bitset width in object reading and the longest array accepted.
template <class T>
constexpr std::size_t field_count = std::tuple_size_v<Fields<T>>;

template <class T, std::size_t I>
bool read_field_text(JsonReader& r, T& rec) {
    using F = std::tuple_element_t<I, Fields<T>>;
    // Writes straight into the member; after a failure the record is discarded by the caller, so a
    // half-read member is never stored.
    return F::Kind::read_text(r, rec.*F::member);
}

template <class T, std::size_t I>
bool read_field_value(nlohmann::json& j, T& rec, std::string& e) {
    using F = std::tuple_element_t<I, Fields<T>>;
    return F::Kind::read_value(j, rec.*F::member, e);
}

// Builds one reader per member index at compile time, so a run-time index from match or an array
// position dispatches to a member whose type is fixed at compile time.
template <class T, std::size_t... I>
constexpr auto text_readers(std::index_sequence<I...>) {
    return std::array<bool (*)(JsonReader&, T&), sizeof...(I)>{&read_field_text<T, I>...};
}

template <class T, std::size_t... I>
constexpr auto value_readers(std::index_sequence<I...>) {
    return std::array<bool (*)(nlohmann::json&, T&, std::string&), sizeof...(I)>{&read_field_value<T, I>...};
}

template <class T>
bool read_field_text_at(JsonReader& r, T& rec, std::size_t index) {
    // One table per record type; index must be below field_count<T>, which match and both array
    // loops keep.
    static constexpr auto table = text_readers<T>(std::make_index_sequence<field_count<T>>{});
    return table[index](r, rec);
}

template <class T>
bool read_field_value_at(nlohmann::json& j, T& rec, std::size_t index, std::string& e) {
    static constexpr auto table = value_readers<T>(std::make_index_sequence<field_count<T>>{});
    return table[index](j, rec, e);
}

// The keys in declaration order.
template <class T>
constexpr auto record_keys() {
    // Expands the fields tuple into an array of keys in tuple order, at compile time.
    return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
                      RecordSchema<T>::fields);
}

// Linear key matching for the small records.
template <class T>
std::optional<std::size_t> match_key_linear(std::string_view key) {
    // Exact, case-sensitive comparison in declaration order, returning the first equal key's
    // index: for WindowState, "x" gives 2 and "X" gives nothing.
    static constexpr auto keys = record_keys<T>();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    return std::nullopt;
}

template <class T>
bool read_object_text(JsonReader& r, T& out) {
    using S = RecordSchema<T>;
    // Starts from missing(), so absent members keep their default, and unknown keys have their
    // whole value skipped. out is assigned only after the closing brace, so it is unchanged on
    // failure.
    if (!r.begin_object()) return false;
    T rec = S::missing();
    // One bit per member index, set when its key is read.
    std::bitset<field_count<T>> seen;
    bool first = true;
    std::string_view key;
    while (true) {
        JsonReader::Step step = r.next_key(first, key);
        if (step == JsonReader::Step::Error) return false;
        if (step == JsonReader::Step::End) break;
        std::optional<std::size_t> index = S::match(key);
        if (!index) {
            if (!r.skip_value()) return false;
            continue;
        }
        // Example: {"x":1,"x":2} fails on the second "x", before its value is read.
        if (seen[*index]) return r.fail(fmt::format("duplicate field `{}`", key));
        seen.set(*index);
        if (!read_field_text_at(r, rec, *index)) return false;
    }
    out = std::move(rec);
    return true;
}

// Element i fills member i in declaration order; fewer elements leave the rest at missing()
// values, so [800,600] for WindowState sets only width and height.
template <class T>
bool read_array_text(JsonReader& r, T& out) {
    using S = RecordSchema<T>;
    if (!r.begin_array()) return false;
    T rec = S::missing();
    bool first = true;
    for (std::size_t i = 0;; ++i) {
        // Once every member is read, end_array_now must succeed, so an array longer than the
        // member list is not accepted.
        if (i == field_count<T>) {
            if (!r.end_array_now()) return false;
            break;
        }
        JsonReader::Step step = r.next_element(first);
        if (step == JsonReader::Step::Error) return false;
        if (step == JsonReader::Step::End) break;
        if (!read_field_text_at(r, rec, i)) return false;
    }
    out = std::move(rec);
    return true;
}

// Object or array shape from text; anything else names the record as expected.
template <class T>
bool read_text(JsonReader& r, T& out) {
    // Looks at the next character without consuming it: '{' object, '[' array, negative for end of
    // input, anything else an invalid-type error naming the record, e.g. "struct Settings".
    int c = r.peek();
    if (c == '{') return read_object_text(r, out);
    if (c == '[') return read_array_text(r, out);
    if (c < 0) return r.fail("EOF while parsing a value");
    return r.fail_invalid_type(RecordSchema<T>::expected);
}

template <class T>
bool read_value(nlohmann::json& value, T& out, std::string& error) {
    using S = RecordSchema<T>;
    // Members arrive in the object's key order, not declaration order. A nlohmann::json object
    // holds each key once, so no duplicate check is needed. Unknown keys are ignored, and the
    // first failing member ends the read with its message in error.
    if (value.is_object()) {
        T rec = S::missing();
        auto& members = value.get_ref<nlohmann::json::object_t&>();
        for (auto& [key, member] : members) {
            std::optional<std::size_t> index = S::match(key);
            if (!index) continue;
            if (!read_field_value_at(member, rec, *index, error)) return false;
        }
        out = std::move(rec);
        return true;
    }
    if (value.is_array()) {
        auto& elements = value.get_ref<nlohmann::json::array_t&>();
        // Example: 8 elements for the 7-member WindowState give "invalid length 8, expected fewer
        // elements in array"; shorter arrays leave the remaining members at their defaults.
        if (elements.size() > field_count<T>) {
            error = fmt::format("invalid length {}, expected fewer elements in array", elements.size());
            return false;
        }
        T rec = S::missing();
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (!read_field_value_at(elements[i], rec, i, error)) return false;
        out = std::move(rec);
        return true;
    }
    // The message names the value found, as describe_value gives it, and the record's expected
    // name.
    error = invalid_type(describe_value(value), S::expected);
    return false;
}

// Calls each kind's writer once per member, in declaration order and under its key; close ends the
// object.
template <class T>
void write_pretty(const T& rec, PrettyWriter& w) {
    PrettyObject o(w);
    std::apply([&](const auto&... field) { (std::decay_t<decltype(field)>::Kind::write_pretty(o, field.key, rec.*std::decay_t<decltype(field)>::member), ...); },
               RecordSchema<T>::fields);
    o.close();
}

template <class T>
void write_compact(const T& rec, std::string& out) {
    CompactObject o(out);
    std::apply([&](const auto&... field) { (std::decay_t<decltype(field)>::Kind::write_compact(o, field.key, rec.*std::decay_t<decltype(field)>::member), ...); },
               RecordSchema<T>::fields);
    o.close();
}

// Fills the object through its object_t reference; the result's members sit in key order, not
// declaration order.
template <class T>
nlohmann::json to_value(const T& rec) {
    nlohmann::json value = nlohmann::json::object();
    auto& obj = value.get_ref<JsonObject&>();
    std::apply([&](const auto&... field) { (std::decay_t<decltype(field)>::Kind::to_value(obj, field.key, rec.*std::decay_t<decltype(field)>::member), ...); },
               RecordSchema<T>::fields);
    return value;
}

// The public forms of one record: text readers return the message with its position, value
// readers the message alone.
template <class T>
std::expected<T, std::string> read_text_expected(JsonReader& r) {
    // T must be default-constructible; out is replaced only on success, and the error comes from
    // the reader with its position.
    T out;
    if (!read_text(r, out)) return std::unexpected(r.error_text());
    return out;
}

// The value arrives as an rvalue but is passed on as an lvalue, because the field readers take
// non-const references.
template <class T>
std::expected<T, std::string> read_value_expected(nlohmann::json&& value) {
    T out;
    std::string error;
    if (!read_value(value, out, error)) return std::unexpected(std::move(error));
    return out;
}

}  // namespace forms

// Defines the five record overloads of a record type from its schema.
#define TARNWICK_DEFINE_RECORD_OVERLOADS(R)                                                                  \
    bool read_record_text(JsonReader& r, R& out) { return forms::read_text(r, out); }                         \
    bool read_record_value(nlohmann::json& value, R& out, std::string& error) {                                \
        return forms::read_value(value, out, error);                                                           \
    }                                                                                                          \
    void write_record_pretty(const R& record, PrettyWriter& w) { forms::write_pretty(record, w); }             \
    void write_record_compact(const R& record, std::string& out) { forms::write_compact(record, out); }        \
    nlohmann::json record_to_value(const R& record) { return forms::to_value(record); }

}  // namespace tarnwick::records
