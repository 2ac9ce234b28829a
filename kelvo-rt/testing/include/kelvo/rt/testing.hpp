#pragma once
// Driving coroutines from tests and benchmarks. The helpers over void tasks
// are compiled once in the support library; the typed forms only wrap a task
// in a small coroutine that stores its result.

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "kelvo/rt/runtime.hpp"

namespace rt::testing {

using Duration = std::chrono::steady_clock::duration;

namespace detail {

// Coroutine arguments by value: a spawned frame must not hold references.
template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

}  // namespace detail

// Runs `task` on `runtime` from a thread that is not one of its workers and
// waits for it; after `limit` the task is cancelled and false returned. An
// exception the task throws reaches the caller.
bool run_for(Runtime& runtime, asio::awaitable<void> task, Duration limit);

// The task's result, or nullopt once `limit` passed.
template <class T>
  requires(!std::is_void_v<T>)
std::optional<T> run_for(Runtime& runtime, asio::awaitable<T> task, Duration limit) {
  std::optional<T> out;
  if (!run_for(runtime, detail::store(std::move(task), &out), limit)) return std::nullopt;
  return out;
}

// Runs `a` and `b` side by side on the caller's executor and waits for both;
// the first to throw cancels the other, and its exception reaches the caller.
//
// These waits, not asio's awaitable operators, are the ones for tests: on a
// pool of workers with no strand, an operator whose operand is done by the
// time the operator has started it (a close already received, a write that
// fails at once) can resume the caller on another worker while the operator
// still goes on to touch the caller's cancellation slot.
asio::awaitable<void> both(asio::awaitable<void> a, asio::awaitable<void> b);

template <class A, class B>
  requires(!std::is_void_v<A> && !std::is_void_v<B>)
asio::awaitable<std::pair<A, B>> both(asio::awaitable<A> a, asio::awaitable<B> b) {
  std::optional<A> ra;
  std::optional<B> rb;
  co_await both(detail::store(std::move(a), &ra), detail::store(std::move(b), &rb));
  co_return std::pair<A, B>(std::move(*ra), std::move(*rb));
}

template <class A>
  requires(!std::is_void_v<A>)
asio::awaitable<A> both(asio::awaitable<A> a, asio::awaitable<void> b) {
  std::optional<A> ra;
  co_await both(detail::store(std::move(a), &ra), std::move(b));
  co_return std::move(*ra);
}

template <class B>
  requires(!std::is_void_v<B>)
asio::awaitable<B> both(asio::awaitable<void> a, asio::awaitable<B> b) {
  std::optional<B> rb;
  co_await both(std::move(a), detail::store(std::move(b), &rb));
  co_return std::move(*rb);
}

// Waits for `task` at most `limit`: true when it finished, false when the
// limit passed first and the task was cancelled (its end waited for). An
// exception the task throws reaches the caller at once.
asio::awaitable<bool> within(asio::awaitable<void> task, Duration limit);

template <class T>
  requires(!std::is_void_v<T>)
asio::awaitable<std::optional<T>> within(asio::awaitable<T> task, Duration limit) {
  std::optional<T> out;
  if (!co_await within(detail::store(std::move(task), &out), limit)) co_return std::nullopt;
  co_return out;
}

}  // namespace rt::testing
