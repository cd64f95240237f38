/*
 * Tests how a download gets its file. prepare_download_file cleans the offered name and chooses a
 * target in the folder by policy ("Overwrite", "Rename", "Skip"). It then creates a .part file and
 * returns Ready, Skipped or Failed. write_download_file appends to the part file and counts bytes,
 * finish_download_file moves it into place and returns where the data ended up (or a message), and
 * discard_download_file removes it. The checks cover names, numbering, links, folder creation,
 * permissions, error texts and names taken between prepare and finish.
 */
#include "transfer/download_file.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

// Unwraps a Ready outcome. Otherwise it records a failure with the message, or "skipped", and
// returns an empty DownloadFile so the test goes on.
DownloadFile ready(DownloadOutcome outcome) {
    auto* r = std::get_if<DownloadOutcome::Ready>(&outcome.value);
    if (!r) {
        auto* f = std::get_if<DownloadOutcome::Failed>(&outcome.value);
        ADD_FAILURE() << "not ready: " << (f ? f->message : "skipped");
        return {};
    }
    return std::move(r->file);
}

// Names in a folder, used to prove nothing else was created or left behind.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(DownloadName, OfferedNamesAreStoredAsOneCleanComponentInsideTheFolder) {
    struct Case {
        std::string offered;
        std::string stored;
    };
    const std::string cjk = "日本語";
    // Path parts are stripped down to the last component. Reserved characters, C0 controls, DEL
    // and the UTF-8 C1 control \xc2\x9b are dropped, a byte that is not valid UTF-8 becomes
    // U+FFFD, and outer blanks are trimmed. Names left empty or made only of dots or separators
    // become "download". Long names are cut to 200 bytes without splitting a character: 65
    // three-byte characters plus ".txt" is 199, and a 66th would make 202.
    const Case cases[] = {
        {"C:\\Users\\me\\report.txt", "report.txt"},
        {"../../etc/passwd", "passwd"},
        {"a:b?c.txt", "abc.txt"},
        {"<>\"|*x.bin", "x.bin"},
        {"", "download"},
        {"   \t ", "download"},
        {".", "download"},
        {"..", "download"},
        {"///", "download"},
        {"dir/", "download"},
        {"..\\..\\", "download"},
        {"?*:", "download"},
        {" spaced name.txt ", "spaced name.txt"},
        {"tab\there.txt", "tabhere.txt"},
        {"esc\x1b[31mred.txt", "esc[31mred.txt"},
        {"del\x7f.txt", "del.txt"},
        {"c1\xc2\x9b.txt", "c1.txt"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
        {"café déjà vu.txt", "café déjà vu.txt"},
        {cjk + ".pdf", cjk + ".pdf"},
        // Too long: cut inside the stem at a character boundary, the extension kept.
        {std::string(296, 'a') + ".txt", std::string(196, 'a') + ".txt"},
        {[] { std::string s; for (int i = 0; i < 100; ++i) s += "日"; return s + ".txt"; }(),
         [] { std::string s; for (int i = 0; i < 65; ++i) s += "日"; return s + ".txt"; }()},
        {[] { std::string s; for (int i = 0; i < 150; ++i) s += "é"; return s; }(),
         [] { std::string s; for (int i = 0; i < 100; ++i) s += "é"; return s; }()},
        {"x." + std::string(298, 'e'), "x." + std::string(198, 'e')},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(clean_download_name(c.offered), c.stored);
        // Overwrite lets the several cases that all end as "download" replace one another in the
        // shared folder.
        DownloadFile file = ready(prepare_download_file(dir.path().string(), c.offered, "Overwrite"));
        EXPECT_EQ(file.name, c.stored);
        EXPECT_EQ(file.final_path.parent_path(), dir.path());
        ASSERT_TRUE(write_download_file(file, "data"));
        EXPECT_EQ(finish_download_file(std::move(file)), (dir.path() / c.stored).string());
        EXPECT_EQ(read_text(dir.path() / c.stored), "data");
    }
}

TEST(DownloadName, RenameNumbersInsideTheStem) {
    struct Case {
        std::vector<std::string> present;
        std::string offered;
        std::string policy;
        std::string stored;
    };
    // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (1).gz". A
    // leading dot alone is not an extension, and a trailing dot keeps its place. Policies match
    // only in exact case, so "skip", "overwrite" and "" behave as Rename.
    const Case cases[] = {
        {{"report.txt", "report (1).txt"}, "report.txt", "Rename", "report (2).txt"},
        {{"archive.tar.gz"}, "archive.tar.gz", "Rename", "archive.tar (1).gz"},
        {{".profile"}, ".profile", "Rename", ".profile (1)"},
        {{"notes."}, "notes.", "Rename", "notes (1)."},
        {{"README"}, "README", "Rename", "README (1)"},
        // Only the exact policy texts have their own meaning.
        {{"a.txt"}, "a.txt", "skip", "a (1).txt"},
        {{"a.txt"}, "a.txt", "overwrite", "a (1).txt"},
        {{"a.txt"}, "a.txt", "", "a (1).txt"},
        {{}, "new.txt", "Skip", "new.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered + " " + c.policy);
        TempDir dir;
        for (const auto& p : c.present) dir.write(p, "old");
        DownloadFile file = ready(prepare_download_file(dir.path().string(), c.offered, c.policy));
        EXPECT_EQ(file.name, c.stored);
        // The part file is always the chosen final name plus ".part".
        EXPECT_EQ(file.part_path, (dir.path() / (c.stored + ".part")).string());
        EXPECT_FALSE(file.overwrite);
        finish_download_file(std::move(file));
        // Renaming never touches the files already there.
        for (const auto& p : c.present) EXPECT_EQ(read_text(dir.path() / p), "old");
    }
}

TEST(DownloadName, SkipLeavesEverythingUntouched) {
    TempDir dir;
    dir.write("report.txt", "old");
    auto before = entries(dir.path());
    // The offered path is cleaned to "report.txt" before the clash check; Skip then returns the
    // clean name without creating a part file.
    auto outcome = prepare_download_file(dir.path().string(), "x/report.txt", "Skip");
    auto* skipped = std::get_if<DownloadOutcome::Skipped>(&outcome.value);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->name, "report.txt");
    EXPECT_EQ(entries(dir.path()), before);
}

TEST(DownloadName, OverwriteKeepsTheOldFileUntilTheNewOneIsComplete) {
    TempDir dir;
    dir.write("report.txt", "old contents");
    DownloadFile file = ready(prepare_download_file(dir.path().string(), "report.txt", "Overwrite"));
    EXPECT_TRUE(file.overwrite);
    EXPECT_EQ(file.final_path, dir.path() / "report.txt");
    ASSERT_TRUE(write_download_file(file, "new"));
    // Until finish, the new data live only in the part file.
    EXPECT_EQ(read_text(dir.path() / "report.txt"), "old contents");
    EXPECT_EQ(finish_download_file(std::move(file)), (dir.path() / "report.txt").string());
    EXPECT_EQ(read_text(dir.path() / "report.txt"), "new");
    // After finish the part file is gone and only the replaced target remains.
    EXPECT_EQ(entries(dir.path()), std::set<std::string> {"report.txt"});
}

TEST(DownloadName, OverwriteReplacesAnEmptyFolderButNotAFullOne) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    DownloadFile a = ready(prepare_download_file(dir.path().string(), "empty", "Overwrite"));
    write_download_file(a, "x").value();
    EXPECT_EQ(finish_download_file(std::move(a)), (dir / "empty").string());
    EXPECT_EQ(read_text(dir / "empty"), "x");

    dir.write("full/inner", "keep");
    // The non-empty folder cannot be replaced, so finish returns the part path and the data stay
    // there.
    DownloadFile b = ready(prepare_download_file(dir.path().string(), "full", "Overwrite"));
    write_download_file(b, "y").value();
    // The move fails; the data stay in the part file and the folder is untouched.
    EXPECT_EQ(finish_download_file(std::move(b)), (dir / "full.part").string());
    EXPECT_EQ(read_text(dir / "full.part"), "y");
    EXPECT_EQ(read_text(dir / "full/inner"), "keep");
}

TEST(DownloadName, TakenPartNamesAreNumbered) {
    TempDir dir;
    dir.write("x.txt.part", "someone else's");
    // Any existing entry, even a dangling link, makes a part name taken; the counter goes before
    // ".part" and counts on to the first free one, here 2.
    fs::create_symlink(dir / "nowhere", dir / "x.txt.1.part");  // dangling: still taken
    DownloadFile file = ready(prepare_download_file(dir.path().string(), "x.txt", "Rename"));
    EXPECT_EQ(file.part_path, (dir / "x.txt.2.part").string());
    EXPECT_EQ(file.final_path, dir / "x.txt");
    write_download_file(file, "mine").value();
    finish_download_file(std::move(file));
    EXPECT_EQ(read_text(dir / "x.txt"), "mine");
    EXPECT_EQ(read_text(dir / "x.txt.part"), "someone else's");
    // The dangling link was not followed, so nothing appeared at its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(DownloadName, LinksAtTheTargetAreReplacedNeverFollowed) {
    TempDir dir;
    TempDir outside;
    auto victim = outside.write("victim", "precious");
    fs::create_directory(dir / "dl");
    fs::create_symlink(victim, dir / "dl" / "a.txt");
    // A dangling link at the target counts as free, so Rename keeps "b.txt" unnumbered.
    fs::create_symlink(outside / "ghost", dir / "dl" / "b.txt");  // dangling counts as nothing

    DownloadFile a = ready(prepare_download_file((dir / "dl").string(), "a.txt", "Overwrite"));
    write_download_file(a, "new").value();
    finish_download_file(std::move(a));
    // Overwrite replaces the link itself and leaves the file it pointed to unchanged.
    EXPECT_FALSE(fs::is_symlink(dir / "dl" / "a.txt"));
    EXPECT_EQ(read_text(dir / "dl" / "a.txt"), "new");
    EXPECT_EQ(read_text(victim), "precious");

    DownloadFile b = ready(prepare_download_file((dir / "dl").string(), "b.txt", "Rename"));
    EXPECT_EQ(b.final_path, dir / "dl" / "b.txt");
    write_download_file(b, "bee").value();
    finish_download_file(std::move(b));
    EXPECT_FALSE(fs::is_symlink(dir / "dl" / "b.txt"));
    EXPECT_FALSE(fs::exists(outside / "ghost"));
}

TEST(DownloadName, DiscardLeavesNothingAndTheTargetUnchanged) {
    TempDir dir;
    dir.write("report.txt", "old");
    DownloadFile file = ready(prepare_download_file(dir.path().string(), "report.txt", "Overwrite"));
    write_download_file(file, "half").value();
    // Discarding removes the part file, so the folder holds only the untouched original.
    discard_download_file(std::move(file));
    EXPECT_EQ(entries(dir.path()), std::set<std::string> {"report.txt"});
    EXPECT_EQ(read_text(dir / "report.txt"), "old");
}

TEST(DownloadName, DroppingAFileKeepsItsPartFile) {
    TempDir dir;
    {
        DownloadFile file = ready(prepare_download_file(dir.path().string(), "a", "Rename"));
        write_download_file(file, "kept").value();
    }
    EXPECT_EQ(read_text(dir / "a.part"), "kept");
}

TEST(DownloadName, Folders) {
    TempDir dir;
    auto plain = dir.write("plain", "");
    // A regular file given as the folder cannot be used or created, which fails with this message.
    auto outcome = prepare_download_file(plain.string(), "a.txt", "Rename");
    auto* failed = std::get_if<DownloadOutcome::Failed>(&outcome.value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message,
              "The download folder " + plain.string() + " does not exist and cannot be created.");

    // Missing parents are created.
    auto nested = dir / "one" / "two";
    DownloadFile file = ready(prepare_download_file(nested.string(), "a.txt", "Rename"));
    EXPECT_EQ(file.final_path, nested / "a.txt");
    struct stat st;
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    // umask is read by setting it and restoring it at once; created folders get 0777 minus that
    // mask.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
    discard_download_file(std::move(file));

    // An empty folder text is the working folder.
    auto old = fs::current_path();
    fs::current_path(dir.path());
    DownloadFile here = ready(prepare_download_file("", "here.txt", "Rename"));
    // An empty folder text means the current working folder, and the returned path is relative as
    // "./here.txt".
    EXPECT_EQ(finish_download_file(std::move(here)), "./here.txt");
    // The working folder is restored so later tests are not affected.
    fs::current_path(old);
    EXPECT_TRUE(fs::exists(dir / "here.txt"));
}

TEST(DownloadName, PartFileCreationFailureNamesThePartPath) {
    // /proc is a folder in which nothing can be created, even by root.
    auto outcome = prepare_download_file("/proc", "x.txt", "Rename");
    auto* failed = std::get_if<DownloadOutcome::Failed>(&outcome.value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, "Could not create /proc/x.txt.part: No such file or directory");
}

TEST(DownloadName, Writes) {
    TempDir dir;
    DownloadFile file = ready(prepare_download_file(dir.path().string(), "w", "Rename"));
    ASSERT_TRUE(write_download_file(file, std::string(100000, 'x')));
    // written counts every byte handed over, here all 100000.
    EXPECT_EQ(file.written, 100000u);
    struct stat st;
    ASSERT_EQ(stat(file.part_path.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    // Part files are created with 0666 minus the umask.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    file.close_handle();
    // After the handle is closed, an empty write still succeeds but any byte fails with "file
    // closed", leaving written unchanged.
    EXPECT_TRUE(write_download_file(file, ""));
    auto closed = write_download_file(file, "y");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "file closed");
    EXPECT_EQ(file.written, 100000u);
}

TEST(DownloadName, WriteErrorsNameThePartFile) {
    TempDir dir;
    DownloadFile file = ready(prepare_download_file(dir.path().string(), "w", "Rename"));
    // Swap in a descriptor that refuses writes.
    ::close(file.handle);
    file.handle = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto result = write_download_file(file, "abc");
    ASSERT_FALSE(result);
    // The error names the part file and the system's text for the failed write, and nothing is
    // counted.
    EXPECT_EQ(result.error(), "Could not write " + file.part_path + ": Bad file descriptor");
    EXPECT_EQ(file.written, 0u);
}

// Two downloads of one name running at once (two tabs, or a file the user saved meanwhile):
// both chose the name while it was free, and the one finishing second never replaces what
// the first left there.
TEST(DownloadName, FinishingNeverReplacesWhatAppearedMeanwhile) {
    TempDir dir;
    DownloadFile first = ready(prepare_download_file(dir.path().string(), "same.txt", "Rename"));
    DownloadFile second = ready(prepare_download_file(dir.path().string(), "same.txt", "Rename"));
    // Neither target existed at prepare time, so both chose the same final path.
    EXPECT_EQ(first.final_path, second.final_path);
    write_download_file(first, "first").value();
    write_download_file(second, "second").value();
    EXPECT_EQ(finish_download_file(std::move(first)), (dir / "same.txt").string());
    // The second finish finds the name taken and falls back to the next numbered name.
    EXPECT_EQ(finish_download_file(std::move(second)), (dir / "same (1).txt").string());
    EXPECT_EQ(read_text(dir / "same.txt"), "first");
    EXPECT_EQ(read_text(dir / "same (1).txt"), "second");

    // A numbered name taken meanwhile moves on to the next free one.
    DownloadFile third = ready(prepare_download_file(dir.path().string(), "same.txt", "Rename"));
    // "same.txt" and "same (1).txt" exist now, so 2 is the first free number.
    EXPECT_EQ(third.final_path, dir / "same (2).txt");
    dir.write("same (2).txt", "saved by the user");
    write_download_file(third, "third").value();
    // "(2)" was taken after prepare, so finish moves on to "(3)" instead of replacing it.
    EXPECT_EQ(finish_download_file(std::move(third)), (dir / "same (3).txt").string());
    EXPECT_EQ(read_text(dir / "same (2).txt"), "saved by the user");
    EXPECT_EQ(read_text(dir / "same (3).txt"), "third");

    DownloadFile skipped = ready(prepare_download_file(dir.path().string(), "other.txt", "Skip"));
    dir.write("other.txt", "saved by the user");
    write_download_file(skipped, "late").value();
    // Under Skip a target that appears meanwhile makes finish give up with this message, and the
    // late data are dropped.
    EXPECT_EQ(finish_download_file(std::move(skipped)), (dir / "other.txt").string() + " exists, skipped");
    EXPECT_EQ(read_text(dir / "other.txt"), "saved by the user");
    // No part files remain after any of these finishes.
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"same.txt", "same (1).txt", "same (2).txt", "same (3).txt", "other.txt"}));
}

}  // namespace
}  // namespace tarnwick::transfer
