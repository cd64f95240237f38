/*
 * Gives WindowState and Settings record schemas and exposes their forms through the shared forms
 * templates. Settings nests lists of profiles, credentials, button bars and tombstones and single
 * WindowState, SessionProfile and SyncSettings records, each reached through that type's record
 * overloads. A settings document without a version reads as version 0. The rest wraps KRecord and
 * KList for callers that write these members without the schemas, and writes sync entries by hand,
 * with their map fields after uid and modified.
 */
#include "records/settings_json.hpp"

#include "records/record_forms.hpp"

namespace tarnwick::records {

using config::SessionProfile;
using config::Settings;
using config::WindowState;

template <>
struct RecordSchema<WindowState> {
    static constexpr std::string_view expected = "struct WindowState";
    // The order here is the array shape's order: element i fills member i, so reordering changes
    // how array-shaped documents read. A non-finite width or height is written as 0.
    static constexpr auto fields = std::tuple{
        Field<&WindowState::width, KF32<ZeroDefault>>{"width"},
        Field<&WindowState::height, KF32<ZeroDefault>>{"height"},
        Field<&WindowState::x, KOptionalF32>{"x"},
        Field<&WindowState::y, KOptionalF32>{"y"},
        Field<&WindowState::maximized, KBool>{"maximized"},
        Field<&WindowState::minimized, KBool>{"minimized"},
        Field<&WindowState::fullscreen, KBool>{"fullscreen"},
    };
    // Absent members take WindowState's value-initialised values.
    static WindowState missing() { return {}; }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<WindowState>(key); }
};

template <>
struct RecordSchema<Settings> {
    static constexpr std::string_view expected = "struct Settings";
    static constexpr auto fields = std::tuple{
        Field<&Settings::version, KU32>{"version"},
        Field<&Settings::sessions, KList<SessionProfile>>{"sessions"},
        Field<&Settings::next_id, KU64>{"next_id"},
        Field<&Settings::show_manager, KBool>{"show_manager"},
        Field<&Settings::show_toolbar, KBool>{"show_toolbar"},
        Field<&Settings::show_tabs, KBool>{"show_tabs"},
        Field<&Settings::show_status, KBool>{"show_status"},
        Field<&Settings::show_command, KBool>{"show_command"},
        Field<&Settings::quick_at_startup, KBool>{"quick_at_startup"},
        Field<&Settings::use_wizard, KBool>{"use_wizard"},
        Field<&Settings::confirm_multiline_paste, KBool>{"confirm_multiline_paste"},
        Field<&Settings::last_profile, KOptionalU64>{"last_profile"},
        Field<&Settings::default_session, KRecord<SessionProfile>>{"default_session"},
        Field<&Settings::credentials, KList<config::Credential>>{"credentials"},
        Field<&Settings::button_bars, KList<config::ButtonBar>>{"button_bars"},
        Field<&Settings::global_button_bar, KString>{"global_button_bar"},
        Field<&Settings::update_notifications, KBool>{"update_notifications"},
        Field<&Settings::last_update_check, KU64>{"last_update_check"},
        Field<&Settings::skipped_version, KString>{"skipped_version"},
        Field<&Settings::last_script, KString>{"last_script"},
        Field<&Settings::last_script_args, KString>{"last_script_args"},
        Field<&Settings::last_script_dir, KString>{"last_script_dir"},
        Field<&Settings::window, KRecord<WindowState>>{"window"},
        Field<&Settings::sync, KRecord<config::SyncSettings>>{"sync"},
        Field<&Settings::tombstones, KList<config::Tombstone>>{"tombstones"},
    };
    // A document without `version` is older than the version field: it reads as 0.
    static Settings missing() {
        // Example: {"sessions":[]} reads with version 0 and every other absent member from
        // default_settings().
        Settings settings = config::default_settings();
        settings.version = 0;
        return settings;
    }
    static std::optional<std::size_t> match(std::string_view key) { return forms::match_key_linear<Settings>(key); }
};

// Exposed so other code can map a key to its member position; both use linear matching.
std::optional<std::size_t> match_settings_key(std::string_view key) { return RecordSchema<Settings>::match(key); }
std::optional<std::size_t> match_window_state_key(std::string_view key) {
    return RecordSchema<WindowState>::match(key);
}

// Lets Settings and WindowState nest inside other records and be read in either shape.
TARNWICK_DEFINE_RECORD_OVERLOADS(Settings)
TARNWICK_DEFINE_RECORD_OVERLOADS(WindowState)

void write_settings_json_pretty(const Settings& settings, PrettyWriter& w) { forms::write_pretty(settings, w); }

std::expected<Settings, std::string> read_settings_json(JsonReader& r) {
    return forms::read_text_expected<Settings>(r);
}

std::expected<Settings, std::string> read_settings_json_text(std::string_view text) {
    return read_json_document<Settings>(text, [](JsonReader& r) { return read_settings_json(r); });
}

void write_window_state_json_pretty(const WindowState& window, PrettyWriter& w) { forms::write_pretty(window, w); }
void write_window_state_json_compact(const WindowState& window, std::string& out) {
    forms::write_compact(window, out);
}
nlohmann::json window_state_to_value(const WindowState& window) { return forms::to_value(window); }

std::expected<WindowState, std::string> read_window_state_json(JsonReader& r) {
    return forms::read_text_expected<WindowState>(r);
}

std::expected<WindowState, std::string> read_window_state_value(nlohmann::json value) {
    return forms::read_value_expected<WindowState>(std::move(value));
}

void write_json_field_window_state_pretty(PrettyObject& o, std::string_view key, const WindowState& window) {
    KRecord<WindowState>::write_pretty(o, key, window);
}

void write_json_field_session_profile_pretty(PrettyObject& o, std::string_view key, const SessionProfile& profile) {
    KRecord<SessionProfile>::write_pretty(o, key, profile);
}

void write_json_field_sessions_pretty(PrettyObject& o, std::string_view key,
                                      const std::vector<SessionProfile>& sessions) {
    KList<SessionProfile>::write_pretty(o, key, sessions);
}

// Same replace-on-success list reading as a member, but for a bare array; the error carries the
// reader's position.
std::expected<std::vector<SessionProfile>, std::string> read_session_profile_list_json(JsonReader& r) {
    std::vector<SessionProfile> list;
    if (!KList<SessionProfile>::read_text(r, list)) return std::unexpected(r.error_text());
    return list;
}

// Writes uid, then modified, then each pair of entry.fields as its own member in the container's
// order; this object has no schema and no reader here.
void write_sync_entry_json_pretty(const config::sync::Entry& entry, PrettyWriter& w) {
    PrettyObject o(w);
    write_json_field_string_pretty(o, "uid", entry.uid);
    write_json_field_u64_pretty(o, "modified", entry.modified);
    for (const auto& [key, value] : entry.fields) write_json_map_entry_pretty(o, key, value);
    o.close();
}

// Same layout as KList::write_pretty, with each element written by write_sync_entry_json_pretty.
void write_json_field_sync_entries_pretty(PrettyObject& o, std::string_view key,
                                          const std::vector<config::sync::Entry>& entries) {
    o.member(key);
    o.w.open('[');
    bool first = true;
    for (const auto& entry : entries) {
        o.w.item(first);
        write_sync_entry_json_pretty(entry, o.w);
    }
    o.w.close(']', !entries.empty());
}

}  // namespace tarnwick::records
