#pragma once
// Shared pieces of the transport tests: a runtime, loopback endpoints and a
// way to run a coroutine to its end with a generous safety limit.

#include <chrono>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "kelvo/quic/quic.hpp"
#include "kelvo/quic/runtime.hpp"

namespace quic_test {

using namespace std::chrono_literals;

inline quic::udp::endpoint loopback(unsigned short port = 0) {
  return quic::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

// Fast handshakes on loopback; everything else as in production.
inline quic::TransportOptions test_options() {
  quic::TransportOptions o;
  o.initial_rtt = std::chrono::milliseconds(5);
  return o;
}

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = rt::Runtime::create({.workers = 4});
    ASSERT_TRUE(r.has_value());
    rt_ = std::move(*r);
  }
  void TearDown() override { rt_.reset(); }

  // Runs `task` on the runtime and waits; a task still running after the
  // limit (only a hang) fails the test instead of blocking the suite.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = 120s) {
    using namespace asio::experimental::awaitable_operators;
    auto guarded = [](asio::awaitable<T> t, std::chrono::seconds lim) -> asio::awaitable<std::optional<T>> {
      auto r = co_await (std::move(t) || rt::sleep(lim));
      if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
      co_return std::nullopt;
    };
    auto out = rt_->block_on(guarded(std::move(task), limit));
    if (!out) {
      ADD_FAILURE() << "task did not finish within " << limit.count() << " s";
      std::abort();
    }
    return std::move(*out);
  }

  asio::any_io_executor ex() { return rt_->executor(); }

  std::unique_ptr<rt::Runtime> rt_;
};

}  // namespace quic_test
