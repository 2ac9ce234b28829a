/*
 * Runs client coroutines from blocking test code under two nested limits: the inner one returns an
 * error, the outer one aborts the process.
 */
#pragma once
// Template parts of protocol_client.hpp.

#include <cstdio>
#include <cstdlib>

#include "kelvo/rt/testing.hpp"

namespace kelvo::testing {

template <class T>
T ClientNet::run(asio::awaitable<T> task, std::chrono::seconds limit) {
  auto out = rt::testing::run_for(*runtime_, std::move(task), limit);
  if (!out) {
    std::fprintf(stderr, "test client: a task did not finish within %lld s\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return std::move(*out);
}

template <class R>
R TestClient::bounded(asio::awaitable<R> task, std::chrono::seconds limit) {
  // Named first: g++ 12 mishandles lambdas made inside a co_await expression.
  auto guarded = [](asio::awaitable<R> t, std::chrono::seconds lim) -> asio::awaitable<R> {
    auto r = co_await rt::testing::within(std::move(t), lim);
    if (r) co_return std::move(*r);
    // R must be constructible from a failure, as Result is.
    co_return R(kelvo::failf("nessuna risposta entro {} s", lim.count()));
  };
  // The extra minute lets the inner limit expire first: with 60 s, the abort waits until 120 s.
  return net_->run(guarded(std::move(task), limit), limit + 60s);
}

}  // namespace kelvo::testing
