/*
 * Checks three shared transfer pieces: mapping byte values to transfer kinds and their display
 * titles, how the event queue merges Send events and holds leftover bytes until a Finished, and
 * known values of crc16_xmodem. Each piece is tested on its own with no engine.
 */
#include "transfer/transfer_engine.hpp"

#include "transfer/crc16.hpp"

#include <gtest/gtest.h>

namespace tarnwick::transfer {
namespace {

TEST(TransferKindNames, EveryKindHasItsTitleAndNothingElseIsAKind) {
    const std::pair<uint8_t, std::string_view> titles[] = {
        {0, "Zmodem upload"},   {1, "Xmodem upload"}, {2, "Ymodem upload"},  {3, "Xmodem download"},
        {4, "Ymodem download"}, {5, "Kermit upload"}, {6, "Kermit download"},
    };
    for (auto [value, title] : titles) {
        auto kind = transfer_kind_from_byte(value);
        ASSERT_TRUE(kind);
        EXPECT_EQ(static_cast<uint8_t>(*kind), value);
        EXPECT_EQ(transfer_kind_display_name(*kind), title);
    }
    // 7 is past the last kind, and kNoTransferKind is rejected as well.
    EXPECT_FALSE(transfer_kind_from_byte(7));
    EXPECT_FALSE(transfer_kind_from_byte(kNoTransferKind));
}

TEST(TransferEventQueue, KeptBytesJoinTheFirstFinishedOnly) {
    TransferEventQueue queue;
    queue.hold_leftover("pro");
    queue.send("ab");
    queue.send("cd");  // joins the Send before it
    EXPECT_EQ(queue.take(), (TransferEvents {Send {"abcd"}}));  // no Finished: bytes stay kept
    // Held bytes accumulate, so "pro" and "mpt$ " join into "prompt$ ".
    queue.hold_leftover("mpt$ ");
    queue.push(Progress {"f", 1, 2});
    queue.push(Finished {"X: done", "", true});
    queue.push(Finished {"X: again", "", false});
    // Progress and Finished keep their order; only the first Finished gets the held bytes, and the
    // second's leftover stays empty.
    EXPECT_EQ(queue.take(), (TransferEvents {Progress {"f", 1, 2}, Finished {"X: done", "prompt$ ", true},
                                             Finished {"X: again", "", false}}));
    EXPECT_TRUE(queue.take().empty());
}

TEST(Crc16Xmodem, KnownValues) {
    // The empty input gives 0, so the register starts at 0 and zero octets leave it at 0.
    EXPECT_EQ(crc16_xmodem(""), 0);
    EXPECT_EQ(crc16_xmodem("123456789"), 0x31C3);
    EXPECT_EQ(crc16_xmodem(std::string(128, '\0')), 0);
    // Continuing over pieces equals the whole.
    EXPECT_EQ(crc16_xmodem("6789", crc16_xmodem("12345")), 0x31C3);
}

}  // namespace
}  // namespace tarnwick::transfer
