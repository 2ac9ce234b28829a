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
// as far as its news allow. The other's player list still ends right. The
// minute is held still: twenty visits on a loaded machine may take longer.
TEST_F(HostileRoutes, LeavingAndRejoiningTellsTheOthersAFewTimes) {
  start();
  hold_wall_clock();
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
// territory of a key that is gone without founding. The minute is held
// still: ten visits that each wait for a territory may take longer.
TEST_F(HostileRoutes, ATerritoryThatComesAndGoesIsShownAFewTimes) {
  start();
  hold_wall_clock();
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

// Silent connections from many addresses: eight of them, each of another
// /24 and each at its own share, hold every place, and a player from a
// ninth still gets in, in the place of the oldest of them, which is closed
// as busy. Addresses of one /24 together take no more of the full places
// than the biggest other network holds: past that they push out their own.
TEST_F(HostileRoutes, SilentConnectionsOfManyAddressesGiveWayToAPlayer) {
  server::RunOptions options = test_run_options();
  options.hello_deadline = 120s;
  start(server::in_process_config(), options);
  const auto& places = server_->shared()->handshake_places;
  std::vector<quic::ClientEndpoint> endpoints;
  std::vector<ProtocolClient> silent;
  const auto open_from = [&](const std::string& ip, int n) {
    endpoints.push_back(endpoint_at(*net_, ip.c_str()));
    for (int i = 0; i < n; ++i) {
      auto c = net_->run(ProtocolClient::connect(endpoints.back(), addr()));
      if (c) silent.push_back(std::move(*c));
    }
  };
  for (int a = 1; a <= 8; ++a) open_from(fmt::format("127.{}.0.1", a), 8);
  ASSERT_EQ(silent.size(), 64u);
  EXPECT_EQ(places.held_total(), 64u);
  TestClient player = connect();
  EXPECT_TRUE(player.join_welcome(join_as(4, "Giocatrice")).has_value());
  ASSERT_TRUE(eventually([&] { return silent.front().connection().close_info().has_value(); }, 10s));
  const auto oldest = *silent.front().connection().close_info();
  EXPECT_EQ(oldest.code, server::net::CLOSE_BUSY);
  EXPECT_EQ(oldest.reason, server::net::BUSY_REASON);

  // Four addresses of one /24, eight tries each.
  for (int a = 1; a <= 4; ++a) open_from(fmt::format("127.9.0.{}", a), 8);
  EXPECT_EQ(places.held_total(), 64u);
  EXPECT_EQ(places.held_by_network(asio::ip::make_address("127.9.0.77")), 8u);
  for (int a = 1; a <= 8; ++a) {
    EXPECT_GE(places.held_by_network(asio::ip::make_address(fmt::format("127.{}.0.1", a))), 6u) << a;
  }
  TestClient second = connect();
  EXPECT_TRUE(second.join_welcome(join_as(5, "Seconda")).has_value());
  silent.clear();
  for (auto& ep : endpoints) ep.close();
}

// One address that cycles its one place, connecting again whenever one of
// its connections ends, writes a few refusal lines a minute, then one that
// says the rest are left out.
TEST_F(HostileRoutes, ACycledPlaceWritesAFewLines) {
  server::RunOptions options = test_run_options();
  options.hello_deadline = 120s;
  options.max_handshakes_per_address = 1;
  start(server::in_process_config(), options);
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::warn);
  quic::ClientEndpoint attacker = endpoint_at(*net_, "127.0.0.2");
  const asio::ip::address from = asio::ip::make_address("127.0.0.2");
  for (int cycle = 0; cycle < 30; ++cycle) {
    auto holder = net_->run(ProtocolClient::connect(attacker, addr()));
    ASSERT_TRUE(holder.has_value()) << cycle << ": " << holder.error().chain();
    EXPECT_FALSE(net_->run(ProtocolClient::connect(attacker, addr())).has_value()) << cycle;
    holder->connection().close(0, "via");
    ASSERT_TRUE(eventually([&] { return server_->shared()->handshake_places.held(from) == 0; }, 10s)) << cycle;
  }
  EXPECT_LE(log.count("troppe connessioni in attesa di accesso da 127.0.0.2"), 5u) << log.text();
  EXPECT_EQ(log.count("i prossimi rifiuti per 60 s non registrati"), 1u) << log.text();
  attacker.close();
}

// A join waiting out its password backoff keeps its handshake place: an
// address cannot park more waits than its share. Such a place, whose hello
// came, is nobody's to take: while places of that kind fill the cap, a new
// connection is told the server is busy once its QUIC handshake is done,
// and the log says so once.
TEST_F(HostileRoutes, PasswordWaitsCountTowardTheAddresssPlaces) {
  server::RunOptions options = test_run_options();
  options.max_handshakes = 3;
  options.max_handshakes_per_address = 2;
  // The waits outlast the test, however slow the machine.
  options.password_limits.free_tries = 1;
  options.password_limits.first_wait = 30s;
  options.password_limits.max_wait = 60s;
  server::WorldConfig config = server::in_process_config();
  config.password = "Segreta";
  start(config, options);
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::warn);
  JoinRequest wrong = join_as(6, "Ladro");
  wrong.password = "no";
  std::vector<quic::ClientEndpoint> guessers;
  std::vector<ProtocolClient> waiting;
  const auto& places = server_->shared()->handshake_places;
  // One wrong guess, then `n` more that wait for their turn, each holding a place.
  const auto park = [&](const char* ip, int n) {
    guessers.push_back(endpoint_at(*net_, ip));
    EXPECT_EQ(join_from(*net_, guessers.back(), addr(), wrong), "password errata");
    // The refused join's place goes a moment after its reply.
    ASSERT_TRUE(eventually([&] { return places.held(asio::ip::make_address(ip)) == 0; }, 10s));
    for (int i = 0; i < n; ++i) {
      auto c = net_->run(ProtocolClient::connect(guessers.back(), addr()));
      ASSERT_TRUE(c.has_value()) << c.error().chain();
      net_->runtime().spawn([](ProtocolClient pc, JoinRequest r) -> asio::awaitable<void> {
        (void)co_await pc.join(std::move(r));
      }(*c, wrong));
      waiting.push_back(std::move(*c));
    }
  };
  park("127.0.0.4", 2);
  const asio::ip::address from = asio::ip::make_address("127.0.0.4");
  ASSERT_TRUE(eventually([&] { return places.held(from) == 2; }, 10s));
  EXPECT_FALSE(net_->run(ProtocolClient::connect(guessers.back(), addr())).has_value()) << "a third place for the address";
  TestClient player = connect();
  JoinRequest right = join_as(7, "Ospite");
  right.password = "Segreta";
  EXPECT_TRUE(player.join_welcome(right).has_value());

  // A third wait from elsewhere: every place is held by a hello.
  park("127.0.0.5", 1);
  ASSERT_TRUE(eventually([&] { return places.held_total() == 3 && places.held_silent() == 0; }, 10s));
  auto closed_at_once = [](quic::ClientEndpoint ep, quic::udp::endpoint at) -> asio::awaitable<kelvo::Result<quic::CloseInfo>> {
    auto c = co_await ep.connect(at);
    if (!c) co_return std::unexpected(std::move(c.error()));
    co_return co_await c->closed();
  };
  for (int i = 0; i < 3; ++i) {
    const auto busy = net_->run(closed_at_once(net_->endpoint(), addr()), 60s);
    ASSERT_TRUE(busy.has_value()) << busy.error().chain();
    EXPECT_EQ(busy->code, server::net::CLOSE_BUSY);
    EXPECT_EQ(busy->reason, server::net::BUSY_REASON);
  }
  EXPECT_EQ(log.count("troppe connessioni in attesa di accesso (3)"), 1u);
  waiting.clear();
  for (auto& g : guessers) g.close();
}

TEST(AddressGroup, IPv6GroupsByItsSlash64AndMappedIPv4IsIPv4) {
  using server::net::address_group;
  using server::net::network_group;
  const auto ip = [](const char* text) { return asio::ip::make_address(text); };
  EXPECT_EQ(address_group(ip("2001:db8:1:2:aaaa::1")), address_group(ip("2001:db8:1:2:bbbb:cccc:dddd:2")));
  EXPECT_NE(address_group(ip("2001:db8:1:2::1")), address_group(ip("2001:db8:1:3::1")));
  EXPECT_EQ(address_group(ip("::ffff:10.0.0.1")), ip("10.0.0.1"));
  EXPECT_NE(address_group(ip("10.0.0.1")), address_group(ip("10.0.0.2")));
  // Their networks: an IPv4 /24, an IPv6 /48.
  EXPECT_EQ(network_group(ip("10.1.2.3")), ip("10.1.2.0"));
  EXPECT_EQ(network_group(ip("::ffff:10.1.2.3")), ip("10.1.2.0"));
  EXPECT_NE(network_group(ip("10.1.2.3")), network_group(ip("10.1.3.3")));
  EXPECT_EQ(network_group(ip("2001:db8:1:2::1")), network_group(ip("2001:db8:1:ffff::1")));
  EXPECT_NE(network_group(ip("2001:db8:1::1")), network_group(ip("2001:db8:2::1")));
  EXPECT_EQ(server::net::network_text(ip("10.1.2.3")), "10.1.2.0/24");
  EXPECT_EQ(server::net::network_text(ip("2001:db8:1:2::1")), "2001:db8:1::/48");
}

// The closers of test connections' places: each notes its connection's
// name when called.
struct Closers {
  std::vector<std::string> closed;
  std::function<void()> operator()(std::string who) {
    return [this, who] { closed.push_back(who); };
  }
};

// The places of one address group (an address, a /64) and of one network
// (a /24, a /48) are one share each; when every place is taken a newcomer
// takes the place of the oldest one still silent, which is closed, and only
// when all have spoken is it refused.
TEST(HandshakePlaces, SharesPerAddressAndNetworkAndTheOldestSilentGoes) {
  using server::net::HandshakePlaces;
  using Refusal = HandshakePlaces::Refusal;
  const auto ip = [](const std::string& text) { return asio::ip::make_address(text); };
  Closers closer;
  const std::vector<std::string>& closed = closer.closed;

  HandshakePlaces places({.total = 6, .per_address = 2, .per_network = 3});
  // One /64: two places, then refused (told once until it has room again).
  const auto a = places.take(ip("2001:db8::1"), closer("a"));
  const auto b = places.take(ip("2001:db8::2"), closer("b"));
  ASSERT_TRUE(a && b);
  const auto c = places.take(ip("2001:db8::3"), closer("c"));
  EXPECT_FALSE(c);
  EXPECT_EQ(c.refusal, Refusal::Address);
  EXPECT_TRUE(c.first);
  EXPECT_FALSE(places.take(ip("2001:db8::4"), closer("d")).first);
  // Another /64 of the same /48: one more, then the network's share is full.
  ASSERT_TRUE(places.take(ip("2001:db8:0:1::1"), closer("e")));
  const auto f = places.take(ip("2001:db8:0:2::1"), closer("f"));
  EXPECT_EQ(f.refusal, Refusal::Network);
  EXPECT_EQ(places.held_by_network(ip("2001:db8:0:ffff::1")), 3u);
  // IPv4: a /24 is one network.
  const auto g = places.take(ip("10.0.0.1"), closer("g"));
  const auto h = places.take(ip("10.0.0.2"), closer("h"));
  ASSERT_TRUE(g && h);
  const auto i = places.take(ip("10.0.1.1"), closer("i"));
  ASSERT_TRUE(i);
  EXPECT_EQ(places.held_total(), 6u);
  EXPECT_TRUE(closed.empty());

  // Every place taken: the newcomer gets the oldest silent one's (a), which
  // is closed; a place whose hello came is never given away.
  places.heard(b.ticket);
  const auto j = places.take(ip("192.0.2.1"), closer("j"));
  ASSERT_TRUE(j);
  EXPECT_EQ(closed, std::vector<std::string>{"a"});
  EXPECT_EQ(places.held(ip("2001:db8::99")), 1u);
  places.give_back(a.ticket);  // the closed one's end frees nothing more
  EXPECT_EQ(places.held_total(), 6u);
  for (const auto& t : {i, j}) places.heard(t.ticket);
  const auto k = places.take(ip("192.0.2.2"), closer("k"));
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "e"}));
  ASSERT_TRUE(k);
  // Once every place is held by one that spoke, the newcomer is refused.
  for (const auto& t : {g, h, k}) places.heard(t.ticket);
  const auto l = places.take(ip("192.0.2.3"), closer("l"));
  EXPECT_FALSE(l);
  EXPECT_EQ(l.refusal, Refusal::Busy);
  EXPECT_TRUE(l.first);
  EXPECT_FALSE(places.take(ip("192.0.2.4"), closer("m")).first);
  places.give_back(b.ticket);
  EXPECT_TRUE(places.take(ip("192.0.2.5"), closer("n")));
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "e"}));
}

// A flood of silent connections from a few networks, each within its
// share, cannot push out a lone player whose hello is on its way: the place
// given up is the biggest network's, the flood's own.
TEST(HandshakePlaces, AFloodFromAFewNetworksPushesOutItsOwnNotALonePlayer) {
  using server::net::HandshakePlaces;
  using Refusal = HandshakePlaces::Refusal;
  const auto ip = [](const std::string& text) { return asio::ip::make_address(text); };
  Closers closer;
  const std::vector<std::string>& closed = closer.closed;

  HandshakePlaces places({.total = 5, .per_address = 4, .per_network = 4});
  ASSERT_TRUE(places.take(ip("198.51.100.7"), closer("player")));
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(places.take(ip(fmt::format("203.0.113.{}", n)), closer(fmt::format("flood{}", n))));
  }
  // Its network at its share: refused on that, nobody pushed out.
  EXPECT_EQ(places.take(ip("203.0.113.9"), closer("x")).refusal, Refusal::Network);
  // A fresh network takes the biggest network's oldest silent place; the
  // flood's next connections, from both its networks, go on taking the
  // flood's places.
  ASSERT_TRUE(places.take(ip("192.0.2.1"), closer("fresh")));
  EXPECT_EQ(closed, std::vector<std::string>{"flood1"});
  for (int n = 2; n <= 9; ++n) {
    ASSERT_TRUE(places.take(ip(fmt::format("192.0.2.{}", n % 4 + 1)), closer(fmt::format("more{}", n)))) << n;
    ASSERT_TRUE(places.take(ip(fmt::format("203.0.113.{}", n % 4 + 1)), closer(fmt::format("again{}", n)))) << n;
  }
  EXPECT_EQ(std::count(closed.begin(), closed.end(), "player"), 0);
  EXPECT_EQ(places.held(ip("198.51.100.7")), 1u);
  EXPECT_EQ(places.held_total(), 5u);
}

// More guessing addresses than the table holds forget nobody: the known
// guessers keep their waits, the ones without a place share one budget, and
// addresses of one /64 count as one. The shared budget slows only the groups
// that failed on it: a newcomer's first guess is judged at once, however
// busy the guessers keep it.
TEST(PasswordGuard, AFullTableSlowsUnknownAddressesInsteadOfForgetting) {
  using server::net::PasswordGuard;
  using namespace std::chrono;
  PasswordGuard::Limits limits;
  limits.free_tries = 2;
  limits.first_wait = 1s;
  limits.max_wait = 4s;
  limits.forget_after = 60s;
  limits.max_addresses = 3;
  // Each of its own network.
  const auto v4 = [](int n) { return asio::ip::make_address(fmt::format("10.{}.{}.1", n / 250, n % 250)); };
  PasswordGuard::Clock::time_point t{};

  PasswordGuard guard(limits);
  for (int i = 0; i < 5; ++i) guard.failed(v4(0), t);
  for (int n = 1; n < 200; ++n) guard.failed(v4(n), t + milliseconds(n));
  const auto later = t + 1s;
  EXPECT_EQ(guard.addresses(), 3u);
  EXPECT_GT(guard.wait_before_check(v4(0), later).value_or(milliseconds(1)), milliseconds(0)) << "the first was forgotten";
  // The guessers that found no place queue their next guesses on one
  // budget, and past its cap are refused unjudged.
  std::optional<milliseconds> wait = guard.wait_before_check(v4(100), later);
  EXPECT_NE(wait, std::optional<milliseconds>(milliseconds(0)));
  for (int n = 101; n < 110 && wait; ++n) wait = guard.wait_before_check(v4(n), later);
  EXPECT_FALSE(wait.has_value());
  // A newcomer's first guess is judged at once all the same, however many
  // more newcomers come; one that failed on the budget waits with the rest.
  for (int n = 500; n < 600; ++n) {
    EXPECT_EQ(guard.wait_before_check(v4(n), later), milliseconds(0)) << n;
    guard.failed(v4(n), later);
  }
  EXPECT_FALSE(guard.wait_before_check(v4(550), later).has_value());
  // A right password from one of them frees no other.
  guard.passed(v4(550));
  EXPECT_EQ(guard.wait_before_check(v4(550), later), milliseconds(0));
  EXPECT_FALSE(guard.wait_before_check(v4(551), later).has_value());
  // Quiet long enough, the shared budget is forgotten too.
  EXPECT_EQ(guard.wait_before_check(v4(551), t + 200s), milliseconds(0));

  // Of more groups than it remembers, the budget forgets the oldest first.
  limits.max_unplaced = 4;
  PasswordGuard small(limits);
  for (int n = 0; n < 10; ++n) small.failed(v4(n), t + milliseconds(n));
  EXPECT_EQ(small.wait_before_check(v4(4), later), milliseconds(0));
  EXPECT_NE(small.wait_before_check(v4(9), later), std::optional<milliseconds>(milliseconds(0)));

  // Cycling through the addresses of one /64 is one address.
  PasswordGuard six(limits);
  for (int n = 0; n < 3; ++n) six.failed(asio::ip::make_address(fmt::format("2001:db8::{:x}", n + 1)), t);
  EXPECT_EQ(six.addresses(), 1u);
  EXPECT_GT(six.wait_before_check(asio::ip::make_address("2001:db8::beef"), t).value_or(milliseconds(1)),
            milliseconds(0));
}

// Fresh addresses of one network start no guessing afresh: past the
// network's free tries its groups wait together, a fresh /64 of the /48 or
// a fresh address of the /24 as much as the ones that failed, while another
// network's first guess is judged at once. Quiet long enough, the network
// is forgotten.
TEST(PasswordGuard, FreshAddressesOfOneNetworkWaitTogether) {
  using server::net::PasswordGuard;
  using namespace std::chrono;
  PasswordGuard::Limits limits;
  limits.free_tries = 2;
  limits.network_free_tries = 6;
  limits.first_wait = 1s;
  limits.max_wait = 4s;
  limits.forget_after = 60s;
  const auto ip = [](const std::string& text) { return asio::ip::make_address(text); };
  const struct {
    const char* what;
    std::string (*address)(int);
    const char* elsewhere;
  } networks[] = {
      {"one /48", [](int n) { return fmt::format("2001:db8:7:{:x}::1", n); }, "2001:db8:8::1"},
      {"one /24", [](int n) { return fmt::format("203.0.113.{}", n + 1); }, "203.0.114.1"},
      {"one /24, mapped", [](int n) { return fmt::format("::ffff:198.51.100.{}", n + 1); }, "198.51.101.1"},
  };
  for (const auto& net : networks) {
    SCOPED_TRACE(net.what);
    PasswordGuard guard(limits);
    PasswordGuard::Clock::time_point t{};
    // Six fresh groups, one wrong guess each: each judged at once.
    for (int n = 0; n < 6; ++n) {
      EXPECT_EQ(guard.wait_before_check(ip(net.address(n)), t), milliseconds(0)) << n;
      guard.failed(ip(net.address(n)), t);
    }
    EXPECT_GT(guard.wait_before_check(ip(net.address(100)), t).value_or(milliseconds(1)), milliseconds(0));
    std::optional<milliseconds> wait{milliseconds(0)};
    for (int n = 101; n < 110 && wait; ++n) wait = guard.wait_before_check(ip(net.address(n)), t);
    EXPECT_FALSE(wait.has_value()) << "guesses queued past the cap are refused";
    EXPECT_EQ(guard.wait_before_check(ip(net.elsewhere), t), milliseconds(0));
    // A right password from one of them frees no other.
    guard.passed(ip(net.address(0)));
    EXPECT_FALSE(guard.wait_before_check(ip(net.address(200)), t).has_value());
    EXPECT_EQ(guard.wait_before_check(ip(net.address(200)), t + 61s), milliseconds(0));
  }
}

}  // namespace
}  // namespace server_test
