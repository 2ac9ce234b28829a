// The server's join handshake on a real loopback QUIC connection, and the
// bounded blocking work behind its account check.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "kelvo/testing/log_capture.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/rt/test_fixture.hpp"
#include "kelvo/server/net/handshake.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/quic.hpp"
#include "kelvo/testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::loopback;
using kelvo::testing::quic_test_options;
using protocol::JoinRejection;
using Net = rt::testing::RuntimeTest;
using R = JoinRejection;

// Waits for a condition another thread makes true; the bound only stops a hang.
template <class Pred>
bool wait_for(std::mutex& mu, std::condition_variable& cv, Pred pred) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, 60s, pred);
}

// ---- bounded blocking work ---------------------------------------------------

// Blocks the calling thread until `stop` is requested.
void wait_until_stopped(std::stop_token stop) {
  std::condition_variable_any cv;
  std::mutex mu;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

// Work that blocks until its stop token is signalled, and says so.
struct Stoppable {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stopped = false;

  std::move_only_function<int(std::stop_token)> work() {
    return [this](std::stop_token stop) {
      {
        std::lock_guard lock(mu);
        started = true;
      }
      cv.notify_all();
      wait_until_stopped(stop);
      {
        std::lock_guard l(mu);
        stopped = true;
      }
      cv.notify_all();
      return 0;
    };
  }
};

TEST_F(Net, BlockingWorkResultsAndFailures) {
  std::move_only_function<int(std::stop_token)> quick = [](std::stop_token) {
    EXPECT_EQ(kelvo::current_thread_name(), "kelvo-blocking");
    return 42;
  };
  auto ok = run(server::net::run_blocking<int>("verifica", 60'000ms, std::move(quick)));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 42);

  std::move_only_function<int(std::stop_token)> throws = [](std::stop_token) -> int {
    throw std::runtime_error("connessione rifiutata");
  };
  auto thrown = run(server::net::run_blocking<int>("verifica", 60'000ms, std::move(throws)));
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message(), "verifica interrotta: connessione rifiutata");

  // Past the limit: the wait ends with "scaduta" and the work is told to stop.
  Stoppable slow;
  auto late = run(server::net::run_blocking<int>("ban", 50ms, slow.work()));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "ban scaduta");
  EXPECT_TRUE(wait_for(slow.mu, slow.cv, [&] { return slow.stopped; }));
}

// Work the pool does not take (full, or stopping) ends the wait at once
// with that failure, not at the limit.
TEST_F(Net, BlockingWorkThePoolRefusesFailsAtOnce) {
  rt_->blocking().shutdown();
  bool ran = false;
  std::move_only_function<int(std::stop_token)> work = [&ran](std::stop_token) {
    ran = true;
    return 1;
  };
  const auto before = std::chrono::steady_clock::now();
  auto refused = run(server::net::run_blocking<int>("verifica", 5'000ms, std::move(work)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "verifica interrotta: lavoro rifiutato");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  EXPECT_FALSE(ran);
}

// The owner of the runtime stops its pending blocking work, then drops the
// runtime: the work has ended and its thread is joined by then.
TEST_F(Net, StoppingTheOwnerEndsPendingBlockingWork) {
  Stoppable pending;
  std::stop_source server;
  auto wait = [](std::move_only_function<int(std::stop_token)> work, std::stop_token owner) -> asio::awaitable<void> {
    std::string label = "verifica";
    (void)co_await server::net::run_blocking<int>(std::move(label), 60'000ms, std::move(work), owner);
  };
  rt_->spawn(wait(pending.work(), server.get_token()));
  ASSERT_TRUE(wait_for(pending.mu, pending.cv, [&] { return pending.started; }));
  server.request_stop();
  rt_.reset();
  std::lock_guard lock(pending.mu);
  EXPECT_TRUE(pending.stopped);
}

// ---- the handshake over QUIC ------------------------------------------------

struct World final : protocol::JoinWorld {
  protocol::JoinState state;
  std::optional<protocol::PlayerId> owner_id() override { return std::nullopt; }
  protocol::JoinState join_state(const protocol::PlayerId&) override { return state; }
  protocol::StartSettings start_settings() override { return state.settings; }
};

class Registry final : public server::net::AccountRegistry {
 public:
  enum class Mode { Answer, Throw, BlockUntilStopped };
  Mode mode = Mode::Answer;
  protocol::TokenVerdict verdict = protocol::RegistryAccount{"user-42", "Giulia", protocol::Role::Gm};
  std::mutex mu;
  std::condition_variable cv;
  std::string thread;
  bool stopped = false;

  protocol::TokenVerdict verify_token(const std::string&, std::stop_token stop) override {
    {
      std::lock_guard lock(mu);
      thread = kelvo::current_thread_name();
    }
    if (mode == Mode::Throw) throw std::runtime_error("risposta non JSON");
    if (mode == Mode::BlockUntilStopped) {
      wait_until_stopped(stop);
      std::lock_guard l(mu);
      stopped = true;
      cv.notify_all();
    }
    return verdict;
  }
};

struct Joined {
  kelvo::Result<protocol::ServerJoin> server;
  kelvo::Result<protocol::ClientJoin> client;
  // What the client read after the verdict: the stream's end after a refusal.
  bool stream_ended = false;
};

// The client's machine on the stream the server opens.
asio::awaitable<kelvo::Result<protocol::ClientJoin>> client_join(quic::Stream stream, std::optional<std::string> token,
                                                                 std::optional<std::string> password) {
  protocol::ClientHandshake handshake(kelvo::ed25519::KeyPair(kelvo::ed25519::SecretKey{9}), "  Ada ", std::move(password),
                                      false, std::move(token));
  for (;;) {
    auto body = co_await stream.read_frame();
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto step = handshake.on_frame(*body);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (!step->send.empty()) {
      if (auto w = co_await stream.write_all(std::move(step->send)); !w) co_return std::unexpected(std::move(w.error()));
    }
    if (step->verdict) co_return std::move(*step->verdict);
  }
}

asio::awaitable<Joined> join_once(asio::any_io_executor ex, std::shared_ptr<World> world,
                                  server::net::HandshakeConfig config, std::optional<std::string> token,
                                  std::optional<std::string> password) {
  auto endpoint = quic::make_endpoint(ex, loopback(), quic_test_options());
  if (!endpoint) co_return Joined{std::unexpected(endpoint.error()), std::unexpected(endpoint.error())};
  auto client = quic::ClientEndpoint::bind(ex, quic::udp::endpoint(quic::udp::v4(), 0), quic_test_options());
  if (!client) co_return Joined{std::unexpected(client.error()), std::unexpected(client.error())};
  auto server_side = [](quic::ServerEndpoint ep, std::shared_ptr<World> w,
                        server::net::HandshakeConfig c) -> asio::awaitable<kelvo::Result<protocol::ServerJoin>> {
    auto conn = co_await ep.accept();
    if (!conn) co_return kelvo::fail("no connection");
    auto stream = co_await conn->open_bi();
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    auto joined = co_await server::net::run_handshake(*stream, std::move(w), std::move(c));
    co_await conn->closed();
    co_return joined;
  };
  auto client_side = [](quic::ClientEndpoint cl, quic::udp::endpoint addr, std::optional<std::string> t,
                        std::optional<std::string> p) -> asio::awaitable<std::pair<kelvo::Result<protocol::ClientJoin>, bool>> {
    auto conn = co_await cl.connect(addr);
    if (!conn) co_return std::pair(kelvo::Result<protocol::ClientJoin>(std::unexpected(conn.error())), false);
    auto stream = co_await conn->accept_bi();
    if (!stream) co_return std::pair(kelvo::Result<protocol::ClientJoin>(std::unexpected(stream.error())), false);
    auto joined = co_await client_join(*stream, std::move(t), std::move(p));
    bool ended = false;
    if (joined && std::holds_alternative<protocol::JoinRefused>(*joined)) ended = !(co_await stream->read_frame());
    conn->close(0, "fine");
    co_return std::pair(std::move(joined), ended);
  };
  auto addr = loopback(endpoint->local_addr().port());
  auto [served, joined] = co_await rt::testing::both(server_side(*endpoint, std::move(world), std::move(config)),
                                                     client_side(*client, addr, std::move(token), std::move(password)));
  co_return Joined{std::move(served), std::move(joined.first), joined.second};
}

std::string text_of(const Joined& j) {
  if (!j.client) return "client error: " + j.client.error().chain();
  if (auto* refused = std::get_if<protocol::JoinRefused>(&*j.client)) return refused->text;
  return "welcome";
}

TEST_F(Net, JoinWithoutRegistry) {
  auto world = std::make_shared<World>();
  world->state.settings.max_players = 8;
  world->state.settings.world_seed = 517194;
  auto admitted = run(join_once(rt_->executor(), world, {}, std::nullopt, std::nullopt));
  ASSERT_EQ(text_of(admitted), "welcome");
  EXPECT_EQ(std::get<protocol::Welcome>(*admitted.client).world_seed, 517194u);
  ASSERT_TRUE(admitted.server.has_value()) << admitted.server.error().chain();
  auto& who = std::get<protocol::Admitted>(*admitted.server);
  EXPECT_EQ(who.name, "Ada");
  EXPECT_EQ(who.role, protocol::Role::Superadmin);

  // A refusal reaches the client, and the server then finishes the stream.
  world->state.settings.password = "segreta";
  auto refused = run(join_once(rt_->executor(), world, {}, std::nullopt, "sbagliata"));
  EXPECT_EQ(text_of(refused), "password errata");
  EXPECT_TRUE(refused.stream_ended);
  ASSERT_TRUE(refused.server.has_value());
  EXPECT_EQ(std::get<protocol::Refused>(*refused.server).rejection, R{R::WrongPassword{}});
}

// The registry is asked on the blocking pool; every failure of the check is
// logged on the server's own logger and refused as "registry unreachable".
TEST_F(Net, AccountCheck) {
  kelvo::testing::LogCapture log("kelvo_server");

  auto world = std::make_shared<World>();
  world->state.settings.max_players = 8;
  auto registry = std::make_shared<Registry>();
  auto joined = run(join_once(rt_->executor(), world, {registry}, "tok", std::nullopt));
  ASSERT_EQ(text_of(joined), "welcome");
  EXPECT_EQ(std::get<protocol::Welcome>(*joined.client).player_id, protocol::derive_player_id("user-42"));
  EXPECT_EQ(std::get<protocol::Welcome>(*joined.client).role, protocol::Role::Gm);
  EXPECT_EQ(registry->thread, "kelvo-blocking");

  struct Case {
    Registry::Mode mode;
    protocol::TokenVerdict verdict;
    const char* logged;
  };
  const Case cases[] = {
      {Registry::Mode::Answer, protocol::RegistryFailure{"POST /api/players/verify"},
       "verifica account non riuscita: POST /api/players/verify"},
      {Registry::Mode::Throw, {}, "verifica account non riuscita: verifica interrotta: risposta non JSON"},
      {Registry::Mode::BlockUntilStopped, {}, "verifica account non riuscita: verifica scaduta"},
  };
  for (const auto& c : cases) {
    registry->mode = c.mode;
    registry->verdict = c.verdict;
    log.clear();
    auto r = run(join_once(rt_->executor(), world, {registry, 100ms}, "tok", std::nullopt));
    EXPECT_EQ(text_of(r), "il server non riesce a verificare l'accesso, riprova") << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
  // The check that outlived its limit was told to stop.
  EXPECT_TRUE(wait_for(registry->mu, registry->cv, [&] { return registry->stopped; }));
}

// ---- the admission against the server's own world ---------------------------

// Two first joins of a world in maintenance at the same moment: the checks
// and the owner's claim share one hold of the world lock, so one of them
// owns the world and enters as superadmin, the other meets the maintenance
// test as a user and is refused. Never both in, never both owners.
TEST(JoinAdmission, OfTwoFirstJoinsInMaintenanceOneGetsIn) {
  for (int round = 0; round < 20; ++round) {
    auto shared = std::make_shared<server::SharedWorld>(server::World{server::WorldSettings{}});
    shared->world.maintenance = true;
    const auto world = server::net::join_world(shared);
    std::barrier start(2);
    std::array<kelvo::Result<protocol::ServerStep>, 2> steps{kelvo::fail("not run"), kelvo::fail("not run")};
    std::array<std::thread, 2> racers;
    for (std::size_t i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        protocol::Nonce nonce{};
        nonce[0] = static_cast<std::uint8_t>(i);
        protocol::ServerHandshake handshake(nonce, false);
        const codec::Bytes hello =
            codec::to_bytes(kelvo::testing::signed_hello(static_cast<std::uint8_t>(30 + i), nonce, "racer"));
        start.arrive_and_wait();
        steps[i] = handshake.on_hello(hello, *world);
      });
    }
    for (auto& t : racers) t.join();
    int admitted = 0;
    int refused = 0;
    for (const auto& step : steps) {
      ASSERT_TRUE(step.has_value()) << step.error().chain();
      if (const auto* in = std::get_if<protocol::Admitted>(&*step->verdict)) {
        ++admitted;
        EXPECT_EQ(in->role, protocol::Role::Superadmin);
        EXPECT_EQ(shared->world.first_player, in->player_id);
      } else {
        ++refused;
        EXPECT_EQ(std::get<protocol::Refused>(*step->verdict).rejection, R{R::Maintenance{}});
      }
    }
    EXPECT_EQ(admitted, 1) << "round " << round;
    EXPECT_EQ(refused, 1) << "round " << round;
  }
}

// Watching makes no key a known player and claims no world: the first
// spectator of a fresh world is a user. The owner (the first player) who
// comes back to watch keeps its rank, and still comes in to play where a new
// key is kept out (every place taken, or the game started without late joins).
TEST(JoinAdmission, TheOwnerWhoWatchesStillComesInToPlay) {
  const struct {
    const char* what;
    std::function<void(server::World&)> set;
    const char* newcomer;
  } cases[] = {
      {"every place taken",
       [](server::World& w) {
         w.settings.max_players = 1;
         w.sessions.add(kelvo::testing::test_identity(50).public_key());
       },
       "server pieno"},
      {"started without late joins", [](server::World& w) { w.started = true; }, "partita già avviata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto shared = std::make_shared<server::SharedWorld>(server::World{server::WorldSettings{}});
    const auto world = server::net::join_world(shared);
    const auto join = [&](std::uint8_t seed, bool spectator) -> std::string {
      const protocol::Nonce nonce{};
      protocol::ServerHandshake handshake(nonce, false);
      protocol::Hello hello = kelvo::testing::signed_hello(seed, nonce, "x");
      hello.spectator = spectator;
      auto step = handshake.on_hello(codec::to_bytes(hello), *world);
      if (!step) return "error: " + step.error().chain();
      if (const auto* in = std::get_if<protocol::Admitted>(&*step->verdict)) {
        return std::string(protocol::role_name(in->role));
      }
      return protocol::join_rejection_text(std::get<protocol::Refused>(*step->verdict).rejection);
    };
    ASSERT_EQ(join(39, true), "user");  // a spectator owns nothing
    ASSERT_FALSE(shared->world.first_player);
    ASSERT_EQ(join(40, false), "superadmin");  // the first player owns the world
    ASSERT_EQ(join(40, true), "superadmin");
    ASSERT_EQ(join(41, true), "user");
    shared->with([&](server::World& w) { c.set(w); });
    EXPECT_EQ(join(40, false), "superadmin");
    EXPECT_EQ(join(41, false), c.newcomer);
  }
}

// The server's world behind a connection that is gone by the time the
// welcome is to be written: the client drops out after its admission.
struct VanishingClient final : protocol::JoinWorld {
  std::shared_ptr<protocol::JoinWorld> world;
  quic::Connection connection;
  protocol::StartSettings start_settings() override {
    connection.close(0, "andato");
    // The close runs on another of the runtime's threads: gone before the
    // welcome is written.
    EXPECT_TRUE(kelvo::testing::eventually([&] { return connection.close_info().has_value(); }, 60s, 1ms));
    return world->start_settings();
  }
  protocol::Admission admit(const protocol::PlayerId& p, protocol::JoinIntent intent,
                            const protocol::AdmissionRule& d) override {
    return world->admit(p, intent, d);
  }
  void release_owner(const protocol::PlayerId& p) override { world->release_owner(p); }
};

// A welcome that cannot be written leaves the world without an owner: the
// player never joined, and the next first join must still claim it.
TEST_F(Net, AnUndeliveredWelcomeLeavesNoOwner) {
  auto shared = std::make_shared<server::SharedWorld>(server::World{server::WorldSettings{}});
  auto ex = rt_->executor();
  auto endpoint = quic::make_endpoint(ex, loopback(), quic_test_options());
  ASSERT_TRUE(endpoint);
  auto client = quic::ClientEndpoint::bind(ex, quic::udp::endpoint(quic::udp::v4(), 0), quic_test_options());
  ASSERT_TRUE(client);
  auto server_side = [](quic::ServerEndpoint ep,
                        std::shared_ptr<server::SharedWorld> w) -> asio::awaitable<kelvo::Result<protocol::ServerJoin>> {
    auto conn = co_await ep.accept();
    if (!conn) co_return kelvo::fail("no connection");
    auto stream = co_await conn->open_bi();
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    auto vanishing = std::make_shared<VanishingClient>();
    vanishing->world = server::net::join_world(std::move(w));
    vanishing->connection = *conn;
    co_return co_await server::net::run_handshake(*stream, vanishing, {});
  };
  auto client_side = [](quic::ClientEndpoint cl, quic::udp::endpoint at) -> asio::awaitable<bool> {
    auto conn = co_await cl.connect(at);
    if (!conn) co_return false;
    auto stream = co_await conn->accept_bi();
    if (!stream) co_return false;
    auto joined = co_await client_join(*stream, std::nullopt, std::nullopt);
    co_return joined.has_value();
  };
  auto [served, welcomed] =
      run(rt::testing::both(server_side(*endpoint, shared), client_side(*client, loopback(endpoint->local_addr().port()))));
  EXPECT_FALSE(served.has_value());
  EXPECT_FALSE(welcomed);
  EXPECT_FALSE(shared->world.first_player);
}

}  // namespace
