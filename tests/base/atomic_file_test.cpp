/*
 * Tests write_file_atomic and read_file against real files in a TempDir. The writer is expected to
 * put the new text into a dot-prefixed temporary name beside the target and then rename it over
 * the target. The tests check the final mode of the target and that no temporary file remains
 * after success or failure. They also check that an existing entry at a temporary name is not
 * written through or reused when the name was given. read_file is expected to refuse non-regular
 * and oversized files with error texts that carry the OS error number.
 */
#include "base/atomic_file.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick::base;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;

namespace {
// The default temporary name the tests expect the writer to use: for /d/settings.json in process
// 4242 it yields /d/.settings.json.4242.tmp, so tests can plant an entry at that exact name or
// look for it.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) + ".tmp");
}
}  // namespace

TEST(WriteFileAtomic, ReplacesWithMode0600AndLeavesNoTemporaryFile) {
    TempDir dir;
    auto target = dir.write("settings.json", "old");
    // Starting at 0644 shows that the 0600 checked below comes from the writer, not from the old
    // file's mode.
    chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(target, "new text"));
    EXPECT_EQ(read_text(target), "new text");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Exactly one entry remains, the target itself, so the temporary file was moved into place
    // rather than left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomic, OldFileSurvivesAWriteThatFailsHalfway) {
    TempDir dir;
    auto target = dir.write("settings.json", "old contents");
    // In a child process: a file-size limit makes the write fail after the first bytes.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the file-size limit returns EFBIG instead of killing
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        // A 4096-byte limit lets the first bytes land in the temporary file, so the 1 MiB write
        // fails partway through.
        setrlimit(RLIMIT_FSIZE, &limit);
        auto r = write_file_atomic(target, std::string(1 << 20, 'x'));
        // _exit skips gtest teardown and atexit handlers in the forked copy; exit code 0 reports a
        // failed write whose message carries error 27.
        _exit(!r && r.error().find("(os error 27)") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
    // Checked in the parent after the child has ended: the old text is intact and the partly
    // written temporary file was removed.
    EXPECT_EQ(read_text(target), "old contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";
}

TEST(WriteFileAtomic, FailedRenameKeepsTargetAndRemovesTemporaryFile) {
    TempDir dir;
    // A non-empty folder at the target name makes the final rename fail after the temporary file
    // has already been written.
    std::filesystem::create_directory(dir / "target");
    dir.write("target/inside", "x");
    auto r = write_file_atomic(dir / "target", "text");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(" (os error "), std::string::npos);
    EXPECT_EQ(read_text(dir / "target/inside"), "x");
    EXPECT_FALSE(std::filesystem::exists(temp_path_for(dir / "target")));
}

TEST(WriteFileAtomic, SymlinkPlantedAtTheTemporaryNameIsNotFollowed) {
    TempDir dir;
    auto victim = dir.write("victim", "precious");
    auto target = dir / "settings.json";
    // The symlink stands at exactly the default temporary name; the write must fail rather than
    // open through it, so the victim keeps its text and no target appears.
    std::filesystem::create_symlink(victim, temp_path_for(target));
    EXPECT_FALSE(write_file_atomic(target, "attacker-chosen"));
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(WriteFileAtomic, StaleTemporaryFileOfOursIsReplacedButAGivenNameIsNot) {
    TempDir dir;
    auto target = dir / "settings.json";
    // A regular file left at this process's own default temporary name is overwritten, whereas an
    // explicitly passed temporary name that already exists makes the write fail and stays
    // untouched.
    dir.write(temp_path_for(target).filename().string(), "left by a crash");
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_text(target), "new");

    dir.write(".sync.tmp", "someone else's");
    EXPECT_FALSE(write_file_atomic(target, "newer", ".sync.tmp"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(read_text(dir / ".sync.tmp"), "someone else's");
}

// Whatever stands at the name, reading returns at once: a FIFO without a writer or an endless
// device must not hang start-up, a huge file must not be read whole.
TEST(ReadFile, ReadsRegularFilesWithinTheLimitAndRefusesEverythingElseAtOnce) {
    TempDir dir;
    dir.write("ten", "0123456789");
    std::filesystem::create_directories(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_symlink(dir / "ten", dir / "link");
    struct Case {
        const char* name;
        std::size_t limit;
        std::expected<std::string, std::string> want;
    };
    // A limit equal to the file size succeeds and one byte less fails with EFBIG; the link to a
    // regular file is followed, while the FIFO and the link to /dev/zero are refused by type, with
    // no OS error number.
    const Case cases[] = {
        {"ten", 10, "0123456789"},
        {"link", 10, "0123456789"},
        {"ten", 9, std::unexpected("File too large (os error 27)")},
        {"folder", 10, std::unexpected("Is a directory (os error 21)")},
        {"fifo", 10, std::unexpected("Not a regular file")},
        {"zero", 10, std::unexpected("Not a regular file")},
        {"missing", 10, std::unexpected("No such file or directory (os error 2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
        EXPECT_EQ(read_file(dir / c.name, c.limit), c.want);
    }
}
