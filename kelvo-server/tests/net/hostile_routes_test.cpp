// The routes around the first limits on what one client can make the server
// do, end to end on loopback: a key that reconnects for a fresh order lane,
// a Stop of many units sent one move per unit, region requests that would
// hold the network workers, one address holding every handshake place, and
// password guesses spread over more addresses than the backoff remembers.

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/server/net/handshake.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "hostile_fixture.hpp"

namespace server_test {
namespace {

using kelvo::testing::ProtocolClient;

class HostileRoutes : public HostileClient {
 protected:
  // The player's session number, none while he has no session.
  std::optional<std::uint64_t> session_of(const PlayerId& id) {
    return with_world([&](server::World& w) -> std::optional<std::uint64_t> {
      const auto* s = w.sessions.find(id);
      if (s == nullptr) return std::nullopt;
      return s->session_seq;
    });
  }
  // Whether the unit has a route that ends within 3 game units of `target`.
  bool heads_for(std::uint64_t unit, const server::Vec3& target) {
    return with_world([&](server::World& w) {
      const auto* u = w.units.find(server::UnitId{unit});
      if (u == nullptr || u->path.points.size() < 2) return false;
      const double off = std::acos(std::clamp(glm::dot(glm::normalize(u->path.points.back()), target), -1.0, 1.0));
      return off * 12742.0 < 3.0;
    });
  }
  bool stands(std::uint64_t unit) {
    return with_world([&](server::World& w) { return w.units.find(server::UnitId{unit})->path.points.size() < 2; });
  }
  // The refusals among the messages the client has been sent, up to the
  // answer to a ping sent now.
  std::size_t refusals_until_pong(TestClient& c, std::uint64_t nonce) {
    EXPECT_TRUE(c.send(ClientMsg::Ping{nonce}).has_value());
    std::size_t refused = 0;
    for (;;) {
      auto m = c.recv(60s);
      if (!m) {
        ADD_FAILURE() << "no pong";
        return refused;
      }
      if (std::holds_alternative<ServerMsg::OrderRefused>(m->msg)) ++refused;
      if (const auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == nonce) return refused;
    }
  }
  server::OrderLane& lane_of(const PlayerId& id) { return *server_->shared()->lanes->of(id); }
};

// One key reconnecting over and over gets no fresh lane: every take-over
// inherits the player's lane and drops what the replaced session left
// waiting there, so the pool holds one job of the player whatever the number
// of connections. A kick drops the waiting orders too; the orders of a
// session that ended itself still run.
TEST_F(HostileRoutes, OneKeyReconnectingKeepsOneLane) {
  start();
  std::vector<TestClient> connections;
  connections.push_back(connect());
  const auto welcome = connections.back().join_welcome(join_as(1, "Ritorno"));
  ASSERT_TRUE(welcome.has_value());
  const PlayerId me = welcome->player_id;
  const auto zone = expect_msg<ServerMsg::TerritoryAssigned>(connections.back());
  with_world([](server::World& w) { w.started = true; });
  const std::vector<std::uint64_t> squad = scouts(me, zone.centre, 12);
  rt::BlockingPool& pool = *server_->shared()->blocking;
  // Five moves of different pairs: four wait, the fifth is refused.
  const auto five_moves = [&](TestClient& c, double mark) {
    for (std::size_t k = 0; k < 5; ++k) {
      ASSERT_TRUE(c.send(ClientMsg::MoveUnits{{squad[2 * k], squad[2 * k + 1]}, east_of(zone.centre, 15.0 + k)}));
    }
    ASSERT_TRUE(c.send(marker(mark)).has_value());
    ASSERT_TRUE(read_up_to(me, mark));
  };

  {
    PoolStall stall(pool);
    five_moves(connections.back(), 0.5);
    for (int r = 0; r < 8; ++r) {
      const auto before = session_of(me);
      connections.push_back(connect());
      ASSERT_TRUE(connections.back().join_welcome(join_as(1, "Ritorno")).has_value());
      ASSERT_TRUE(eventually([&] { return session_of(me) != before; }));
      five_moves(connections.back(), 1.0 + r);
      EXPECT_EQ(lane_of(me).waiting(), server::MAX_PENDING_ORDERS) << "after take-over " << r;
    }
    EXPECT_EQ(pool.queued(), 1u) << "a lane per connection";
    // The kicked session's waiting orders never run.
    with_world([&](server::World& w) { w.kick_player(me, "fuori"); });
  }
  ASSERT_TRUE(eventually([&] { return lane_of(me).idle(); }));
  for (std::uint64_t id : squad) EXPECT_TRUE(stands(id)) << "unit " << id << " moved for a kicked session";

  // A session that leaves of itself: what it left waiting is carried out.
  connections.clear();
  ASSERT_TRUE(eventually([&] { return !session_of(me); }));
  TestClient last = connect();
  ASSERT_TRUE(last.join_welcome(join_as(1, "Ritorno")).has_value());
  const server::Vec3 there = east_of(zone.centre, -15.0);
  {
    PoolStall stall(pool);
    ASSERT_TRUE(last.send(ClientMsg::MoveUnits{{squad[0], squad[1]}, there}).has_value());
    ASSERT_TRUE(last.send(ClientMsg::Leave{}).has_value());
    ASSERT_TRUE(eventually([&] { return !session_of(me); }));
  }
  EXPECT_TRUE(eventually([&] { return heads_for(squad[0], there) && heads_for(squad[1], there); }));
}

// The HUD's Stop and Hold send one move per selected unit: a burst of them
// is never refused but searched as one batch (one job in the pool), each unit
// to its own target, while moves that cost searches of their own keep their
// bound beside it.
TEST_F(HostileRoutes, AStopOfManyUnitsIsNeverRefused) {
  start();
  TestClient a = connect();
  const auto wa = a.join_welcome(join_as(1, "Ferma"));
  ASSERT_TRUE(wa.has_value());
  const auto zone = expect_msg<ServerMsg::TerritoryAssigned>(a);
  with_world([](server::World& w) { w.started = true; });
  const std::vector<std::uint64_t> units = scouts(wa->player_id, zone.centre, 64 + 10);
  const auto target = [&](std::size_t i) { return east_of(zone.centre, 6.0 + 0.25 * static_cast<double>(i)); };
  rt::BlockingPool& pool = *server_->shared()->blocking;
  {
    PoolStall stall(pool);
    // An earlier move of the first unit: its stop overtakes it.
    ASSERT_TRUE(a.send(ClientMsg::MoveUnits{{units[0]}, east_of(zone.centre, -30.0)}).has_value());
    for (std::size_t i = 0; i < 64; ++i) ASSERT_TRUE(a.send(ClientMsg::MoveUnits{{units[i]}, target(i)}).has_value());
    // Five moves of pairs: four wait beside the batch, one is refused.
    for (std::size_t k = 0; k < 5; ++k) {
      ASSERT_TRUE(a.send(ClientMsg::MoveUnits{{units[64 + 2 * k], units[65 + 2 * k]}, zone.centre}).has_value());
    }
    ASSERT_TRUE(a.send(marker(0.5)).has_value());
    ASSERT_TRUE(read_up_to(wa->player_id, 0.5));
    EXPECT_EQ(pool.queued(), 1u);
    EXPECT_EQ(lane_of(wa->player_id).waiting(), 1u + server::MAX_PENDING_ORDERS);
  }
  EXPECT_EQ(refusals_until_pong(a, 77), 1u);
  std::size_t stopped = 0;
  eventually(
      [&] {
        stopped = 0;
        for (std::size_t i = 0; i < 64; ++i) stopped += heads_for(units[i], target(i)) ? 1 : 0;
        return stopped == 64;
      },
      30s);
  EXPECT_EQ(stopped, 64u) << "the others kept walking";
}

// Regions are made on threads of their own, one per player at a time: while
// one is in the making the player's further requests are dropped, and his
// pings are answered meanwhile.
TEST_F(HostileRoutes, RegionsAreMadeAwayFromTheNetworkOneAtATime) {
  start();
  TestClient c = connect();
  const auto w = c.join_welcome(join_as(3, "Mappa"));
  ASSERT_TRUE(w.has_value());
  const ClientMsg ask = ClientMsg::RequestRegion{server::lat_lon_dir(42.5, 12.5), 0.01f, true};
  std::size_t regions = 0;
  const auto until_pong = [&](std::uint64_t nonce) {
    EXPECT_TRUE(c.send(ClientMsg::Ping{nonce}).has_value());
    for (;;) {
      auto m = c.recv(60s);
      if (!m) return false;
      if (std::holds_alternative<ServerMsg::NavRegion>(m->msg)) ++regions;
      if (const auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == nonce) return true;
    }
  };
  {
    PoolStall stall(*server_->shared()->region_work, 2);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(c.send(ask).has_value());
    EXPECT_TRUE(until_pong(1)) << "the ping waited for the regions";
    EXPECT_EQ(regions, 0u);
  }
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(until_pong(2));
    return regions > 0;
  }));
  EXPECT_EQ(regions, 1u);
  // The next request, once that one is out, is answered again.
  ASSERT_TRUE(c.send(ask).has_value());
  EXPECT_TRUE(c.recv_until<ServerMsg::NavRegion>().has_value());
}

// A key that leaves and joins again in a loop tells another player of it a
// few times, not forty: the arrival and leave notices its news may set off
// in a minute, and the lists its joins, leaves and start territories send
// as far as its news allow. The other's player list still ends right.
TEST_F(HostileRoutes, LeavingAndRejoiningTellsTheOthersAFewTimes) {
  start();
  TestClient bystander = connect();
  ASSERT_TRUE(bystander.join_welcome(join_as(2, "Bea")).has_value());
  PlayerId looper{};
  const auto started = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < 20; ++cycle) {
    TestClient c = connect();
    const auto w = c.join_welcome(join_as(1, "Girandola con un nome da ventiquattro"));
    ASSERT_TRUE(w.has_value());
    looper = w->player_id;
    ASSERT_TRUE(c.send(ClientMsg::Leave{}).has_value());
    ASSERT_TRUE(eventually([&] { return !session_exists(looper); }));
  }
  ASSERT_TRUE(bystander.send(ClientMsg::Ping{5}).has_value());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::size_t notices = 0, lists = 0;
  std::optional<ServerMsg::PlayerList> last_list;
  for (;;) {
    auto m = bystander.recv(60s);
    ASSERT_TRUE(m.has_value());
    if (const auto* n = std::get_if<ServerMsg::Notice>(&m->msg); n != nullptr && n->text.starts_with("Girandola")) {
      ++notices;
    }
    if (const auto* l = std::get_if<ServerMsg::PlayerList>(&m->msg)) {
      last_list = *l;
      ++lists;
    }
    if (const auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == 5) break;
  }
  const server::PresenceNews::Limits limits;
  EXPECT_EQ(notices, limits.notices_per_key);
  // Bea's own join's list, the key's, and the settlings' (one a second).
  EXPECT_LE(lists, 1 + limits.lists_per_key + static_cast<std::size_t>(seconds.count()) + 2);
  // A list held back comes with the next second's settling.
  while (!last_list || last_list->players.size() != 1) {
    auto l = bystander.recv_until<ServerMsg::PlayerList>(10s);
    ASSERT_TRUE(l.has_value()) << "no list that ends right";
    last_list = *l;
  }
  EXPECT_EQ(last_list->players[0].name, "Bea");
}

// A key that comes, waits for its start territory and goes, in a loop, is
// shown to the others with its territory and taken back a few times a
// minute, not at each visit; what they are shown ends as it is: no
// territory of a key that is gone without founding.
TEST_F(HostileRoutes, ATerritoryThatComesAndGoesIsShownAFewTimes) {
  start();
  TestClient bystander = connect();
  ASSERT_TRUE(bystander.join_welcome(join_as(2, "Bea")).has_value());
  ASSERT_TRUE(bystander.recv_until<ServerMsg::TerritoryAssigned>(60s).has_value());
  PlayerId looper{};
  for (int cycle = 0; cycle < 10; ++cycle) {
    TestClient c = connect();
    const auto w = c.join_welcome(join_as(1, "Girandola"));
    ASSERT_TRUE(w.has_value());
    looper = w->player_id;
    ASSERT_TRUE(c.recv_until<ServerMsg::TerritoryAssigned>(60s).has_value()) << "cycle " << cycle;
    ASSERT_TRUE(c.send(ClientMsg::Leave{}).has_value());
    ASSERT_TRUE(eventually([&] { return !session_exists(looper); }));
  }
  // The bystander's territories as it applies what it gets.
  std::set<PlayerId> shown;
  std::size_t news = 0;
  const auto read_until_pong = [&](std::uint64_t nonce) {
    ASSERT_TRUE(bystander.send(ClientMsg::Ping{nonce}).has_value());
    for (;;) {
      auto m = bystander.recv(60s);
      ASSERT_TRUE(m.has_value());
      if (const auto* t = std::get_if<ServerMsg::Territories>(&m->msg)) {
        for (const auto& e : t->entries) {
          if (e.player == looper && shown.insert(looper).second) ++news;
        }
      }
      if (const auto* g = std::get_if<ServerMsg::TerritoriesGone>(&m->msg)) {
        for (const auto& p : g->players) {
          if (p == looper && shown.erase(looper) != 0) ++news;
        }
      }
      if (const auto* p = std::get_if<ServerMsg::Pong>(&m->msg); p != nullptr && p->nonce == nonce) return;
    }
  };
  read_until_pong(6);
  EXPECT_LE(news, server::PresenceNews::Limits{}.zones_per_key);
  // The settling a second on leaves nothing of it.
  std::this_thread::sleep_for(1500ms);
  read_until_pong(7);
  EXPECT_FALSE(shown.contains(looper));
}

// A client endpoint of its own on another loopback address.
quic::ClientEndpoint endpoint_at(ClientNet& net, const char* ip) {
  auto ep = quic::ClientEndpoint::bind(net.runtime().executor(), quic::udp::endpoint(asio::ip::make_address(ip), 0),
                                       kelvo::testing::quic_test_options());
  EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().chain());
  if (!ep) std::abort();
  return std::move(*ep);
}

std::string join_from(ClientNet& net, quic::ClientEndpoint& ep, quic::udp::endpoint server, JoinRequest who) {
  auto c = net.run(ProtocolClient::connect(ep, server));
  if (!c) return "connect: " + c.error().chain();
  auto joined = net.run(c->join(std::move(who)));
  if (!joined) return "error: " + joined.error().chain();
  if (auto* refused = std::get_if<protocol::JoinRefused>(&*joined)) return refused->text;
  (void)net.run(c->send(ClientMsg::Leave{}));
  return "welcome";
}

// One address that opens connections and says nothing holds its share of
// the handshake places, not all of them: a player from another address
// still gets in, and so does one from a third address beside both.
TEST_F(HostileRoutes, SilentConnectionsOfOneAddressLeaveRoomForOthers) {
  server::RunOptions options = test_run_options();
  // The silent ones stay for the whole test, however slow the machine.
  options.hello_deadline = 120s;
  start(server::in_process_config(), options);
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::warn);
  quic::ClientEndpoint attacker = endpoint_at(*net_, "127.0.0.2");
  std::vector<ProtocolClient> silent;
  int turned_away = 0;
  for (int i = 0; i < 64; ++i) {
    auto c = net_->run(ProtocolClient::connect(attacker, addr()));
    if (c) silent.push_back(std::move(*c));
    else ++turned_away;
  }
  EXPECT_EQ(silent.size(), server::DEFAULT_HANDSHAKES_PER_ADDRESS);
  EXPECT_EQ(turned_away, 64 - static_cast<int>(server::DEFAULT_HANDSHAKES_PER_ADDRESS));
  EXPECT_EQ(log.count("troppe connessioni in attesa di accesso da 127.0.0.2: rifiuto le nuove da lì finché non calano"),
            1u);
  TestClient player = connect();
  EXPECT_TRUE(player.join_welcome(join_as(4, "Giocatrice")).has_value());
  quic::ClientEndpoint third = endpoint_at(*net_, "127.0.0.3");
  EXPECT_EQ(join_from(*net_, third, addr(), join_as(5, "Terza")), "welcome");
  silent.clear();
  attacker.close();
  third.close();
}

// A join waiting out its password backoff keeps its handshake place: an
// address cannot park more waits than its share.
TEST_F(HostileRoutes, PasswordWaitsCountTowardTheAddresssPlaces) {
  server::RunOptions options = test_run_options();
  options.max_handshakes_per_address = 2;
  options.password_limits.free_tries = 1;
  options.password_limits.first_wait = 4s;
  options.password_limits.max_wait = 8s;
  server::WorldConfig config = server::in_process_config();
  config.password = "Segreta";
  start(config, options);
  quic::ClientEndpoint guesser = endpoint_at(*net_, "127.0.0.4");
  JoinRequest wrong = join_as(6, "Ladro");
  wrong.password = "no";
  EXPECT_EQ(join_from(*net_, guesser, addr(), wrong), "password errata");
  // Two more guesses wait for their turn, each holding a place.
  std::vector<ProtocolClient> waiting;
  for (int i = 0; i < 2; ++i) {
    auto c = net_->run(ProtocolClient::connect(guesser, addr()));
    ASSERT_TRUE(c.has_value()) << c.error().chain();
    net_->runtime().spawn([](ProtocolClient pc, JoinRequest r) -> asio::awaitable<void> {
      (void)co_await pc.join(std::move(r));
    }(*c, wrong));
    waiting.push_back(std::move(*c));
  }
  const asio::ip::address from = asio::ip::make_address("127.0.0.4");
  ASSERT_TRUE(eventually([&] { return server_->shared()->handshakes_per_address.held(from) == 2; }, 10s));
  EXPECT_FALSE(net_->run(ProtocolClient::connect(guesser, addr())).has_value()) << "a third place for the address";
  TestClient player = connect();
  JoinRequest right = join_as(7, "Ospite");
  right.password = "Segreta";
  EXPECT_TRUE(player.join_welcome(right).has_value());
  waiting.clear();
  guesser.close();
}

TEST(AddressGroup, IPv6GroupsByItsSlash64AndMappedIPv4IsIPv4) {
  using server::net::address_group;
  const auto ip = [](const char* text) { return asio::ip::make_address(text); };
  EXPECT_EQ(address_group(ip("2001:db8:1:2:aaaa::1")), address_group(ip("2001:db8:1:2:bbbb:cccc:dddd:2")));
  EXPECT_NE(address_group(ip("2001:db8:1:2::1")), address_group(ip("2001:db8:1:3::1")));
  EXPECT_EQ(address_group(ip("::ffff:10.0.0.1")), ip("10.0.0.1"));
  EXPECT_NE(address_group(ip("10.0.0.1")), address_group(ip("10.0.0.2")));

  // The places of a /64 are one share.
  server::net::PlacesPerAddress places(2);
  using Taken = server::net::PlacesPerAddress::Taken;
  EXPECT_EQ(places.take(ip("2001:db8::1")), Taken::Yes);
  EXPECT_EQ(places.take(ip("2001:db8::2")), Taken::Yes);
  EXPECT_EQ(places.take(ip("2001:db8::3")), Taken::FirstFull);
  EXPECT_EQ(places.take(ip("2001:db8::4")), Taken::Full);
  EXPECT_EQ(places.take(ip("2001:db8:0:1::1")), Taken::Yes);
  places.give_back(ip("2001:db8::1"));
  EXPECT_EQ(places.take(ip("2001:db8::5")), Taken::Yes);
  EXPECT_EQ(places.held(ip("2001:db8::ffff")), 2u);
}

// More guessing addresses than the table holds forget nobody: the known
// guessers keep their waits, the ones without a place share one budget, and
// addresses of one /64 count as one.
TEST(PasswordGuard, AFullTableSlowsUnknownAddressesInsteadOfForgetting) {
  using server::net::PasswordGuard;
  using namespace std::chrono;
  PasswordGuard::Limits limits;
  limits.free_tries = 2;
  limits.first_wait = 1s;
  limits.max_wait = 4s;
  limits.forget_after = 60s;
  limits.max_addresses = 3;
  const auto v4 = [](int n) { return asio::ip::make_address(fmt::format("10.0.{}.{}", n / 250, n % 250 + 1)); };
  PasswordGuard::Clock::time_point t{};

  PasswordGuard guard(limits);
  for (int i = 0; i < 5; ++i) guard.failed(v4(0), t);
  for (int n = 1; n < 200; ++n) guard.failed(v4(n), t + milliseconds(n));
  const auto later = t + 1s;
  EXPECT_EQ(guard.addresses(), 3u);
  EXPECT_GT(guard.wait_before_check(v4(0), later).value_or(milliseconds(1)), milliseconds(0)) << "the first was forgotten";
  // A newcomer waits with the others that found no place; their guesses
  // queue on one budget, and past its cap are refused unjudged.
  std::optional<milliseconds> wait = guard.wait_before_check(v4(500), later);
  EXPECT_NE(wait, std::optional<milliseconds>(milliseconds(0)));
  for (int n = 501; n < 510 && wait; ++n) wait = guard.wait_before_check(v4(n), later);
  EXPECT_FALSE(wait.has_value());
  // A right password from one of them frees no other.
  guard.passed(v4(500));
  EXPECT_FALSE(guard.wait_before_check(v4(511), later).has_value());
  // Quiet long enough, the shared budget is forgotten too.
  EXPECT_EQ(guard.wait_before_check(v4(512), t + 200s), milliseconds(0));

  // Cycling through the addresses of one /64 is one address.
  PasswordGuard six(limits);
  for (int n = 0; n < 3; ++n) six.failed(asio::ip::make_address(fmt::format("2001:db8::{:x}", n + 1)), t);
  EXPECT_EQ(six.addresses(), 1u);
  EXPECT_GT(six.wait_before_check(asio::ip::make_address("2001:db8::beef"), t).value_or(milliseconds(1)),
            milliseconds(0));
}

}  // namespace
}  // namespace server_test
