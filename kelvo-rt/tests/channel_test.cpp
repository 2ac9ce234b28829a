#include <optional>

#include <gtest/gtest.h>

#include "kelvo/rt/channel.hpp"

namespace {

TEST(RuntimeChannel, BoundedSendsRefuseWhenFullAndWhenTheReceiverIsGone) {
  auto [tx, rx] = rt::channel<int>(2);
  EXPECT_EQ(tx.try_send(1), rt::SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), rt::SendStatus::Sent);
  EXPECT_EQ(tx.try_send(3), rt::SendStatus::Full);
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_EQ(tx.try_send(4), rt::SendStatus::Sent);
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(5), rt::SendStatus::Closed);
}

// A consumer that polls tells "nothing yet" from "nothing ever again": the
// channel is finished only once it is empty and every sender is gone.
TEST(RuntimeChannel, FinishedOnceEmptyWithoutSenders) {
  auto [tx, rx] = rt::channel<int>();
  EXPECT_FALSE(rx.is_finished());
  auto copy = tx;
  EXPECT_EQ(copy.try_send(1), rt::SendStatus::Sent);
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  EXPECT_FALSE(rx.is_finished());
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_TRUE(rx.is_finished());
}

}  // namespace
