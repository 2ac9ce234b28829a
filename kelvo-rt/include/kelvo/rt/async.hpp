#pragma once
// The one bridge between state that an owner guards (with a lock of its own)
// and the coroutines that wait on it. An operation starts at once, on the
// thread of the coroutine that awaits it; the owner keeps the completion until
// it has a result, and the result is delivered on the executor of the
// coroutine that awaited it, never inside the start. Per-operation
// cancellation (timeouts, the `||` of asio's awaitable operators) reaches the
// owner through the executor given, so the owner decides what a cancelled
// operation leaves behind.
//
// No hand-off to another thread is made on the way in. On the way out, an
// owner that completes operations from an I/O handler of its own (packets
// arrived, a timer fired) opens a CompletionScope around its work: the
// first awaiting coroutine then resumes on that same thread once the owner
// has released its lock, and the others go to the executor's idle workers.
// An operation that completed inside its start (a write
// the transport took at once, a queued message) resumes its coroutine as
// soon as the start has returned, on the same thread: the coroutine was
// running on its executor a moment ago, and a trip through the executor's
// queue would leave it waiting behind every handler queued meanwhile (a
// strand re-posts itself to the back of the shared queue). Elsewhere the
// result is deferred, so the completing thread runs the coroutine next when
// it can instead of waking another worker.

// asio chooses between aligned_alloc and operator new in each translation
// unit from which headers came first; a unit built without the definitions of
// the kelvo-asio CMake target could free with the other allocator.
#if !defined(ASIO_DISABLE_STD_ALIGNED_ALLOC)
#error "targets that use asio link kelvo-asio (or kelvo-rt), which carries asio's definitions"
#endif

#include <atomic>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace rt {

// Called exactly once, by the owner, with the operation's result.
template <class T>
using Completion = std::move_only_function<void(T)>;

// Identifies one started operation, so a late cancellation can tell whether
// the operation it was meant for is still the pending one.
struct OpToken {
  std::atomic<bool> cancelled{false};  // a cancellation was asked for
};
using OpTokenPtr = std::shared_ptr<OpToken>;

namespace detail {

// Coroutines to resume, each with the executor it resumes on.
using ReadyList = std::vector<std::pair<asio::any_io_executor, std::move_only_function<void()>>>;
inline thread_local ReadyList* t_ready = nullptr;

// The operation whose start runs on this thread, and where its completion,
// when made inside the start, leaves the resumption for async_op to run
// once the start has returned.
struct Starting {
  const void* op = nullptr;
  std::move_only_function<void()>* resume = nullptr;
};
inline thread_local Starting t_starting;
// Coroutines resumed after their start, one inside another, on this thread:
// each costs stack, so past the limit the resumption is deferred instead.
inline thread_local int t_inline_depth = 0;
inline constexpr int MAX_INLINE_DEPTH = 16;
// Counts one such resumption while it runs. A named type, not one local to
// the generic lambda that uses it: clang does not emit the members of a class
// local to a generic lambda, and the link fails.
struct InlineDepth {
  InlineDepth() { ++t_inline_depth; }
  ~InlineDepth() { --t_inline_depth; }
  InlineDepth(const InlineDepth&) = delete;
  InlineDepth& operator=(const InlineDepth&) = delete;
};

}  // namespace detail

// Collects the completions made on this thread while it lives and resumes
// their coroutines when it ends: the first on this thread where its
// executor allows it, the rest through their executors, so that idle
// workers take them. One receive can complete the reads of dozens of
// connections, each going on to check a signature or set up a player, and
// one thread running all of them in turn leaves the last waiting for the
// others while the rest of the workers sleep. Opened by an owner's I/O
// handler outside the owner's lock (so that it ends after the lock is
// released), never inside an operation's start: a coroutine must not resume
// inside the call that suspended it.
class CompletionScope {
 public:
  CompletionScope() : prev_(detail::t_ready) { detail::t_ready = &ready_; }
  ~CompletionScope() {
    if (!ready_.empty()) {
      // The others go first, so idle workers take them while this thread
      // runs the first.
      const std::size_t handed = ready_.size();
      for (std::size_t i = 1; i < handed; ++i) asio::post(ready_[i].first, std::move(ready_[i].second));
      auto [ex, resume] = std::move(ready_[0]);
      asio::dispatch(ex, std::move(resume));
      // What the first completed meanwhile joined the list.
      for (std::size_t i = handed; i < ready_.size(); ++i) asio::post(ready_[i].first, std::move(ready_[i].second));
    }
    detail::t_ready = prev_;
  }
  CompletionScope(const CompletionScope&) = delete;
  CompletionScope& operator=(const CompletionScope&) = delete;

 private:
  detail::ReadyList ready_;
  detail::ReadyList* prev_;
};

namespace detail {

template <class CancelFn>
struct CancelHandler {
  asio::any_io_executor ex;
  CancelFn fn;
  OpTokenPtr token;
  void operator()(asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    token->cancelled.store(true);
    // Cancellation is signalled from inside another handler; the owner hears
    // of it in a handler of its own.
    asio::post(ex, [fn = fn, token = token]() mutable {
      CompletionScope resume_after;
      fn(token);
    });
  }
};

}  // namespace detail

// Starts an operation: `start(token, completion)` runs at once (it takes the
// owner's lock and must not wait for anything else); `cancel(token)` runs on
// `ex` when the awaiting coroutine asks for cancellation, and must complete
// the operation if it is still pending. The completion may be called from
// any thread, inside `start` or later.
template <class T, class Start, class Cancel>
asio::awaitable<T> async_op(asio::any_io_executor ex, Start start, Cancel cancel) {
  auto init = [ex](auto handler, Start start, Cancel cancel) mutable {
    auto token = std::make_shared<OpToken>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::optional<Cancel> again;
    if (slot.is_connected()) {
      again.emplace(cancel);
      slot.template emplace<detail::CancelHandler<Cancel>>(ex, std::move(cancel), token);
    }
    auto hex = asio::get_associated_executor(handler, ex);
    // The completion keeps the token, so no later operation's token can
    // take its address while the completion may still be called.
    const void* op = token.get();
    Completion<T> done = [h = std::move(handler), hex, keep = token, op](T value) mutable {
      auto resume = [h = std::move(h), value = std::move(value)]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(std::move(value));
      };
      if (detail::t_starting.op == op) {
        // Inside this operation's own start, on its thread: run once the
        // start has returned (and the owner's lock with it).
        *detail::t_starting.resume = std::move(resume);
      } else if (auto* ready = detail::t_ready) {
        ready->emplace_back(hex, std::move(resume));
      } else {
        asio::defer(hex, std::move(resume));
      }
    };
    std::move_only_function<void()> resume_now;
    const detail::Starting outer = std::exchange(detail::t_starting, detail::Starting{op, &resume_now});
    start(token, std::move(done));
    detail::t_starting = outer;
    // A cancellation that reached the owner before the start did found
    // nothing to cancel; now that the operation is registered, it is asked
    // again (a second request for a finished operation changes nothing).
    if (again && token->cancelled.load()) {
      asio::post(ex, [fn = std::move(*again), token]() mutable {
        CompletionScope resume_after;
        fn(token);
      });
    }
    if (!resume_now) return;
    if (detail::t_inline_depth >= detail::MAX_INLINE_DEPTH) {
      asio::defer(hex, std::move(resume_now));
      return;
    }
    const detail::InlineDepth depth;
    resume_now();
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(std::move(init), asio::use_awaitable,
                                                                       std::move(start), std::move(cancel));
}

// The same without per-operation cancellation.
template <class T, class Start>
asio::awaitable<T> async_op(asio::any_io_executor ex, Start start) {
  return async_op<T>(std::move(ex), std::move(start), [](const OpTokenPtr&) {});
}

// One pending operation slot of an owner.
template <class T>
struct Pending {
  OpTokenPtr token;
  Completion<T> done;

  explicit operator bool() const { return static_cast<bool>(done); }
  void set(OpTokenPtr t, Completion<T> d) {
    token = std::move(t);
    done = std::move(d);
  }
  // Completes the pending operation, if any, and frees the slot first so the
  // completion may start the next operation.
  void complete(T value) {
    if (!done) return;
    auto d = std::move(done);
    done = nullptr;
    token.reset();
    d(std::move(value));
  }
  bool is(const OpTokenPtr& t) const { return done && token == t; }
};

// An owner of pending completions. Completions it keeps hold the awaiting
// coroutines, which often hold the owner: a cycle that only the owner can
// break. When its io_context shuts down, every registered owner drops its
// pending completions without running them, the way asio's own I/O objects do.
class Abandonable {
 public:
  virtual ~Abandonable() = default;
  virtual void abandon() noexcept = 0;
};

class AbandonService : public asio::execution_context::service {
 public:
  using key_type = AbandonService;
  static inline asio::execution_context::id id;
  explicit AbandonService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(std::weak_ptr<Abandonable> owner) {
    std::lock_guard lock(mu_);
    if (++adds_ % 256 == 0) std::erase_if(owners_, [](const auto& w) { return w.expired(); });
    owners_.push_back(std::move(owner));
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<Abandonable>> live;
    {
      std::lock_guard lock(mu_);
      for (auto& w : owners_) {
        if (auto s = w.lock()) live.push_back(std::move(s));
      }
      owners_.clear();
    }
    for (auto& s : live) s->abandon();
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<Abandonable>> owners_;
  std::size_t adds_ = 0;
};

// Registers `owner` with the io_context behind `ex`.
inline void register_abandonable(const asio::any_io_executor& ex, std::weak_ptr<Abandonable> owner) {
  auto& ctx = asio::query(ex, asio::execution::context);
  asio::use_service<AbandonService>(ctx).add(std::move(owner));
}

}  // namespace rt
