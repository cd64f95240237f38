/*
 * Tests folder listing and small text helpers. collect_local_folder_entries lists a real folder
 * into FolderEntry values, and next_local_folder_entry builds one entry from a directory
 * descriptor, a name and a type hint. collect_version_numbers reads the leading numeric parts of a
 * version string, narrow_chars_to_bytes keeps the low byte of each character, and
 * format_bullet_lines prefixes items up to a count.
 */
#include "base/list_helpers.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::base;
using tarnwick::testing::TempDir;

namespace {
// Linear search by exact name; a null result is turned into a test failure by the ASSERT_TRUE
// checks that follow.
const FolderEntry* find(const std::vector<FolderEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}
}  // namespace

TEST(CollectLocalFolderEntries, NamesTypesLinksAndDetails) {
    TempDir dir;
    dir.write("file.txt", "12345");
    // A name ending in a byte that is not valid UTF-8; the listing must still show it, in replaced
    // form.
    dir.write(std::string("abc\xFF"), "");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link-to-sub");
    std::filesystem::create_symlink(dir / "missing-target", dir / "dangling");

    auto entries = collect_local_folder_entries(dir.path());
    ASSERT_TRUE(entries);
    // Five created entries: file.txt, the odd name, sub, link-to-sub and dangling.
    EXPECT_EQ(entries->size(), 5u);  // no "." or ".."

    const FolderEntry* file = find(*entries, "file.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5u);
    EXPECT_FALSE(file->is_dir);
    EXPECT_FALSE(file->is_symlink);
    ASSERT_TRUE(file->mode);
    EXPECT_TRUE(S_ISREG(*file->mode));
    struct stat st {};
    stat((dir / "file.txt").c_str(), &st);
    ASSERT_TRUE(file->modified);
    // The modified time must match stat to the nanosecond, with seconds and nanoseconds kept as
    // separate fields.
    EXPECT_EQ(*file->modified, (FileTime{st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)}));

    EXPECT_TRUE(find(*entries, "abc\xEF\xBF\xBD")) << "invalid name bytes become U+FFFD";

    const FolderEntry* link = find(*entries, "link-to-sub");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->is_dir);
    EXPECT_TRUE(link->is_symlink);

    const FolderEntry* dangling = find(*entries, "dangling");
    ASSERT_TRUE(dangling);
    EXPECT_TRUE(dangling->is_symlink);
    // A link whose target is missing is not a directory, and its mode describes the link itself.
    EXPECT_FALSE(dangling->is_dir);
    ASSERT_TRUE(dangling->mode);
    EXPECT_TRUE(S_ISLNK(*dangling->mode)) << "details of the link itself";

    EXPECT_FALSE(collect_local_folder_entries(dir / "nope"));
}

TEST(NextLocalFolderEntry, VanishedEntryAndUnknownType) {
    TempDir dir;
    std::filesystem::create_symlink("/", dir / "root-link");
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The folder reader's hint says regular file, but the name no longer exists, so only the name
    // is filled and every other field stays at its default.
    FolderEntry gone = next_local_folder_entry(fd, "vanished", DT_REG);
    FolderEntry expected;
    expected.name = "vanished";
    EXPECT_EQ(gone, expected);
    // Without a type from the folder reader the entry itself is examined, links not followed.
    FolderEntry link = next_local_folder_entry(fd, "root-link", DT_UNKNOWN);
    EXPECT_TRUE(link.is_symlink);
    // is_dir comes from following the link to /, while is_symlink describes the entry itself.
    EXPECT_TRUE(link.is_dir);
    close(fd);
}

TEST(CollectVersionNumbers, Table) {
    using N = std::vector<uint64_t>;
    // '-' and '+' end the list after the number before them; an empty part, a part starting with
    // '+', a trailing space or a value of 2^64 stops it before that part, while 2^64 - 1 still
    // fits.
    const std::pair<std::string, N> cases[] = {
        {"1.9.3", N{1, 9, 3}},
        {"1.10.0-beta.2", N{1, 10, 0}},
        {"2.0+build5", N{2, 0}},
        {"1..2", N{1}},
        {"beta", N{}},
        {"", N{}},
        {"18446744073709551615.1", N{18446744073709551615ull, 1}},
        {"1.18446744073709551616", N{1}},
        {"1.+2", N{1}},
        {"3.4 ", N{3}},
    };
    for (const auto& [text, numbers] : cases) EXPECT_EQ(collect_version_numbers(text), numbers) << text;
}

TEST(NarrowCharsToBytes, LowEightBitsOfEachCharacter) {
    // Each character becomes the low byte of its code point, so two-byte sequences shrink to one
    // byte and U+0100 wraps to zero.
    EXPECT_EQ(narrow_chars_to_bytes("A\xC3\xA9"), "A\xE9");
    EXPECT_EQ(narrow_chars_to_bytes(std::string("\0\xC2\x80\xC3\xBF", 5)), std::string("\0\x80\xFF", 3));
    EXPECT_EQ(narrow_chars_to_bytes("\xC4\x80"), std::string("\0", 1));  // U+0100 keeps its low byte
}

TEST(FormatBulletLines, Table) {
    using V = std::vector<std::string>;
    EXPECT_EQ(format_bullet_lines({}, 10), V{});
    // Count 0 gives nothing, and a count below the item count keeps only the first items; empty
    // items and embedded line feeds pass through with the prefix.
    EXPECT_EQ(format_bullet_lines({"a", "b"}, 0), V{});
    EXPECT_EQ(format_bullet_lines({"one", "", "two\nlines"}, 10),
              (V{"\xE2\x80\xA2 one", "\xE2\x80\xA2 ", "\xE2\x80\xA2 two\nlines"}));
    EXPECT_EQ(format_bullet_lines({"a", "b", "c"}, 2), (V{"\xE2\x80\xA2 a", "\xE2\x80\xA2 b"}));
}
