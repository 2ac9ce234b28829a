#pragma once
// Template parts of protocol_client.hpp.

#include <cstdio>
#include <cstdlib>

#include <asio/experimental/awaitable_operators.hpp>

namespace kelvo::testing {

template <class T>
T ClientNet::run(asio::awaitable<T> task, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // Named first: g++ 12 mishandles lambdas made inside a co_await expression.
  auto guarded = [](asio::awaitable<T> t, std::chrono::seconds lim) -> asio::awaitable<std::optional<T>> {
    auto r = co_await (std::move(t) || rt::sleep(lim));
    if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
    co_return std::nullopt;
  };
  auto out = runtime_->block_on(guarded(std::move(task), limit));
  if (!out) {
    std::fprintf(stderr, "test client: a task did not finish within %lld s\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return std::move(*out);
}

template <class R>
R TestClient::bounded(asio::awaitable<R> task, std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto guarded = [](asio::awaitable<R> t, std::chrono::seconds lim) -> asio::awaitable<R> {
    auto r = co_await (std::move(t) || rt::sleep(lim));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return R(kelvo::failf("nessuna risposta entro {} s", lim.count()));
  };
  return net_->run(guarded(std::move(task), limit), limit + 60s);
}

}  // namespace kelvo::testing
