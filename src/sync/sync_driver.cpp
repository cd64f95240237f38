/*
 * Runs one sync pass against the chosen folder and keeps the state that decides when to run again
 * and what to show. `run_sync_at` records local edits, saves the settings and state, and hands the
 * work to `sync_pass`. On failure it restores what it saved, so no half-done merge remains, and
 * `problem` records the message. `sync_due` spaces out checks and skips a pass while the sync
 * file's stamp is unchanged, until the force interval passes. `sync_content_text` renders the
 * synced parts as compact JSON, so a pass can tell whether anything changed.
 */
#include "sync/sync_driver.hpp"

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "records/json_writer.hpp"
#include "records/profile_json.hpp"
#include "records/small_records_json.hpp"
#include "sync/local_changes.hpp"
#include "sync/sync_file.hpp"
#include "sync/sync_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace tarnwick::sync {

namespace fs = std::filesystem;

namespace {

// A new message text resets `problem_notified`, so each distinct problem is reported once. The
// stored file stamp makes `sync_due` wait for the file to change, or for the force interval,
// before trying again.
std::expected<SyncOutcome, std::string> problem(SyncState& state, std::string text, const fs::path& sync_file) {
    if (!state.problem || *state.problem != text) state.problem_notified = false;
    state.problem = text;
    state.file_stamp = sync_file.empty() ? std::nullopt : file_stamp_of(sync_file);
    return std::unexpected(std::move(text));
}

// `stat` follows links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

template <class T, class Write>
void write_list(std::string& out, const std::vector<T>& list, Write write) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        write(list[i], out);
    }
    out += ']';
}

}  // namespace

// Every caller gets the trimmed folder, so a setting that trims to nothing counts as no folder.
std::string sync_folder_of(const config::Settings& settings) {
    return std::string(base::trim_unicode(settings.sync.folder));
}

std::expected<SyncOutcome, std::string> run_sync(SyncState& state, config::Settings& settings, bool sync_now) {
    std::int64_t now = base::unix_millis_now();
    // A clock reading before the epoch is passed as 0, because times here are unsigned.
    return run_sync_at(state, settings, sync_now, now < 0 ? 0 : static_cast<std::uint64_t>(now),
                       std::chrono::system_clock::now());
}

std::expected<SyncOutcome, std::string> run_sync_at(SyncState& state, config::Settings& settings, bool sync_now,
                                                    std::uint64_t now, std::chrono::system_clock::time_point wall,
                                                    const std::function<void(PassStep)>& at_step) {
    const std::string folder = sync_folder_of(settings);
    if (folder.empty()) return problem(state, "Choose a sync folder.", {});
    const fs::path sync_file = fs::path(folder) / kSyncFileName;
    if (!is_folder(folder)) return problem(state, "The sync folder " + folder + " was not found.", sync_file);

    // This text is taken before `record_local_changes`, so the changes that call makes count as
    // changes of the pass, as well as those of the merge.
    const std::string before = sync_content_text(settings);
    record_local_changes(state, settings, now);
    // A failed pass leaves nothing of its merge behind; the local changes just recorded stay.
    config::Settings kept_settings = settings;
    SyncSnapshot kept_snapshot = state.snapshot;
    std::optional<FileStamp> kept_stamp = state.file_stamp;

    SyncPass pass {sync_file, fs::path(folder), sync_now, now, false, 0, at_step};
    // `sync_pass` returns failure text; on failure, settings, snapshot and stamp go back to how
    // they were right after the local changes were recorded.
    if (auto failed = sync_pass(pass, settings, state)) {
        settings = std::move(kept_settings);
        state.snapshot = std::move(kept_snapshot);
        state.file_stamp = std::move(kept_stamp);
        return problem(state, std::move(*failed), sync_file);
    }
    // Only a successful pass moves `last_sync` and clears the problem.
    state.last_sync = wall;
    state.problem.reset();
    state.problem_notified = false;
    return SyncOutcome {pass.skipped, sync_content_text(settings) != before, pass.written};
}

bool sync_due(SyncState& state, const config::Settings& settings, std::chrono::steady_clock::time_point now) {
    if (!settings.sync.enabled) return false;
    const std::string folder = sync_folder_of(settings);
    if (folder.empty()) return false;
    // A clock that seems to run backwards cannot tell how long it has been: wait.
    if (state.last_check && (now < *state.last_check || now - *state.last_check < kSyncCheckInterval)) return false;
    // The check time is stored before the stamp test, so an unchanged file is looked at no more
    // than once per check interval.
    state.last_check = now;
    // `thirty` is true when no attempt has been made yet or the force interval has passed; a clock
    // that runs backwards makes it false.
    bool thirty = !state.last_attempt || (now >= *state.last_attempt && now - *state.last_attempt >= kSyncForceInterval);
    // Without a stored stamp, the pass always runs; an unchanged stamp skips it without moving
    // `last_attempt`.
    if (state.file_stamp && !thirty && file_stamp_of(fs::path(folder) / kSyncFileName) == state.file_stamp)
        return false;
    state.last_attempt = now;
    return true;
}

std::string sync_status_text(const SyncState& state) {
    std::string last;
    if (state.last_sync) {
        // A wall time before the epoch prints as the epoch.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(state.last_sync->time_since_epoch()).count();
        last = "Last sync: " + base::local_time_text("%Y-%m-%d %H:%M:%S", std::max<std::int64_t>(secs, 0));
    }
    // Four cases: never synced and no problem; synced with no problem; a problem before any sync;
    // a problem after a sync.
    if (!state.problem) return state.last_sync ? last : "Not synced yet.";
    if (!state.last_sync) return "Problem: " + *state.problem;
    return last + ". Problem: " + *state.problem;
}

// Parts are written in a fixed order, so comparing two texts compares every part written here.
// Sync settings and `next_id` are left out.
std::string sync_content_text(const config::Settings& settings) {
    std::string out = "[";
    write_list(out, settings.sessions, records::write_session_profile_json_compact);
    out += ',';
    write_list(out, settings.credentials, records::write_credential_json_compact);
    out += ',';
    write_list(out, settings.button_bars, records::write_button_bar_json_compact);
    out += ',';
    records::write_session_profile_json_compact(settings.default_session, out);
    out += ',';
    records::write_value_json_compact(nlohmann::json(settings.global_button_bar), out);
    out += ',';
    write_list(out, settings.tombstones, records::write_tombstone_json_compact);
    out += ']';
    return out;
}

// Adds the sync settings to the content text, so a change to either part alters the fingerprint.
std::string sync_state_fingerprint(const config::Settings& settings) {
    std::string out = sync_content_text(settings);
    records::write_sync_settings_json_compact(settings.sync, out);
    return out;
}

// Copies only the synced parts; `next_id` takes the larger value, so the counter never moves back.
void apply_synced_settings(config::Settings& settings, const config::Settings& merged) {
    settings.sessions = merged.sessions;
    settings.credentials = merged.credentials;
    settings.button_bars = merged.button_bars;
    settings.default_session = merged.default_session;
    settings.global_button_bar = merged.global_button_bar;
    settings.tombstones = merged.tombstones;
    settings.next_id = std::max(settings.next_id, merged.next_id);
}

}  // namespace tarnwick::sync
