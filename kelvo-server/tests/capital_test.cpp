// Founding the capital: the wall ring and the trees it clears, the checks of
// the order, and the realm it founds, on open ground and on the sample world.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/orders/capital.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/site_checks.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;

namespace {

// The arc coordinate (game units along the ring from heading 0) of a point
// of the ring around n.
double arc_of(const Vec3& n, const Vec3& v) {
  const sphere::LocalFrame f = sphere::local_frame(n);
  return std::atan2(sphere::dot(v, f.north), sphere::dot(v, f.east)) * WALL_RING_RADIUS;
}

// A narrow river (half-width 0.4) through the given points, in order.
rivers::River river_along(const std::vector<Vec3>& points) {
  rivers::River r;
  r.width = 10.0f;
  for (const Vec3& p : points) {
    const Vec3 d = sphere::normalise(p);
    r.points.push_back({static_cast<float>(std::asin(d.y)), static_cast<float>(std::atan2(d.x, d.z))});
    r.widths.push_back(10.0f);
    r.profile.push_back(0.0f);
  }
  return r;
}

TEST(WallRing, NinetyTwoPositionsInArcOrderBetweenFourGates) {
  OrdersWorld ow;
  const Vec3 n = at(50, 50);
  const WallRingPlan plan = plan_wall_ring(ow.nav, n, 0.0f);
  ASSERT_EQ(plan.pieces.size(), 92u);
  EXPECT_EQ(plan.total, 96u);
  EXPECT_EQ(plan.walled_share, 1.0f);
  EXPECT_EQ(plan.natural_share, 0.0f);
  ASSERT_EQ(plan.barriers.size(), 4u);
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(plan.barriers[k].index, ~k);
    EXPECT_EQ(plan.barriers[k].kind, BarrierKind::Gate);
  }
  std::size_t towers = 0;
  for (std::uint32_t i = 0; i < plan.pieces.size(); ++i) {
    const WallPiece& p = plan.pieces[i];
    EXPECT_EQ(p.ring_index, i);
    towers += p.tower;
    EXPECT_NEAR(sphere::distance(n, p.position), WALL_RING_RADIUS, 1e-6);
    // Each piece faces the centre.
    const sphere::LocalFrame f = sphere::local_frame(p.position);
    const Vec3 facing = f.east * std::cos(double(p.yaw)) + f.north * std::sin(double(p.yaw));
    EXPECT_GT(sphere::dot(facing, sphere::normalise(n - p.position)), 0.999);
  }
  EXPECT_EQ(towers, 8u);
  // The first gate at heading 0: its towers first, then the first segment.
  EXPECT_NEAR(arc_of(n, plan.pieces[0].position), -4.6, 1e-6);
  EXPECT_EQ(plan.pieces[0].tower, 1);
  EXPECT_NEAR(arc_of(n, plan.pieces[1].position), 4.6, 1e-6);
  EXPECT_EQ(plan.pieces[1].tower, 1);
  EXPECT_NEAR(arc_of(n, plan.pieces[2].position), 6.2 + 1.2007584064713302, 1e-6);
  EXPECT_EQ(plan.pieces[2].tower, 0);
  EXPECT_NEAR(arc_of(n, plan.pieces[3].position) - arc_of(n, plan.pieces[2].position), 2.4015168129426603, 1e-6);

  // Turned by a quarter, the ring starts a quarter further on.
  const WallRingPlan turned = plan_wall_ring(ow.nav, n, static_cast<float>(M_PI / 2));
  ASSERT_EQ(turned.pieces.size(), 92u);
  EXPECT_NEAR(arc_of(n, turned.pieces[0].position), static_cast<double>(static_cast<float>(M_PI / 2)) * 40.0 - 4.6, 1e-6);
}

TEST(WallRing, NatureClosesPartOfTheRingAndTheSharesFollow) {
  OrdersWorld ow;
  const Vec3 n = at(50, 50);
  const WallRingPlan open = plan_wall_ring(ow.nav, n, 0.0f);
  // A river along the first 53 ring positions.
  std::vector<Vec3> course;
  for (int i = 0; i < 53; ++i) course.push_back(open.pieces[i].position);
  ow.nav.rivers.set(rivers::RiverIndex::build({river_along(course)}));
  const WallRingPlan plan = plan_wall_ring(ow.nav, n, 0.0f);
  ASSERT_EQ(plan.pieces.size(), 39u);
  EXPECT_EQ(plan.pieces.front().ring_index, 53u);
  EXPECT_EQ(plan.barriers.size(), 4u + 53u);
  EXPECT_EQ(plan.barriers[4].kind, BarrierKind::River);
  EXPECT_EQ(plan.walled_share, 43.0f / 96.0f);
  EXPECT_EQ(plan.natural_share, 53.0f / 96.0f);
  EXPECT_LT(plan.walled_share, WALLED_SHARE_MIN);

  // Pieces on an ore vein are dropped.
  nav::NavData veined;
  veined.veins.set(nav::VeinIndex::build({open.pieces[10].position, offset(open.pieces[20].position, 0, 0.6)}));
  const auto kept = drop_pieces_near_veins(veined, open.pieces);
  ASSERT_EQ(kept.size(), 91u);
  EXPECT_EQ(kept[10].ring_index, 11u);
}

TEST(WallRing, TreesOnTheSiteAndOnTheWallLineAreCleared) {
  OrdersWorld ow;
  const Vec3 n = at(0, 0);
  const struct {
    double distance;
    double bearing;
  } trees[] = {{5.0, 0.1}, {20.0, 1.0}, {38.0, 2.0}, {41.5, 3.0}, {44.0, 4.0}, {30.0, 5.0}};
  std::vector<Vec3> points;
  for (const auto& t : trees) points.push_back(offset(n, t.bearing, t.distance));
  const auto ids = plant(ow.nav, points);
  const struct {
    double h;
    std::vector<std::size_t> cleared;  // nearest first
  } cases[] = {{6.0, {0, 2, 3}}, {19.5, {0, 1, 2, 3}}, {0.0, {2, 3}}};
  for (const auto& c : cases) {
    std::vector<std::uint64_t> expected;
    for (std::size_t i : c.cleared) expected.push_back(ids[i].value);
    EXPECT_EQ(capital_trees(ow.nav, 517194, n, c.h), expected) << c.h;
  }
}

TEST(WallRing, TheFirstDailyStepFallsAtTheNextMorning) {
  const Vec3 n = at(0, 0);  // local time = the clock
  const struct {
    double clock;
    double next;
  } cases[] = {{3 * calendar::DAY_SECS + 3600.0, 3 * calendar::DAY_SECS + 21600.0},
               {3 * calendar::DAY_SECS + 36000.0, 4 * calendar::DAY_SECS + 21600.0},
               {3 * calendar::DAY_SECS + 21600.0, 4 * calendar::DAY_SECS + 21600.0}};
  for (const auto& c : cases) EXPECT_EQ(next_morning(n, c.clock), c.next) << c.clock;
  // A quarter of the planet east, the morning comes six hours sooner.
  EXPECT_NEAR(next_morning(Vec3{1, 0, 0}, 3 * calendar::DAY_SECS - 60.0), 3 * calendar::DAY_SECS, 1e-6);
}

// A world where one player (loaded, enough to start the game) founds and a
// spectator watches.
struct FoundingWorld {
  OrdersWorld ow;
  World& w = ow.w();
  PlayerId me = pid(1);
  PlayerSession& mine = ow.connect(me, at(0, 0));
  PlayerSession& watcher = ow.connect(pid(2), at(0, 0));

  explicit FoundingWorld(std::vector<Vec3> veins = {}) : ow(std::move(veins)) {
    w.settings.min_players = 1;
    w.sessions.at(me).load_progress = 100;
    w.sessions.at(pid(2)).spectator = true;
  }
  void found(const Vec3& where, float rotation = 0.0f) { found_capital_task(*ow.shared, ow.nav, me, where, rotation); }
};

struct Founding : ::testing::Test, FoundingWorld {};

TEST_F(Founding, TheOrderIsRefusedWithoutTerritoryNearItsBorderOrOnceDone) {
  found(at(0, 0));
  EXPECT_EQ(refusals(drain(mine)), std::vector<std::string>{std::string(capital_reason::NO_TERRITORY)});
  w.home_zones[me] = HomeZone{at(0, 0), 140.0};
  const Vec3 inner = offset(at(0, 0), 1.0, 99.999);
  found(offset(at(0, 0), 1.0, 100.001));
  EXPECT_EQ(refusals(drain(mine)), std::vector<std::string>{std::string(capital_reason::BORDER)});
  EXPECT_TRUE(w.buildings.empty());
  // A place or rotation that is no number ends the order without a word.
  found(Vec3{0, 0, 0});
  found(at(0, 0), std::nanf(""));
  EXPECT_TRUE(drain(mine).empty());

  found(inner);
  EXPECT_TRUE(refusals(drain(mine)).empty());
  EXPECT_FALSE(w.buildings.empty());
  found(inner);
  EXPECT_EQ(refusals(drain(mine)), std::vector<std::string>{std::string(capital_reason::ALREADY)});
}

TEST(FoundingRing, ATooRoughRingIsRefusedAndOneMoreWalledPositionPasses) {
  const Vec3 n = at(50, 50);
  nav::NavData open;
  const WallRingPlan plan = plan_wall_ring(open, n, 0.0f);
  for (int covered : {53, 52}) {
    FoundingWorld fw;
    fw.w.home_zones[fw.me] = HomeZone{n, 140.0};
    std::vector<Vec3> course;
    for (int i = 0; i < covered; ++i) course.push_back(plan.pieces[i].position);
    fw.ow.nav.rivers.set(rivers::RiverIndex::build({river_along(course)}));
    LogLines log("kelvo_server");
    fw.found(n);
    if (covered == 53) {
      EXPECT_EQ(refusals(drain(fw.mine)), std::vector<std::string>{std::string(capital_reason::ROUGH)});
      EXPECT_TRUE(fw.w.buildings.empty());
    } else {
      EXPECT_TRUE(refusals(drain(fw.mine)).empty());
      EXPECT_EQ(fw.w.buildings.size(), 1u + 40u);
      EXPECT_TRUE(log.contains(fmt::format("{} ha fondato la capitale: 40 pezzi di cinta (46% perimetro murato, 54% "
                                           "barriera naturale), 0 alberi abbattuti",
                                           protocol::player_id_text(fw.me))));
    }
  }
}

TEST(FoundingRealm, TheRealmIsFoundedInOneGo) {
  // An ore vein on one of the wall positions.
  nav::NavData open;
  const Vec3 on_the_ring = plan_wall_ring(open, at(0, 0), 0.25f).pieces[30].position;
  FoundingWorld fw({on_the_ring});
  OrdersWorld& ow = fw.ow;
  World& w = fw.w;
  const PlayerId me = fw.me;
  w.home_zones[me] = HomeZone{at(0, 0), 140.0};
  w.clock = 3 * calendar::DAY_SECS + 3600.0;
  // Trees on the site, on the wall line (one already felled by a villager)
  // and in between; an ore vein on a wall position.
  const auto trees = plant(ow.nav, {offset(at(0, 0), 0.5, 3.0), offset(at(0, 0), 2.5, 39.0),
                                    offset(at(0, 0), 4.0, 41.0), offset(at(0, 0), 1.0, 25.0)});
  w.felled_trees.fell(trees[2], 100.0);
  const Vec3 sent = at(0, 0) * 7.0;  // not a unit vector
  LogLines log("kelvo_server");

  fw.found(sent, 0.25f);

  EXPECT_TRUE(refusals(drain(fw.mine)).empty());
  // The town hall at the place as sent, finished, with the starting goods.
  const protocol::BuildingRecord& hall = w.buildings.begin()->second;
  const BuildingId hall_id{hall.id};
  EXPECT_EQ(hall.kind, BuildingKind::TownHall);
  EXPECT_EQ(hall.position, sent);
  EXPECT_EQ(hall.heading, 0.25f);
  EXPECT_TRUE(hall.capital);
  EXPECT_TRUE(hall.completed);
  EXPECT_EQ(hall.stock, balance::balance_current().food.starting);
  EXPECT_EQ(w.capital_positions.at(me), sent);
  EXPECT_EQ(w.sessions.at(me).capital, sent);
  // 91 wall pieces (one stood on the vein) as construction sites, on
  // unit directions, blocked for path finding like the town hall.
  ASSERT_EQ(w.buildings.size(), 1u + 91u);
  std::size_t towers = 0;
  for (const auto& [id, b] : w.buildings) {
    if (id == hall_id) continue;
    towers += b.kind == BuildingKind::WatchTower;
    EXPECT_FALSE(b.completed);
    EXPECT_EQ(b.missing, protocol::building_build_cost(b.kind));
    EXPECT_NEAR(sphere::length(b.position), 1.0, 1e-12);
    EXPECT_EQ(w.settlement_links.building_links().at(id), settlement_of(hall_id));
  }
  EXPECT_EQ(towers, 8u);
  for (std::uint64_t c : *w.buildings.building_cells(hall_id)) EXPECT_TRUE(ow.nav.blocked.contains(c));
  // The settlement with its villagers, housing and first morning.
  const Settlement& s = w.settlements.at(settlement_of(hall_id));
  const std::uint64_t villagers = balance::balance_current().people.starting_villagers;
  EXPECT_EQ(s.population, villagers);
  EXPECT_EQ(s.housing_capacity, protocol::building_housing(BuildingKind::TownHall));
  EXPECT_EQ(s.next_daily_step, 3 * calendar::DAY_SECS + 21600.0);
  EXPECT_EQ(w.units.owned_by(me).size(), villagers);
  for (UnitId id : w.units.owned_by(me)) EXPECT_EQ(w.settlement_links.unit_links().at(id), settlement_of(hall_id));
  // Trees on the site and the wall line felled for good, the one between kept.
  for (std::size_t i : {0u, 1u, 2u}) EXPECT_EQ(w.felled_trees.time_of(trees[i]), HUGE_VAL) << i;
  EXPECT_FALSE(w.felled_trees.contains(trees[3]));
  const auto filed = w.felled_trees.felled_tiles().query_around(at(0, 0), 50);
  EXPECT_EQ(std::count(filed.begin(), filed.end(), trees[2]), 1);
  // This founding started the game: once, without doubling the villagers.
  EXPECT_TRUE(w.started);
  EXPECT_TRUE(w.save_marks.world_dirty());

  const auto msgs = drain(fw.watcher);
  EXPECT_EQ(messages_of<ServerMsg::PlayerList>(msgs).size(), 1u);
  EXPECT_EQ(messages_of<ServerMsg::GameStarted>(msgs).size(), 1u);
  const auto shown = messages_of<ServerMsg::Buildings>(msgs);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].buildings[0].id, hall_id.value);  // the town hall first
  std::size_t told = 0;
  for (const auto& m : messages_of<ServerMsg::Units>(msgs)) told += m.units.size();
  EXPECT_EQ(told, villagers);
  EXPECT_TRUE(log.contains(fmt::format("{} ha fondato la capitale: 91 pezzi di cinta (100% perimetro murato, 0% "
                                       "barriera naturale), 3 alberi abbattuti",
                                       protocol::player_id_text(me))));
}

// Every key founds once, and a key costs nothing: fresh keys of one address
// founding one after the other set off the player lists a bystander gets as
// far as their address's news allow, and the list held back settles on all
// of them.
TEST(FoundingRealm, FreshKeysFoundingTellTheOthersAsFarAsTheirAddressAllows) {
  OrdersWorld ow;
  World& w = ow.w();
  w.settings.min_players = 100;  // no start of play, which goes to everybody
  std::uint64_t now = 1'741'348'800;
  w.wall_clock = [&] { return now; };
  PlayerSession& bystander = ow.connect(pid(1), at(0, 0), "Bea");
  bystander.address_group = asio::ip::make_address("192.0.2.1");
  constexpr int keys = 24;
  // Read after each founding: a list waiting unread gives way to the next.
  std::size_t heard = 0;
  for (int k = 0; k < keys; ++k) {
    const PlayerId founder = pid(static_cast<std::uint8_t>(10 + k));
    const Vec3 site = at(400.0 * (k % 6), 400.0 * (k / 6) + 400.0);
    ow.connect(founder, site).address_group = asio::ip::make_address("10.0.0.7");
    w.home_zones[founder] = HomeZone{site, 140.0};
    found_capital_task(*ow.shared, ow.nav, founder, site, 0.0f);
    ASSERT_TRUE(w.player_position(founder).has_value()) << k;
    heard += messages_of<ServerMsg::PlayerList>(drain(bystander)).size();
  }
  EXPECT_LE(heard, PresenceNews::Limits{}.lists_per_group);
  w.settle_presence();
  const auto settled = messages_of<ServerMsg::PlayerList>(drain(bystander));
  ASSERT_EQ(settled.size(), 1u);
  ASSERT_EQ(settled[0].players.size(), 1u + keys);
  const auto& players = settled[0].players;
  EXPECT_EQ(std::count_if(players.begin(), players.end(), [](const auto& e) { return e.ready; }), keys);
}

// The must-show on the sample world: a capital at the spawn, walled where
// the lake does not close the ring, with its settlement and goods; a site on
// the lake is refused for its terrain.
TEST(FoundingOnTheSampleWorld, ACapitalAtTheSpawnAndNoneOnTheLake) {
  auto nav = sample_nav();
  const Vec3 spawn = composite_sample().spawn();
  auto shared = std::make_shared<SharedWorld>(World{WorldSettings{}});
  World& w = shared->world;
  w.settings.seed = 517194;
  const PlayerId me = pid(1);
  PlayerSession& mine = viewer(w, me, spawn);
  mine.vision = spectator_vision();
  mine.load_progress = 100;
  w.home_zones[me] = HomeZone{spawn, 140.0};

  const WallRingPlan plan = plan_wall_ring(*nav, spawn, 0.3f);
  const auto trees = capital_trees(*nav, w.settings.seed, spawn, nav::footprint_radius(*nav, BuildingKind::TownHall));
  ASSERT_GE(plan.walled_share, WALLED_SHARE_MIN);
  ASSERT_FALSE(trees.empty());

  found_capital_task(*shared, *nav, me, spawn, 0.3f);

  EXPECT_TRUE(refusals(drain(mine)).empty());
  ASSERT_EQ(w.buildings.size(), 1u + plan.pieces.size());
  const protocol::BuildingRecord& hall = w.buildings.begin()->second;
  EXPECT_TRUE(hall.capital);
  EXPECT_EQ(hall.stock, balance::balance_current().food.starting);
  EXPECT_EQ(w.settlements.size(), 1u);
  for (std::uint64_t t : trees) EXPECT_EQ(w.felled_trees.time_of(TreeId{t}), HUGE_VAL);
  // The villagers stand on walkable ground in front of the town hall.
  EXPECT_EQ(w.units.owned_by(me).size(), balance::balance_current().people.starting_villagers);
  for (UnitId id : w.units.owned_by(me)) {
    const Vec3 p = w.units.find(id)->path.points[0];
    EXPECT_TRUE(nav::is_walkable(*nav, nav::cell_of(p, nav::FINE_N)));
    EXPECT_LT(distance_gu(p, spawn), 20.0);
  }
  EXPECT_TRUE(w.started);

  // Another player whose territory lies on the lake.
  std::optional<Vec3> lake;
  const nav::Tangent tb = nav::tangent_basis(spawn);
  for (int i = -150; i <= 150 && !lake; ++i) {
    for (int j = -150; j <= 150 && !lake; ++j) {
      const Vec3 p = nav::normalise(spawn + (tb.east * (2.0 * i) + tb.north * (2.0 * j)) / nav::PLANET_RADIUS_GU);
      if (atlas::sample_biome(*nav->atlas, p).first == atlas::WATER_CLASS) lake = p;
    }
  }
  ASSERT_TRUE(lake);
  const PlayerId other = pid(2);
  PlayerSession& theirs = viewer(w, other, *lake);
  w.home_zones[other] = HomeZone{*lake, 140.0};
  found_capital_task(*shared, *nav, other, *lake, 0.0f);
  EXPECT_EQ(refusals(drain(theirs)), std::vector<std::string>{std::string(site_reason::WATER)});
}

}  // namespace
