#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvo/base/key_set.hpp"
#include "kelvo/base/spin_mutex.hpp"

namespace {

// Mutual exclusion under contention, in both of the lock's ways to wait:
// sections short enough for the spinning waiters and sections that sleep
// far past the spin, so waiters go to sleep and must be woken.
TEST(SpinMutex, ExcludesAndWakesSleepers) {
  const struct {
    int threads, rounds;
    std::chrono::microseconds hold;
  } cases[] = {{8, 20000, std::chrono::microseconds{0}}, {6, 40, std::chrono::microseconds{2000}}};
  for (const auto& c : cases) {
    kelvo::SpinMutex m;
    std::uint64_t plain = 0;  // not atomic: only the lock keeps it right
    int inside = 0, most_inside = 0;
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&] {
          for (int r = 0; r < c.rounds; ++r) {
            std::lock_guard g(m);
            most_inside = std::max(most_inside, ++inside);
            ++plain;
            if (c.hold.count() > 0) std::this_thread::sleep_for(c.hold);
            --inside;
          }
        });
      }
    }
    EXPECT_EQ(plain, static_cast<std::uint64_t>(c.threads) * static_cast<std::uint64_t>(c.rounds)) << c.hold.count();
    EXPECT_EQ(most_inside, 1) << c.hold.count();
    // Free again: try_lock takes it, and fails while it is held.
    ASSERT_TRUE(m.try_lock());
    EXPECT_FALSE(m.try_lock());
    m.unlock();
  }
}

// Keys new and met again across the set's growth, neighbours of one slot
// and keys whose low bits agree.
TEST(KeySet, TellsNewKeysThroughGrowth) {
  kelvo::KeySet set;
  for (std::uint64_t k = 0; k < 5000; ++k) {
    const std::uint64_t key = (k % 7) << 48 | k << 20;  // low bits all zero
    ASSERT_TRUE(set.insert(key)) << k;
    ASSERT_FALSE(set.insert(key)) << k;
  }
  for (std::uint64_t k = 0; k < 5000; ++k) ASSERT_FALSE(set.insert((k % 7) << 48 | k << 20)) << k;
  EXPECT_EQ(set.size(), 5000u);
  EXPECT_TRUE(set.insert(0xfffffffffffffffeull));
  EXPECT_EQ(set.size(), 5001u);
}

}  // namespace
