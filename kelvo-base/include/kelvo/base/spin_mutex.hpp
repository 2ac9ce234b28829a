#pragma once
// A mutex whose waiters spin a little before they sleep. Where many threads
// take one lock for short sections (tens of microseconds), a waiter put to
// sleep at once is woken only after the lock has long been free, and on a
// busy machine it may wait much longer for a processor: the lock then sits
// free while every thread that wants it sleeps. Spinning first lets a
// running waiter take it as soon as it is let go. Meets Lockable, so
// std::lock_guard and std::unique_lock work with it.

#include <atomic>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kelvo {

class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  bool try_lock() noexcept {
    std::uint32_t free = kFree;
    return state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void lock() noexcept {
    if (try_lock()) return;
    // Spin on a plain load, so the cache line stays shared until it is free.
    for (int i = 0; i < kSpins; ++i) {
      if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
      pause();
    }
    // Sleep: mark the lock contended, so the unlocking thread wakes a sleeper.
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree) state_.wait(kContended);
  }

  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0, kLocked = 1, kContended = 2;
  // About 20 to 100 microseconds of pauses, depending on the processor.
  static constexpr int kSpins = 4000;

  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
  }

  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace kelvo
