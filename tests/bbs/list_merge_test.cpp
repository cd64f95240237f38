/*
 * Tests the merge of a downloaded BBS list into the directory, and the step that applies finished
 * list downloads to the window. The table test feeds a list body to merge_bbs_lists and compares
 * the resulting entries and summary line. The fixture tests make a channel by hand and send
 * BbsListReport values, as download threads would. They then call apply_bbs_list_downloads, which
 * reads the reports until the running count reaches zero; only then is the directory file written
 * and the notice replaced with one line per list in arrival order. Cache files under bbs-lists
 * play the part of earlier downloads.
 */
#include "bbs/list_merge.hpp"

#include "bbs/bbs_test_support.hpp"
#include "bbs/list_download.hpp"
#include "bbs/window_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace tarnwick::bbsdir {
namespace {

namespace fs = std::filesystem;
using test::make_entry;

// Any fixed timestamp will do here; together with a connection count of one it marks an entry as
// used, which the merge treats differently from an unused one.
constexpr const char* kUsed = "2024-01-01T00:00:00.000Z";

// Takes the entry by value and returns a changed copy, so one base entry can appear both used and
// unused in the same table; newer is an address the list offers that the entry has not taken.
BbsEntry used(BbsEntry e, std::optional<Address> newer = std::nullopt) {
    e.lastConnected = kUsed;
    e.connections = 1;
    e.newer = std::move(newer);
    return e;
}

// "*" as an id stands for a fresh id given by the merge.
void expect_entries(const std::vector<BbsEntry>& actual, const std::vector<BbsEntry>& expected) {
    // The sizes are asserted first so that the loop never indexes past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        BbsEntry want = expected[i];
        // A fresh id cannot be known in advance, so only its length of 36 characters is checked.
        // The actual id is then copied into the expected entry, which lets the full comparison
        // cover every other field.
        if (want.id == "*") {
            EXPECT_EQ(actual[i].id.size(), 36u);
            want.id = actual[i].id;
        }
        EXPECT_EQ(actual[i], want) << "entry " << i << ": " << expected[i].name;
    }
}

// Each case starts from the before entries with one list source named L, merges body as L and
// expects the after entries in exactly this order. Entries of other lists (mine is manual, other
// is K) stay as they are in every case.
TEST(MergeBbsLists, BeforeAndAfter) {
    const BbsEntry mine = make_entry("m", "Mine", "manual", "Dup.Example ", 23);
    const BbsEntry other = make_entry("o", "Other", "K", "other.example", 23);
    struct Case {
        const char* name;
        std::vector<BbsEntry> before;
        std::string body;
        std::vector<BbsEntry> after;
        std::string summary;
    };
    // Matching goes by the trimmed name without case, so "[  Alpha BBS  ]" finds " alpha bbs". An
    // unused entry then takes the list's spelling and counts as changed, while a used one keeps
    // its own. An address equal to an entry of any list, such as "dup.example" against
    // "Dup.Example ", stops a new entry. In the removal case, Gone is unused and deleted (1
    // removed), and Used Gone stays with its offer dropped; with Stays, that leaves 2 systems of
    // L.
    const Case cases[] = {
        {"never used: follows the list in place",
         {mine, make_entry("a", "Alpha BBS", "L", "alpha.example", 23), other},
         "[Alpha BBS]\nAddress=alpha.example\nPort=2323\n",
         {mine, make_entry("a", "Alpha BBS", "L", "alpha.example", 2323), other},
         "L: 1 BBS systems (0 new, 1 changed, 0 removed)."},
        {"used: the new address is only offered",
         {used(make_entry("a", "Alpha BBS", "L", "alpha.example", 23))},
         "[Alpha BBS]\nAddress=alpha.example\nPort=2323\n",
         {used(make_entry("a", "Alpha BBS", "L", "alpha.example", 23), Address{"Telnet", "alpha.example", 2323})},
         "L: 1 BBS systems (0 new, 0 changed, 0 removed)."},
        {"used: the old address offered again clears the offer",
         {used(make_entry("a", "Alpha BBS", "L", "alpha.example", 23), Address{"Telnet", "alpha.example", 2323})},
         "[Alpha BBS]\nAddress=ALPHA.example\n",
         {used(make_entry("a", "Alpha BBS", "L", "alpha.example", 23))},
         "L: 1 BBS systems (0 new, 0 changed, 0 removed)."},
        {"gone from the list: unused deleted, used kept",
         {make_entry("g", "Gone", "L", "gone.example"),
          used(make_entry("u", "Used Gone", "L", "ug.example"), Address{"Telnet", "x", 1}),
          make_entry("s", "Stays", "L", "stays.example")},
         "[Stays]\nAddress=stays.example\n",
         {used(make_entry("u", "Used Gone", "L", "ug.example")), make_entry("s", "Stays", "L", "stays.example")},
         "L: 2 BBS systems (0 new, 0 changed, 1 removed), 1 no longer listed but kept because you have used them."},
        {"a BBS present elsewhere is not added twice",
         {mine, other},
         "[Copy Of Mine]\nConnectionType=TELNET\nAddress=dup.example\n[Copy Of Other]\nAddress=other.example\n"
         "[New]\nAddress=new.example\n",
         {mine, other, make_entry("*", "New", "L", "new.example")},
         "L: 1 BBS systems (1 new, 0 changed, 0 removed), 2 already listed elsewhere."},
        {"names equal but for case: the first wins, uncounted",
         {},
         "[BBS One]\nAddress=one.example\n[bbs one]\nAddress=two.example\n[ ]\nAddress=nameless.example\n",
         {make_entry("*", "BBS One", "L", "one.example")},
         "L: 1 BBS systems (1 new, 0 changed, 0 removed)."},
        {"a spaced header matches an entry named in another case",
         {make_entry("a", " alpha bbs", "L", "alpha.example"), used(make_entry("b", "BETA", "L", "beta.example"))},
         "[  Alpha BBS  ]\nAddress=alpha.example\n[ Beta ]\nAddress=beta.example\n",
         {make_entry("a", "Alpha BBS", "L", "alpha.example"), used(make_entry("b", "BETA", "L", "beta.example"))},
         "L: 2 BBS systems (0 new, 1 changed, 0 removed)."},
        {"no sections: nothing changes",
         {make_entry("g", "Gone", "L", "gone.example")},
         "just some text\n",
         {make_entry("g", "Gone", "L", "gone.example")},
         "L: no BBS entries found in the download; the old list was kept."},
        {"new systems follow in list order, invalid bytes replaced",
         {make_entry("s", "Stays", "L", "stays.example")},
         "[Zed]\nAddress=zed.example\n[Caf\xe9]\nAddress=cafe.example\nConnectionType=SSH\n"
         "[Stays]\nAddress=stays.example\n",
         {make_entry("s", "Stays", "L", "stays.example"), make_entry("*", "Zed", "L", "zed.example"),
          make_entry("*", "Caf\uFFFD", "L", "cafe.example", 22, "SSH2")},
         "L: 3 BBS systems (2 new, 0 changed, 0 removed)."},
    };
    // A fresh directory for each case keeps one case's result from leaking into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BbsDirectory directory;
        directory.entries = c.before;
        directory.lists = {ListSource{"L", "http://l", "", "", ""}};
        // The summary names the list and counts new, changed and removed entries; the clauses
        // about entries listed elsewhere or kept because used appear only in cases where such
        // entries exist.
        EXPECT_EQ(merge_bbs_lists(directory, "L", c.body), c.summary);
        expect_entries(directory.entries, c.after);
        // A merge touches entries only; the list sources stay as given.
        EXPECT_EQ(directory.lists.size(), 1u);
    }
}

// Starts from a loaded window with three lists in three states: Fails has a stored tag and date,
// Same has a tag and a cache file, and Fresh has neither. Fails and Same each own one unused
// entry, so the tests can see which entries a report removes.
class ApplyBbsListDownloads : public test::ConfigFolder {
protected:
    void SetUp() override {
        ConfigFolder::SetUp();
        // A fixed clock makes the update time stored on a list predictable, so the tests compare
        // it as a literal string.
        set_wall_clock(&test::fixed_nanos);
        window = load();
        window.directory.lists = {ListSource{"Fails", "http://f", "f-tag", "f-date", "earlier"},
                                  ListSource{"Same", "http://s", "s-tag", "", "earlier"},
                                  ListSource{"Fresh", "http://n", "", "", ""}};
        window.directory.entries.push_back(make_entry("f1", "Kept On Failure", "Fails", "f1.example"));
        window.directory.entries.push_back(make_entry("s1", "Old Same", "Same", "s1.example"));
        fs::create_directories(dir / "bbs-lists");
        // This cached body is what a NotModified report for Same brings back in; its entry takes
        // the place of the unused Old Same.
        dir.write("bbs-lists/Same.lst", "[Cached Same]\nAddress=cached.example\n");
    }
    // Starts an update by hand: the reports are sent by the test instead of download threads.
    base::Sender<BbsListReport> begin(std::size_t count) {
        // Replacing the receiver and setting running to count is the state
        // apply_bbs_list_downloads expects from a started update; the test keeps the sender and
        // sends each report itself.
        auto [sender, receiver] = base::channel<BbsListReport>();
        window.downloads.receiver = std::move(receiver);
        window.downloads.running = count;
        window.notice = "Downloading\u2026";
        return sender;
    }
    // Dereferences the search result without a check, so callers must only ask for names present
    // in the lists.
    const ListSource& list(std::string_view name) {
        return *std::find_if(window.directory.lists.begin(), window.directory.lists.end(),
                             [&](const ListSource& l) { return l.name == name; });
    }
    // The directory file exists only after a save, so its presence tells whether apply wrote the
    // directory.
    bool saved() const { return fs::exists(dir / "bbs-directory.json"); }
    BbsDirectoryWindow window;
};

// Runs all six orders of the three reports, since lists may finish in any order. After each of the
// first two reports the directory is not yet saved and the notice still reads Downloading. The
// third report ends the update, saves once and leaves one notice line per report in the order
// sent.
TEST_F(ApplyBbsListDownloads, ThreeListsInEveryOrderSaveOnce) {
    const std::array<BbsListReport, 3> reports = {
        BbsListReport{"Fails", "http://f", Failed{"the server answered 500"}},
        BbsListReport{"Same", "http://s", NotModified{}},
        BbsListReport{"Fresh", "http://n", Downloaded{"[New One]\nAddress=new.example\n", "\"n1\"", "n-date"}},
    };
    const std::array<std::string, 3> lines = {
        "Fails: download failed (the server answered 500); the old list was kept.",
        "Same: not changed since the last update.",
        "Fresh: 1 BBS systems (1 new, 0 changed, 0 removed).",
    };
    std::array<int, 3> order = {0, 1, 2};
    // Moving the set-up window into start keeps an untouched copy; each pass rebuilds window from
    // it after deleting the files an earlier pass wrote.
    const BbsDirectoryWindow start = std::move(window);
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        fs::remove(dir / "bbs-directory.json");
        fs::remove(dir / "bbs-lists" / "Fresh.lst");
        window = BbsDirectoryWindow{};
        window.directory = start.directory;
        window.loaded = true;
        auto sender = begin(3);
        std::string expected_notice;
        for (int step = 0; step < 3; ++step) {
            EXPECT_FALSE(saved());
            sender.send(reports[order[step]]);
            apply_bbs_list_downloads(window);
            if (step < 2) EXPECT_EQ(window.notice, "Downloading\u2026");
            // Builds the expected notice alongside: no separator before the first line, and a
            // newline before each later one.
            expected_notice += (step ? "\n" : "") + lines[order[step]];
        }
        EXPECT_TRUE(saved());
        EXPECT_EQ(window.notice, expected_notice);
        EXPECT_EQ(window.downloads.running, 0u);
        // With all reports in, the receiver is dropped, so a later apply call has nothing to read.
        EXPECT_FALSE(window.downloads.receiver);

        // A failed download and a not-modified answer leave the stored tag, date and update time
        // as they were; only Fresh takes the new tag, the new date and the fixed clock's time.
        EXPECT_EQ(list("Fails"), (ListSource{"Fails", "http://f", "f-tag", "f-date", "earlier"}));
        EXPECT_EQ(list("Same"), (ListSource{"Same", "http://s", "s-tag", "", "earlier"}));
        EXPECT_EQ(list("Fresh"), (ListSource{"Fresh", "http://n", "\"n1\"", "n-date", "2024-03-05T07:08:09.123Z"}));
        EXPECT_EQ(testing::read_text(dir / "bbs-lists" / "Fresh.lst"), "[New One]\nAddress=new.example\n");
        // New entries follow in arrival order; the unused entry of the unchanged list made way for
        // its cached body.
        std::vector<std::string> names;
        // The first two entries keep their places, but Cached Same and New One are added in
        // arrival order, which differs per permutation, so only the tail is sorted before
        // checking.
        for (const BbsEntry& e : window.directory.entries) names.push_back(e.name);
        ASSERT_EQ(names.size(), 4u);
        EXPECT_EQ(names[0], builtin_bbs_entry().name);
        EXPECT_EQ(names[1], "Kept On Failure");
        std::sort(names.begin() + 2, names.end());
        EXPECT_EQ(names[2], "Cached Same");
        EXPECT_EQ(names[3], "New One");
        // The saved file holds what is in memory.
        BbsDirectory reread;
        // Reading the saved file back and comparing it shows the file holds the state after the
        // last merge, not a partial one.
        ASSERT_TRUE(adopt_bbs_file_text(reread, testing::read_text(dir / "bbs-directory.json")));
        EXPECT_EQ(reread.entries, window.directory.entries);
    } while (std::next_permutation(order.begin(), order.end()));
}

// Reports are matched to a list by both name and address. Gone names no list, and the Fresh report
// carries an address the list no longer has. Both are therefore reported as skipped and change no
// entry, list field or cache file.
TEST_F(ApplyBbsListDownloads, RenamedOrReaddressedListIsSkipped) {
    auto sender = begin(2);
    sender.send(BbsListReport{"Gone", "http://f", Downloaded{"[X]\nAddress=x.example\n", "", ""}});
    // Same name, but the list now points elsewhere: this body is not the new server's.
    sender.send(BbsListReport{"Fresh", "http://old", Downloaded{"[X]\nAddress=x.example\n", "t", "d"}});
    const auto before = window.directory.entries;
    apply_bbs_list_downloads(window);
    EXPECT_EQ(window.notice, "Gone: skipped.\nFresh: skipped.");
    EXPECT_EQ(window.directory.entries, before);
    EXPECT_EQ(list("Fresh"), (ListSource{"Fresh", "http://n", "", "", ""}));
    EXPECT_FALSE(fs::exists(dir / "bbs-lists" / "Fresh.lst"));
}

// "A/B" and "A_B" share one cache file name: the later list keeps no cache, so neither a 304 nor
// a download of one can bring in the other's body.
TEST_F(ApplyBbsListDownloads, ListsSharingACacheFile) {
    // Both names give the file A_B.lst. plan_bbs_list_downloads lets the first list, A/B, own that
    // file, so A_B is planned as having no cache even though it holds a tag and a date.
    window.directory.lists = {ListSource{"A/B", "http://ab", "", "", ""},
                              ListSource{"A_B", "http://a_b", "tag", "date", ""}};
    dir.write("bbs-lists/A_B.lst", "[From A/B]\nAddress=ab.example\n");
    const std::vector<BbsListJob> jobs = plan_bbs_list_downloads(window.directory.lists, window.directory);
    EXPECT_TRUE(jobs[0].cache_exists);
    EXPECT_FALSE(jobs[1].cache_exists);

    auto sender = begin(2);
    // The NotModified report finds no cache of its own, so nothing is merged. The download is
    // merged but not written to the shared file, whose text stays that of A/B. The tag and date
    // end up empty rather than t2 and d2, while the update time still moves.
    sender.send(BbsListReport{"A_B", "http://a_b", NotModified{}});
    sender.send(BbsListReport{"A_B", "http://a_b", Downloaded{"[From A_B]\nAddress=a_b.example\n", "t2", "d2"}});
    apply_bbs_list_downloads(window);
    EXPECT_EQ(window.notice,
              "A_B: not changed since the last update.\nA_B: 1 BBS systems (1 new, 0 changed, 0 removed).");
    for (const BbsEntry& e : window.directory.entries) EXPECT_NE(e.name, "From A/B");
    EXPECT_EQ(testing::read_text(dir / "bbs-lists" / "A_B.lst"), "[From A/B]\nAddress=ab.example\n");
    EXPECT_EQ(list("A_B").etag, "");
    EXPECT_EQ(list("A_B").lastModified, "");
    EXPECT_EQ(list("A_B").updated, "2024-03-05T07:08:09.123Z");
}

TEST_F(ApplyBbsListDownloads, FailedCacheWriteAndFailedSave) {
    // Folders at both paths make each write fail with an OS error, without relying on file
    // permissions.
    fs::create_directories(dir / "bbs-lists" / "Fresh.lst");  // a folder where the cache file goes
    fs::create_directories(dir / "bbs-directory.json");        // and one where the directory goes
    auto sender = begin(1);
    sender.send(BbsListReport{"Fresh", "http://n", Downloaded{"no sections", "t", "d"}});
    apply_bbs_list_downloads(window);
    // A body with no sections keeps the old entries, and the tag and date are not stored, but the
    // update time is.
    EXPECT_EQ(list("Fresh"), (ListSource{"Fresh", "http://n", "", "", "2024-03-05T07:08:09.123Z"}));
    // The save error is appended to the notice as a line after the per-list lines.
    EXPECT_EQ(window.notice, "Fresh: no BBS entries found in the download; the old list was kept.\n"
                             "Could not save the BBS directory: Is a directory (os error 21)");
}

// Without a receiver no update is running, so apply returns without touching the notice or saving.
TEST_F(ApplyBbsListDownloads, NothingRunsNothingHappens) {
    window.notice = "kept";
    apply_bbs_list_downloads(window);
    EXPECT_EQ(window.notice, "kept");
    EXPECT_FALSE(saved());
}

}  // namespace
}  // namespace tarnwick::bbsdir
