/*
 * Gives credentials, bar buttons, button bars, sync-folder settings and tombstones their JSON
 * forms. It declares one RecordSchema per type and sends every entry point through the generic
 * forms helpers and the KList and KRecord kinds. Each schema holds the JSON key and kind of each
 * member, the type name given as `expected`, a default record and a key matcher.
 * TARNWICK_SMALL_RECORDS expands into the per-record readers, writers and record overloads. The
 * other functions are thin wrappers for value forms, whole documents, lists and field writers, and
 * keep no state.
 */
#include "records/small_records_json.hpp"

#include "records/record_forms.hpp"

namespace tarnwick::records {

using config::BarButton;
using config::ButtonBar;
using config::Credential;
using config::SyncSettings;
using config::Tombstone;

// Credential pairs its two text members with a uid and a u64 modification stamp; `expected` names
// the type as "struct Credential", the same form the Entry reader passes to its type errors.
template <>
struct RecordSchema<Credential> {
    static constexpr std::string_view expected = "struct Credential";
    static constexpr auto fields = std::tuple{
        Field<&Credential::name, KString>{"name"},
        Field<&Credential::username, KString>{"username"},
        Field<&Credential::uid, KString>{"uid"},
        Field<&Credential::modified, KU64>{"modified"},
    };
    // missing() returns a default-constructed record; match() hands key lookup to
    // forms::match_key_linear, so only the keys listed in the tuple above can give an index.
    static Credential missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Credential>(key); }
};

template <>
struct RecordSchema<BarButton> {
    static constexpr std::string_view expected = "struct BarButton";
    static constexpr auto fields = std::tuple{
        Field<&BarButton::label, KString>{"label"},
        Field<&BarButton::action, KString>{"action"},
        Field<&BarButton::value, KString>{"value"},
    };
    static BarButton missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<BarButton>(key); }
};

// `buttons` nests a list of BarButton through KList, so a button bar carries its buttons as an
// array written in BarButton's own form.
template <>
struct RecordSchema<ButtonBar> {
    static constexpr std::string_view expected = "struct ButtonBar";
    static constexpr auto fields = std::tuple{
        Field<&ButtonBar::id, KString>{"id"},
        Field<&ButtonBar::name, KString>{"name"},
        Field<&ButtonBar::buttons, KList<BarButton>>{"buttons"},
        Field<&ButtonBar::uid, KString>{"uid"},
        Field<&ButtonBar::modified, KU64>{"modified"},
    };
    static ButtonBar missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<ButtonBar>(key); }
};

// Only the enabled flag and the folder; unlike Credential and ButtonBar it has no uid or modified
// stamp.
template <>
struct RecordSchema<SyncSettings> {
    static constexpr std::string_view expected = "struct SyncSettings";
    static constexpr auto fields = std::tuple{
        Field<&SyncSettings::enabled, KBool>{"enabled"},
        Field<&SyncSettings::folder, KString>{"folder"},
    };
    static SyncSettings missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<SyncSettings>(key); }
};

// A deleted item is named by its uid and kind text, with a u64 deletion stamp.
template <>
struct RecordSchema<Tombstone> {
    static constexpr std::string_view expected = "struct Tombstone";
    static constexpr auto fields = std::tuple{
        Field<&Tombstone::uid, KString>{"uid"},
        Field<&Tombstone::kind, KString>{"kind"},
        Field<&Tombstone::deleted, KU64>{"deleted"},
    };
    static Tombstone missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Tombstone>(key); }
};

// Public forms of the schemas' match() for three of the types; SyncSettings and Tombstone get none
// here.
std::optional<std::size_t> match_credential_key(std::string_view key) { return RecordSchema<Credential>::match(key); }
std::optional<std::size_t> match_bar_button_key(std::string_view key) { return RecordSchema<BarButton>::match(key); }
std::optional<std::size_t> match_button_bar_key(std::string_view key) { return RecordSchema<ButtonBar>::match(key); }

// Expanded once for each (name, R) pair in TARNWICK_SMALL_RECORDS, which must include credential
// and button_bar because their readers are called below. R is unqualified here and resolves
// through the using-declarations above, while the header's copy of this macro writes config::R.
#define TARNWICK_SMALL_RECORD_FORMS(name, R)                                                                 \
    std::expected<R, std::string> read_##name##_json(JsonReader& r) { return forms::read_text_expected<R>(r); } \
    void write_##name##_json_pretty(const R& record, PrettyWriter& w) { forms::write_pretty(record, w); }       \
    void write_##name##_json_compact(const R& record, std::string& out) { forms::write_compact(record, out); }  \
    TARNWICK_DEFINE_RECORD_OVERLOADS(R)
TARNWICK_SMALL_RECORDS(TARNWICK_SMALL_RECORD_FORMS)
#undef TARNWICK_SMALL_RECORD_FORMS

nlohmann::json credential_to_value(const Credential& credential) { return forms::to_value(credential); }
nlohmann::json bar_button_to_value(const BarButton& button) { return forms::to_value(button); }
nlohmann::json button_bar_to_value(const ButtonBar& bar) { return forms::to_value(bar); }

// Each value reader takes its argument by value and moves it on, so a caller that passes with
// std::move gives its value up rather than copying it.
std::expected<Credential, std::string> read_credential_value(nlohmann::json value) {
    return forms::read_value_expected<Credential>(std::move(value));
}
std::expected<BarButton, std::string> read_bar_button_value(nlohmann::json value) {
    return forms::read_value_expected<BarButton>(std::move(value));
}
std::expected<ButtonBar, std::string> read_button_bar_value(nlohmann::json value) {
    return forms::read_value_expected<ButtonBar>(std::move(value));
}

// read_json_document runs the given record reader over the whole text; here that reader is the one
// the macro made.
std::expected<Credential, std::string> read_credential_json_text(std::string_view text) {
    return read_json_document<Credential>(text, [](JsonReader& r) { return read_credential_json(r); });
}
std::expected<ButtonBar, std::string> read_button_bar_json_text(std::string_view text) {
    return read_json_document<ButtonBar>(text, [](JsonReader& r) { return read_button_bar_json(r); });
}

// The first bad element fails the list with the reader's error text; the partly filled local list
// is dropped, never returned.
std::expected<std::vector<Tombstone>, std::string> read_tombstone_list_json(JsonReader& r) {
    std::vector<Tombstone> list;
    if (!KList<Tombstone>::read_text(r, list)) return std::unexpected(r.error_text());
    return list;
}

// The value form of a list read: the error arrives through the out parameter instead of from a
// reader.
std::expected<std::vector<BarButton>, std::string> read_bar_button_list_value(nlohmann::json value) {
    std::vector<BarButton> list;
    std::string error;
    if (!KList<BarButton>::read_value(value, list, error)) return std::unexpected(std::move(error));
    return list;
}

// Only bar buttons get compact and value field writers; the other lists have only a pretty one.
void write_json_field_bar_buttons_pretty(PrettyObject& o, std::string_view key, const std::vector<BarButton>& buttons) {
    KList<BarButton>::write_pretty(o, key, buttons);
}
void write_json_field_bar_buttons_compact(CompactObject& o, std::string_view key,
                                          const std::vector<BarButton>& buttons) {
    KList<BarButton>::write_compact(o, key, buttons);
}
void write_value_field_bar_buttons(JsonObject& obj, std::string_view key, const std::vector<BarButton>& buttons) {
    KList<BarButton>::to_value(obj, key, buttons);
}
void write_json_field_credentials_pretty(PrettyObject& o, std::string_view key,
                                         const std::vector<Credential>& credentials) {
    KList<Credential>::write_pretty(o, key, credentials);
}
void write_json_field_button_bars_pretty(PrettyObject& o, std::string_view key, const std::vector<ButtonBar>& bars) {
    KList<ButtonBar>::write_pretty(o, key, bars);
}
void write_json_field_tombstones_pretty(PrettyObject& o, std::string_view key,
                                        const std::vector<Tombstone>& tombstones) {
    KList<Tombstone>::write_pretty(o, key, tombstones);
}
void write_json_field_sync_settings_pretty(PrettyObject& o, std::string_view key, const SyncSettings& sync) {
    KRecord<SyncSettings>::write_pretty(o, key, sync);
}

}  // namespace tarnwick::records
