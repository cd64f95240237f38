// The grouped view and the window's filtered rows, on small directories.
#include "bbs/grouping.hpp"
#include "bbs/window_state.hpp"
#include "bbs_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::bbsdir::test {
namespace {

// Its source is kBuiltinSource, which is what marks it as the built-in entry for grouping.
BbsEntry builtin() { return make_entry("b", "Home", std::string(kBuiltinSource)); }
BbsEntry own(std::string id, std::string name) { return make_entry(std::move(id), std::move(name), "manual"); }
BbsEntry listed(std::string id, std::string name, std::string list) {
    return make_entry(std::move(id), std::move(name), std::move(list));
}
// A set lastConnected is what moves an entry into the Recent group.
BbsEntry used(BbsEntry e, std::string when) {
    e.lastConnected = std::move(when);
    e.connections = 1;
    return e;
}

// The rows as one line each: "[label n]" for a header, the entry id for an entry row.
std::vector<std::string> shown(BbsDirectoryWindow& window) {
    // rebuild_bbs_rows fills table_rows from the window's directory and search, and clears
    // regroup.
    rebuild_bbs_rows(window);
    std::vector<std::string> out;
    for (const BbsRow& row : window.table_rows) {
        if (const auto* h = std::get_if<BbsHeaderRow>(&row)) out.push_back("[" + h->label + " " + std::to_string(h->count) + "]");
        else out.push_back(std::get<BbsEntryRow>(row).id);
    }
    return out;
}

struct Case {
    const char* what;
    std::vector<ListSource> lists;
    std::vector<BbsEntry> entries;
    std::vector<std::string> rows;
};

TEST(BbsGrouping, SmallDirectoriesGiveTheirRows) {
    const std::vector<ListSource> ab = {{"A", "http://a", {}, {}, {}}, {"B", "http://b", {}, {}, {}}};
    // Recent holds the built-in entry first, even when it was never used, then used entries with
    // the latest first, keeping file order for equal times. Own entries sort by name with case
    // folded, and stably. Lists follow in configured order and are skipped when all their entries
    // are used. Unconfigured sources come after the lists in byte order, where "" sorts before
    // "Zed" and "Zed" before "lower".
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}},
        {"built-in alone", {}, {builtin()}, {"[Recent 1]", "b"}},
        {"used list entry moves to Recent, the rest stays", ab,
         {listed("x", "X", "A"), used(listed("y", "Y", "A"), "2024-01-01T00:00:00.000Z")},
         {"[Recent 1]", "y", "[A 1]", "x"}},
        {"cleared use returns it to its list", ab, {listed("x", "X", "A")}, {"[A 1]", "x"}},
        {"equal times keep file order, later time first", {},
         {used(own("1", "one"), "2024-01-01T00:00:00.000Z"), used(own("2", "two"), "2024-01-01T00:00:00.000Z"),
          used(own("3", "three"), "2024-02-01T00:00:00.000Z")},
         {"[Recent 3]", "3", "1", "2"}},
        {"built-in first even when never used", {},
         {used(own("1", "one"), "2024-01-01T00:00:00.000Z"), builtin()},
         {"[Recent 2]", "b", "1"}},
        {"own names fold, equal keys stable", {},
         {own("1", "alpha"), own("2", "Beta"), own("3", "ALPHA")},
         {"[Your BBS systems 3]", "1", "3", "2"}},
        {"lists in configured order, list all used shows no header", ab,
         {listed("b1", "b1", "B"), used(listed("a1", "a1", "A"), "2024-01-01T00:00:00.000Z")},
         {"[Recent 1]", "a1", "[B 1]", "b1"}},
        {"unconfigured sources after the lists, byte order, empty first", ab,
         {listed("z", "z", "Zed"), listed("e", "e", ""), listed("l", "l", "lower"), listed("a", "a", "A")},
         {"[A 1]", "a", "[ 1]", "e", "[Zed 1]", "z", "[lower 1]", "l"}},
        {"a list named like the own group continues its header",
         {{"Your BBS systems", "http://y", {}, {}, {}}},
         {listed("l", "listed", "Your BBS systems"), own("o", "mine")},
         {"[Your BBS systems 2]", "o", "l"}},
        {"only the last built-in shows", {},
         {builtin(), make_entry("b2", "Home 2", "builtin")},
         {"[Recent 1]", "b2"}},
        {"a list configured twice groups once", {{"A", "http://a", {}, {}, {}}, {"A", "http://a2", {}, {}, {}}},
         {listed("a", "a", "A")},
         {"[A 1]", "a"}},
    };
    for (const Case& c : cases) {
        BbsDirectoryWindow window;
        window.directory.lists = c.lists;
        window.directory.entries = c.entries;
        window.regroup = true;
        EXPECT_EQ(shown(window), c.rows) << c.what;
        // Rebuilding clears the flag, so an unchanged directory is not grouped again.
        EXPECT_FALSE(window.regroup) << c.what;
        // entry_index maps each shown id back to that entry's position in directory.entries.
        for (const BbsRow& row : window.table_rows)
            if (const auto* e = std::get_if<BbsEntryRow>(&row))
                EXPECT_EQ(window.directory.entries.at(window.entry_index.at(e->id)).id, e->id) << c.what;
    }
}

TEST(BbsGrouping, SearchLowersNeedleAndFields) {
    BbsDirectoryWindow window;
    window.directory.lists = {{"A", "http://a", {}, {}, {}}};
    BbsEntry described = listed("d", "Harbour", "A");
    described.description = "The oldest BBS in town";
    BbsEntry by_host = listed("h", "Other", "A");
    by_host.host = "BBS.example";
    BbsEntry accented = own("u", "ÄRGER Board");
    window.directory.entries = {builtin(), described, by_host, accented, listed("n", "Nothing", "A")};

    struct Search {
        std::string text;
        std::vector<std::string> rows;
    };
    // The needle is trimmed, including non-breaking spaces, and lowered, then matched against
    // name, description and host. A whitespace-only search shows every row. Group counts are taken
    // after filtering, and rows within a list sort by name.
    const std::vector<Search> searches = {
        {"bbs", {"[A 2]", "d", "h"}},
        {"  \t ", {"[Recent 1]", "b", "[Your BBS systems 1]", "u", "[A 3]", "d", "n", "h"}},
        {"\u00a0BBS\u00a0", {"[A 2]", "d", "h"}},
        {"ärger", {"[Your BBS systems 1]", "u"}},
        {"nowhere", {}},
    };
    for (const Search& s : searches) {
        window.search = s.text;
        EXPECT_EQ(shown(window), s.rows) << s.text;
    }
}

TEST(BbsGrouping, GroupedRowsBorrowEntriesWithTheirLabels) {
    BbsDirectory directory;
    directory.lists = {{"A", "http://a", {}, {}, {}}};
    directory.entries = {listed("a", "a", "A"), builtin(), own("o", "o")};
    // The rows point into directory.entries rather than holding copies, so they are valid only
    // while that vector is left unchanged.
    const auto rows = group_bbs_entries(directory);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, "Recent");
    // The built-in entry leads under Recent even though it sits second in the file and was never
    // used.
    EXPECT_EQ(rows[0].entry, &directory.entries[1]);
    EXPECT_EQ(rows[1].label, "Your BBS systems");
    EXPECT_EQ(rows[2].label, "A");
    EXPECT_EQ(rows[2].entry, &directory.entries[0]);
}

}  // namespace
}  // namespace tarnwick::bbsdir::test
