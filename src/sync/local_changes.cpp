#include "sync/local_changes.hpp"

#include "config/settings_store.hpp"
#include "sync/merge.hpp"
#include "sync/sync_file.hpp"

#include <algorithm>

namespace tarnwick::sync {

namespace {

const config::Tombstone* find_tombstone(const std::vector<config::Tombstone>& tombstones, std::string_view uid) {
    auto it = std::find_if(tombstones.begin(), tombstones.end(), [&](const auto& t) { return t.uid == uid; });
    return it == tombstones.end() ? nullptr : &*it;
}

void stamp(const SyncSnapshot& snapshot, const std::string& key, const std::string& data, std::uint64_t& modified,
           std::uint64_t now, const std::vector<config::Tombstone>& tombstones, std::string_view uid) {
    auto it = snapshot.find(key);
    if (it != snapshot.end()) {
        // "+ 1" keeps the new version ahead of the recorded one even with this clock behind.
        if (it->second.data != data) modified = std::max({modified, now, time_after(it->second.modified)});
        return;
    }
    // An item brought back under a uid that was deleted (a restored session, a tab saved after
    // its session went) must outrank the deletion, or the next sync removes it again.
    if (const config::Tombstone* t = find_tombstone(tombstones, uid)) {
        modified = std::max({modified, now, time_after(t->deleted)});
        return;
    }
    if (modified == 0) modified = now;
}

}  // namespace

SyncSnapshot build_sync_snapshot(const config::Settings& settings) {
    SyncItemSet items = collect_local_sync_items(settings);
    SyncSnapshot snapshot;
    snapshot.reserve(items.sessions.size() + items.credentials.size() + items.button_bars.size() + 1);
    auto add = [&](std::string_view prefix, const EntryMap& entries) {
        for (const auto& [uid, entry] : entries)
            snapshot.insert_or_assign(std::string(prefix) + uid, SnapshotItem {entry_data_text(entry), entry.modified});
    };
    add("s:", items.sessions);
    add("c:", items.credentials);
    add("b:", items.button_bars);
    if (items.defaults)
        snapshot.insert_or_assign("defaults", SnapshotItem {entry_data_text(*items.defaults), items.defaults->modified});
    return snapshot;
}

void prune_tombstones(std::vector<config::Tombstone>& tombstones, std::uint64_t cutoff) {
    std::erase_if(tombstones, [&](const config::Tombstone& t) { return t.deleted < cutoff; });
}

void record_local_changes(SyncState& state, config::Settings& settings, std::uint64_t now) {
    config::ensure_record_uids(settings);
    const SyncSnapshot& old = state.snapshot;
    // The new snapshot is filled as the items are stamped, so each data text is made once; a
    // later record with a repeated uid stands for it, as in `build_sync_snapshot`.
    SyncSnapshot fresh;
    fresh.reserve(settings.sessions.size() + settings.credentials.size() + settings.button_bars.size() + 1);
    auto record = [&](std::string key, std::string data, std::uint64_t& modified, std::string_view uid) {
        stamp(old, key, data, modified, now, settings.tombstones, uid);
        fresh.insert_or_assign(std::move(key), SnapshotItem {std::move(data), clamp_sync_time(modified)});
    };
    for (auto& s : settings.sessions) record("s:" + s.uid, entry_data_text(session_to_sync_entry(s)), s.modified, s.uid);
    for (auto& c : settings.credentials)
        record("c:" + c.uid, entry_data_text(credential_to_sync_entry(c, {}, 0)), c.modified, c.uid);
    for (auto& b : settings.button_bars)
        record("b:" + b.uid, entry_data_text(button_bar_to_sync_entry(b, {}, 0)), b.modified, b.uid);
    // The defaults get no first stamp: a default session never edited keeps 0.
    std::string defaults = entry_data_text(defaults_to_sync_entry(settings));
    std::uint64_t& defaults_modified = settings.default_session.modified;
    if (auto it = old.find("defaults"); it != old.end() && it->second.data != defaults)
        defaults_modified = std::max({defaults_modified, now, time_after(it->second.modified)});
    fresh.insert_or_assign("defaults", SnapshotItem {std::move(defaults), clamp_sync_time(defaults_modified)});

    for (const auto& [key, item] : old) {
        if (fresh.contains(key)) continue;
        std::size_t colon = key.find(':');
        if (colon == std::string::npos) continue;
        std::string uid = key.substr(colon + 1);
        std::string_view prefix = std::string_view(key).substr(0, colon);
        std::string kind = prefix == "s" ? "session" : prefix == "c" ? "credential" : "button_bar";
        std::uint64_t deleted = std::max(now, time_after(item.modified));
        auto it = std::find_if(settings.tombstones.begin(), settings.tombstones.end(),
                               [&](const auto& t) { return t.uid == uid; });
        if (it != settings.tombstones.end()) it->deleted = std::max(it->deleted, deleted);
        else settings.tombstones.push_back(config::Tombstone {std::move(uid), std::move(kind), deleted});
    }
    prune_tombstones(settings.tombstones, tombstone_cutoff(now));
    state.snapshot = std::move(fresh);
}

}  // namespace tarnwick::sync
