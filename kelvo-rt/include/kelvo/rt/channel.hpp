#pragma once
// A multi-producer, single-consumer queue between any threads and one
// coroutine. Sending never waits (a bounded channel refuses when full);
// receiving suspends the consumer until a value arrives or every sender is
// gone. A client's outbox is one of these: producers may hold the world lock
// while they send, so a send is one short critical section and nothing more.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "kelvo/rt/async.hpp"

namespace rt {

enum class SendStatus { Sent, Full, Closed };

namespace detail {

template <class T>
struct ChannelState : Abandonable {
  void abandon() noexcept override {
    Completion<std::optional<T>> w;
    {
      std::lock_guard lock(mu);
      w = std::move(waiter);
      waiter = nullptr;
      waiter_token.reset();
    }
  }
  std::mutex mu;
  bool registered = false;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
  // The consumer's pending receive, completed outside the lock.
  OpTokenPtr waiter_token;
  Completion<std::optional<T>> waiter;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : st_(o.st_) { add(); }
  Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value` unless the channel is full or the receiver is gone. A
  // const handle sends too: sending changes the channel, not the handle.
  SendStatus try_send(T value) const {
    if (!st_) return SendStatus::Closed;
    Completion<std::optional<T>> wake;
    {
      std::lock_guard lock(st_->mu);
      if (!st_->receiver_alive) return SendStatus::Closed;
      if (st_->capacity != 0 && st_->queue.size() >= st_->capacity) return SendStatus::Full;
      if (st_->waiter) {
        wake = std::move(st_->waiter);
        st_->waiter = nullptr;
        st_->waiter_token.reset();
      } else {
        st_->queue.push_back(std::move(value));
        return SendStatus::Sent;
      }
    }
    wake(std::optional<T>(std::move(value)));
    return SendStatus::Sent;
  }
  // True once the receiver has been dropped.
  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mu);
    return !st_->receiver_alive;
  }
  explicit operator bool() const { return static_cast<bool>(st_); }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) { add(); }
  void add() {
    if (!st_) return;
    std::lock_guard lock(st_->mu);
    ++st_->senders;
  }
  void release() {
    if (!st_) return;
    Completion<std::optional<T>> wake;
    {
      std::lock_guard lock(st_->mu);
      if (--st_->senders == 0 && st_->waiter && st_->queue.empty()) {
        wake = std::move(st_->waiter);
        st_->waiter = nullptr;
        st_->waiter_token.reset();
      }
    }
    st_.reset();
    if (wake) wake(std::nullopt);
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    st_ = std::move(o.st_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, or nullopt once the queue is empty and every sender is
  // gone. At most one receive may be pending. A cancelled receive completes
  // with nullopt; a value that was handed to it in the same instant is lost
  // with it, so a consumer that must not lose values waits on one channel
  // instead of racing two.
  asio::awaitable<std::optional<T>> recv() {
    auto st = st_;
    if (!st) co_return std::nullopt;
    {
      std::lock_guard lock(st->mu);
      if (!st->queue.empty()) {
        T v = std::move(st->queue.front());
        st->queue.pop_front();
        co_return std::optional<T>(std::move(v));
      }
      if (st->senders == 0) co_return std::nullopt;
    }
    auto ex = co_await asio::this_coro::executor;
    // Named first: g++ 12 mishandles lambdas made inside a co_await expression.
    auto start = [st](const OpTokenPtr& token, Completion<std::optional<T>> done) {
          std::unique_lock lock(st->mu);
          if (!st->queue.empty()) {
            T v = std::move(st->queue.front());
            st->queue.pop_front();
            lock.unlock();
            done(std::optional<T>(std::move(v)));
            return;
          }
          if (st->senders == 0) {
            lock.unlock();
            done(std::nullopt);
            return;
          }
          st->waiter_token = token;
          st->waiter = std::move(done);
    };
    {
      std::lock_guard lock(st->mu);
      if (!st->registered) {
        st->registered = true;
        register_abandonable(ex, st);
      }
    }
    auto cancel = [st](const OpTokenPtr& token) {
          Completion<std::optional<T>> wake;
          {
            std::lock_guard lock(st->mu);
            if (st->waiter && st->waiter_token == token) {
              wake = std::move(st->waiter);
              st->waiter = nullptr;
              st->waiter_token.reset();
            }
          }
          // A cancelled receive reports "nothing yet"; the caller that asked
          // for the cancellation ignores the value.
          if (wake) wake(std::nullopt);
    };
    co_return co_await async_op<std::optional<T>>(ex, std::move(start), std::move(cancel));
  }

  // A value if one is queued, without waiting.
  std::optional<T> try_recv() {
    if (!st_) return std::nullopt;
    std::lock_guard lock(st_->mu);
    if (st_->queue.empty()) return std::nullopt;
    T v = std::move(st_->queue.front());
    st_->queue.pop_front();
    return v;
  }
  // True once the queue is empty and every sender is gone: nothing more can
  // arrive (how a consumer that polls sees the end).
  bool is_finished() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mu);
    return st_->queue.empty() && st_->senders == 0;
  }
  std::size_t size() const {
    if (!st_) return 0;
    std::lock_guard lock(st_->mu);
    return st_->queue.size();
  }
  explicit operator bool() const { return static_cast<bool>(st_); }

  // Refuses further sends; queued values are dropped.
  void close() {
    if (!st_) return;
    std::deque<T> drop;
    {
      std::lock_guard lock(st_->mu);
      st_->receiver_alive = false;
      drop.swap(st_->queue);
    }
    st_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::ChannelState<T>> st_;
};

// A new channel; `capacity` 0 makes it unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
  auto st = std::make_shared<detail::ChannelState<T>>();
  st->capacity = capacity;
  return {Sender<T>(st), Receiver<T>(std::move(st))};
}

// The capacity of a client's outbox.
inline constexpr std::size_t OUTBOX_CAPACITY = 8192;

}  // namespace rt
