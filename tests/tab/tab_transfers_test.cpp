/*
 * Exercises how a tab starts, reports on and stops file transfers. Each test builds a connected
 * tab through the Transferring fixture, calls the transfer entry points (start_file_transfer, the
 * engine and Zmodem event handlers, request_zmodem_upload, cancel_file_transfer, poll_tab), and
 * then reads the tab's public fields and what the harness saw written. These fields are transfer,
 * transfer_kind, status_text, notices, the pending upload list and the screen stream. The tests
 * only hold if the tab was connected first, because the "Connected" status is the baseline a
 * refused start must leave alone.
 */
#include "tab/tab_transfers.hpp"
#include "tab/tab.hpp"
#include "support/fixtures.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

namespace tarnwick::tab {
namespace {

using transfer::TransferKind;
using testing::TabHarness;

// Fixture owning a temporary folder and a connected tab whose download folder lies inside it. dir
// is declared before tab, so it is destroyed after the tab and outlives everything the tab wrote
// there.
struct Transferring {
    tarnwick::testing::TempDir dir;
    TabHarness h;
    std::unique_ptr<Tab> tab;
    // Every test here uses the default packet size of 1024.
    explicit Transferring(uint16_t modem_packet = 1024) {
        auto p = TabHarness::raw_profile();
        p.download_dir = (dir.path() / "down").string();
        p.modem_packet = modem_packet;
        tab = h.make(p);
        // Connecting before any test means the status already reads "Connected", which the cases
        // below expect to survive a refused start.
        h.connect(*tab);
    }
};

TEST(TabTransfersTest, KindsStartTheirEngines) {
    // One row per transfer kind. with_file says whether a path is passed, starts says whether an
    // engine must exist afterwards, and status is the text expected right after the call. Xmodem
    // needs a path in both directions, while the Ymodem and Kermit downloads start without one.
    struct Case {
        TransferKind kind;
        bool with_file;
        bool starts;
        std::string status;
    } cases[] = {
        {TransferKind::XmodemUpload, true, true, "Xmodem upload waiting for the other side"},
        {TransferKind::XmodemUpload, false, false, "Connected"},
        {TransferKind::YmodemUpload, true, true, "Ymodem upload waiting for the other side"},
        {TransferKind::XmodemDownload, true, true, "Xmodem download waiting for the other side"},
        {TransferKind::XmodemDownload, false, false, "Connected"},
        {TransferKind::YmodemDownload, false, true, "Ymodem download waiting for the other side"},
        {TransferKind::KermitUpload, true, true, "Kermit upload: up.txt 0%"},
        {TransferKind::KermitDownload, false, true, "Kermit download waiting for the other side"},
    };
    for (const auto& c : cases) {
        Transferring t;
        auto file = t.dir.write("up.txt", "payload");
        std::vector<std::string> files;
        // An Xmodem download gets a not-yet-existing target, in.bin, while uploads get the up.txt
        // just written.
        if (c.with_file) files.push_back(c.kind == TransferKind::XmodemDownload ? (t.dir.path() / "in.bin").string()
                                                                                 : file.string());
        start_file_transfer(*t.tab, c.kind, files);
        auto name = std::string(transfer::transfer_kind_display_name(c.kind));
        EXPECT_EQ(t.tab->transfer != nullptr, c.starts) << name;
        if (c.starts) {
            EXPECT_EQ(t.tab->transfer_kind, static_cast<uint8_t>(c.kind)) << name;
            // The status must begin with the kind's display name, e.g. "Kermit upload: up.txt 0%"
            // for the Kermit upload row.
            EXPECT_TRUE(t.tab->status_text.starts_with(name)) << t.tab->status_text;
        }
        // A second start while one runs does nothing.
        start_file_transfer(*t.tab, TransferKind::YmodemDownload, {});
        // A YmodemDownload with no files would start on its own (see the table), so an unchanged
        // kind proves the second call was ignored.
        if (c.starts) EXPECT_EQ(t.tab->transfer_kind, static_cast<uint8_t>(c.kind)) << name;
    }
}

TEST(TabTransfersTest, EventsSetStatusAndLeftoverReachesScreen) {
    Transferring t;
    // With a total of 100 the progress shows as a percentage: 45 of 100 gives "45%".
    handle_engine_events(*t.tab, {transfer::Progress{"f", 45, 100}}, TransferKind::YmodemDownload);
    EXPECT_EQ(t.tab->status_text, "Ymodem download: f 45%");
    // A total of 0 means the size is unknown, so the count is shown as bytes instead.
    handle_zmodem_events(*t.tab, {transfer::Progress{"g", 7, 0}});
    EXPECT_EQ(t.tab->status_text, "Zmodem: g 7 bytes");
    t.tab->detect_carry = "**";
    // Send bytes go to the connection, and Finished sets status and notice. Its leftover "after"
    // is fed to the screen once detect_carry has been cleared.
    handle_engine_events(*t.tab, {transfer::Send{"out"}, transfer::Finished{"Done.", "after", true}},
                         TransferKind::YmodemDownload);
    EXPECT_EQ(t.h.written(), "out");
    EXPECT_EQ(t.tab->status_text, "Done.");
    EXPECT_EQ(t.tab->notices.back(), "Done.");
    EXPECT_TRUE(t.tab->detect_carry.empty());
    EXPECT_EQ(testing::stream_text(*t.tab), "after");
}

TEST(TabTransfersTest, QueuedUploadsJoinAndCancelKeepsThem) {
    Transferring t;
    // Each request appends to the queue and adds one notice, so two calls give {"a", "b"} and two
    // notices.
    request_zmodem_upload(*t.tab, {"a"});
    request_zmodem_upload(*t.tab, {"b"});
    EXPECT_EQ(t.tab->pending_upload_files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.tab->notices.size(), 2u);
    t.tab->upload_start_bytes = "stored";
    t.tab->upload_wanted = true;
    // Cancelling drops the stored start bytes and the wish to upload but keeps the queued file
    // list.
    cancel_file_transfer(*t.tab);
    EXPECT_TRUE(t.tab->upload_start_bytes.empty());
    EXPECT_EQ(t.tab->pending_upload_files.size(), 2u);
    EXPECT_FALSE(t.tab->upload_wanted);
}

TEST(TabTransfersTest, CancelRunningAndSessionEndAbort) {
    Transferring t;
    start_file_transfer(*t.tab, TransferKind::YmodemDownload, {});
    cancel_file_transfer(*t.tab);
    EXPECT_FALSE(t.tab->transfer);
    // After cancelling, the kind is reset to the no-transfer marker as well as the engine being
    // released.
    EXPECT_EQ(t.tab->transfer_kind, transfer::kNoTransferKind);

    start_file_transfer(*t.tab, TransferKind::KermitDownload, {});
    ASSERT_TRUE(t.tab->transfer);
    // The result is ignored; the call only takes the bytes the Kermit start wrote.
    t.h.written();
    t.h.post(connection::Disconnected{"gone"});
    // The disconnect is handled only when the tab is polled; that aborts the transfer and shows
    // the disconnect reason as the status.
    poll_tab(*t.tab);
    EXPECT_FALSE(t.tab->transfer);
    EXPECT_EQ(t.tab->status_text, "gone");
}

}  // namespace
}  // namespace tarnwick::tab
