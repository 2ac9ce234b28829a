// Territory, vision, the per-player refresh, tree regrowth and the derived
// state rebuilt after a load.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/core/cube.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/nav/cell.hpp"

#include "economy_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::BuildingKind;
using protocol::ServerMsg;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

BuildingId build(World& w, PlayerId owner, BuildingKind kind, const Vec3& p, bool complete = true,
                 bool capital = false) {
  return BuildingId{w.add_building(owner, kind, p, 0, {}, {}, complete, capital, 1.0f, std::nullopt).id};
}

TEST(Territory, ZonesLinksAndHousing) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1);
  w.home_zones[me] = HomeZone{at(0, 0), 140};
  build(w, me, BuildingKind::TownHall, at(0, 0), true, true);    // the capital: its land is the home zone
  build(w, me, BuildingKind::TownHall, at(0, 0));                // at the home centre: nothing new
  const BuildingId site = build(w, me, BuildingKind::TownHall, at(500, 0), false);  // a site counts
  build(w, me, BuildingKind::TownHall, at(500, 0));              // same centre twice: one zone
  const auto zones = w.territory_zones(me);
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[1].centre, at(500, 0));
  EXPECT_EQ(zones[1].radius, 140.0);
  EXPECT_TRUE(w.in_own_territory(me, offset(at(500, 0), 1.0, 139.99)));
  EXPECT_FALSE(w.in_own_territory(me, offset(at(500, 0), 1.0, 140.01)));
  EXPECT_FALSE(w.in_own_territory(pid(2), at(0, 0)));
  w.home_zones[pid(3)] = HomeZone{at(9, 9), -5};
  EXPECT_TRUE(w.in_own_territory(pid(3), at(9, 9)));  // a negative radius still holds its centre

  // Settlements: the nearest however far; links within 140; housing of the
  // complete buildings within 140.
  World v{WorldSettings{}};
  const BuildingId hall = build(v, me, BuildingKind::TownHall, at(0, 0));
  v.ensure_settlement(hall);
  const BuildingId other = build(v, me, BuildingKind::TownHall, at(3000, 0));
  v.ensure_settlement(other);
  EXPECT_EQ(v.nearest_own_settlement(me, at(-9000, 0)), settlement_of(hall));
  EXPECT_FALSE(v.nearest_own_settlement(pid(2), at(0, 0)));
  const BuildingId near_house = build(v, me, BuildingKind::House, offset(at(0, 0), 0.0, 139.99));
  const BuildingId far_house = build(v, me, BuildingKind::House, offset(at(0, 0), 0.0, 150.0));
  build(v, me, BuildingKind::House, at(0, 50), false);  // unfinished: no housing
  for (BuildingId b : {near_house, far_house}) v.link_building_settlement(b);
  EXPECT_EQ(v.settlement_links.building_links().at(near_house), settlement_of(hall));
  EXPECT_FALSE(v.settlement_links.building_links().contains(far_house));
  EXPECT_TRUE(v.save_marks.world_dirty());
  const std::uint32_t housing = protocol::building_housing(BuildingKind::House);
  EXPECT_EQ(v.refresh_capacity_at(me, at(1, 1)), housing + protocol::building_housing(BuildingKind::TownHall));
  EXPECT_EQ(v.settlements.at(settlement_of(hall)).housing_capacity, v.settlement_capacity(settlement_of(hall)));
  v.link_building_settlement(hall);
  EXPECT_EQ(v.settlement_links.building_links().at(hall), settlement_of(hall));
  EXPECT_TRUE(v.settlement_links.is_dirty(settlement_of(hall)));

  // ensure_settlement only for a town hall that has none.
  const auto before = v.settlements.size();
  v.ensure_settlement(near_house);
  v.ensure_settlement(BuildingId{999});
  v.settlements.at(settlement_of(hall)).population = 7;
  v.ensure_settlement(hall);
  EXPECT_EQ(v.settlements.size(), before);
  EXPECT_EQ(v.settlements.at(settlement_of(hall)).population, 7u);
  (void)site;

  // Housing saturates.
  BalanceScope scope([](balance::Balance& b) { b.buildings[BuildingKind::House].housing = 4'294'967'294u; });
  EXPECT_EQ(v.settlement_capacity(settlement_of(hall)), 4'294'967'295u);
}

TEST(Vision, ZonesSettlementsAlliesAndScouts) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1), ally = pid(2);
  w.home_zones[me] = HomeZone{at(0, 0), 140};
  build(w, me, BuildingKind::TownHall, at(0, 0));
  build(w, me, BuildingKind::TownHall, at(800, 0));
  // The ally has only its capital and no home zone: a 140 circle round its settlement.
  const BuildingId capital = build(w, ally, BuildingKind::TownHall, at(0, 900), true, true);
  w.ensure_settlement(capital);
  w.guilds.restore(Guild{GuildId{1}, "lega", me, {me, ally}, {}});
  // Scouts: mine standing, mine walking, the ally's (which gives me nothing).
  w.spawn_unit(me, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(300, 300)));
  w.spawn_unit(me, protocol::UnitKind::Scout, protocol::SpherePath{{at(0, 0), at(1000, 0)}, 0.0, 1.0});
  w.spawn_unit(ally, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(-300, 0)));
  w.clock = 400.0;

  const double scout_cos = std::cos(balance::balance_current().people.scout_vision_gu / nav::PLANET_RADIUS_GU);
  const auto v = w.vision_circles(me);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].dir, nav::normalise(at(0, 0)));
  EXPECT_EQ(v[1].dir, nav::normalise(at(800, 0)));
  EXPECT_EQ(v[2].cos_min, 0.9999396403788591);
  EXPECT_NEAR(nav::angle(v[2].dir, at(0, 900)), 0.0, 1e-12);
  EXPECT_NEAR(nav::angle(v[3].dir, at(300, 300)), 0.0, 1e-12);
  EXPECT_NEAR(nav::angle(v[4].dir, at(400, 0)), 0.0, 1e-4);  // where the walker is now
  EXPECT_EQ(v[4].cos_min, scout_cos);
  // The ally sees my zones but not my scouts.
  EXPECT_EQ(w.vision_circles(ally).size(), 1u + 2u + 1u);
  // A guild of one gives no allies.
  w.guilds.leave(ally);
  EXPECT_TRUE(w.guild_mates(me).empty());
  EXPECT_EQ(w.player_settlements(ally), std::vector<SettlementId>{settlement_of(capital)});

  BalanceScope scope([](balance::Balance& b) { b.people.scout_vision_gu = 10.0; });
  EXPECT_EQ(w.vision_circles(me).back().cos_min, std::cos(10.0 / nav::PLANET_RADIUS_GU));
}

TEST(Refresh, SendsWhatEachPlayerNowSees) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1), enemy = pid(2);
  auto& s = viewer(w, me, at(0, 0));
  // Nothing in the world: players hear nothing, not even felled trees.
  w.felled_trees.fell(tree_at(at(1, 1)), 0.0);
  w.tick();
  EXPECT_TRUE(drain(s).empty());

  w.home_zones[me] = HomeZone{at(0, 0), 140};
  const BuildingId mine = build(w, me, BuildingKind::Warehouse, at(5000, 0));  // far away but mine
  const BuildingId theirs = build(w, enemy, BuildingKind::House, at(30, 0));
  const UnitId walker = UnitId{w.spawn_unit(enemy, protocol::UnitKind::Villager,
                                            protocol::SpherePath{{at(100, 0), at(300, 0)}, 0.0, 1.0})
                                   .id};
  w.veins.add(VeinId{1}, Vein{at(10, 0), 50, 0});
  w.veins.add(VeinId{2}, Vein{at(20, 0), 50, 0});
  w.veins.set_amount(VeinId{1}, 0);
  w.veins.set_amount(VeinId{2}, 35);
  w.tick();
  auto msgs = drain(s);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(messages_of<ServerMsg::TreesFelled>(msgs).at(0).ids, std::vector<std::uint64_t>{tree_at(at(1, 1)).value});
  EXPECT_EQ(messages_of<ServerMsg::VeinsDepleted>(msgs).at(0).ids, std::vector<std::uint64_t>{1});
  EXPECT_EQ(messages_of<ServerMsg::VeinAmounts>(msgs).at(0).veins.at(0).amount, 35u);
  const auto units = messages_of<ServerMsg::Units>(msgs);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].units.at(0).id, walker.value);
  const auto buildings = messages_of<ServerMsg::Buildings>(msgs);
  ASSERT_EQ(buildings.size(), 1u);
  ASSERT_EQ(buildings[0].buildings.size(), 2u);
  EXPECT_EQ(buildings[0].buildings[0].id, mine.value);
  EXPECT_EQ(buildings[0].buildings[1].id, theirs.value);
  // Known trees and veins are never sent again; nothing changed, nothing sent.
  w.tick();
  EXPECT_TRUE(drain(s).empty());

  // The walker leaves the vision: removed once; back in view: sent whole again.
  w.clock = 200.0;  // at (300, 0), beyond the 140 zone
  w.tick();
  msgs = drain(s);
  ASSERT_EQ(messages_of<ServerMsg::UnitsGone>(msgs).size(), 1u);
  EXPECT_EQ(messages_of<ServerMsg::UnitsGone>(msgs)[0].ids, std::vector<std::uint64_t>{walker.value});
  w.tick();
  EXPECT_TRUE(drain(s).empty());
  w.units.find(walker)->path = protocol::SpherePath::stationary(at(50, 0));
  w.tick();
  EXPECT_EQ(messages_of<ServerMsg::Units>(drain(s)).size(), 1u);

  // Above 1200 the player still hears of units and buildings, not of trees.
  w.felled_trees.fell(tree_at(at(2, 2)), 0.0);
  s.view_height = 1200.5f;
  build(w, enemy, BuildingKind::House, at(40, 0));
  w.tick();
  msgs = drain(s);
  EXPECT_EQ(messages_of<ServerMsg::Buildings>(msgs).size(), 1u);
  EXPECT_TRUE(messages_of<ServerMsg::TreesFelled>(msgs).empty());

  // A closing player hears nothing and keeps its sets.
  overflow_queue(s);
  const auto known = s.known_buildings.size();
  build(w, enemy, BuildingKind::House, at(45, 0));
  w.tick();
  EXPECT_TRUE(drain(s).empty());
  EXPECT_EQ(s.known_buildings.size(), known);

  // A player without view, capital or home holds only its own objects.
  auto& blind = w.sessions.add(enemy);
  blind.id = enemy;
  w.tick();
  msgs = drain(blind);
  EXPECT_EQ(messages_of<ServerMsg::Units>(msgs).at(0).units.size(), 1u);
  EXPECT_EQ(blind.known_buildings.size(), 3u);
  EXPECT_TRUE(messages_of<ServerMsg::TreesFelled>(msgs).empty());
}

TEST(Refresh, ASpectatorNearTheGroundSeesTheConeOnly) {
  World w{WorldSettings{}};
  auto& s = viewer(w, pid(1), at(0, 0));
  s.spectator = true;
  build(w, pid(2), BuildingKind::House, at(0, 0));
  build(w, pid(2), BuildingKind::House, at(3000, 0));  // outside the cone
  const TreeId in_cone = tree_at(at(2500, 0)), outside = tree_at(at(2700, 0));
  w.felled_trees.fell(in_cone, 0.0);
  w.felled_trees.fell(outside, 0.0);
  w.tick();
  const auto msgs = drain(s);
  EXPECT_EQ(messages_of<ServerMsg::TreesFelled>(msgs).at(0).ids, std::vector<std::uint64_t>{in_cone.value});
  EXPECT_EQ(messages_of<ServerMsg::Buildings>(msgs).at(0).buildings.size(), 1u);
  EXPECT_EQ(s.vision.size(), 1u);
  EXPECT_EQ(s.vision[0].cos_min, -2.0);
}

TEST(Regrowth, DueTreesGrowBackUnlessBuiltOver) {
  BalanceScope scope([](balance::Balance& b) { b.world.tree_regrow_days = 2.0; });
  World w{WorldSettings{}};
  nav::NavData nav;
  build(w, pid(1), BuildingKind::TownHall, at(0, 0));
  build(w, pid(1), BuildingKind::Warehouse, at(500, 0));
  const TreeId plain = tree_at(at(1000, 0)), near_hall = tree_at(at(39, 0)), past_hall = tree_at(at(41, 0)),
               by_warehouse = tree_at(at(503, 0)), built_over = tree_at(at(2000, 0)), gone = tree_at(at(3000, 0));
  for (TreeId t : {plain, near_hall, past_hall, by_warehouse, built_over}) w.felled_trees.fell(t, 1000.0);
  w.felled_trees.set(gone, -kInf);
  nav.block_cells({built_over.value});
  EXPECT_TRUE(w.regrow_trees(173799.0, nav).empty());
  const auto regrown = w.regrow_trees(173800.0, nav);
  EXPECT_EQ(regrown, (std::vector<TreeId>{past_hall, by_warehouse, plain}));  // in id order
  EXPECT_EQ(*w.felled_trees.time_of(near_hall), kInf);
  EXPECT_EQ(*w.felled_trees.time_of(built_over), kInf);
  EXPECT_EQ(*w.felled_trees.time_of(gone), -kInf);
  EXPECT_FALSE(w.felled_trees.contains(plain));
  EXPECT_TRUE(w.felled_trees.felled_tiles().query_around(at(1000, 0), 1).empty());
  // Gone for good stays gone, even once the building is demolished.
  nav.unblock_cells({built_over.value});
  EXPECT_TRUE(w.regrow_trees(1e9, nav).empty());

  // Sending: cut into messages of 4,000 for a player who can see them.
  auto& s = viewer(w, pid(2), at(0, 0));
  s.vision = spectator_vision();
  auto& high = viewer(w, pid(3), at(0, 0), 1200.5f);
  high.vision = spectator_vision();
  std::vector<TreeId> many;
  for (std::uint32_t i = 0; i < 10000; ++i) many.push_back(TreeId{nav::NavCell{8000 + i % 100, 8000 + i / 100, 4}.key()});
  w.send_regrown_trees(many);
  const auto msgs = messages_of<ServerMsg::TreesRegrown>(drain(s));
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].ids.size(), 4000u);
  EXPECT_EQ(msgs[2].ids.size(), 2000u);
  EXPECT_TRUE(drain(high).empty());
}

TEST(AfterLoading, DerivedStateIsRebuilt) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1);
  const BuildingId hall = build(w, me, BuildingKind::TownHall, at(0, 0));
  const BuildingId house = build(w, me, BuildingKind::House, at(20, 0));
  w.settlements[SettlementId{77}] = Settlement::for_town_hall(SettlementId{77}, me, at(5, 5), 0.0);  // hall gone
  const TreeId forever = tree_at(at(3, 3));
  w.felled_trees.set(forever, kInf);
  // A building exactly on a face edge (face 0, u = 1) is in column 7.
  const Vec3 edge = nav::normalise(Vec3{1.0, 0.0, -1.0});
  const BuildingId on_edge = build(w, pid(2), BuildingKind::House, edge);
  w.spawn_unit(pid(4), protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(0, 0)));

  w.rebuild_felled_tiles();
  w.sync_settlements();
  w.relink_all_buildings();
  w.rebuild_owner_indexes();
  w.sync_settlements();
  EXPECT_FALSE(w.settlements.contains(SettlementId{77}));
  ASSERT_TRUE(w.settlements.contains(settlement_of(hall)));
  EXPECT_EQ(w.settlements.at(settlement_of(hall)).morale, 1.0f);
  EXPECT_EQ(w.settlement_links.building_links().at(house), settlement_of(hall));
  EXPECT_FALSE(w.felled_trees.felled_tiles().query_around(at(3, 3), 1).empty());
  EXPECT_EQ(w.units.owned_by(pid(4)).size(), 1u);
  ASSERT_EQ(cube::dir_to_face_uv(edge).u, 1.0);
  const auto& cell = w.buildings.building_interest_cells()[0 * 64 + 4 * 8 + 7];
  EXPECT_TRUE(std::find(cell.begin(), cell.end(), on_edge) != cell.end());
}

}  // namespace
