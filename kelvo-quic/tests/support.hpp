#pragma once
// Shared pieces of the transport tests: a runtime, loopback endpoints and a
// way to run a coroutine to its end with a generous safety limit.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/rt/test_fixture.hpp"
#include "kelvo/rt/testing.hpp"
#include "kelvo/testing/quic.hpp"

namespace quic_test {

using namespace std::chrono_literals;
using rt::testing::both;
using rt::testing::within;

using kelvo::testing::loopback;

inline quic::TransportOptions test_options() { return kelvo::testing::quic_test_options(); }

using Net = rt::testing::RuntimeTest;

// A server and a client endpoint on loopback, with per-test options.
class Pair : public Net {
 protected:
  void start(quic::TransportOptions server_opts = test_options(), quic::TransportOptions client_opts = test_options()) {
    auto s = quic::make_endpoint(ex(), loopback(), server_opts);
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
    auto c = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), client_opts);
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    client_ = std::move(*c);
    addr_ = loopback(server_.local_addr().port());
  }
  void TearDown() override {
    server_ = {};
    client_ = {};
    Net::TearDown();
  }

  // Runs `task(client_, addr_, n, done)` for `conns` clients at once; each
  // sends its outcome on `done`, "ok" when all went well.
  template <class Task>
  void expect_all_ok(int conns, Task task) {
    auto [tx, rx] = rt::channel<std::string>();
    for (int n = 0; n < conns; ++n) rt_->spawn(task(client_, addr_, n, tx));
    tx = {};
    auto outcomes = run([](rt::Receiver<std::string> rx) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      while (auto o = co_await rx.recv()) out.push_back(*o);
      co_return out;
    }(std::move(rx)));
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(conns));
    for (auto& o : outcomes) EXPECT_EQ(o, "ok");
  }

  quic::ServerEndpoint server_;
  quic::ClientEndpoint client_;
  quic::udp::endpoint addr_;
};

}  // namespace quic_test
