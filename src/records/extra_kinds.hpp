// Member kinds for optional texts, ports and records, and for maps of texts. Included only by
// the .cpp files that define a record's forms, after record_forms.hpp.
#pragma once

#include "records/record_forms.hpp"

#include <map>

namespace tarnwick::records {

// Null reads as absent; anything else by the rule of `Inner`.
template <class Inner, class T>
struct KOptional {
    using V = std::optional<T>;
    static bool read_text(JsonReader& r, V& v) {
        if (r.peek() == 'n') {
            v.reset();
            return r.read_null();
        }
        T inner{};
        if (!Inner::read_text(r, inner)) return false;
        v = std::move(inner);
        return true;
    }
    static bool read_value(nlohmann::json& j, V& v, std::string& e) {
        if (j.is_null()) {
            v.reset();
            return true;
        }
        T inner{};
        if (!Inner::read_value(j, inner, e)) return false;
        v = std::move(inner);
        return true;
    }
};
using KOptionalString = KOptional<KString, std::string>;
using KOptionalU16 = KOptional<KU16, std::uint16_t>;
template <class R>
using KOptionalRecord = KOptional<KRecord<R>, R>;

// Reads the members of the object that comes next: `member(key)` reads each value and
// returns false to stop. The key view lasts until the reader moves on.
template <class Member>
bool read_object_members(JsonReader& r, Member&& member) {
    if (!r.begin_object()) return false;
    bool first = true;
    std::string_view key;
    while (true) {
        JsonReader::Step step = r.next_key(first, key);
        if (step == JsonReader::Step::Error) return false;
        if (step == JsonReader::Step::End) return true;
        if (!member(key)) return false;
    }
}

// An object whose member values are texts; a repeated key keeps its last value.
struct KStringMap {
    using T = std::map<std::string, std::string>;
    static bool read_text(JsonReader& r, T& v) {
        if (r.peek() != '{') return r.fail_invalid_type("a map");
        T map;
        bool ok = read_object_members(r, [&](std::string_view key) {
            std::string name(key);
            std::string value;
            if (!read_string_text(r, value)) return false;
            map.insert_or_assign(std::move(name), std::move(value));
            return true;
        });
        if (ok) v = std::move(map);
        return ok;
    }
};

}  // namespace tarnwick::records
