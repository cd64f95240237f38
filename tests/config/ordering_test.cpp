/*
 * Checks the display orderings: case folding, sessions by folder then name, sync entries by
 * folder, name then uid, folder listings with directories first, and BBS entries by name. The
 * session sort is also checked against its pairwise comparator. The whole suite runs once for each
 * ICU default locale, so a locale-sensitive fold or collation would show up as a changed order.
 * Small builders create sessions and sync entries, and names() flattens any sorted result into
 * strings that can be compared.
 */
#include "config/ordering.hpp"

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <algorithm>

namespace tarnwick::config {
namespace {

// Sets only folder and name; every other member keeps SessionProfile's defaults.
SessionProfile session(std::string folder, std::string name) {
    SessionProfile p;
    p.folder = std::move(folder);
    p.name = std::move(name);
    return p;
}

// A null JSON value leaves that key out of fields entirely, so an entry can lack a folder or name,
// as u1 does below. Non-string values such as 7 are stored as given.
sync::Entry item(std::string uid, nlohmann::json folder, nlohmann::json name) {
    sync::Entry e;
    e.uid = std::move(uid);
    if (!folder.is_null()) e.fields["folder"] = std::move(folder);
    if (!name.is_null()) e.fields["name"] = std::move(name);
    return e;
}

// Flattens a sorted list for comparison: folder/name for sessions, the uid for sync entries, and
// the plain name for any other element type, such as folder and BBS entries.
template <class T>
std::vector<std::string> names(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        if constexpr (std::is_same_v<T, SessionProfile>) out.push_back(i.folder + "/" + i.name);
        else if constexpr (std::is_same_v<T, sync::Entry>) out.push_back(i.uid);
        else out.push_back(i.name);
    }
    return out;
}

// Run under the root locale and again with the process locale Turkish: the order must not change.
class Ordering : public ::testing::TestWithParam<const char*> {
protected:
    // Sets the ICU default locale to the parameter before each test; the returned status is not
    // checked.
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(GetParam(), &status);
    }
    // Resets the ICU default to the empty name, so one instance's locale does not carry into later
    // tests in the binary.
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("", &status);
    }
};

TEST_P(Ordering, FoldedText) {
    EXPECT_EQ(fold_text("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
    EXPECT_EQ(fold_text("\u03a3"), "\u03c3");  // no cased letter before it
    EXPECT_EQ(fold_text("I\u0130"), "ii\u0307");
    EXPECT_EQ(fold_text("ÄRGER"), "ärger");
    EXPECT_EQ(fold_text("I\u011eDIR"), "i\u011fdir");  // never the Turkish dotless i
    // Digits are left as they are, so numbers in names are not compared by value; that is why
    // server10 sorts before server2 below.
    EXPECT_EQ(fold_text("Server10"), "server10");
}

TEST_P(Ordering, SessionsByFolderThenName) {
    std::vector<SessionProfile> list = {session("", "beta"),         session("Work", "Alpha"), session("work", "alpha"),
                                        session("Sessions/Network", "a"), session("Sessions", "zulu"),
                                        session("", "zulu"),          session("", "Ärger"),     session("", "server2"),
                                        session("", "server10"),      session("Ilk", "x"),      session("ılk", "x")};
    std::vector<SessionProfile> by_comparison = list;
    // Feeding the comparator to stable_sort and expecting the same list checks that
    // sort_sessions_for_display orders exactly as session_display_order does.
    std::stable_sort(by_comparison.begin(), by_comparison.end(), session_display_order);
    sort_sessions_for_display(list);
    // Root-folder sessions come first. A folder sorts before a longer folder it is a prefix of
    // (Sessions/zulu before Sessions/Network/a). Work and work fold alike and keep their input
    // order. Ärger after zulu and ılk after Work fit a comparison of folded text by code unit, not
    // by locale collation.
    const std::vector<std::string> expected = {"/beta",   "/server10",      "/server2",         "/zulu",
                                               "/Ärger",  "Ilk/x",          "Sessions/zulu",    "Sessions/Network/a",
                                               "Work/Alpha", "work/alpha",  "ılk/x"};
    EXPECT_EQ(names(list), expected);
    EXPECT_EQ(names(by_comparison), expected);
}

TEST_P(Ordering, SyncItemsFolderNameThenUid) {
    std::vector<sync::Entry> list = {item("u5", "F", "b"), item("u4", "f", 7), item("u3", "f", "B"),
                                     item("u2", "f", "b"), item("u1", nullptr, "z")};
    sort_sync_sessions(list);
    // u1 has no folder and comes first. Among the f entries, u4's non-string name sorts before the
    // string names. u2, u3 and u5 have folders and names that fold alike, so their uids decide the
    // order.
    EXPECT_EQ(names(list), (std::vector<std::string>{"u1", "u4", "u2", "u3", "u5"}));
    // With equal folder and name the uid decides, so a is strictly before b.
    EXPECT_TRUE(sync_session_order(item("a", "", ""), item("b", "", "")));
}

TEST_P(Ordering, FoldersFirstThenNames) {
    std::vector<base::FolderEntry> list(3);
    list[0].name = "Alpha";
    list[1].name = "zeta";
    list[1].is_dir = true;
    list[2].name = "alpha";
    sort_folder_entries(list);
    // The directory comes first whatever its name; the two files that fold alike keep Alpha ahead
    // of alpha.
    EXPECT_EQ(names(list), (std::vector<std::string>{"zeta", "Alpha", "alpha"}));
}

TEST_P(Ordering, BbsEntriesByName) {
    std::vector<bbsdir::Entry> list(3);
    list[0].name = "b";
    list[1].name = "A";
    list[2].name = "a";
    sort_bbs_entries_by_name(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "a", "b"}));
    // After sorting, the comparator does not put a before A, which agrees with the sorted result.
    EXPECT_FALSE(bbs_entry_name_order(list[1], list[0]));
}

INSTANTIATE_TEST_SUITE_P(Locales, Ordering, ::testing::Values("en_US", "tr"));

}  // namespace
}  // namespace tarnwick::config
