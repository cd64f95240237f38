/*
 * Merges the synced records of several sources into one set and rebuilds the local settings from
 * it. `merge_sync_sources` first combines each kind of entry by uid with `pick_newer_entry`, keeps
 * the latest tombstone per uid and ages old ones out, then lets each tombstone remove entries not
 * changed after it. `merge_sync_kind` then folds duplicates created apart into the smallest uid of
 * their group, recording a tombstone and a replacement for each uid folded away. The replacements,
 * reversed, let the rebuild steps apply a merged entry onto the local record that stood under a
 * folded or deleted uid, rather than onto a blank one.
 */
#include "sync/merge.hpp"

#include "base/version.hpp"
#include "config/settings_store.hpp"
#include "sync/sync_file.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick::sync {

using config::sync::Entry;

namespace {

using Replacements = std::map<std::string, std::string>;  // left uid -> surviving uid
using KeyOf = std::string (*)(const Entry&);
using KindMap = EntryMap SyncItemSet::*;

// A session's key is its whole data text, so only sessions equal in every synced field count as
// duplicates; credentials and button bars match on one field each.
std::string session_key(const Entry& e) { return entry_data_text(e); }
std::string credential_key(const Entry& e) { return entry_key_text(e, "name"); }
std::string button_bar_key(const Entry& e) { return entry_key_text(e, "id"); }

struct Kind {
    KindMap map;
    std::string_view name;
    KeyOf key;
};
// The order here fixes the index used by the `deleted` and `keys` arrays in `merge_sync_sources`,
// so the three must stay aligned.
constexpr std::array<Kind, 3> kKinds = {Kind {&SyncItemSet::sessions, "session", session_key},
                                        Kind {&SyncItemSet::credentials, "credential", credential_key},
                                        Kind {&SyncItemSet::button_bars, "button_bar", button_bar_key}};

// Takes the entry by value, so callers get a clamped copy and their own entry is left as it was.
Entry clamped(Entry e) {
    e.modified = clamp_sync_time(e.modified);
    return e;
}

// Duplicates of one kind: items created apart on two computers that describe one thing.
// `keys` receives the key of every entry left (a session's key is its whole data text, so it
// is computed once and kept for matching deleted items later).
void merge_sync_kind(SyncItemSet& merged, const Kind& kind, const std::vector<SyncItemSet>& sources,
                     std::uint64_t now, Replacements& replacements, std::map<std::string, std::string>& keys) {
    // Groups every remaining uid by its key; because `entries` is ordered by uid, each group lists
    // its uids in ascending order.
    EntryMap& entries = merged.*kind.map;
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [uid, entry] : entries) {
        auto it = keys.insert_or_assign(uid, kind.key(entry)).first;
        groups[it->second].push_back(uid);
    }
    for (const auto& [key, uids] : groups) {
        if (uids.size() < 2) continue;
        // The smallest uid of the group keeps its place; for example, uids a1 and f3 with equal
        // keys fold into a1.
        const std::string& keeper = uids.front();
        Entry working = entries.at(keeper);
        for (std::size_t i = 1; i < uids.size(); ++i) {
            const std::string& other = uids[i];
            // Both held by one computer: two items the user keeps apart there.
            bool apart = std::any_of(sources.begin(), sources.end(), [&](const SyncItemSet& s) {
                return (s.*kind.map).contains(keeper) && (s.*kind.map).contains(other);
            });
            // A pair held together by one source stays as two items; the keeper is still written
            // back below, unchanged.
            if (apart) continue;
            // The uid also leaves `keys`, so the later twin lookup for deleted items cannot point
            // at an entry that was folded away.
            auto node = entries.extract(other);
            keys.erase(other);
            Entry removed = std::move(node.mapped());
            merged.tombstones.insert_or_assign(
                other, config::Tombstone {other, std::string(kind.name), std::max(now, time_after(removed.modified))});
            // The newer of the two supplies the data; its uid is set back to the keeper once the
            // group is done.
            if (&pick_newer_entry(working, removed) == &removed) working = std::move(removed);
            replacements.insert_or_assign(other, keeper);
        }
        working.uid = keeper;
        entries.insert_or_assign(keeper, std::move(working));
    }
}

// Turns left-to-survivor pairs into survivor-to-lefts lists, each in ascending order of the left
// uid, so a rebuild can look for a local record under any uid that now stands for the survivor.
std::map<std::string, std::vector<std::string>> reverse_of(const Replacements& replacements) {
    std::map<std::string, std::vector<std::string>> reverse;
    for (const auto& [left, survivor] : replacements) reverse[survivor].push_back(left);
    return reverse;
}

using Reverse = std::map<std::string, std::vector<std::string>>;

// Local sessions may repeat a uid, so `take` hands out each index only once and two merged entries
// never share one local session. A local session that no merged entry matches is dropped.
void rebuild_sessions(config::Settings& settings, const EntryMap& entries, const Reverse& reverse,
                      std::uint64_t& skipped) {
    std::vector<config::SessionProfile> local = std::move(settings.sessions);
    settings.sessions.clear();
    std::map<std::string, std::vector<std::size_t>> by_uid;
    for (std::size_t i = 0; i < local.size(); ++i) by_uid[local[i].uid].push_back(i);
    std::vector<bool> used(local.size(), false);
    auto take = [&](const std::string& uid) -> std::optional<std::size_t> {
        auto it = by_uid.find(uid);
        if (it == by_uid.end()) return std::nullopt;
        for (std::size_t i : it->second)
            if (!used[i]) {
                used[i] = true;
                return i;
            }
        return std::nullopt;
    };
    // New sessions start from the default session with id 0; their real ids are allocated only
    // after the kept sessions are in place, so allocation sees every kept id.
    config::SessionProfile new_base = settings.default_session;
    new_base.id = 0;

    std::vector<std::pair<std::size_t, config::SessionProfile>> kept;
    std::vector<config::SessionProfile> added;
    for (const auto& [uid, entry] : entries) {
        std::optional<std::size_t> found = take(uid);
        // With no unused local session under its own uid, the entry tries the uids folded into it
        // in ascending order and takes the first that still has one.
        if (!found)
            if (auto r = reverse.find(uid); r != reverse.end())
                for (const std::string& left : r->second)
                    if ((found = take(left))) break;
        const config::SessionProfile& base = found ? local[*found] : new_base;
        auto made = apply_sync_entry_to_profile(base, entry, kMachineLocalKeys);
        // An entry that cannot be applied is counted in `skipped`, and its matched local session
        // is kept unchanged rather than lost.
        if (!made) {
            ++skipped;
            if (found) kept.emplace_back(*found, local[*found]);
            continue;
        }
        if (found) kept.emplace_back(*found, std::move(*made));
        else added.push_back(std::move(*made));
    }
    // Kept sessions return to their original local order; new ones follow in uid order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [pos, profile] : kept) settings.sessions.push_back(std::move(profile));
    for (auto& profile : added) {
        profile.id = config::allocate_session_id(settings);
        settings.sessions.push_back(std::move(profile));
    }
}

// Credentials and button bars: one local record may stand for several entries.
template <class Record, class Apply>
void rebuild_records(std::vector<Record>& list, const EntryMap& entries, const Reverse& reverse, Apply apply,
                     std::uint64_t& skipped) {
    std::vector<Record> local = std::move(list);
    list.clear();
    std::map<std::string, std::size_t> by_uid;
    // `emplace` keeps the first index for a repeated uid. Unlike with sessions, one local record
    // may be found for several entries, so `kept` can hold several records at one position.
    for (std::size_t i = 0; i < local.size(); ++i) by_uid.emplace(local[i].uid, i);
    auto find = [&](const std::string& uid) -> std::optional<std::size_t> {
        auto it = by_uid.find(uid);
        if (it == by_uid.end()) return std::nullopt;
        return it->second;
    };
    std::vector<std::pair<std::size_t, Record>> kept;
    std::vector<bool> kept_unchanged(local.size(), false);
    std::vector<Record> added;
    for (const auto& [uid, entry] : entries) {
        std::optional<std::size_t> found = find(uid);
        if (!found)
            if (auto r = reverse.find(uid); r != reverse.end())
                for (const std::string& left : r->second)
                    if ((found = find(left))) break;
        // An entry with no local match is applied onto a default-constructed record.
        auto made = apply(found ? local[*found] : Record {}, entry);
        if (!made) {
            ++skipped;
            // `kept_unchanged` stops a local record whose application failed for several entries
            // from being kept more than once.
            if (found && !kept_unchanged[*found]) {
                kept_unchanged[*found] = true;
                kept.emplace_back(*found, local[*found]);
            }
            continue;
        }
        if (found) kept.emplace_back(*found, std::move(*made));
        else added.push_back(std::move(*made));
    }
    // The stable sort keeps records that share a position in the uid order of their entries.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [pos, record] : kept) list.push_back(std::move(record));
    for (auto& record : added) list.push_back(std::move(record));
}

void take_defaults(config::Settings& settings, const Entry& defaults, std::uint64_t& skipped) {
    // Only a `session` object and a string `global_button_bar` are taken; fields of other types
    // are ignored and not counted as skipped.
    if (auto it = defaults.fields.find("session"); it != defaults.fields.end() && it->second.is_object()) {
        // The session object is wrapped as an entry carrying the defaults' `modified` time, so the
        // profile code can apply it; the uid of the result is cleared afterwards.
        Entry entry {{}, defaults.modified, it->second.get<nlohmann::json::object_t>()};
        auto made = apply_sync_entry_to_profile(settings.default_session, entry, kDefaultsKeepKeys);
        if (made) {
            made->uid.clear();
            settings.default_session = std::move(*made);
        } else {
            ++skipped;
        }
    }
    if (auto it = defaults.fields.find("global_button_bar"); it != defaults.fields.end() && it->second.is_string())
        settings.global_button_bar = it->second.get<std::string>();
}

}  // namespace

// Every entry and tombstone time is clamped on the way in, so all later comparisons see clamped
// values.
SyncItemSet collect_local_sync_items(const config::Settings& settings) {
    SyncItemSet set;
    set.defaults = clamped(defaults_to_sync_entry(settings));
    for (const auto& s : settings.sessions) set.sessions.insert_or_assign(s.uid, clamped(session_to_sync_entry(s)));
    for (const auto& c : settings.credentials)
        set.credentials.insert_or_assign(c.uid, clamped(credential_to_sync_entry(c, c.uid, c.modified)));
    for (const auto& b : settings.button_bars)
        set.button_bars.insert_or_assign(b.uid, clamped(button_bar_to_sync_entry(b, b.uid, b.modified)));
    for (const auto& t : settings.tombstones) {
        config::Tombstone copy = t;
        copy.deleted = clamp_sync_time(copy.deleted);
        set.tombstones.insert_or_assign(t.uid, std::move(copy));
    }
    return set;
}

SyncItemSet collect_file_sync_items(const config::SyncFile& file) {
    SyncItemSet set;
    if (file.defaults) set.defaults = clamped(*file.defaults);
    auto add = [](EntryMap& map, const std::vector<Entry>& entries) {
        for (const auto& e : entries)
            if (is_valid_sync_uid(e.uid)) map.insert_or_assign(e.uid, clamped(e));
    };
    add(set.sessions, file.sessions);
    add(set.credentials, file.credentials);
    add(set.button_bars, file.button_bars);
    for (const auto& t : file.tombstones) {
        if (t.uid.empty()) continue;
        config::Tombstone copy = t;
        copy.deleted = clamp_sync_time(copy.deleted);
        set.tombstones.insert_or_assign(t.uid, std::move(copy));
    }
    return set;
}

// Callers compare the returned address with an argument to learn which one won, so it returns a
// reference to one of them; only when both times and data texts are equal does argument order
// decide.
const Entry& pick_newer_entry(const Entry& first, const Entry& second) {
    if (first.modified != second.modified) return second.modified > first.modified ? second : first;
    return entry_data_text(second) > entry_data_text(first) ? second : first;
}

// On a full tie the entry already merged stays.
void merge_entry_maps(EntryMap& merged, const EntryMap& incoming) {
    for (const auto& [uid, entry] : incoming) {
        auto it = merged.find(uid);
        if (it == merged.end()) merged.emplace(uid, entry);
        else if (&pick_newer_entry(it->second, entry) == &entry) it->second = entry;
    }
}

// Guards the unsigned subtraction: when `now` is below the retention span, the cut-off is 0 and no
// tombstone is dropped.
std::uint64_t tombstone_cutoff(std::uint64_t now) { return now >= kTombstoneRetentionMs ? now - kTombstoneRetentionMs : 0; }

std::vector<Entry> sync_entries_to_list(const EntryMap& entries) {
    std::vector<Entry> list;
    list.reserve(entries.size());
    for (const auto& [uid, entry] : entries) list.push_back(entry);
    return list;
}

std::vector<config::Tombstone> tombstones_to_list(const std::map<std::string, config::Tombstone>& tombstones) {
    std::vector<config::Tombstone> list;
    list.reserve(tombstones.size());
    for (const auto& [uid, t] : tombstones) list.push_back(t);
    return list;
}

MergeOutcome merge_sync_sources(const std::vector<SyncItemSet>& sources, std::uint64_t now,
                                config::Settings& settings) {
    MergeOutcome out;
    SyncItemSet& merged = out.merged;
    // Of two tombstones with one uid, the later `deleted` wins; on a tie the earlier source's
    // tombstone stays.
    for (const SyncItemSet& source : sources) {
        if (source.defaults) {
            if (!merged.defaults) merged.defaults = source.defaults;
            else if (&pick_newer_entry(*merged.defaults, *source.defaults) == &*source.defaults)
                merged.defaults = source.defaults;
        }
        for (const Kind& kind : kKinds) merge_entry_maps(merged.*kind.map, source.*kind.map);
        for (const auto& [uid, t] : source.tombstones) {
            auto it = merged.tombstones.find(uid);
            if (it == merged.tombstones.end()) merged.tombstones.emplace(uid, t);
            else if (it->second.deleted < t.deleted) it->second = t;
        }
    }

    std::uint64_t cutoff = tombstone_cutoff(now);
    // Tombstones are aged out before they act, so a deletion older than the cut-off can no longer
    // remove anything.
    std::erase_if(merged.tombstones, [&](const auto& item) { return item.second.deleted < cutoff; });

    // A deletion removes what was not changed after it; an item changed later outlives it.
    std::array<std::vector<Entry>, 3> deleted;
    std::vector<std::string> outlived;
    for (const auto& [uid, t] : merged.tombstones) {
        bool survives = false;
        for (std::size_t k = 0; k < kKinds.size(); ++k) {
            EntryMap& entries = merged.*kKinds[k].map;
            auto it = entries.find(uid);
            if (it == entries.end()) continue;
            // The `<=` lets the deletion win a tie: a change made at the very time of the deletion
            // loses.
            if (it->second.modified <= t.deleted) {
                deleted[k].push_back(std::move(it->second));
                entries.erase(it);
            } else {
                survives = true;
            }
        }
        if (survives) outlived.push_back(uid);
    }
    // Outlived tombstones are erased after the loop, since erasing inside it would invalidate the
    // iteration over `merged.tombstones`.
    for (const std::string& uid : outlived) merged.tombstones.erase(uid);

    Replacements replacements;
    std::array<std::map<std::string, std::string>, 3> keys;  // uid -> key, per kind
    // Folding runs after deletions, so a deleted entry never becomes a keeper.
    for (std::size_t k = 0; k < kKinds.size(); ++k)
        merge_sync_kind(merged, kKinds[k], sources, now, replacements, keys[k]);

    // Deleted items whose twin survives: a local record of the deleted one stands for the twin.
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        if (deleted[k].empty()) continue;
        std::map<std::string, std::string> first_by_key;
        // `emplace` keeps the first uid per key, which is the smallest. The key of a deleted entry
        // is computed again here, because that entry left before `keys` was filled.
        for (const auto& [uid, key] : keys[k]) first_by_key.emplace(key, uid);
        for (const Entry& gone : deleted[k]) {
            auto it = first_by_key.find(kKinds[k].key(gone));
            // `emplace` leaves in place any replacement that folding already made for this uid.
            if (it != first_by_key.end()) replacements.emplace(gone.uid, it->second);
        }
    }

    Reverse reverse = reverse_of(replacements);
    rebuild_sessions(settings, merged.sessions, reverse, out.skipped);
    rebuild_records(settings.credentials, merged.credentials, reverse, apply_sync_entry_to_credential, out.skipped);
    rebuild_records(settings.button_bars, merged.button_bars, reverse, apply_sync_entry_to_button_bar, out.skipped);
    // When no source has defaults, the local defaults stay as they are.
    if (merged.defaults) take_defaults(settings, *merged.defaults, out.skipped);
    // The local tombstones become the merged ones in uid order, including those that folding
    // added.
    settings.tombstones = tombstones_to_list(merged.tombstones);
    return out;
}

config::SyncFile sync_file_from_items(const SyncItemSet& items, std::uint64_t written_at) {
    // Copies the set and hands the copy to the rvalue overload, so both build the document in one
    // way.
    return sync_file_from_items(SyncItemSet(items), written_at);
}

config::SyncFile sync_file_from_items(SyncItemSet&& items, std::uint64_t written_at) {
    config::SyncFile file;
    file.format = std::string(kSyncFormat);
    file.version = kSyncFileVersion;
    file.written_by = std::string(base::PROGRAM_NAME) + " " + std::string(base::PROGRAM_VERSION);
    file.written_at = written_at;
    file.defaults = std::move(items.defaults);
    auto to_list = [](EntryMap& entries) {
        std::vector<Entry> list;
        list.reserve(entries.size());
        // Entries are moved out, so the set passed in is left holding moved-from entries.
        for (auto& [uid, entry] : entries) list.push_back(std::move(entry));
        return list;
    };
    file.sessions = to_list(items.sessions);
    file.credentials = to_list(items.credentials);
    file.button_bars = to_list(items.button_bars);
    file.tombstones = tombstones_to_list(items.tombstones);
    return file;
}

}  // namespace tarnwick::sync
