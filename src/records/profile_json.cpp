/*
 * Gives SessionProfile a record schema and hands each of its JSON forms to the shared forms
 * templates. The member list comes from TARNWICK_SESSION_PROFILE_FIELDS, each entry's kind token
 * choosing one of the Kind_ aliases below, and a static check ties its length to
 * config::kSessionProfileFieldCount. Keys are matched by the profile's own matcher rather than a
 * linear scan. Each profile enumeration also gets a text reader and a value reader, generated from
 * the enumeration list.
 */
#include "records/profile_json.hpp"

#include "records/record_forms.hpp"

namespace tarnwick::records {

namespace {

using Kind_string = KString;
using Kind_bool = KBool;
using Kind_u8 = KU8;
using Kind_u16 = KU16;
using Kind_u32 = KU32;
using Kind_u64 = KU64;
using Kind_usize = KUsize;
// The float kind writes this in place of a non-finite value, so a NaN font size is written as
// config::kDefaultFontSize.
struct FontSizeDefault {
    static constexpr float value = config::kDefaultFontSize;
};

using Kind_f32 = KF32<FontSizeDefault>;
using Kind_colour = KColour;
using Kind_optional_colour = KOptionalColour;
using Kind_protocol = KEnum<config::Protocol>;
using Kind_ssh_engine = KEnum<config::SshEngine>;
using Kind_parity = KEnum<config::Parity>;
using Kind_stop_bits = KEnum<config::StopBits>;
using Kind_flow_control = KEnum<config::FlowControl>;
using Kind_resize_mode = KEnum<config::ResizeMode>;
using Kind_cursor_shape = KEnum<config::CursorShape>;
using Kind_mouse_paste = KEnum<config::MousePaste>;
using Kind_zmodem_existing = KEnum<config::ZmodemExisting>;

}  // namespace

template <>
struct RecordSchema<config::SessionProfile> {
    static constexpr std::string_view expected = "struct SessionProfile";
    // Each list entry becomes a Field for the member named key, with kind pasted onto Kind_; a
    // kind token with no matching alias above does not compile.
    static constexpr auto fields = std::tuple{
#define TARNWICK_PROFILE_FIELD(kind, key, def) Field<&config::SessionProfile::key, Kind_##kind>{#key},
        TARNWICK_SESSION_PROFILE_FIELDS(TARNWICK_PROFILE_FIELD)
#undef TARNWICK_PROFILE_FIELD
    };
    // Built once per record read, before any member is stored.
    static config::SessionProfile missing() { return config::default_profile(); }
    // The returned index is used directly as a position in the fields tuple, so config's matcher
    // and the field list must follow the same order.
    static std::optional<std::size_t> match(std::string_view key) { return match_session_profile_key(key); }
};

// Stops the build if the macro list and config's member count differ.
static_assert(forms::field_count<config::SessionProfile> == config::kSessionProfileFieldCount);

TARNWICK_DEFINE_RECORD_OVERLOADS(config::SessionProfile)

void write_session_profile_json_pretty(const config::SessionProfile& profile, PrettyWriter& w) {
    forms::write_pretty(profile, w);
}
void write_session_profile_json_compact(const config::SessionProfile& profile, std::string& out) {
    forms::write_compact(profile, out);
}
nlohmann::json session_profile_to_value(const config::SessionProfile& profile) { return forms::to_value(profile); }

std::expected<config::SessionProfile, std::string> read_session_profile_json(JsonReader& r) {
    return forms::read_text_expected<config::SessionProfile>(r);
}

std::expected<config::SessionProfile, std::string> read_session_profile_json_text(std::string_view text) {
    return read_json_document<config::SessionProfile>(text, [](JsonReader& r) { return read_session_profile_json(r); });
}

std::expected<config::SessionProfile, std::string> read_session_profile_value(nlohmann::json value) {
    return forms::read_value_expected<config::SessionProfile>(std::move(value));
}

// out starts value-initialised and is returned only when the enum reader succeeds; the text error
// carries the reader's position, the value error does not.
#define TARNWICK_ENUM_READERS(name, E)                                                         \
    std::expected<config::E, std::string> read_##name##_json(JsonReader& r) {                  \
        config::E out{};                                                                       \
        if (!read_enum_text(r, out)) return std::unexpected(r.error_text());                   \
        return out;                                                                            \
    }                                                                                          \
    std::expected<config::E, std::string> read_##name##_value(const nlohmann::json& value) {   \
        config::E out{};                                                                       \
        std::string error;                                                                     \
        if (!read_enum_value(value, out, error)) return std::unexpected(std::move(error));     \
        return out;                                                                            \
    }
TARNWICK_PROFILE_ENUMERATIONS(TARNWICK_ENUM_READERS)
#undef TARNWICK_ENUM_READERS

}  // namespace tarnwick::records
