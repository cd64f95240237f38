/*
 * Tests record_local_changes, which compares the settings with the snapshot kept in SyncState: it
 * stamps changed synced items with the given time in milliseconds, leaves a tombstone for each uid
 * that vanished, replaces invalid or repeated uids, forgets old tombstones and leaves a fresh
 * snapshot behind. Recorded builds settings and snapshot together, so each test starts with
 * nothing changed since the last record. One test then merges the result with merge_sync_sources
 * to show that a returned item beats its tombstone.
 */
#include "sync/local_changes.hpp"
#include "sync/merge.hpp"
#include "sync/sync_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::sync {
namespace {

// Milliseconds in a day, the unit of every stamp here.
constexpr std::uint64_t kDay = 86'400'000;
const std::string kUidA(32, 'a');
const std::string kUidB(32, 'b');

config::SessionProfile session(std::string uid, std::uint64_t modified) {
    config::SessionProfile p = config::default_profile();
    p.name = "web";
    p.hostname = "web.example";
    p.uid = std::move(uid);
    p.modified = modified;
    return p;
}

// Settings with one session, one credential and one button bar, recorded once at `at`.
struct Recorded {
    SyncState state;
    config::Settings settings;
    // The snapshot is taken after the items, all stamped `modified`, so recording without an edit
    // finds no change.
    explicit Recorded(std::uint64_t modified = 1000) {
        settings.sessions = {session(kUidA, modified)};
        settings.credentials = {{"Work", "root", kUidB, modified}};
        settings.button_bars = {{"main", "Main", {}, std::string(32, 'c'), modified}};
        state.snapshot = build_sync_snapshot(settings);
    }
};

// The stamp is now, but never below the old stamp plus one: at now 500 over a stamp of 1000 it
// becomes 1001. Identity file, log path and a ProxyCommand option are machine-local and change
// nothing; an edited modified alone is kept as it is.
TEST(RecordLocalChanges, SyncedEditsAreStampedMachineLocalOnesAreNot) {
    struct Case {
        const char* what;
        void (*edit)(config::SessionProfile&);
        std::uint64_t now;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"host name", [](config::SessionProfile& p) { p.hostname = "other"; }, 5000, 5000},
        {"nothing", [](config::SessionProfile&) {}, 5000, 1000},
        {"identity file", [](config::SessionProfile& p) { p.identity_file = "/k"; }, 5000, 1000},
        {"log path", [](config::SessionProfile& p) { p.log_path = "/l"; }, 5000, 1000},
        {"modified alone", [](config::SessionProfile& p) { p.modified = 1200; }, 5000, 1200},
        {"clock behind", [](config::SessionProfile& p) { p.hostname = "other"; }, 500, 1001},
        {"machine-local ssh option", [](config::SessionProfile& p) { p.ssh_options = "ProxyCommand nc %h %p"; }, 5000, 1000},
        {"shared ssh option", [](config::SessionProfile& p) { p.ssh_options = "Compression yes"; }, 5000, 5000},
    };
    for (const Case& c : cases) {
        Recorded r;
        c.edit(r.settings.sessions[0]);
        record_local_changes(r.state, r.settings, c.now);
        EXPECT_EQ(r.settings.sessions[0].modified, c.expected) << c.what;
        EXPECT_TRUE(r.settings.tombstones.empty()) << c.what;
        // Recording again without a change leaves the stamp alone.
        record_local_changes(r.state, r.settings, c.now + 100);
        EXPECT_EQ(r.settings.sessions[0].modified, c.expected) << c.what;
    }
}

// The snapshot left behind is the one the settings would give afresh, repeated uids included.
TEST(RecordLocalChanges, LeavesTheSnapshotOfTheStampedSettings) {
    Recorded r;
    r.settings.sessions[0].hostname = "edited";
    // An empty uid and the copied credential's repeated uid are repaired before the snapshot is
    // taken, so the comparison below holds for the repaired settings.
    r.settings.sessions.push_back(session("", 0));
    r.settings.credentials.push_back(r.settings.credentials[0]);
    r.settings.default_session.hostname = "d";
    r.settings.button_bars[0].modified = UINT64_MAX;
    r.settings.button_bars[0].name = "renamed";
    record_local_changes(r.state, r.settings, 5000);
    EXPECT_EQ(r.state.snapshot, build_sync_snapshot(r.settings));
    EXPECT_EQ(r.state.snapshot.size(), 6u);
}

TEST(RecordLocalChanges, VanishedItemsLeaveTombstones) {
    Recorded r;
    r.settings.credentials.clear();
    // The credential vanished at now 500 while stamped 1000, so its tombstone takes 1001 and kind
    // credential, and its c: entry leaves the snapshot.
    record_local_changes(r.state, r.settings, 500);
    ASSERT_EQ(r.settings.tombstones.size(), 1u);
    EXPECT_EQ(r.settings.tombstones[0], (config::Tombstone {kUidB, "credential", 1001}));
    EXPECT_FALSE(r.state.snapshot.contains("c:" + kUidB));

    // A session whose uid already has a tombstone: still one tombstone, its time only grows
    // and its kind stays.
    Recorded again;
    // This tombstone is newer than now 2000, so nothing about it changes, not even its kind.
    again.settings.tombstones = {{kUidA, "button_bar", 9000}};
    again.settings.sessions.clear();
    record_local_changes(again.state, again.settings, 2000);
    ASSERT_EQ(again.settings.tombstones.size(), 1u);
    EXPECT_EQ(again.settings.tombstones[0], (config::Tombstone {kUidA, "button_bar", 9000}));
    Recorded later;
    // An older tombstone, at 10, is raised to now, 2000.
    later.settings.tombstones = {{kUidA, "session", 10}};
    later.settings.sessions.clear();
    record_local_changes(later.state, later.settings, 2000);
    ASSERT_EQ(later.settings.tombstones.size(), 1u);
    EXPECT_EQ(later.settings.tombstones[0].deleted, 2000u);
}

TEST(RecordLocalChanges, UidsAreRepairedWithoutTombstones) {
    struct Case {
        std::string uid;
        bool kept;
    };
    // A valid uid is 32 hex digits in either case; 31 or 33 characters, a g or an empty uid are
    // replaced.
    const std::vector<Case> cases = {
        {"0123456789ABCDEF0123456789ABCDEF", true}, {"0123456789abcdef0123456789abcdef", true},
        {std::string(31, 'a'), false},          {std::string(33, 'a'), false},
        {std::string(31, 'a') + "g", false},      {"", false},
    };
    for (const Case& c : cases) {
        Recorded r;
        r.settings.sessions.push_back(session(c.uid, 77));
        record_local_changes(r.state, r.settings, 5000);
        const auto& added = r.settings.sessions[1];
        EXPECT_EQ(added.uid == c.uid, c.kept) << c.uid;
        EXPECT_TRUE(is_valid_sync_uid(added.uid)) << c.uid;
        // A kept uid new to the snapshot keeps its time; a replaced one gets a first stamp.
        EXPECT_EQ(added.modified, c.kept ? 77u : 5000u) << c.uid;
        EXPECT_TRUE(r.settings.tombstones.empty()) << c.uid;
    }
    // A copy sharing the first session's uid becomes an item of its own.
    Recorded r;
    // The original keeps its uid and stamp 1000; the copy gets a new uid and is stamped 5000 as a
    // new item.
    r.settings.sessions.push_back(r.settings.sessions[0]);
    record_local_changes(r.state, r.settings, 5000);
    EXPECT_EQ(r.settings.sessions[0].uid, kUidA);
    EXPECT_EQ(r.settings.sessions[0].modified, 1000u);
    EXPECT_NE(r.settings.sessions[1].uid, kUidA);
    EXPECT_EQ(r.settings.sessions[1].modified, 5000u);
    EXPECT_TRUE(r.settings.tombstones.empty());
}

TEST(RecordLocalChanges, TombstonesAreForgottenAfterNinetyDays) {
    struct Case {
        std::uint64_t now;
        std::uint64_t deleted;
        bool kept;
    };
    const std::uint64_t now = 1'700'000'000'000;
    // Exactly ninety days old is kept and one millisecond more is dropped; a now below ninety days
    // keeps a tombstone at 0 rather than reaching below zero.
    const std::vector<Case> cases = {
        {now, now - 90 * kDay + 1, true}, {now, now - 90 * kDay, true}, {now, now - 90 * kDay - 1, false},
        {90 * kDay - 1, 0, true},         {5, 0, true},
    };
    for (const Case& c : cases) {
        Recorded r;
        r.settings.tombstones = {{std::string(32, 'd'), "session", c.deleted}};
        record_local_changes(r.state, r.settings, c.now);
        EXPECT_EQ(r.settings.tombstones.size(), c.kept ? 1u : 0u) << c.now << " " << c.deleted;
    }
}

TEST(RecordLocalChanges, DefaultsAreStampedOnlyOnceEdited) {
    Recorded r;
    // A defaults item stamped 0 and left unedited keeps 0.
    r.settings.default_session.modified = 0;
    r.state.snapshot = build_sync_snapshot(r.settings);
    record_local_changes(r.state, r.settings, 5000);
    EXPECT_EQ(r.settings.default_session.modified, 0u);
    r.settings.default_session.hostname = "h";
    record_local_changes(r.state, r.settings, 6000);
    EXPECT_EQ(r.settings.default_session.modified, 6000u);
    // The global button bar counts as part of the defaults: edited at 5500, behind the stamp 6000,
    // it becomes 6001.
    r.settings.global_button_bar = "main";
    record_local_changes(r.state, r.settings, 5500);
    EXPECT_EQ(r.settings.default_session.modified, 6001u);
    // Without a recorded "defaults" nothing is stamped, even after an edit.
    SyncState empty;
    r.settings.default_session.modified = 0;
    r.settings.default_session.hostname = "i";
    record_local_changes(empty, r.settings, 7000);
    EXPECT_EQ(r.settings.default_session.modified, 0u);
}

// A session saved again under a uid that was deleted meanwhile (a tab whose saved session was
// removed, saved back) must outrank the deletion, or the next sync deletes it again.
TEST(RecordLocalChanges, ItemBackUnderADeletedUidOutranksItsTombstone) {
    Recorded r;
    config::SessionProfile removed = r.settings.sessions[0];
    r.settings.sessions.clear();
    record_local_changes(r.state, r.settings, 2000);
    ASSERT_EQ(r.settings.tombstones.size(), 1u);
    EXPECT_EQ(r.settings.tombstones[0].deleted, 2000u);

    r.settings.sessions = {removed};  // modified 1000, below the tombstone
    record_local_changes(r.state, r.settings, 1500);  // a clock behind, too
    // The returning session is stamped 2001, one above the tombstone of 2000, since the clock is
    // behind both.
    EXPECT_EQ(r.settings.sessions[0].modified, 2001u);

    std::vector<SyncItemSet> sources = {collect_local_sync_items(r.settings)};
    // Merging at 2100, the session outranks the tombstone, which is dropped from both the settings
    // and the merged result.
    MergeOutcome out = merge_sync_sources(sources, 2100, r.settings);
    ASSERT_EQ(r.settings.sessions.size(), 1u);
    EXPECT_EQ(r.settings.sessions[0].uid, kUidA);
    EXPECT_TRUE(r.settings.tombstones.empty());
    EXPECT_TRUE(out.merged.tombstones.empty());
}

TEST(RecordLocalChanges, StampsNearTheTopOfTheRangeDoNotWrap) {
    const std::uint64_t top = UINT64_MAX;
    Recorded r(top);
    r.settings.sessions[0].hostname = "other";
    r.settings.credentials.clear();
    // The old stamp plus one would pass UINT64_MAX here, so the edited session keeps the top
    // value.
    record_local_changes(r.state, r.settings, 5000);
    EXPECT_EQ(r.settings.sessions[0].modified, top);
    ASSERT_EQ(r.settings.tombstones.size(), 1u);
    // The recorded time reads as the last millisecond of 9999; the deletion is no earlier.
    EXPECT_EQ(clamp_sync_time(r.settings.tombstones[0].deleted), kLatestSyncTime);
}

}  // namespace
}  // namespace tarnwick::sync
