/*
 * Tests that run the sftp listing and the command worker against a live peer server over a
 * temporary folder, then check the results on disk through std::filesystem. The first test
 * compares sftp_list_folder with the raw read_folder records, the second drives commands through
 * DrivenWorker and checks the returned texts, the current folder and the Listing events, and the
 * third checks deletion of trees and links. Each test starts its peer and connects before any
 * client call.
 */
#include "sftp/listing.hpp"
#include "sftp_peer.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace tarnwick::sftp {
namespace {

namespace fs = std::filesystem;

// Copies the names in order so that a whole listing compares with one EXPECT_EQ.
std::vector<std::string> names(const std::vector<base::FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(PeerSftpListing, OrderLinksAndRefusedNames) {
    SftpPeer peer;
    START_SFTP_PEER(peer);
    testing::TempDir dir;
    // "\xff" is not valid UTF-8 and is missing from the expected listing below, so such names are
    // dropped.
    for (const char* name : {"b", "A", "a", "\xff"}) dir.write(name, "x");
    fs::create_directory(dir / "Z");
    fs::create_symlink(dir / "Z", dir / "ldir");
    fs::create_symlink(dir / "b", dir / "lfile");
    fs::create_symlink(dir / "missing", dir / "lnone");
    auto client = peer.connect();
    ASSERT_TRUE(client);

    auto raw = client->read_folder(dir.path().string(), kMaxFolderEntries);
    ASSERT_TRUE(raw) << raw.error();
    // The server's order of "A" and "a" is read here; the expected listing keeps those two in this
    // raw order, as they tie when names are compared without case.
    std::vector<std::string> a_order;
    for (const auto& r : *raw)
        if (r.name == "A" || r.name == "a") a_order.push_back(*r.name);

    auto listed = sftp_list_folder(*client, dir.path().string());
    ASSERT_TRUE(listed) << listed.error();
    // Folders come first, including the link to a folder; everything else follows, sorted by name
    // without regard to case, so "ldir" precedes "Z".
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"ldir", "Z", a_order[0], a_order[1], "b", "lfile", "lnone"}));
    auto find = [&](const std::string& name) {
        return *std::ranges::find_if(*listed, [&](const auto& e) { return e.name == name; });
    };
    EXPECT_TRUE(find("ldir").is_dir && find("ldir").is_symlink);
    EXPECT_TRUE(find("Z").is_dir && !find("Z").is_symlink);
    EXPECT_TRUE(!find("lfile").is_dir && find("lfile").is_symlink);
    // A dangling link has no target attributes, so it is listed as a link that is not a folder.
    EXPECT_TRUE(!find("lnone").is_dir && find("lnone").is_symlink);
    EXPECT_EQ(find("b").size, 1u);
    EXPECT_TRUE(find("b").modified);
    // The mask keeps only the file-type bits, and 0100000 is a regular file.
    EXPECT_EQ(*find("b").mode & 0170000, 0100000u);

    EXPECT_EQ(sftp_list_folder(*client, (dir / "nope").string()).error(),
              "Cannot open " + (dir / "nope").string() + ": SftpError: Sftp error code 2");
    // A listing stops at its limit (a million for the browser) instead of growing without end.
    EXPECT_EQ(client->read_folder(dir.path().string(), 5).error(), "more than 5 entries");
    // Eight entries plus "." and ".." make 10 records, so a limit of 10 is not exceeded.
    EXPECT_TRUE(client->read_folder(dir.path().string(), 10)) << "the folder holds 10 records with . and ..";
}

TEST(PeerSftpListing, CommandsTextsAndRelisting) {
    SftpPeer peer;
    START_SFTP_PEER(peer);
    testing::TempDir dir;
    const std::string root = dir.path().string();
    auto client = peer.connect();
    ASSERT_TRUE(client);
    // The worker starts in root; run returns the status text of one command.
    DrivenWorker w(*client, root);

    const std::string made = root + "/new";
    EXPECT_EQ(w.run(command::MakeFolder{made}), "Made folder " + made);
    EXPECT_TRUE(fs::is_directory(made));
    // Making an existing folder fails, and the failure text gets an "Error: " prefix.
    EXPECT_EQ(w.run(command::MakeFolder{made}), "Error: Cannot make " + made + ": SftpError: Sftp error code 11");
    EXPECT_EQ(w.run(command::RenameEntry{made, root + "/renamed"}), "Renamed");
    EXPECT_EQ(w.run(command::RenameEntry{made, root + "/x"}),
              "Error: Cannot rename " + made + ": SftpError: Sftp error code 2");

    dir.write("f", "1");
    EXPECT_EQ(w.run(command::SetPermissions{0644, {root + "/f"}}), "Permissions set to 0644 on 1 item(s)");
    // The mode is printed as four octal digits, so 0 shows as "0000".
    EXPECT_EQ(w.run(command::SetPermissions{0, {root + "/f"}}), "Permissions set to 0000 on 1 item(s)");
    EXPECT_EQ(fs::status(root + "/f").permissions(), fs::perms::none);
    // Items are handled in order and the first failure ends the command, so f has already been
    // changed when g fails.
    EXPECT_EQ(w.run(command::SetPermissions{0755, {root + "/f", root + "/g", root + "/renamed"}}),
              "Error: Cannot change permissions of " + root + "/g: SftpError: Sftp error code 2");
    EXPECT_EQ(fs::status(root + "/f").permissions(), static_cast<fs::perms>(0755));

    // A failed List keeps the folder shown: the next command re-lists the old one.
    w.events.seen.clear();
    EXPECT_EQ(w.run(command::List{root + "/nope"}), "Error: Cannot open " + root + "/nope: SftpError: Sftp error code 2");
    // The failed List leaves the current folder at root.
    EXPECT_EQ(w.worker.current_folder(), root);
    w.run(command::MakeFolder{root + "/again"});
    auto listings = w.events.all<event::Listing>();
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].folder, root);
    // Folders are listed before files, which is why "f" comes last.
    EXPECT_EQ(names(listings[0].entries), (std::vector<std::string>{"again", "renamed", "f"}));
    // Every changing command re-lists, even when it failed; a List of a good folder moves there.
    w.events.seen.clear();
    w.run(command::List{root + "/again"});
    EXPECT_EQ(w.worker.current_folder(), root + "/again");
    EXPECT_EQ(w.events.all<event::Listing>().at(0).folder, root + "/again");
}

TEST(PeerSftpListing, DeleteRemovesTreesAndSparesLinkTargets) {
    SftpPeer peer;
    START_SFTP_PEER(peer);
    testing::TempDir dir;
    const std::string root = dir.path().string();
    dir.write("one/a/b/c.txt", "c");
    dir.write("one/top.txt", "t");
    dir.write("two/x.txt", "x");
    dir.write("kept/precious.txt", "p");
    dir.write("lonely.txt", "l");
    // The link inside the tree points at kept; deleting the tree removes the link but not kept's
    // contents.
    fs::create_symlink(dir / "kept", dir / "one/a/to-kept");
    auto client = peer.connect();
    ASSERT_TRUE(client);
    DrivenWorker w(*client, root);
    // The flag is true for the two folders and false for the link and the plain files below.
    EXPECT_EQ(w.run(command::Delete{{{root + "/one", true}, {root + "/two", true}}}), "Deleted 2 item(s)");
    EXPECT_FALSE(fs::exists(dir / "one"));
    EXPECT_FALSE(fs::exists(dir / "two"));
    EXPECT_EQ(testing::read_text(dir / "kept/precious.txt"), "p");
    // A link to a folder given as an item is removed as a link.
    fs::create_symlink(dir / "kept", dir / "link");
    EXPECT_EQ(w.run(command::Delete{{{root + "/link", false}}}), "Deleted 1 item(s)");
    EXPECT_TRUE(fs::exists(dir / "kept/precious.txt"));
    // The first failure stops the command and names the step.
    EXPECT_EQ(w.run(command::Delete{{{root + "/gone", false}, {root + "/lonely.txt", false}}}),
              "Error: Cannot delete " + root + "/gone: SftpError: Sftp error code 2");
    // The file after the failing item is never reached, so it still exists.
    EXPECT_TRUE(fs::exists(dir / "lonely.txt"));
}

}  // namespace
}  // namespace tarnwick::sftp
