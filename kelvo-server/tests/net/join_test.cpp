// Joining a running server end to end: the join messages in their order, a
// second login taking the session over, the owner of a fresh world, leaving,
// the read loop's errors and the start territory.

#include <future>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "kelvo/base/log_sinks.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/rt/testing.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

std::uint32_t tag(const ServerMsg& m) { return m.tag(); }

JoinRequest spectator_request() {
  JoinRequest r = join_as(3, "S");
  r.spectator = true;
  return r;
}

TEST_F(ServerTest, JoinMessagesComeInTheirOrder) {
  start();
  kelvo::testing::LogCapture log("kelvo_server");
  TestClient c = connect();
  auto welcome = c.join_welcome(join_as(1, "  Ada  "));
  ASSERT_TRUE(welcome.has_value()) << welcome.error().chain();
  // The in-process settings.
  EXPECT_EQ(welcome->world_seed, 517194u);
  EXPECT_EQ(welcome->max_players, 8u);
  EXPECT_EQ(welcome->players_needed, 1u);
  EXPECT_EQ(welcome->start_day, 15u);
  EXPECT_EQ(welcome->start_month, 7u);
  EXPECT_EQ(welcome->time_scale, 60.0);
  EXPECT_FALSE(welcome->password_required);
  EXPECT_FALSE(welcome->late_join);
  EXPECT_EQ(welcome->role, protocol::Role::Superadmin);
  EXPECT_EQ(welcome->player_id, test_identity(1).public_key());

  const std::vector<std::uint32_t> order = {
      tag(ServerMsg::Balance{}),    tag(ServerMsg::Clock{}),       tag(ServerMsg::PlayerList{}),
      tag(ServerMsg::UnitsReset{}), tag(ServerMsg::VeinsReset{}),  tag(ServerMsg::TreesReset{}),
      tag(ServerMsg::BuildingsReset{}), tag(ServerMsg::Notice{}),
  };
  std::vector<ServerMsg> got;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto m = c.recv();
    ASSERT_TRUE(m.has_value()) << m.error().chain();
    got.push_back(std::move(*m));
  }
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(got[i].tag(), order[i]) << "message " << i;
  const auto& clock = std::get<ServerMsg::Clock>(got[1].msg);
  EXPECT_EQ(clock.time_scale, 60.0);
  EXPECT_GE(clock.time, 16'761'600.0);  // day 15 of month 7
  const auto& list = std::get<ServerMsg::PlayerList>(got[2].msg);
  ASSERT_EQ(list.players.size(), 1u);
  EXPECT_EQ(list.players[0].name, "Ada");
  EXPECT_EQ(std::get<ServerMsg::Notice>(got[7].msg).text, "Ada è entrato nel mondo");
  EXPECT_TRUE(log.contains("info Ada [" + protocol::player_id_text(welcome->player_id) + "] connesso come superadmin"));

  // The session holds what the join decided.
  with_world([&](server::World& w) {
    ASSERT_TRUE(w.sessions.contains(welcome->player_id));
    const auto& s = w.sessions.at(welcome->player_id);
    EXPECT_EQ(s.name, "Ada");
    EXPECT_EQ(s.role, protocol::Role::Superadmin);
    EXPECT_EQ(s.session_seq, 1u);
    EXPECT_EQ(w.first_player, welcome->player_id);
    EXPECT_EQ(w.player_names.at(welcome->player_id), "Ada");
    EXPECT_TRUE(w.in_process);
  });

  // A ping is answered with its token.
  ASSERT_TRUE(c.send(protocol::ClientMsg::Ping{0xABCDEF}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::Pong>(c).nonce, 0xABCDEFu);
}

// Holds the server's join where it logs the player's arrival, at most a
// second, until the test has looked at the world.
class HoldTheArrival final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::promise<void> looked;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.find("] connesso") != std::string_view::npos) go_.wait_for(1s);
  }
  void flush_() override {}

 private:
  std::shared_future<void> go_ = looked.get_future().share();
};

// A client that has its welcome is in the world: a command another player
// gives at that moment finds it by name. The join is held where it logs the
// arrival, before the player enters the world; the welcome must not reach
// the client meanwhile.
TEST_F(ServerTest, AWelcomeComesOnlyOnceThePlayerIsInTheWorld) {
  start();
  auto hold = std::make_shared<HoldTheArrival>();
  kelvo::log::add_sink(hold);
  TestClient c = connect();
  auto welcome = c.join_welcome(join_as(1, "Ada"));
  const bool in_world = session_exists(test_identity(1).public_key());
  hold->looked.set_value();
  kelvo::log::remove_sink(hold);
  ASSERT_TRUE(welcome.has_value()) << welcome.error().chain();
  EXPECT_TRUE(in_world);
}

// A second login of the same player takes the session over: the older
// connection is closed with code 2, nobody is told of an arrival, and the
// older connection's end leaves the new session alone.
TEST_F(ServerTest, SecondLoginTakesTheSessionOver) {
  start();
  kelvo::testing::LogCapture log("kelvo_server");
  TestClient other = connect();
  ASSERT_TRUE(other.join_welcome(join_as(9, "Bruno")).has_value());
  expect_msg<ServerMsg::Notice>(other);  // his own arrival

  TestClient first = connect();
  ASSERT_TRUE(first.join_welcome(join_as(1, "Ada")).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::Notice>(other).text, "Ada è entrato nel mondo");

  TestClient second = connect();
  auto again = second.join_welcome(join_as(1, "Ada"));
  ASSERT_TRUE(again.has_value()) << again.error().chain();
  auto closed = first.wait_closed();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application);
  EXPECT_EQ(closed->code, 2u);
  EXPECT_EQ(closed->reason, "sessione ripresa da un altro dispositivo");

  // The new session's join holds no arrival notice, for it or for the others.
  for (;;) {
    auto m = second.recv();
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(std::holds_alternative<ServerMsg::Notice>(m->msg)) << std::get<ServerMsg::Notice>(m->msg).text;
    if (std::holds_alternative<ServerMsg::BuildingsReset>(m->msg)) break;
  }
  ASSERT_TRUE(other.send(protocol::ClientMsg::Ping{1}).has_value());
  for (;;) {
    auto m = other.recv();
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(std::holds_alternative<ServerMsg::Notice>(m->msg)) << std::get<ServerMsg::Notice>(m->msg).text;
    if (std::holds_alternative<ServerMsg::Pong>(m->msg)) break;
  }

  const PlayerId ada = test_identity(1).public_key();
  const std::string id_text = protocol::player_id_text(ada);
  ASSERT_TRUE(eventually([&] { return log.count("Ada [" + id_text + "] disconnesso") == 1; }));
  EXPECT_EQ(log.count("Ada [" + id_text + "] subentra alla sessione precedente"), 1u);
  with_world([&](server::World& w) {
    EXPECT_EQ(w.session_counter, 3u);
    ASSERT_TRUE(w.sessions.contains(ada));
    EXPECT_EQ(w.sessions.at(ada).session_seq, 3u);
  });
  // The new session still works.
  ASSERT_TRUE(second.send(protocol::ClientMsg::Ping{5}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::Pong>(second).nonce, 5u);
}

// The first player admitted to a fresh world becomes its owner (superadmin),
// the next one does not, also when the two join at the same moment.
TEST_F(ServerTest, FirstPlayerOfAFreshWorldOwnsIt) {
  start();
  TestClient a = connect();
  auto first = a.join_welcome(join_as(1, "A"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->role, protocol::Role::Superadmin);
  TestClient b = connect();
  auto second = b.join_welcome(join_as(2, "B"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->role, protocol::Role::User);

  auto join_one = [](quic::ClientEndpoint ep, quic::udp::endpoint at,
                     std::uint8_t who) -> asio::awaitable<kelvo::Result<protocol::ClientJoin>> {
    auto c = co_await kelvo::testing::ProtocolClient::connect(ep, at);
    if (!c) co_return std::unexpected(std::move(c.error()));
    // Each its own name: only one connected player goes by a name.
    auto joined = co_await c->join(join_as(who, "R" + std::to_string(who)));
    c->connection().close(0, "fine");
    co_return joined;
  };
  ASSERT_TRUE(eventually([&] {
    return with_world([&](server::World& w) { return w.session_counter == 2 && w.sessions.size() == 2; });
  }));
  for (std::uint8_t round = 0; round < 8; ++round) {
    with_world([](server::World& w) { w.first_player.reset(); });
    const std::uint8_t x = static_cast<std::uint8_t>(10 + 2 * round), y = static_cast<std::uint8_t>(11 + 2 * round);
    auto both = net_->run(
        rt::testing::both(join_one(net_->endpoint(), addr(), x), join_one(net_->endpoint(), addr(), y)));
    ASSERT_TRUE(std::get<0>(both).has_value() && std::get<1>(both).has_value());
    const auto& wx = std::get<protocol::Welcome>(*std::get<0>(both));
    const auto& wy = std::get<protocol::Welcome>(*std::get<1>(both));
    EXPECT_EQ((wx.role == protocol::Role::Superadmin) + (wy.role == protocol::Role::Superadmin), 1) << "round " << +round;
    const PlayerId owner = with_world([](server::World& w) { return *w.first_player; });
    EXPECT_EQ(owner, wx.role == protocol::Role::Superadmin ? wx.player_id : wy.player_id);
    // Both racers have joined and gone before the world forgets its owner again.
    const std::uint64_t joins = 2 + 2 * (round + 1u);
    ASSERT_TRUE(eventually([&] {
      return with_world([&](server::World& w) { return w.session_counter == joins && w.sessions.size() == 2; });
    }));
  }
}

// Leaving: the others are told and get a new list, the session goes, the
// connection ends without error.
TEST_F(ServerTest, LeaveEndsTheSessionForEverybody) {
  start();
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::debug);
  TestClient stay = connect();
  ASSERT_TRUE(stay.join_welcome(join_as(2, "Bea")).has_value());
  TestClient go = connect();
  auto gone = go.join_welcome(join_as(3, "Cleo"));
  ASSERT_TRUE(gone.has_value());
  expect_msg<ServerMsg::Notice>(stay);
  expect_msg<ServerMsg::Notice>(stay);

  ASSERT_TRUE(go.send(protocol::ClientMsg::Leave{}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::Notice>(stay).text, "Cleo si è congedato");
  auto list = expect_msg<ServerMsg::PlayerList>(stay);
  ASSERT_EQ(list.players.size(), 1u);
  EXPECT_EQ(list.players[0].name, "Bea");
  const std::string id_text = protocol::player_id_text(gone->player_id);
  ASSERT_TRUE(eventually([&] { return log.contains("Cleo [" + id_text + "] disconnesso"); }));
  EXPECT_FALSE(log.contains("connessione terminata"));
  with_world([&](server::World& w) {
    EXPECT_FALSE(w.sessions.contains(gone->player_id));
    EXPECT_TRUE(w.save_marks.world_dirty());
  });
}

// A frame that is no client message ends the connection after a full
// teardown; the client is not told why.
TEST_F(ServerTest, UndecodableMessagesEndTheConnection) {
  start();
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::debug);
  const std::vector<std::vector<std::uint8_t>> bodies = {{19}, {}, {10}};
  for (std::uint8_t i = 0; i < bodies.size(); ++i) {
    TestClient c = connect();
    auto w = c.join_welcome(join_as(static_cast<std::uint8_t>(40 + i), "X"));
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(c.write_frame(bodies[i]).has_value());
    ASSERT_TRUE(c.wait_closed().has_value());
    const PlayerId id = w->player_id;
    ASSERT_TRUE(eventually([&] { return !with_world([&](server::World& wd) { return wd.sessions.contains(id); }); }));
  }
  ASSERT_TRUE(eventually([&] { return log.count("connessione terminata: ") == bodies.size(); }));
}

// A joining player without a start territory gets one near the spawn centre,
// on land, and is told so; a second player gets one at least 560 units away.
TEST_F(ServerTest, StartTerritoryNearTheSpawnCentreOnLand) {
  start();
  TestClient a = connect();
  ASSERT_TRUE(a.join_welcome(join_as(1, "A")).has_value());
  auto zone = expect_msg<ServerMsg::TerritoryAssigned>(a);
  EXPECT_EQ(zone.radius, 140.0);
  const server::Vec3 spawn = server::lat_lon_dir(42.5, 12.5);
  const double from_spawn = std::acos(std::clamp(glm::dot(zone.centre, spawn), -1.0, 1.0)) * 12742.0;
  EXPECT_LT(from_spawn, 1000.0);
  const atlas::Atlas atlas(sample_env().world.atlas());
  const auto [biome, weight] = atlas::sample_biome(atlas, zone.centre);
  EXPECT_NE(biome, 12);
  EXPECT_NE(biome, 255);
  auto all = expect_msg<ServerMsg::Territories>(a);
  ASSERT_EQ(all.entries.size(), 1u);

  TestClient b = connect();
  ASSERT_TRUE(b.join_welcome(join_as(2, "B")).has_value());
  auto zone_b = expect_msg<ServerMsg::TerritoryAssigned>(b);
  EXPECT_GE(std::acos(std::clamp(glm::dot(zone_b.centre, zone.centre), -1.0, 1.0)) * 12742.0, 560.0);

  // A spectator gets none.
  TestClient s = connect();
  auto spectator = s.join_welcome(spectator_request());
  ASSERT_TRUE(spectator.has_value());
  ASSERT_TRUE(s.send(protocol::ClientMsg::Ping{3}).has_value());
  expect_msg<ServerMsg::Pong>(s);
  with_world([&](server::World& w) {
    EXPECT_EQ(w.home_zones.size(), 2u);
    EXPECT_FALSE(w.home_zones.contains(spectator->player_id));
  });
}

}  // namespace
}  // namespace server_test
