/*
 * Runs uploads and downloads through a DrivenWorker against a real SFTP peer, checking content
 * hashes, result texts, progress events, file times and modes, and what is left on either side.
 * The fixture's SetUp starts the peer, connects a LibsshSftpClient and builds the worker on it.
 * Each test then reaches both sides through two TempDirs: remote is the folder handed to the
 * server, and local is the client's. A transfer writes a name with .part appended and renames it
 * into place, and the tests pin down when such a part is resumed, started over or left behind. A
 * client wrapper that fails one chosen rename, and peers started with refused requests, cover
 * failures the server does not produce on its own.
 */
#include "base/process.hpp"
#include "sftp/transfers.hpp"
#include "sftp_peer.hpp"

#include <future>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnwick::sftp {
namespace {

namespace fs = std::filesystem;

class PeerSftpTransfer : public ::testing::Test {
protected:
    // SetUp stops at the ASSERT when the connect fails, so the worker is only ever built on a
    // connected client, starting in the remote folder.
    void SetUp() override {
        START_SFTP_PEER(peer);
        client = peer.connect();
        ASSERT_TRUE(client);
        worker = std::make_unique<DrivenWorker>(*client, remote.path().string());
    }
    // R and L give the full path of a name inside the remote or local folder, spelled as the
    // worker's result and error texts spell them.
    std::string R(const std::string& name) const { return (remote / name).string(); }
    std::string L(const std::string& name) const { return (local / name).string(); }
    // Runs one command to its end and returns the worker's final text, which the tests compare
    // whole, e.g. "Uploaded 4 file(s)".
    std::string upload(std::vector<fs::path> paths, const std::string& folder) {
        return worker->run(command::Upload{std::move(paths), folder});
    }
    std::string download(std::vector<RemoteItem> items, const fs::path& folder) {
        return worker->run(command::Download{std::move(items), folder});
    }
    // Sets both access and modification time to whole seconds. lutimes acts on a symbolic link
    // itself rather than on its target.
    static void set_mtime(const fs::path& path, time_t seconds) {
        const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ::lutimes(path.c_str(), times);
    }

    // Members are destroyed in reverse order of declaration, so the worker goes before the client
    // it was built on, and the client before the peer.
    SftpPeer peer;
    std::unique_ptr<LibsshSftpClient> client;
    std::unique_ptr<DrivenWorker> worker;
    testing::TempDir remote;
    testing::TempDir local;
};

TEST_F(PeerSftpTransfer, SizesGoUpAndComeBackWhole) {
    // The sizes are an empty file, a single byte, an exact power of two and a large size that is
    // not one.
    const std::size_t sizes[] = {0, 1, 65'536, 3'000'001};
    std::vector<fs::path> paths;
    // Each file is named after its size, and the size is also passed as pattern_bytes' second
    // argument, so the files differ in content as well as in length.
    for (std::size_t size : sizes) paths.push_back(local.write("f" + std::to_string(size), pattern_bytes(size, size)));
    EXPECT_EQ(upload(paths, remote.path().string()), "Uploaded 4 file(s)");
    std::vector<RemoteItem> items;
    for (std::size_t size : sizes) {
        const auto name = "f" + std::to_string(size);
        EXPECT_EQ(sha256_of(remote / name), sha256_of(local / name)) << name;
        // A successful upload leaves no .part beside the file, because the part has been renamed
        // into place.
        EXPECT_FALSE(fs::exists(remote / (name + ".part")));
        // Every item these tests build has the bool false for a file and true for a folder.
        items.push_back({R(name), false});
    }
    const fs::path back = local / "back";
    EXPECT_EQ(download(items, back), "Downloaded 4 file(s) to " + back.string());
    for (std::size_t size : sizes) {
        const auto name = "f" + std::to_string(size);
        EXPECT_EQ(sha256_of(back / name), sha256_of(local / name)) << name;
        EXPECT_EQ(fs::file_size(back / name), size);
        // The comparison is with the remote copy, not the local original, so it checks that the
        // download carries the server's time over.
        EXPECT_EQ(fs::last_write_time(back / name), fs::last_write_time(remote / name)) << "the source's time is kept";
        EXPECT_FALSE(fs::exists(back / (name + ".part")));
    }
    // Each file reports its start and its end; the last event of a file has done == total.
    auto progress = worker->events.all<event::Progress>();
    ASSERT_FALSE(progress.empty());
    // f3000001 is the last item of the download, so the final progress event belongs to it. Its
    // done equals its total of 3,000,001, which shows its end was reported.
    EXPECT_EQ(progress.back().name, "f3000001");
    EXPECT_EQ(progress.back().done, 3'000'001u);
    EXPECT_EQ(progress.back().total, 3'000'001u);
}

TEST_F(PeerSftpTransfer, NestedFoldersAndLinks) {
    local.write("tree/a/b/deep.txt", pattern_bytes(70'000, 3));
    local.write("tree/top.txt", "top");
    local.write("elsewhere/x.txt", "x");
    fs::create_directories(local / "tree/empty");
    fs::create_directory_symlink(local / "elsewhere", local / "tree/to-folder");
    fs::create_symlink(local / "tree/top.txt", local / "tree/to-file");
    // The three files are deep.txt, top.txt and to-file, a link to a file whose contents are sent
    // as a plain file. to-folder is skipped, and the empty folder is still created.
    EXPECT_EQ(upload({local / "tree"}, remote.path().string()), "Uploaded 3 file(s); 1 link(s) to folders skipped");
    EXPECT_EQ(sha256_of(remote / "tree/a/b/deep.txt"), sha256_of(local / "tree/a/b/deep.txt"));
    EXPECT_TRUE(fs::is_directory(remote / "tree/empty"));
    EXPECT_FALSE(fs::exists(remote / "tree/to-folder"));
    EXPECT_EQ(testing::read_text(remote / "tree/to-file"), "top");

    // A folder link is planted on the server so the download has one to skip as well. The remote
    // to-file is now a regular file, which makes up the three downloaded files.
    fs::create_directory_symlink(remote / "tree/a", remote / "tree/link-a");
    const fs::path back = local / "back";
    EXPECT_EQ(download({{R("tree"), true}}, back), "Downloaded 3 file(s) to " + back.string() + "; 1 link(s) to folders skipped");
    EXPECT_EQ(sha256_of(back / "tree/a/b/deep.txt"), sha256_of(local / "tree/a/b/deep.txt"));
    EXPECT_TRUE(fs::is_directory(back / "tree/empty"));
    EXPECT_FALSE(fs::exists(back / "tree/link-a"));
    EXPECT_EQ(testing::read_text(back / "tree/to-file"), "top");
}

// Partial files of a source modified at 1,600,000,000: which are continued.
struct PartialCase {
    const char* what;
    std::string partial;
    time_t partial_time;  // 0: now
    // Whether the result text should end in " (1 resumed)".
    bool resumed;
};

// Against a 200,000-byte source: a first 100,000 bytes or a full copy, both written now, are
// continued. An empty part, one 4 bytes longer, and one dated 1,500,000,000 (before the source's
// 1,600,000,000) are started over.
std::vector<PartialCase> partial_cases(const std::string& source) {
    return {
        {"empty", "", 0, false},
        {"half", source.substr(0, 100'000), 0, true},
        {"equal", source, 0, true},
        {"longer", source + "tail", 0, false},
        {"older", std::string(100'000, 'z'), 1'500'000'000, false},
    };
}

TEST_F(PeerSftpTransfer, DownloadPartialsResumeOnlyWhenTheyFit) {
    const std::string source = pattern_bytes(200'000, 9);
    remote.write("src.bin", source);
    set_mtime(remote / "src.bin", 1'600'000'000);
    for (const auto& c : partial_cases(source)) {
        // A fresh folder for each case keeps one case's part and result away from the next.
        testing::TempDir into;
        into.write("src.bin.part", c.partial);
        // Cases with time 0 keep the part's write time of now, which is later than the source's.
        if (c.partial_time) set_mtime(into / "src.bin.part", c.partial_time);
        const std::string base = "Downloaded 1 file(s) to " + into.path().string();
        // Whether or not the part was resumed, every case ends with the whole source and no part
        // left.
        EXPECT_EQ(download({{R("src.bin"), false}}, into.path()), c.resumed ? base + " (1 resumed)" : base) << c.what;
        EXPECT_TRUE(testing::read_text(into / "src.bin") == source) << c.what;
        EXPECT_FALSE(fs::exists(into / "src.bin.part")) << c.what;
    }
}

TEST_F(PeerSftpTransfer, UploadPartialsResumeOnlyWhenTheyFit) {
    const std::string source = pattern_bytes(200'000, 5);
    const auto file = local.write("up.bin", source);
    set_mtime(file, 1'600'000'000);
    for (const auto& c : partial_cases(source)) {
        // The previous case left up.bin in place; removing it makes each case start from only its
        // part.
        fs::remove(remote / "up.bin");
        remote.write("up.bin.part", c.partial);
        if (c.partial_time) set_mtime(remote / "up.bin.part", c.partial_time);
        EXPECT_EQ(upload({file}, remote.path().string()), c.resumed ? "Uploaded 1 file(s) (1 resumed)" : "Uploaded 1 file(s)")
            << c.what;
        EXPECT_TRUE(testing::read_text(remote / "up.bin") == source) << c.what;
        // The uploaded file takes the local file's modification time, in the resumed cases as well
        // as the fresh ones.
        EXPECT_EQ(fs::last_write_time(remote / "up.bin"), fs::last_write_time(file)) << c.what;
    }
}

TEST_F(PeerSftpTransfer, ReplacingAFileLeavesNoOldCopyAndKeepsModes) {
    remote.write("doc.txt", "old contents");
    const auto doc = local.write("doc.txt", "new contents");
    EXPECT_EQ(upload({doc}, remote.path().string()), "Uploaded 1 file(s)");
    EXPECT_EQ(testing::read_text(remote / "doc.txt"), "new contents");
    // Replacing an existing file leaves neither a .tarnwick-old copy of it nor a part.
    EXPECT_FALSE(fs::exists(remote / "doc.txt.tarnwick-old"));
    EXPECT_FALSE(fs::exists(remote / "doc.txt.part"));

    const auto ro = local.write("ro.txt", "read only");
    // The uploaded copy must end with the local file's mode, here read-only for everyone and below
    // 0750, even though the data still has to be written first.
    fs::permissions(ro, static_cast<fs::perms>(0444));
    EXPECT_EQ(upload({ro}, remote.path().string()), "Uploaded 1 file(s)");
    EXPECT_EQ(testing::read_text(remote / "ro.txt"), "read only");
    EXPECT_EQ(fs::status(remote / "ro.txt").permissions(), static_cast<fs::perms>(0444));
    const auto exe = local.write("run.sh", "#!/bin/sh\n");
    fs::permissions(exe, static_cast<fs::perms>(0750));
    EXPECT_EQ(upload({exe}, remote.path().string()), "Uploaded 1 file(s)");
    EXPECT_EQ(fs::status(remote / "run.sh").permissions(), static_cast<fs::perms>(0750));
}

TEST_F(PeerSftpTransfer, RemoteNamesBecomeSafeLocalNames) {
    remote.write(" a.txt ", "spaces");
    remote.write("a\\b", "backslash");
    fs::create_directory(remote / "dir");
    const fs::path into = local / "in";
    // Leading and trailing spaces are dropped, and a backslash name keeps only the part after the
    // backslash: " a.txt " becomes a.txt and "a\b" becomes b.
    EXPECT_EQ(download({{R(" a.txt "), false}, {R("a\\b"), false}}, into), "Downloaded 2 file(s) to " + into.string());
    EXPECT_EQ(testing::read_text(into / "a.txt"), "spaces");
    EXPECT_EQ(testing::read_text(into / "b"), "backslash");
    // A remote path ending in a slash is refused whole, and the error text carries the path as
    // given.
    EXPECT_EQ(download({{R("dir") + "/", true}}, into), "Error: Unsafe file name: " + R("dir") + "/");
    // Uploading a path whose last part is .. , or the root itself, ends with an error instead of a
    // transfer.
    EXPECT_EQ(upload({local.path() / ".."}, remote.path().string()), "Error: Bad file name");
    EXPECT_EQ(upload({"/"}, remote.path().string()), "Error: Bad file name");
}

TEST_F(PeerSftpTransfer, TwoRemoteNamesForOneLocalFileAreRefused) {
    remote.write("pair/x", "first");
    remote.write("pair/x ", "second");
    const fs::path into = local / "in";
    // "x" and "x " both become the local name x. The first one written is kept, and the second
    // stops the download as unsafe.
    EXPECT_EQ(download({{R("pair"), true}}, into), "Error: Unsafe file name: " + R("pair/x "));
    EXPECT_EQ(testing::read_text(into / "pair/x"), "first");
    remote.write("a\\x", "cut");
    remote.write("x", "plain");
    testing::TempDir second;
    // The clash also holds across separate items: "a\x" becomes x, and the plain "x" that follows
    // it is refused.
    EXPECT_EQ(download({{R("a\\x"), false}, {R("x"), false}}, second.path()), "Error: Unsafe file name: " + R("x"));
    EXPECT_EQ(testing::read_text(second / "x"), "cut");
}

TEST_F(PeerSftpTransfer, AFolderIsNeverReplacedByAnUpload) {
    fs::create_directory(remote / "target");
    remote.write("target/inside.txt", "kept");
    const auto file = local.write("target", "a file");
    const std::string text = upload({file}, remote.path().string());
    // Only the start of the text is compared, because the server's own message follows the
    // "SftpError: " prefix.
    EXPECT_TRUE(text.starts_with("Error: Cannot rename " + R("target.part") + " to " + R("target") + ": SftpError: "))
        << text;
    // The refused rename leaves the folder and its contents alone. The new data stays in the part,
    // and no old copy is made.
    EXPECT_EQ(testing::read_text(remote / "target/inside.txt"), "kept");
    EXPECT_FALSE(fs::exists(remote / "target.tarnwick-old"));
    EXPECT_EQ(testing::read_text(remote / "target.part"), "a file");
}

TEST_F(PeerSftpTransfer, AFifoIsRefusedNotWaitedFor) {
    local.write("box/a.txt", "a");
    ASSERT_EQ(::mkfifo((local / "box/pipe").c_str(), 0644), 0);
    // Opening a FIFO for reading would wait for a writer, so it is refused by its type. The whole
    // command ends with an error naming the pipe, yet a.txt still arrives.
    EXPECT_EQ(upload({local / "box"}, remote.path().string()), "Error: " + L("box/pipe") + ": not a regular file");
    EXPECT_EQ(testing::read_text(remote / "box/a.txt"), "a");
    // A FIFO named directly, rather than found inside a folder, gets the same refusal.
    EXPECT_EQ(upload({local / "box/pipe"}, remote.path().string()), "Error: " + L("box/pipe") + ": not a regular file");
}

TEST_F(PeerSftpTransfer, LinksPlantedOnTheLocalSideAreNotFollowed) {
    remote.write("name", "downloaded");
    const auto victim = local.write("victim.txt", "precious");
    testing::TempDir shared;
    // name.part is a link to a local file outside the target folder; writing through it would
    // overwrite victim.txt.
    fs::create_symlink(victim, shared / "name.part");
    std::string text = download({{R("name"), false}}, shared.path());
    // The part is opened without following links, so the open fails with ELOOP, and the text names
    // the part path.
    EXPECT_EQ(text, "Error: " + (shared / "name.part").string() + ": " + base::os_error_text(ELOOP));
    EXPECT_EQ(testing::read_text(victim), "precious");

    // A link where a folder level would go.
    remote.write("tree/sub/file", "inside");
    testing::TempDir outside;
    fs::create_directory(shared / "tree");
    // tree/sub is a link to another folder, placed where the download would create a folder level.
    // ENOTDIR shows it is not entered, and outside stays empty.
    fs::create_directory_symlink(outside.path(), shared / "tree/sub");
    text = download({{R("tree"), true}}, shared.path());
    EXPECT_EQ(text, "Error: " + (shared / "tree/sub").string() + ": " + base::os_error_text(ENOTDIR));
    EXPECT_TRUE(fs::is_empty(outside.path()));

    // The chosen folder itself may be a link.
    fs::create_directory_symlink(outside.path(), local / "chosen");
    EXPECT_EQ(download({{R("name"), false}}, local / "chosen"), "Downloaded 1 file(s) to " + L("chosen"));
    EXPECT_EQ(testing::read_text(outside / "name"), "downloaded");
}

// Cancels once the transfer is under way, then runs the same command again.
TEST_F(PeerSftpTransfer, CancelKeepsThePartAndTheRerunResumes) {
    // Large and sparse, so that it is still running when the cancel comes, without costing a disk.
    const auto big = local / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out << pattern_bytes(4096, 1);
    }
    // The file grows to 64 MiB (64 << 20 bytes). Only its first 4096 bytes were written; the rest
    // is a hole that reads as zeros.
    fs::resize_file(big, 64ull << 20);
    // The server keeps whole seconds: the partial file written in the same second as a source
    // with a fraction would count as older.
    set_mtime(big, 1'600'000'000);
    // The upload runs first, then the download, which takes back the big.bin the upload put on the
    // server.
    for (const bool up : {true, false}) {
        const fs::path into = local / "back";
        auto command = up ? SftpCommand{command::Upload{{big}, remote.path().string()}}
                          : SftpCommand{command::Download{{{R("big.bin"), false}}, into}};
        // The command runs on another thread through worker->worker, so this thread can watch
        // progress and set the cancel flag meanwhile. running.get() keeps the captured command
        // alive until that thread returns.
        auto running = std::async(std::launch::async, [&] { worker->worker.run(command); });
        bool cancelled = false;
        while (!cancelled) {
            auto progress = worker->events.wait_for<event::Progress>(std::chrono::seconds(60));
            ASSERT_TRUE(progress);
            // A file's first progress event can report done 0. The flag is set only once bytes
            // have been copied, so a nonempty part is sure to exist.
            if (progress->done > 0) {
                worker->cancel = true;
                cancelled = true;
            }
        }
        // Waits for the cancelled command to return before its events are read.
        running.get();
        worker->events.drain();
        worker->cancel = false;
        auto error = worker->events.all<event::Error>();
        ASSERT_FALSE(error.empty()) << (up ? "upload" : "download");
        EXPECT_EQ(error.back().text, "Cancelled. Start the same transfer again to resume it.");
        const fs::path part = up ? remote / "big.bin.part" : into / "big.bin.part";
        ASSERT_TRUE(fs::exists(part));
        EXPECT_GT(fs::file_size(part), 0u);
        worker->events.seen.clear();
        // The identical command is rerun and must pick up the part, not start over.
        EXPECT_EQ(worker->run(command), up ? "Uploaded 1 file(s) (1 resumed)" : "Downloaded 1 file(s) to " + into.string() + " (1 resumed)");
        EXPECT_EQ(sha256_of(up ? remote / "big.bin" : into / "big.bin"), sha256_of(big));
    }
}

// A client that passes every call to the real one except the chosen renames.
class FailingRenames final : public SftpClient {
public:
    FailingRenames(SftpClient& real, int fail_at) : real_(real), fail_at_(fail_at) {}
    // Renames are counted from 1. Only the call whose count equals fail_at_ fails, with a
    // server-style error text; every other call goes to the real client.
    SftpResult<void> rename(const std::string& from, const std::string& to) override {
        if (++renames_ == fail_at_) return std::unexpected(std::string("SftpError: Sftp error code 4"));
        return real_.rename(from, to);
    }
    // All calls other than rename pass straight to the wrapped client with their arguments
    // unchanged.
    SftpResult<std::string> canonicalize(const std::string& p) override { return real_.canonicalize(p); }
    SftpResult<RemoteAttributes> stat(const std::string& p) override { return real_.stat(p); }
    SftpResult<std::vector<RemoteAttributes>> read_folder(const std::string& p, std::size_t l) override {
        return real_.read_folder(p, l);
    }
    SftpResult<void> make_folder(const std::string& p, std::uint32_t m) override { return real_.make_folder(p, m); }
    SftpResult<void> unlink(const std::string& p) override { return real_.unlink(p); }
    SftpResult<void> remove_folder(const std::string& p) override { return real_.remove_folder(p); }
    SftpResult<void> chmod(const std::string& p, std::uint32_t m) override { return real_.chmod(p, m); }
    SftpResult<void> setstat(const std::string& p, const AttributeChange& c) override { return real_.setstat(p, c); }
    SftpResult<RemoteFileId> open(const std::string& p, int f, std::uint32_t m) override { return real_.open(p, f, m); }
    void close(RemoteFileId f) override { real_.close(f); }
    SftpResult<RemoteAttributes> fstat(RemoteFileId f) override { return real_.fstat(f); }
    SftpResult<void> seek(RemoteFileId f, std::uint64_t o) override { return real_.seek(f, o); }
    SftpResult<std::size_t> read(RemoteFileId f, std::span<char> b) override { return real_.read(f, b); }
    SftpResult<void> write(RemoteFileId f, std::span<const char> b) override { return real_.write(f, b); }
    SftpResult<void> fsync(RemoteFileId f) override { return real_.fsync(f); }
    SftpResult<std::uint32_t> begin_read(RemoteFileId f, std::uint64_t o, std::uint32_t l) override {
        return real_.begin_read(f, o, l);
    }
    SftpResult<std::size_t> finish_read(RemoteFileId f, std::uint32_t id, std::span<char> b) override {
        return real_.finish_read(f, id, b);
    }

private:
    SftpClient& real_;
    int fail_at_;
    // The count runs over the wrapper's whole life, so with fail_at_ 3 only the third rename of
    // the run is refused.
    int renames_ = 0;
};

// The real server cannot be made to refuse one rename of three: a stand-in refuses it.
TEST_F(PeerSftpTransfer, AFailedReplaceRestoresTheOldFile) {
    remote.write("doc.txt", "old");
    const auto doc = local.write("doc.txt", "new");
    // The server keeps whole seconds: a local time with a fraction would make the partial file
    // look older than its source.
    set_mtime(doc, 1'600'000'000);
    // Renames: part -> target (refused: it exists), target -> old, part -> target.
    FailingRenames third(*client, 3);
    // This worker uses the wrapper, while the fixture's worker stays on the real client for the
    // rerun below.
    DrivenWorker w(third, remote.path().string());
    // The third rename fails, so the old file already moved aside must be moved back. doc.txt
    // reads "old", the part keeps "new", and no .tarnwick-old copy is left.
    EXPECT_EQ(w.run(command::Upload{{doc}, remote.path().string()}),
              "Error: Cannot rename " + R("doc.txt.part") + " to " + R("doc.txt") + ": SftpError: Sftp error code 4");
    EXPECT_EQ(testing::read_text(remote / "doc.txt"), "old");
    EXPECT_EQ(testing::read_text(remote / "doc.txt.part"), "new");
    EXPECT_FALSE(fs::exists(remote / "doc.txt.tarnwick-old"));
    // The rerun resumes the complete partial file and puts it in place.
    EXPECT_EQ(worker->run(command::Upload{{doc}, remote.path().string()}), "Uploaded 1 file(s) (1 resumed)");
    EXPECT_EQ(testing::read_text(remote / "doc.txt"), "new");
}

TEST(PeerSftpRefusals, ServerRefusedRequests) {
    SftpPeer peer;
    // With renames refused by internal-sftp -P, the old file cannot even be moved aside. The
    // upload ends with "Cannot replace", leaving the old file and the part with the new contents.
    START_SFTP_PEER(peer, "internal-sftp -P rename");
    auto client = peer.connect();
    ASSERT_TRUE(client);
    testing::TempDir remote, local;
    remote.write("doc.txt", "old");
    const auto doc = local.write("doc.txt", "new");
    DrivenWorker w(*client, remote.path().string());
    EXPECT_EQ(w.run(command::Upload{{doc}, remote.path().string()}),
              "Error: Cannot replace " + (remote / "doc.txt").string() + ": SftpError: Sftp error code 3");
    EXPECT_EQ(testing::read_text(remote / "doc.txt"), "old");
    EXPECT_EQ(testing::read_text(remote / "doc.txt.part"), "new");

    // Refused setstat and fsync are ignored: the file still arrives.
    SftpPeer quiet;
    // This peer refuses setstat and fsync, so the mode cannot be set and the data cannot be
    // flushed, yet the upload still reports success.
    START_SFTP_PEER(quiet, "internal-sftp -P setstat,fsync");
    auto second = quiet.connect();
    ASSERT_TRUE(second);
    const auto ro = local.write("ro.txt", "x");
    fs::permissions(ro, static_cast<fs::perms>(0444));
    DrivenWorker q(*second, remote.path().string());
    EXPECT_EQ(q.run(command::Upload{{ro}, remote.path().string()}), "Uploaded 1 file(s)");
    EXPECT_EQ(testing::read_text(remote / "ro.txt"), "x");
}

}  // namespace
}  // namespace tarnwick::sftp
