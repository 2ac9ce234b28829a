// A bounded soak: 64 clients join, report their view, ping and leave, over
// and over for about a minute. No session may be lost, every ping must be
// answered, and the world must be empty of sessions at the end.

#include <sys/resource.h>

#include <atomic>
#include <iostream>

#include <asio/co_spawn.hpp>

#include "kelvo/rt/channel.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

constexpr int kClients = 64;
constexpr auto kDuration = 45s;
constexpr int kPingsPerVisit = 20;

struct Tally {
  std::atomic<std::uint64_t> visits{0};
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::uint64_t> pongs{0};
  std::atomic<std::uint64_t> pings{0};
};

// One client's visits until the time is up; an error ends it.
asio::awaitable<kelvo::Result<void>> visitor(quic::ClientEndpoint ep, quic::udp::endpoint at, int index,
                                             std::chrono::steady_clock::time_point until, std::shared_ptr<Tally> tally) {
  const auto who = static_cast<std::uint8_t>(index + 1);
  while (std::chrono::steady_clock::now() < until) {
    auto c = co_await kelvo::testing::ProtocolClient::connect(ep, at);
    if (!c) co_return std::unexpected(c.error().context("connect"));
    auto joined = co_await c->join(join_as(who, "Soak " + std::to_string(index)));
    if (!joined) co_return std::unexpected(joined.error().context("join"));
    if (!std::holds_alternative<protocol::Welcome>(*joined)) {
      co_return kelvo::failf("join refused: {}", std::get<protocol::JoinRefused>(*joined).text);
    }
    for (int k = 0; k < kPingsPerVisit; ++k) {
      const double a = 0.01 * (index + k);
      protocol::ClientMsg::View view{};
      view.centre = glm::normalize(server::Vec3{std::sin(a), 0.7, std::cos(a)});
      view.altitude = 800.0f;
      if (auto w = co_await c->send(view); !w) co_return std::unexpected(w.error().context("view"));
      const std::uint64_t token = (static_cast<std::uint64_t>(index) << 32) | static_cast<std::uint64_t>(k);
      if (auto w = co_await c->send(protocol::ClientMsg::Ping{token}); !w) co_return std::unexpected(w.error().context("ping"));
      tally->pings.fetch_add(1);
      for (;;) {
        auto m = co_await c->recv();
        if (!m) co_return std::unexpected(m.error().context("recv"));
        tally->messages.fetch_add(1);
        if (auto* pong = std::get_if<ServerMsg::Pong>(&m->msg); pong && pong->nonce == token) break;
      }
      tally->pongs.fetch_add(1);
    }
    // Every other visit ends with a goodbye, the rest by dropping the connection.
    if (tally->visits.fetch_add(1) % 2 == 0) {
      (void)co_await c->send(protocol::ClientMsg::Leave{});
      (void)co_await c->closed();
    } else {
      c->connection().close(0, "via");
    }
  }
  co_return kelvo::Result<void>{};
}

TEST_F(ServerTest, SoakSixtyFourClients) {
  server::WorldConfig config = server::in_process_config();
  config.max_players = kClients;
  // All 64 come from loopback: they may hold every handshake place (their
  // address's and their network's shares), and the limit of new players per
  // address would refuse most of them.
  server::RunOptions options = test_run_options();
  options.max_handshakes_per_address = kClients;
  options.max_handshakes_per_network = kClients;
  options.new_players_per_hour = 0;
  start(config, options);
  auto clients = ClientNet::create(kelvo::testing::quic_test_options(), 4);
  ASSERT_TRUE(clients.has_value());

  auto tally = std::make_shared<Tally>();
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + kDuration;
  auto all = [](quic::ClientEndpoint ep, quic::udp::endpoint at, std::chrono::steady_clock::time_point end,
                std::shared_ptr<Tally> t) -> asio::awaitable<std::vector<std::string>> {
    auto [tx, rx] = rt::channel<kelvo::Result<void>>();
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < kClients; ++i) {
      auto report = [tx](std::exception_ptr e, kelvo::Result<void> r) mutable {
        (void)tx.try_send(e ? kelvo::Result<void>(kelvo::fail("exception")) : std::move(r));
      };
      asio::co_spawn(ex, visitor(ep, at, i, end, t), std::move(report));
    }
    tx = {};
    std::vector<std::string> errors;
    for (int i = 0; i < kClients; ++i) {
      auto r = co_await rx.recv();
      if (!r) {
        errors.push_back("lost a client task");
        break;
      }
      if (!*r) errors.push_back(r->error().chain());
    }
    co_return errors;
  };
  const std::vector<std::string> errors =
      (*clients)->run(all((*clients)->endpoint(), addr(), until, tally), kDuration + 90s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const auto& e : errors) ADD_FAILURE() << e;
  EXPECT_EQ(tally->pongs.load(), tally->pings.load());
  EXPECT_GT(tally->visits.load(), static_cast<std::uint64_t>(kClients));

  // Every visit joined once and left: no session is lost or left behind.
  const std::uint64_t visits = tally->visits.load();
  ASSERT_TRUE(eventually([&] {
    return with_world([&](server::World& w) { return w.sessions.empty() && w.session_counter == visits; });
  })) << with_world([](server::World& w) { return w.sessions.size(); }) << " sessions left";

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double per_second = static_cast<double>(tally->messages.load()) / seconds;
  std::cout << "soak: " << visits << " visits, " << tally->messages.load() << " messages in " << seconds
            << " s (" << per_second << " per second), peak memory " << usage.ru_maxrss / 1024 << " MiB\n";
  RecordProperty("messages_per_second", static_cast<int>(per_second));
  RecordProperty("peak_rss_mib", static_cast<int>(usage.ru_maxrss / 1024));
  clients->reset();
}

}  // namespace
}  // namespace server_test
