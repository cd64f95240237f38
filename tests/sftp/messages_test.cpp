/*
 * Unit tests for the sftp text helpers and for turning a raw attribute record into a folder entry:
 * permission strings, transfer summaries, remote path joining, the local name chosen for a
 * download, and entry_from_record. Each test calls the function directly with hand-built input, so
 * no server is involved. The record helper fills every attribute field, and the flags passed to it
 * decide which of those fields entry_from_record may read.
 */
#include "sftp/listing.hpp"
#include "sftp/messages.hpp"
#include "sftp/transfers.hpp"

#include <gtest/gtest.h>

namespace tarnwick::sftp {
namespace {

TEST(SftpTexts, PermissionsSummariesAndPaths) {
    EXPECT_EQ(format_permissions(0750, true), "drwxr-x---");
    // The type letter follows the second argument, not the mode: 0750 has no directory bits yet
    // gives 'd', and 0100644 gives '-' when the argument is false.
    EXPECT_EQ(format_permissions(0100644, false), "-rw-r--r--");
    EXPECT_EQ(format_permissions(07777, false), "-rwxrwxrwx");  // set-id and sticky bits are not shown
    EXPECT_EQ(format_permissions(0, false), "----------");

    // From the expected texts, the three counts are files, resumed and links to folders skipped; a
    // zero resumed or skipped count leaves its clause out entirely.
    EXPECT_EQ(transfer_summary("Uploaded", {3, 0, 0}, ""), "Uploaded 3 file(s)");
    EXPECT_EQ(transfer_summary("Downloaded", {12, 1, 2}, " to /tmp/in"),
              "Downloaded 12 file(s) to /tmp/in (1 resumed); 2 link(s) to folders skipped");
    EXPECT_EQ(transfer_summary("Downloaded", {0, 0, 1}, " to /x"), "Downloaded 0 file(s) to /x; 1 link(s) to folders skipped");

    // A slash is added only when the base does not already end in one, so "/" and "etc" give
    // "/etc", not "//etc".
    EXPECT_EQ(join_remote_path("/", "etc"), "/etc");
    EXPECT_EQ(join_remote_path("/home/user", "etc"), "/home/user/etc");
    EXPECT_EQ(join_remote_path("/home/user/", "etc"), "/home/user/etc");
}

TEST(SftpDownloadName, TrimsCutsAndRefuses) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // The name is the last part after a '/' or '\\', trimmed of white space; an empty part, ".",
    // "..", or a path ending in a separator gives no name.
    const Case cases[] = {
        {"/srv/ a.txt ", "a.txt"},
        {"/srv/a\\b", "b"},
        {"/srv/x\\", std::nullopt},
        {"/srv/dir/", std::nullopt},
        {"/srv/..", std::nullopt},
        {"/srv/ . ", std::nullopt},
        {"relative", "relative"},
        {"", std::nullopt},
        {"/srv/\xc2\xa0name\xe3\x80\x80", "name"},  // Unicode white space too
    };
    for (const auto& c : cases) EXPECT_EQ(download_name(c.path), c.name) << c.path;
    // The length 8 keeps the embedded NUL in the string; built from the bare literal, the string
    // would stop at the NUL.
    EXPECT_EQ(download_name(std::string("/srv/a\0b", 8)), std::nullopt);
}

// The 32-bit and 64-bit modify times hold different values, so a test can tell from the result
// which one a given flag selects.
RemoteAttributes record(const char* name, std::uint32_t flags, std::uint8_t type = kTypeRegular) {
    RemoteAttributes r;
    if (name) r.name = name;
    r.flags = flags;
    r.type = type;
    r.permissions = type == kTypeDirectory ? 040755 : 0100644;
    r.size = 42;
    r.mtime = 1'700'000'000;
    r.mtime64 = 1'800'000'000;
    r.mtime_nseconds = 5;
    return r;
}

TEST(SftpEntryFromRecord, NamesFlagsAndTimes) {
    constexpr auto all = kAttrSize | kAttrPermissions | kAttrAccessModifyTime;
    // Dot names, an empty name, a name holding a slash and the lone byte 0xff, which is not valid
    // UTF-8, are all refused.
    for (const char* name : {".", "..", "", "a/b", "\xff"})
        EXPECT_FALSE(entry_from_record(record(name, all), std::nullopt)) << name;
    EXPECT_FALSE(entry_from_record(record(nullptr, all), std::nullopt));

    auto file = entry_from_record(record("f", all), std::nullopt);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mode, 0100644u);
    EXPECT_EQ(file->size, 42u);
    // With only kAttrAccessModifyTime, the 32-bit time 1'700'000'000 is used and the nanoseconds 5
    // are dropped.
    EXPECT_EQ(file->modified, (base::FileTime{1'700'000'000, 0}));
    EXPECT_FALSE(file->is_dir);

    // Without permissions nothing says what the entry is.
    auto bare = entry_from_record(record("d", 0, kTypeDirectory), std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->is_dir);
    // The directory type byte alone does not set is_dir, and size is 0 because kAttrSize is unset
    // even though the record holds 42.
    EXPECT_FALSE(bare->mode);
    EXPECT_FALSE(bare->modified);
    EXPECT_EQ(bare->size, 0u);

    // The second argument holds the link target's attributes; a directory target sets is_dir while
    // is_symlink stays true.
    auto link_to_folder = entry_from_record(record("l", all, kTypeSymlink), record("t", kAttrPermissions, kTypeDirectory));
    ASSERT_TRUE(link_to_folder);
    EXPECT_TRUE(link_to_folder->is_dir);
    EXPECT_TRUE(link_to_folder->is_symlink);
    auto dangling = entry_from_record(record("l", all, kTypeSymlink), std::nullopt);
    EXPECT_FALSE(dangling->is_dir);
    EXPECT_TRUE(dangling->is_symlink);

    // The newer time with and without nanoseconds; an impossible one is no time.
    EXPECT_EQ(entry_from_record(record("n", kAttrModifyTime | kAttrAccessModifyTime), std::nullopt)->modified,
              (base::FileTime{1'800'000'000, 0}));
    EXPECT_EQ(entry_from_record(record("n", kAttrModifyTime | kAttrSubsecondTimes), std::nullopt)->modified,
              (base::FileTime{1'800'000'000, 5}));
    auto huge = record("n", kAttrModifyTime);
    huge.mtime64 = ~0ull;
    EXPECT_FALSE(entry_from_record(huge, std::nullopt)->modified);
    auto bad_nanos = record("n", kAttrModifyTime | kAttrSubsecondTimes);
    // One billion nanoseconds is a whole second, beyond the largest valid 999'999'999.
    bad_nanos.mtime_nseconds = 1'000'000'000;
    EXPECT_FALSE(entry_from_record(bad_nanos, std::nullopt)->modified);
}

}  // namespace
}  // namespace tarnwick::sftp
