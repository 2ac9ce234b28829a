#pragma once
// The queues between worker threads and the frame: any number of senders, one
// receiver that polls without waiting and can tell "nothing yet" from "every
// sender is gone". Sends never wait: a bounded queue refuses when full, and
// every queue refuses once its receiver is gone.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace net {

namespace detail {
template <class T>
struct Queue {
  std::mutex mu;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : q_(o.q_) { add(); }
  Sender(Sender&& o) noexcept : q_(std::move(o.q_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(q_, o.q_);
    return *this;
  }
  ~Sender() {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    --q_->senders;
  }

  // False when the receiver is gone or a bounded queue is full.
  bool send(T value) {
    if (!q_) return false;
    std::lock_guard lock(q_->mu);
    if (!q_->receiver) return false;
    if (q_->capacity != 0 && q_->items.size() >= q_->capacity) return false;
    q_->items.push_back(std::move(value));
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::Queue<T>> q) : q_(std::move(q)) { add(); }
  void add() {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    ++q_->senders;
  }
  std::shared_ptr<detail::Queue<T>> q_;
};

enum class Poll { Item, Empty, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    q_ = std::move(o.q_);
    return *this;
  }
  ~Receiver() { close(); }

  // The next item without waiting; Closed once the queue is empty and every
  // sender is gone.
  Poll try_recv(std::optional<T>& out) {
    if (!q_) return Poll::Closed;
    std::lock_guard lock(q_->mu);
    if (!q_->items.empty()) {
      out.emplace(std::move(q_->items.front()));
      q_->items.pop_front();
      return Poll::Item;
    }
    return q_->senders == 0 ? Poll::Closed : Poll::Empty;
  }
  std::optional<T> try_recv() {
    std::optional<T> out;
    try_recv(out);
    return out;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::Queue<T>> q) : q_(std::move(q)) {}
  void close() {
    if (!q_) return;
    std::deque<T> drop;
    {
      std::lock_guard lock(q_->mu);
      q_->receiver = false;
      drop.swap(q_->items);
    }
    q_.reset();
  }
  std::shared_ptr<detail::Queue<T>> q_;
};

// A new queue; `capacity` 0 makes it unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto q = std::make_shared<detail::Queue<T>>();
  q->capacity = capacity;
  return {Sender<T>(q), Receiver<T>(std::move(q))};
}

}  // namespace net
