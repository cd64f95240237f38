/*
 * Tests the channel pair: a sender that can be copied and reset, a receiver that can close, and a
 * bounded or unbounded queue between them. The tests cover how the end of either side shows up in
 * send, try_send, recv and recv_for.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tarnwick::base;
using namespace std::chrono_literals;

TEST(Channel, BoundedTrySendRefusesWhenFullAndNeverBlocks) {
    auto [tx, rx] = channel<int>(1);
    EXPECT_EQ(tx.try_send(1), TrySendResult::Sent);
    // With capacity 1, the second value is refused as Full instead of waiting, and room returns
    // after one try_recv.
    EXPECT_EQ(tx.try_send(2), TrySendResult::Full);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(tx.try_send(3), TrySendResult::Sent);
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, AllSendersGoneEndsReceivingAfterQueuedValues) {
    auto [tx, rx] = channel<std::string>();
    auto copy = tx;
    std::thread worker([copy = std::move(copy)] { copy.send("from worker"); });
    tx.send("first");
    // reset drops this sender; the worker's copy is destroyed with its thread's callable, so after
    // join no sender remains.
    tx.reset();
    worker.join();
    // Queued values keep the receiver from counting as disconnected even though every sender is
    // gone.
    EXPECT_FALSE(rx.disconnected());
    std::vector<std::string> got;
    while (auto v = rx.recv()) got.push_back(*v);  // must end, not block
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(rx.senders_gone());
    RecvStatus status = RecvStatus::Value;
    // With no sender left and an empty queue, recv_for reports Disconnected, not Timeout.
    EXPECT_EQ(rx.recv_for(10s, &status), std::nullopt);
    EXPECT_EQ(status, RecvStatus::Disconnected);
}

TEST(Channel, ReceiveWithDeadlineTimesOutThenGetsValue) {
    auto [tx, rx] = channel<int>();
    RecvStatus status = RecvStatus::Value;
    EXPECT_EQ(rx.recv_for(20ms, &status), std::nullopt);
    EXPECT_EQ(status, RecvStatus::Timeout);
    std::thread later([&tx] { tx.send(7); });
    EXPECT_EQ(rx.recv_for(10s, &status), 7);
    EXPECT_EQ(status, RecvStatus::Value);
    later.join();
}

TEST(Channel, ReceiverGoneFailsSendsAndReleasesBlockedSender) {
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    // The single slot is full, so this send waits; closing the receiver must wake it with a
    // failure.
    std::thread blocked([&tx] { EXPECT_FALSE(tx.send(2)); });  // waits for room
    rx.close();
    blocked.join();
    EXPECT_EQ(tx.try_send(3), TrySendResult::Disconnected);
    EXPECT_FALSE(tx.receiver_alive());
}
