// Orders sent by a joined client reach their handlers through the connection
// and answer: the capital founded in the start territory with its town hall,
// walls and starting villagers, the start of play, a move of the villagers,
// a refusal, a guild and a region answer.

#include <algorithm>
#include <cmath>

#include "kelvo/server/orders/capital.hpp"
#include "kelvo/server/orders/move.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

using protocol::ClientMsg;

double distance_gu(const server::Vec3& a, const server::Vec3& b) {
  return std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0)) * 12742.0;
}

// The next message of type T for which `pred` holds (others skipped).
template <class T, class Pred>
T expect_msg_where(TestClient& c, Pred pred) {
  for (;;) {
    auto m = c.recv_until<T>();
    if (!m) {
      ADD_FAILURE() << m.error().chain();
      return T{};
    }
    if (pred(*m)) return std::move(*m);
  }
}

TEST_F(ServerTest, OrdersOfAClientReachTheirHandlersAndAnswer) {
  start();
  TestClient c = connect();
  auto welcome = c.join_welcome(join_as(1, "Ada"));
  ASSERT_TRUE(welcome.has_value()) << welcome.error().chain();
  const PlayerId me = welcome->player_id;
  const auto zone = expect_msg<ServerMsg::TerritoryAssigned>(c);

  // Before any capital: a move names no unit of the sender.
  ASSERT_TRUE(c.send(ClientMsg::MoveUnits{{1, 2}, zone.centre}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::OrderRefused>(c).reason, server::MOVE_REFUSAL);

  // Loaded, then the capital at the territory's centre: it completes the
  // start conditions of a one-player world.
  ASSERT_TRUE(c.send(ClientMsg::LoadingProgress{100}).has_value());
  ASSERT_TRUE(c.send(ClientMsg::FoundCapital{zone.centre, 0.0f}).has_value());
  expect_msg<ServerMsg::GameStarted>(c);
  auto buildings = expect_msg<ServerMsg::Buildings>(c);
  ASSERT_FALSE(buildings.buildings.empty());
  EXPECT_EQ(buildings.buildings[0].kind, protocol::BuildingKind::TownHall);
  EXPECT_TRUE(std::any_of(buildings.buildings.begin(), buildings.buildings.end(),
                          [](const auto& b) { return b.kind == protocol::BuildingKind::WallSegment; }));
  auto villagers = expect_msg_where<ServerMsg::Units>(c, [](const auto& m) { return !m.units.empty(); });
  ASSERT_FALSE(villagers.units.empty());
  std::vector<std::uint64_t> ids;
  for (const auto& u : villagers.units) {
    EXPECT_EQ(u.owner, me);
    EXPECT_EQ(u.kind, protocol::UnitKind::Villager);
    ids.push_back(u.id);
  }

  // A second founding is refused.
  ASSERT_TRUE(c.send(ClientMsg::FoundCapital{zone.centre, 0.0f}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::OrderRefused>(c).reason, server::capital_reason::ALREADY);

  // The villagers walk to a point inside their settlement's territory.
  const server::Vec3 east = glm::normalize(zone.centre + glm::dvec3(0.0, 0.0, 1.0) * (20.0 / 12742.0));
  ASSERT_LT(distance_gu(east, zone.centre), 25.0);
  ASSERT_TRUE(c.send(ClientMsg::MoveUnits{ids, east}).has_value());
  auto moved = expect_msg_where<ServerMsg::Units>(c, [](const auto& m) {
    return !m.units.empty() && std::all_of(m.units.begin(), m.units.end(), [](const auto& u) {
             return u.path.points.size() >= 2;
           });
  });
  ASSERT_FALSE(moved.units.empty());
  for (const auto& u : moved.units) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), u.id), ids.end());
    ASSERT_GE(u.path.points.size(), 2u);
    EXPECT_LT(distance_gu(u.path.points.back(), east), 5.0);
  }

  // A guild, answered with one reply.
  ASSERT_TRUE(c.send(ClientMsg::GuildCreate{"  Lupi  "}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::GuildFeedback>(c).text, "gilda «Lupi» fondata");

  // The walkability around the capital.
  ASSERT_TRUE(c.send(ClientMsg::RequestRegion{zone.centre, 0.002f, true}).has_value());
  expect_msg<ServerMsg::NavRegion>(c);

  with_world([&](server::World& w) {
    EXPECT_TRUE(w.capital_positions.contains(me));
    EXPECT_TRUE(w.guilds.player_guild().contains(me));
  });
}

}  // namespace
}  // namespace server_test
