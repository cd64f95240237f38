// The Session Manager's context menus over saved sessions: which entries they offer, the
// selection a right click leaves, Duplicate's ids and the folder functions.
#include "app/session_list.hpp"
#include "app/session_menus.hpp"

#include "action_fixture.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using testing::ActionFixture;

// Builds a saved session on top of config::default_profile() with the given id, name, protocol and
// folder. Every session shares the hostname "host.example", so the Duplicate tests can check that
// fields beyond the name were copied.
config::SessionProfile saved(std::uint64_t id, std::string name, config::Protocol protocol,
                             std::string folder = {}) {
    auto p = config::default_profile();
    p.id = id;
    p.name = std::move(name);
    p.protocol = protocol;
    p.hostname = "host.example";
    p.folder = std::move(folder);
    return p;
}

// Flattens entries to their labels and prefixes "--" where an entry has a separator before it, so
// a whole menu compares as one vector of strings. For example, a Delete entry that follows a
// separator becomes "--Delete…".
std::vector<std::string> labels(const std::vector<SessionMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const SessionMenuEntry& e : entries) out.push_back((e.separator_before ? "--" : "") + e.label);
    return out;
}

// Seeds five saved sessions with ids 1, 2, 3, 7 and 8, using SSH2, Telnet, SFTP, Serial and RDP.
// The gap between 3 and 7 and the taken ids let the Duplicate tests show which id a copy receives.
struct MenuFixture : ActionFixture {
    MenuFixture() {
        using P = config::Protocol;
        state.settings.sessions = {saved(1, "alpha", P::Ssh2), saved(2, "bravo", P::Telnet), saved(3, "charlie", P::Sftp),
                                   saved(7, "serial", P::Serial), saved(8, "desk", P::Rdp)};
        // next_id 3 is already taken by "charlie", so a copy cannot simply take next_id as it
        // stands.
        state.settings.next_id = 3;
    }
    // Imitates a right click: the selection is adjusted first, and the menu is then built for that
    // row. The found iterator is dereferenced unchecked, so the id must belong to a saved session.
    std::vector<std::string> menu_for(std::uint64_t id) {
        adjust_selection_for_menu(state, id);
        const auto& s = state.settings.sessions;
        auto it = std::find_if(s.begin(), s.end(), [&](const auto& p) { return p.id == id; });
        return labels(session_menu_entries(state, *it));
    }
};

// SSH2 and SFTP rows gain SFTP Browser and Copy Public Key, while Telnet, Serial and RDP rows do
// not. A row outside the selection replaces it with that row alone. A row inside a selection of n
// keeps the selection, shows "Connect n Sessions" and drops Duplicate, SFTP Browser and key copy.
TEST_F(MenuFixture, EntriesFollowTheRowsProtocolAndTheSelectionCount) {
    const std::vector<std::string> ssh = {"Connect", "Properties…", "Apply BBS Settings…", "SFTP Browser…",
                                          "Copy Public Key to Server…", "Duplicate", "--Delete…"};
    const std::vector<std::string> plain = {"Connect", "Properties…", "Apply BBS Settings…", "Duplicate", "--Delete…"};
    struct Case {
        std::set<std::uint64_t> selected;
        std::uint64_t row;
        std::vector<std::string> entries;
        std::set<std::uint64_t> selected_after;
    };
    const Case cases[] = {
        {{}, 1, ssh, {1}},
        {{}, 3, ssh, {3}},  // SFTP sessions too
        {{}, 2, plain, {2}},
        {{}, 7, plain, {7}},
        {{}, 8, plain, {8}},
        // Outside a multi-selection: that session alone.
        {{1, 2, 3}, 8, plain, {8}},
        // Inside it: all of them, without the single-session entries, even when all are SSH.
        {{1, 3}, 1, {"Connect 2 Sessions", "Properties…", "Apply BBS Settings…", "--Delete…"}, {1, 3}},
        {{1, 2, 3}, 2, {"Connect 3 Sessions", "Properties…", "Apply BBS Settings…", "--Delete…"}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the selection before its click, so no case inherits the selection
        // left by the one before.
        state.selected_sessions = c.selected;
        EXPECT_EQ(menu_for(c.row), c.entries) << "row " << c.row;
        EXPECT_EQ(state.selected_sessions, c.selected_after) << "row " << c.row;
    }
}

TEST_F(MenuFixture, EntriesActOnTheSelectionInIdOrder) {
    // Id 99 belongs to no saved session. Connect skips it, but the Delete confirmation below still
    // lists it.
    state.selected_sessions = {3, 1, 99};  // 99: gone meanwhile
    std::vector<config::SessionProfile> to_open;
    // Row 1 lies inside the selection, so Connect collects every selected saved session in
    // ascending id order: alpha (1) and then charlie (3).
    run_session_menu_command(state, {SessionMenuCommand::Connect, 1}, to_open);
    ASSERT_EQ(to_open.size(), 2u);
    EXPECT_EQ(to_open[0].name, "alpha");
    EXPECT_EQ(to_open[1].name, "charlie");

    // Delete only raises a confirmation, which carries the selected ids sorted, including 99.
    run_session_menu_command(state, {SessionMenuCommand::Delete, 1}, to_open);
    ASSERT_TRUE(state.confirmation);
    EXPECT_EQ(state.confirmation->kind, ConfirmationKind::DeleteSessions);
    EXPECT_EQ(state.confirmation->ids, (std::vector<std::uint64_t>{1, 3, 99}));
    // ApplyBbsSettings replaces the pending Delete confirmation with one of its own kind.
    run_session_menu_command(state, {SessionMenuCommand::ApplyBbsSettings, 1}, to_open);
    EXPECT_EQ(state.confirmation->kind, ConfirmationKind::ApplyBbsSettings);

    state.selected_sessions = {2, 7};
    // Properties on a two-session selection opens one Session Options dialog that edits both ids
    // together.
    run_session_menu_command(state, {SessionMenuCommand::Properties, 2}, to_open);
    EXPECT_EQ(state.dialog, Dialog::SessionOptions);
    EXPECT_EQ(state.options_editor.edit_ids, (std::vector<std::uint64_t>{2, 7}));

    // A row whose session went away does nothing.
    state.confirmation.reset();
    // Id 42 matches no saved session, so the command leaves the confirmation unset.
    run_session_menu_command(state, {SessionMenuCommand::Delete, 42}, to_open);
    EXPECT_FALSE(state.confirmation);
}

// The expected ids match the larger of next_id and one past the highest taken id. With next_id 3,
// max(3, 8+1) = 9 and next_id becomes 10. With next_id 20, max(20, 9) = 20 and next_id becomes 21.
TEST_F(MenuFixture, DuplicateTakesTheNextFreeIdAndSavesOnce) {
    struct Case {
        std::uint64_t next_id, expect_id, expect_next;
    };
    // Ids 1, 2, 3, 7, 8 are taken.
    for (const Case& c : {Case{3, 9, 10}, Case{20, 20, 21}}) {
        // Trimming back to five removes the copy made by the previous case, so both cases start
        // from the same sessions.
        state.settings.sessions.resize(5);
        state.settings.next_id = c.next_id;
        // saves records each settings write the fixture sees; clearing it lets the test require
        // exactly one write per duplicate.
        saves.clear();
        const auto id = duplicate_session(state, 2);
        ASSERT_EQ(id, c.expect_id);
        EXPECT_EQ(state.settings.next_id, c.expect_next);
        const config::SessionProfile& copy = state.settings.sessions.back();
        EXPECT_EQ(copy.name, "bravo (copy)");
        // sessions[1] is "bravo", the source with id 2. The fields a copy may change are
        // overwritten first, so one comparison checks that everything else was carried over.
        config::SessionProfile expected = state.settings.sessions[1];
        expected.id = copy.id;
        expected.name = copy.name;
        // The copy is a record of its own for the sync folder: its own uid and time of change.
        EXPECT_NE(copy.uid, expected.uid);
        expected.uid = copy.uid;
        expected.modified = copy.modified;
        EXPECT_EQ(copy, expected);  // every other setting copied
        EXPECT_EQ(saves.size(), 1u);
    }
    // An unknown id gives a falsy result.
    EXPECT_FALSE(duplicate_session(state, 4242));
}

TEST_F(MenuFixture, DuplicateAtCapacityCopiesBeforeTheListMoves) {
    // A full vector moves every session when it grows: the copy must not read the old storage.
    state.settings.sessions.shrink_to_fit();
    ASSERT_EQ(state.settings.sessions.size(), state.settings.sessions.capacity());
    std::vector<config::SessionProfile> to_open;
    // Row 8 "desk" is the last session. Appending its copy to the full vector moves every element,
    // so reading the source after the append would read freed storage.
    run_session_menu_command(state, {SessionMenuCommand::Duplicate, 8}, to_open);
    EXPECT_EQ(state.settings.sessions.back().name, "desk (copy)");
    EXPECT_EQ(state.settings.sessions.back().hostname, "host.example");
}

TEST_F(MenuFixture, FolderFunctionsMatchTheFolderTextExactly) {
    using P = config::Protocol;
    // These folders differ from "Sessions" only by case, a leading space, a subfolder or being
    // empty. The tests show that matching is exact and excludes subfolders.
    state.settings.sessions = {saved(5, "a", P::Ssh2, "Sessions"), saved(2, "b", P::Ssh2, "Sessions/Network"),
                               saved(9, "c", P::Ssh2, "sessions"), saved(4, "d", P::Ssh2, "Sessions"),
                               saved(6, "e", P::Ssh2, " Sessions"), saved(8, "f", P::Ssh2, "")};
    // The vector form keeps the saved order (5 before 4), while the set form sorts it. Empty
    // folder text matches only the session that has no folder.
    EXPECT_EQ(collect_folder_session_ids(state.settings.sessions, "Sessions"), (std::vector<std::uint64_t>{5, 4}));
    EXPECT_EQ(folder_session_id_set(state.settings.sessions, "Sessions"), (std::set<std::uint64_t>{4, 5}));
    EXPECT_EQ(collect_folder_session_ids(state.settings.sessions, ""), (std::vector<std::uint64_t>{8}));
    EXPECT_TRUE(folder_session_id_set(state.settings.sessions, "Nowhere").empty());

    state.selected_sessions = {2, 9};
    // SelectAllInFolder replaces the selection: 2 and 9 are dropped, not kept alongside 4 and 5.
    run_folder_menu_command(state, {FolderMenuCommand::SelectAllInFolder, "Sessions"});
    EXPECT_EQ(state.selected_sessions, (std::set<std::uint64_t>{4, 5}));
    run_folder_menu_command(state, {FolderMenuCommand::ApplyBbsSettingsToFolder, "Sessions"});
    ASSERT_TRUE(state.confirmation);
    EXPECT_EQ(state.confirmation->kind, ConfirmationKind::ApplyBbsSettings);
    EXPECT_EQ(state.confirmation->ids, (std::vector<std::uint64_t>{5, 4}));  // saved order

    state.settings.use_wizard = false;
    // With the wizard off, the command opens the plain New Session dialog, leaves wizard_bbs false
    // and presets the folder.
    run_folder_menu_command(state, {FolderMenuCommand::NewSessionInFolder, "Sessions/Network"});
    EXPECT_EQ(state.dialog, Dialog::NewSession);
    EXPECT_FALSE(state.wizard_bbs);
    EXPECT_EQ(state.wizard_profile.folder, "Sessions/Network");
}

}  // namespace
}  // namespace tarnwick::app
