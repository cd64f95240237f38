/*
 * Each test builds a local Settings and gives it to `merge`, which puts that computer's own items
 * first and then the items of other computers. The other computers' items usually come through
 * `remote`, which writes them as a sync file and reads them back, so they pass the same checks as
 * a real file. The tests read two results: `local`, which merge_sync_sources edits in place, and
 * `out.merged`, the item set the next file would carry. The rules covered are newer-wins with a
 * tie rule, tombstones and their pruning, collapsing of twin sessions, checks made when reading a
 * file, and round-tripping the result.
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

using config::sync::Entry;

// Times are in milliseconds, so kDay is 86,400 s × 1000; tombstones and edits are placed as
// offsets from kNow.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;
// Valid uids are 32 characters (the file-reading test drops a 31-character one), and kUidA < kUidB
// < kUidC matters where the smaller uid of two twins is kept.
const std::string kUidA(32, 'a');
const std::string kUidB(32, 'b');
const std::string kUidC(32, 'c');

// Every profile starts from the default, so two calls with the same host but different uids give
// twins whose data differs only in uid and time.
config::SessionProfile session(std::string uid, std::uint64_t modified, std::string host = "web.example") {
    config::SessionProfile p = config::default_profile();
    p.name = "web";
    p.hostname = std::move(host);
    p.uid = std::move(uid);
    p.modified = modified;
    return p;
}

// One computer's records as the file would carry them.
SyncItemSet remote(const config::Settings& settings) {
    // Writing to a file stamped kNow and reading it back puts another computer's items through the
    // same conversion and validation a shared file would get.
    return collect_file_sync_items(sync_file_from_items(collect_local_sync_items(settings), kNow));
}

// The local set leads `sources`, and `local` is also passed as the target that receives the merged
// result.
MergeOutcome merge(config::Settings& local, const std::vector<SyncItemSet>& others, std::uint64_t now = kNow) {
    std::vector<SyncItemSet> sources = {collect_local_sync_items(local)};
    sources.insert(sources.end(), others.begin(), others.end());
    return merge_sync_sources(sources, now, local);
}

// Each case runs twice with the sides swapped, so the winner must not depend on which computer is
// local.
TEST(MergeSync, NewerVersionWinsTiesGoToTheGreaterDataText) {
    struct Case {
        std::uint64_t local_modified;
        std::string local_host;
        std::uint64_t other_modified;
        std::string other_host;
        std::string winner;
    };
    const std::vector<Case> cases = {
        {10, "a.example", 20, "b.example", "b.example"},
        {20, "a.example", 10, "b.example", "a.example"},
        {10, "b.example", 10, "a.example", "b.example"},  // equal times: greater text, either side
        {10, "a.example", 10, "b.example", "b.example"},
    };
    for (const Case& c : cases) {
        config::Settings here, there;
        here.sessions = {session(kUidA, c.local_modified, c.local_host)};
        there.sessions = {session(kUidA, c.other_modified, c.other_host)};
        // In row 3 the times tie at 10, so "b.example" wins as the greater text even though it is
        // the local side.
        merge(here, {remote(there)});
        ASSERT_EQ(here.sessions.size(), 1u);
        EXPECT_EQ(here.sessions[0].hostname, c.winner) << c.local_host << " " << c.other_host;
        config::Settings there2;
        there2.sessions = {session(kUidA, c.other_modified, c.other_host)};
        config::Settings here2;
        here2.sessions = {session(kUidA, c.local_modified, c.local_host)};
        merge(there2, {remote(here2)});
        EXPECT_EQ(there2.sessions[0].hostname, c.winner) << "mirrored " << c.local_host;
    }
    // Two fully equal entries: the check is by address, so on a complete tie pick_newer_entry
    // returns its first argument.
    Entry first {kUidA, 5, {{"x", 1}}};
    Entry second = first;
    EXPECT_EQ(&pick_newer_entry(first, second), &first);
}

TEST(MergeSync, TombstonesDeleteWhatWasNotChangedAfterThem) {
    struct Case {
        std::uint64_t modified;
        std::uint64_t deleted;
        bool survives;
    };
    // t is one day back, well inside the 90-day window that OldTombstonesArePruned checks, so
    // pruning plays no part here.
    const std::uint64_t t = kNow - kDay;
    // Cases: edited at the deletion time or before is deleted; edited one millisecond after (t +
    // 1) survives, and the tombstone is dropped.
    for (const Case& c : std::vector<Case> {{t, t, false}, {t + 1, t, true}, {t - 1, t, false}}) {
        config::Settings here, there;
        here.sessions = {session(kUidA, c.modified)};
        there.tombstones = {{kUidA, "session", c.deleted}};
        MergeOutcome out = merge(here, {remote(there)});
        EXPECT_EQ(here.sessions.size(), c.survives ? 1u : 0u) << c.modified;
        // A survivor's tombstone is gone from the next file; a deletion's stays.
        EXPECT_EQ(out.merged.tombstones.size(), c.survives ? 0u : 1u) << c.modified;
        EXPECT_EQ(here.tombstones.size(), c.survives ? 0u : 1u) << c.modified;
    }
    // The kind is not consulted: a credential tombstone deletes a session of that uid.
    config::Settings here, there;
    here.sessions = {session(kUidA, t)};
    // The deletion at t + 1 comes after the session's time t, so it applies even though its kind
    // says "credential".
    there.tombstones = {{kUidA, "credential", t + 1}};
    merge(here, {remote(there)});
    EXPECT_TRUE(here.sessions.empty());
}

// The window is 90 days inclusive: deleted exactly 90·kDay before now is kept, and one millisecond
// older is dropped.
TEST(MergeSync, OldTombstonesArePruned) {
    struct Case {
        std::uint64_t now;
        std::uint64_t deleted;
        bool kept;
    };
    const std::vector<Case> cases = {
        {kNow, kNow - 90 * kDay, true}, {kNow, kNow - 90 * kDay - 1, false}, {90 * kDay - 1, 0, true}};
    for (const Case& c : cases) {
        config::Settings here, there;
        there.tombstones = {{kUidC, "session", c.deleted}};
        MergeOutcome out = merge(here, {remote(there)}, c.now);
        EXPECT_EQ(out.merged.tombstones.size(), c.kept ? 1u : 0u) << c.deleted;
    }
}

// The twins differ in uid, time, id and shell, yet they collapse, so id and shell do not count
// toward sameness.
TEST(MergeSync, IdenticalSessionsFromTwoComputersBecomeOne) {
    config::Settings here, there;
    config::SessionProfile mine = session(kUidB, 100);
    mine.id = 7;
    mine.shell = "/bin/zsh";
    here.sessions = {mine};
    here.next_id = 8;
    there.sessions = {session(kUidA, 200)};
    MergeOutcome out = merge(here, {remote(there)});

    ASSERT_EQ(here.sessions.size(), 1u);
    EXPECT_EQ(here.sessions[0].uid, kUidA);  // the smaller uid keeps
    EXPECT_EQ(here.sessions[0].id, 7u);      // the local profile stands for it
    EXPECT_EQ(here.sessions[0].shell, "/bin/zsh");
    EXPECT_EQ(here.sessions[0].modified, 200u);
    ASSERT_EQ(out.merged.tombstones.count(kUidB), 1u);
    // The losing twin is deleted at `now`, which is after its own time of 100.
    EXPECT_EQ(out.merged.tombstones.at(kUidB), (config::Tombstone {kUidB, "session", kNow}));

    // A loser stamped after `now` gets a deletion just after it.
    config::Settings late, other;
    // The loser's time kNow + 50 is past `now`, so a tombstone at `now` would not delete it;
    // deleted becomes modified + 1 = kNow + 51.
    late.sessions = {session(kUidB, kNow + 50)};
    other.sessions = {session(kUidA, 1)};
    MergeOutcome out2 = merge(late, {remote(other)});
    EXPECT_EQ(out2.merged.tombstones.at(kUidB).deleted, kNow + 51);
    EXPECT_EQ(late.sessions[0].modified, kNow + 50);  // the newer duplicate's time is kept
}

// The other computer merged the twins earlier: here the loser arrives as a tombstone, and the
// local profile carries on as the survivor with its own number and shell.
TEST(MergeSync, LocalRecordOfADeletedTwinStandsForTheSurvivor) {
    // Both twins have time kNow - 10, and the tombstone at kNow - 9 is later, so it deletes kUidB
    // here under the usual tombstone rule.
    config::Settings here, there;
    config::SessionProfile mine = session(kUidB, kNow - 10);
    mine.id = 7;
    mine.shell = "/bin/zsh";
    here.sessions = {mine};
    there.sessions = {session(kUidA, kNow - 10)};
    there.tombstones = {{kUidB, "session", kNow - 9}};
    MergeOutcome out = merge(here, {remote(there)});
    EXPECT_EQ(out.merged.tombstones.count(kUidB), 1u);
    ASSERT_EQ(here.sessions.size(), 1u);
    EXPECT_EQ(here.sessions[0].uid, kUidA);
    EXPECT_EQ(here.sessions[0].id, 7u);
    EXPECT_EQ(here.sessions[0].shell, "/bin/zsh");
}

// Both computers hold both twins, so these twins are kept as two sessions and no tombstone is
// made.
TEST(MergeSync, DuplicatesHeldByOneComputerStayApart) {
    config::Settings here, there;
    here.sessions = {session(kUidA, 1), session(kUidB, 1)};
    there.sessions = {session(kUidA, 1), session(kUidB, 1)};
    MergeOutcome out = merge(here, {remote(there)});
    EXPECT_EQ(here.sessions.size(), 2u);
    EXPECT_TRUE(out.merged.tombstones.empty());
}

// Both credentials are named "Work" with different uids: they become one, and the newer one (time
// 20) wins whole, including its user and uid. The bars share the title "Bar" but differ in their
// first field, so both stay.
TEST(MergeSync, CredentialsMergeByNameButtonBarsById) {
    config::Settings here, there;
    here.credentials = {{"Work", "root", kUidB, 10}};
    there.credentials = {{"Work", "admin", kUidA, 20}};
    here.button_bars = {{"one", "Bar", {}, kUidB, 1}};
    there.button_bars = {{"two", "Bar", {}, kUidA, 1}};
    merge(here, {remote(there)});
    ASSERT_EQ(here.credentials.size(), 1u);
    EXPECT_EQ(here.credentials[0], (config::Credential {"Work", "admin", kUidA, 20}));
    EXPECT_EQ(here.button_bars.size(), 2u);
}

// Reading a file keeps only 32-character uids with accepted characters. A repeated uid takes the
// entry listed later, even with the older time (1 against 5), and a tombstone with no uid is
// dropped.
TEST(MergeSync, FileItemsNeedAValidUidAndTheLaterOneCounts) {
    config::SyncFile file;
    file.format = "tarnwick-sync";
    config::Settings blank;
    Entry good = session_to_sync_entry(session(kUidA, 5, "first"));
    Entry later = session_to_sync_entry(session(kUidA, 1, "second"));
    Entry short_uid = session_to_sync_entry(session(std::string(31, 'a'), 5, "short"));
    Entry bad_char = session_to_sync_entry(session(std::string(31, 'a') + "g", 5, "bad"));
    file.sessions = {good, short_uid, later, bad_char};
    file.tombstones = {{"", "session", 5}};
    SyncItemSet set = collect_file_sync_items(file);
    ASSERT_EQ(set.sessions.size(), 1u);
    EXPECT_EQ(set.sessions.at(kUidA).fields.at("hostname"), "second");
    EXPECT_TRUE(set.tombstones.empty());
}

// The new session keeps its host but takes the local default's shell, gets next_id 10 (next_id
// then becomes 11), and goes after the existing session.
TEST(MergeSync, NewSessionsTakeLocalDefaultsForMachineLocalKeys) {
    config::Settings here, there;
    here.default_session.shell = "/bin/fish";
    here.default_session.name = "Defaults";
    config::SessionProfile kept = session(kUidC, 1, "kept.example");
    kept.id = 4;
    here.sessions = {kept};
    here.next_id = 10;
    config::SessionProfile theirs = session(kUidA, 1, "new.example");
    theirs.shell = "/bin/theirs";
    there.sessions = {theirs, kept};
    merge(here, {remote(there)});
    ASSERT_EQ(here.sessions.size(), 2u);
    EXPECT_EQ(here.sessions[0].uid, kUidC);
    EXPECT_EQ(here.sessions[1].hostname, "new.example");
    EXPECT_EQ(here.sessions[1].shell, "/bin/fish");
    EXPECT_EQ(here.sessions[1].id, 10u);
    EXPECT_EQ(here.next_id, 11u);
}

// The defaults entry holds only global_button_bar, so the local default session's hostname is left
// as it was.
TEST(MergeSync, DefaultsEntryWithoutSessionStillSetsTheGlobalBar) {
    config::Settings here;
    here.default_session.hostname = "mine";
    SyncItemSet other;
    other.defaults = Entry {"defaults", kNow, {{"global_button_bar", "shared"}}};
    merge(here, {other});
    EXPECT_EQ(here.global_button_bar, "shared");
    EXPECT_EQ(here.default_session.hostname, "mine");
}

// The remote entry is newer (50 > 1) but its port does not parse. It counts as skipped, the local
// profile stays, and out.merged still holds the broken entry unchanged for the next file.
TEST(MergeSync, EntryThatCannotBecomeAProfileIsCountedAndKept) {
    config::Settings here;
    here.sessions = {session(kUidA, 1, "local.example")};
    SyncItemSet other;
    Entry broken = session_to_sync_entry(session(kUidA, 50, "remote.example"));
    broken.fields["port"] = "not a number";
    other.sessions.emplace(kUidA, broken);
    MergeOutcome out = merge(here, {other});
    EXPECT_EQ(out.skipped, 1u);
    ASSERT_EQ(here.sessions.size(), 1u);
    EXPECT_EQ(here.sessions[0].hostname, "local.example");
    EXPECT_EQ(out.merged.sessions.at(kUidA), broken);
}

// An item stamped near 2^64 must not outlive a deletion: "+ 1" may not wrap round to 0.
TEST(MergeSync, ItemStampedAtTheTopOfTheRangeCanStillBeDeleted) {
    config::Settings here;
    SyncItemSet other;
    Entry far = session_to_sync_entry(session(kUidA, UINT64_MAX));
    other.sessions.emplace(kUidA, far);
    config::SyncFile file;
    file.sessions = {far};
    SyncItemSet from_file = collect_file_sync_items(file);
    // A time of UINT64_MAX read from a file comes back as kLatestSyncTime.
    EXPECT_EQ(from_file.sessions.at(kUidA).modified, kLatestSyncTime);
    merge(here, {from_file});
    ASSERT_EQ(here.sessions.size(), 1u);

    // Taking the snapshot before clearing lets record_local_changes see that the session is gone
    // and write a tombstone for it.
    SyncState state;
    state.snapshot = build_sync_snapshot(here);
    here.sessions.clear();
    record_local_changes(state, here, kNow);
    ASSERT_EQ(here.tombstones.size(), 1u);
    // Merging the same file again must not bring the session back, and the tombstone must stay.
    merge(here, {from_file});
    EXPECT_TRUE(here.sessions.empty());
    EXPECT_EQ(here.tombstones.size(), 1u);
    // And the same on the next sync.
    merge(here, {from_file});
    EXPECT_TRUE(here.sessions.empty());
}

// The merge is also a fixed point: writing out.merged, parsing it and collecting it gives the same
// set, and merging that set into a copy changes neither the items nor the settings.
TEST(MergeSync, MergedResultReadsBackAndMergesToItself) {
    config::Settings here, there;
    here.sessions = {session(kUidA, 10), session(kUidB, 20, "b.example")};
    here.credentials = {{"Work", "root", kUidC, 3}};
    there.sessions = {session(kUidA, 30, "newer.example")};
    there.tombstones = {{kUidB, "session", 25}};
    MergeOutcome out = merge(here, {remote(there)});
    std::string text = write_sync_file_text(sync_file_from_items(out.merged, kNow));
    auto back = parse_sync_file(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(collect_file_sync_items(*back), out.merged);
    config::Settings again = here;
    MergeOutcome twice = merge(again, {collect_file_sync_items(*back)});
    EXPECT_EQ(twice.merged, out.merged);
    EXPECT_EQ(again, here);
}

}  // namespace
}  // namespace tarnwick::sync
