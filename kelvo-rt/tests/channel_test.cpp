#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/rt/channel.hpp"
#include "kelvo/rt/test_fixture.hpp"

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

class RuntimeChannelTasks : public rt::testing::RuntimeTest {};

TEST_F(RuntimeChannelTasks, ChannelDeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = rt::channel<int>();
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.try_send(i);
  });
  auto got = run([&rx]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }());
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

}  // namespace
