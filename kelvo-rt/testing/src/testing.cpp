#include "kelvo/rt/testing.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace rt::testing {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> within(asio::awaitable<void> task, Duration limit) {
  auto r = co_await (std::move(task) || rt::sleep(limit));
  co_return r.index() == 0;
}

bool run_for(Runtime& runtime, asio::awaitable<void> task, Duration limit) {
  return runtime.block_on(within(std::move(task), limit));
}

asio::awaitable<void> both(asio::awaitable<void> a, asio::awaitable<void> b) {
  co_await (std::move(a) && std::move(b));
}

}  // namespace rt::testing
