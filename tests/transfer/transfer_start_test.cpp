/*
 * Tests the start step that turns transfer settings into a running engine. One test checks that
 * the download folder is trimmed, expanded from HOME and created before a Ymodem download sends
 * its first "C". The other runs a table of kinds, packet sizes and path lists through
 * start_xymodem_transfer, covering whether each starts and, for uploads, which block kind answers
 * the first 'C'.
 */
#include "transfer/transfer_start.hpp"

#include "xymodem_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;
using namespace harness;

TEST(TransferStart, DownloadFolderIsTrimmedExpandedAndCreated) {
    tarnwick::testing::TempDir dir;
    // HOME is restored right after the start so later tests see the original; an unset HOME comes
    // back as empty.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir.path().c_str(), 1);
    // The blank and tab in front and the blank behind are trimmed, then "~" expands from HOME.
    TransferSettings settings {" \t~/Downloads/x ", "Rename", 1024};
    EXPECT_EQ(effective_download_dir(settings), (dir / "Downloads/x").string());
    auto started = start_xymodem_transfer(TransferKind::YmodemDownload, settings, {}, "");
    setenv("HOME", old_home.c_str(), 1);
    ASSERT_TRUE(started);
    EXPECT_TRUE(fs::is_directory(dir / "Downloads/x"));
    EXPECT_EQ(sent(started->events), "C");
}

TEST(TransferStart, KindsAndPacketSize) {
    tarnwick::testing::TempDir dir;
    auto file = dir.write("f.bin", std::string(2000, 'f'));
    ManualClock clock;
    struct Case {
        TransferKind kind;
        uint16_t packet;
        std::vector<fs::path> paths;
        bool starts;
        char first_block;  // in answer to 'C'; 0 when the engine is no sender
    };
    // Only a packet size of exactly 1024 gives STX blocks; 1023 and 128 give SOH. Xmodem upload
    // needs a file and Xmodem download needs one path. A Ymodem upload with no files still starts.
    // Zmodem and Kermit kinds are not started by this function.
    const Case cases[] = {
        {TransferKind::XmodemUpload, 1024, {file}, true, xy::STX},
        {TransferKind::XmodemUpload, 1023, {file}, true, xy::SOH},
        {TransferKind::XmodemUpload, 128, {file}, true, xy::SOH},
        {TransferKind::XmodemUpload, 1024, {}, false, 0},
        {TransferKind::XmodemDownload, 1024, {}, false, 0},
        {TransferKind::XmodemDownload, 1024, {dir / "in.bin"}, true, 0},
        {TransferKind::YmodemUpload, 1024, {}, true, xy::SOH},  // the end-of-batch block
        {TransferKind::ZmodemUpload, 1024, {file}, false, 0},
        {TransferKind::KermitUpload, 1024, {file}, false, 0},
        {TransferKind::KermitDownload, 1024, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.kind) << " " << c.packet);
        auto started = start_xymodem_transfer(c.kind, {dir.path().string(), "Rename", c.packet}, c.paths, "", clock);
        ASSERT_EQ(started.has_value(), c.starts);
        if (c.starts && c.first_block) {
            std::string wire = sent(started->engine->receive("C"));
            if (wire.empty()) {  // an answer may wait for a tick at the engine's deadline
                ASSERT_TRUE(started->engine->deadline());
                // Setting the clock to the deadline makes that tick due, and the tick sends the
                // waiting answer.
                clock.set(*started->engine->deadline());
                wire += sent(started->engine->tick());
            }
            ASSERT_FALSE(wire.empty());
            EXPECT_EQ(wire[0], c.first_block);
        }
    }
}

}  // namespace
}  // namespace tarnwick::transfer
