#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/core/cube.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"

#include "world_test_util.hpp"

using namespace server;
using protocol::ServerMsg;

namespace {

using namespace server::testing;

protocol::UnitRecord unit(std::uint64_t id, PlayerId owner, std::vector<Vec3> pts) {
  protocol::UnitRecord u;
  u.id = id;
  u.owner = owner;
  u.path.points = std::move(pts);
  return u;
}

TEST(World, CreationCalendarAndShared) {
  struct Case {
    std::uint32_t day, month;
    double clock;
  };
  for (const Case c : {Case{1, 1, 0}, Case{30, 12, 31017600}, Case{0, 0, 0}, Case{45, 1, 29 * 86400.0}}) {
    WorldSettings s;
    s.start_day = c.day;
    s.start_month = c.month;
    EXPECT_EQ(World(s).clock, c.clock) << c.day << "/" << c.month;
  }
  World w{WorldSettings{}};
  EXPECT_EQ(w.next_unit_id, 1u);
  EXPECT_EQ(w.next_building_id, 1u);
  EXPECT_EQ(w.next_guild_id, 1u);
  EXPECT_EQ(w.building_interest_cells.size(), 384u);
  EXPECT_GT(w.created_unix, 0u);

  // Veins: untouched, taken, exhausted.
  w.veins[7] = Vein{at(0, 0), 500, 1};
  EXPECT_EQ(w.vein_amount(7), 500u);
  EXPECT_EQ(w.vein_amount(8), 0u);
  EXPECT_FALSE(w.take_from_vein(8, 1));
  auto t = w.take_from_vein(7, 20);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->remaining, 480u);
  EXPECT_FALSE(t->exhausted);
  EXPECT_EQ(w.vein_amounts[7], 480u);
  t = w.take_from_vein(7, 480);
  EXPECT_TRUE(t->exhausted);
  w.vein_amounts.clear();
  w.vein_amounts[7] = 0;
  t = w.take_from_vein(7, 5);
  EXPECT_EQ(t->remaining, 0u);
  EXPECT_TRUE(t->exhausted);

  // Felled trees: a second felling updates the time, gone for good stays.
  const std::uint64_t tree = cube::pack_key(4, 8000, 8000);
  w.fell_tree(tree, 10);
  w.fell_tree(tree, 20);
  EXPECT_EQ(w.felled_trees[tree], 20);
  EXPECT_EQ(w.felled_tiles.query_around(cube::pixel_key_dir(tree), 0).size(), 1u);
  w.felled_trees[tree] = std::numeric_limits<double>::infinity();
  w.fell_tree(tree, 30);
  EXPECT_TRUE(std::isinf(w.felled_trees[tree]));

  // Player position: connected capital, else the stored one.
  w.sessions[pid(1)].id = pid(1);
  w.capital_positions[pid(1)] = at(5, 5);
  EXPECT_EQ(w.player_position(pid(1)), at(5, 5));
  w.sessions[pid(1)].capital = at(1, 1);
  EXPECT_EQ(w.player_position(pid(1)), at(1, 1));
  EXPECT_FALSE(w.player_position(pid(2)));
}

TEST(World, EventsStopAndRestore) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1), other = pid(2);
  auto wood = unit(1, me, {at(0, 0)});
  wood.task = protocol::JobTarget{protocol::JobTarget::WoodCutting{99}};
  wood.carried.add(protocol::Resource::Wood, 3);
  auto miner = unit(2, me, {at(0, 0)});
  miner.task = protocol::JobTarget{protocol::JobTarget::Mining{5}};
  auto builder = unit(3, other, {at(0, 0)});
  builder.task = protocol::JobTarget{protocol::JobTarget::Construction{44}};
  auto idle = unit(4, me, {at(0, 0)});
  for (auto* u : {&wood, &miner, &builder, &idle}) w.units[u->id] = *u;

  World empty{WorldSettings{}};
  empty.units[4] = idle;
  empty.restore_schedule(10);
  EXPECT_TRUE(empty.queue.events.empty());
  EXPECT_EQ(empty.queue.event_seq, 0u);

  w.clock = 1000;
  w.restore_schedule(w.clock);
  ASSERT_EQ(w.job_states.size(), 3u);
  EXPECT_EQ(w.job_states[1].phase, JobPhase::PlanWarehouse);
  EXPECT_EQ(w.job_states[1].requested_tree, 99u);
  EXPECT_EQ(w.job_states[2].phase, JobPhase::PlanWork);
  EXPECT_EQ(w.job_states[3].phase, JobPhase::PlanSupply);
  EXPECT_EQ(w.job_states[3].site, 44u);
  EXPECT_EQ(w.job_states[1].carry_resource, 255);

  // Another player's stop changes nothing.
  EXPECT_FALSE(w.stop_unit(3, me));
  EXPECT_TRUE(w.job_states.contains(3));
  EXPECT_EQ(w.generation(3), 0u);
  // The owner's stop drops job, goods and claim; the event is discarded.
  w.job_states[1].reserved_tree = 77;
  w.claims[77] = 1;
  w.claims[78] = 2;
  auto r = w.stop_unit(1, me);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->task);
  EXPECT_TRUE(r->carried.empty());
  EXPECT_FALSE(w.claims.contains(77));
  EXPECT_TRUE(w.claims.contains(78));
  std::vector<std::uint64_t> due;
  while (auto e = w.pop_due_event(w.clock)) due.push_back(e->id);
  std::sort(due.begin(), due.end());  // restored in map order, all due at the clock
  EXPECT_EQ(due, (std::vector<std::uint64_t>{2, 3}));
}

TEST(World, JobOperations) {
  World w{WorldSettings{}};
  w.units[1] = unit(1, pid(1), {at(0, 0)});
  w.units[1].task = protocol::JobTarget{protocol::JobTarget::Mining{5}};
  w.units[1].carried.add(protocol::Resource::Stone, 4);
  w.job_states[1] = JobState::for_order(*w.units[1].task, false);
  w.set_job_phase(1, JobPhase::Work, 3, 50);
  EXPECT_EQ(w.job_states[1].phase, JobPhase::Work);
  EXPECT_EQ(w.units[1].activity.value, 3);
  EXPECT_EQ(w.queue.events.size(), 1u);
  // A unit without a job state: activity changes, the event is scheduled and
  // later discarded.
  w.units[2] = unit(2, pid(1), {at(0, 0)});
  w.set_job_phase(2, JobPhase::Work, 9, 40);
  EXPECT_FALSE(w.job_states.contains(2));
  EXPECT_EQ(w.units[2].activity.value, 9);
  auto e = w.pop_due_event(100);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 1u);
  EXPECT_FALSE(w.pop_due_event(100));
  // A missing unit gets no event.
  w.set_job_phase(3, JobPhase::Work, 1, 1);
  EXPECT_TRUE(w.queue.events.empty());
  w.end_job(1);
  EXPECT_FALSE(w.job_states.contains(1));
  EXPECT_TRUE(w.units[1].carried.empty());
  EXPECT_FALSE(w.units[1].task);
  EXPECT_EQ(w.units[1].activity.value, 0);
}

TEST(World, SpatialIndex) {
  World w{WorldSettings{}};
  w.spatial_update(1, at(0, 0), {10, 11});
  w.spatial_update(2, at(0, 0), {11});
  EXPECT_EQ(w.cell_objects[11].size(), 2u);
  w.spatial_update(1, at(1, 1), {});
  EXPECT_TRUE(w.object_pos.contains(1));
  EXPECT_TRUE(w.object_cells[1].empty());
  EXPECT_FALSE(w.cell_objects.contains(10));
  w.spatial_remove(2);
  EXPECT_TRUE(w.cell_objects.empty());
  w.spatial_remove(99);
  EXPECT_FALSE(w.object_pos.contains(2));
}

TEST(World, VisibilityTable) {
  PlayerSession s;
  s.vision = {VisionCircle{at(0, 0), std::cos(500.0 / 12742)}};
  const Vec3 near = at(100, 0);
  EXPECT_FALSE(s.can_see(near));  // never reported a view
  s.reported_center = at(0, 0);
  s.view_height = 1200.0f;
  EXPECT_TRUE(s.can_see(near));
  s.view_height = 1200.5f;
  EXPECT_FALSE(s.can_see(near));
  s.view_height = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(s.can_see(near));
  s.view_height = 10.0f;
  EXPECT_FALSE(s.can_see(at(2700, 0)));  // outside the view cone
  // Spectator: the one circle holds every point; the cone still applies.
  PlayerSession viewer;
  viewer.vision = {VisionCircle{{1, 0, 0}, -2.0}};
  viewer.reported_center = at(0, 0);
  viewer.view_height = 100.0f;
  EXPECT_TRUE(viewer.can_see(at(2000, 0)));
  EXPECT_FALSE(viewer.can_see(at(-2700, 0)));
  // View centre fallbacks.
  PlayerSession h;
  h.home = HomeZone{at(3, 0) * 2.0, 140};
  EXPECT_EQ(h.view_center(), nav::normalise(at(3, 0) * 2.0));
  h.capital = at(4, 0);
  EXPECT_EQ(h.view_center(), nav::normalise(at(4, 0)));
  PlayerSession none;
  none.vision = {VisionCircle{{1, 0, 0}, -2.0}};
  none.view_height = 1.0f;
  EXPECT_TRUE(none.can_see(at(-5000, 0)));  // no centre: only the circles decide
}

TEST(World, UnitAndBuildingUpdates) {
  World w{WorldSettings{}};
  auto& a = w.sessions[pid(1)];
  a.id = pid(1);
  a.reported_center = at(0, 0);
  auto& b = w.sessions[pid(2)];
  b.id = pid(2);  // never reported a view
  auto& c = w.sessions[pid(3)];
  c.id = pid(3);
  c.reported_center = at(0, 0);
  c.closing = true;

  // Own unit far away, a foreign unit walking into view, one out of view.
  std::vector<protocol::UnitRecord> list{unit(1, pid(2), {at(9000, 0)}), unit(2, pid(9), {at(5000, 0), at(100, 0)}),
                                         unit(3, pid(9), {at(5000, 0)})};
  w.broadcast_units(list);
  auto ma = drain(a), mb = drain(b), mc = drain(c);
  ASSERT_EQ(ma.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Units>(ma[0].msg).units.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Units>(ma[0].msg).units[0].id, 2u);
  ASSERT_EQ(mb.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Units>(mb[0].msg).units[0].id, 1u);
  EXPECT_TRUE(mc.empty());
  // Known units follow wherever they go.
  w.broadcast_units({unit(2, pid(9), {at(8000, 0)})});
  EXPECT_EQ(drain(a).size(), 1u);

  // Batching: 1,501 small units, then one of 25,000 points.
  std::vector<protocol::UnitRecord> many;
  for (std::uint64_t i = 0; i < 1501; ++i) many.push_back(unit(100 + i, pid(1), {at(0, 0)}));
  w.broadcast_units(many);
  auto batches = drain(a);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::Units>(batches[0].msg).units.size(), 1500u);
  w.broadcast_units({unit(5000, pid(1), std::vector<Vec3>(25000, at(0, 0))), unit(5001, pid(1), {at(0, 0)})});
  EXPECT_EQ(drain(a).size(), 2u);

  // Broadcasts reach closing sessions too.
  w.broadcast(ServerMsg::Notice{"ciao"});
  EXPECT_EQ(drain(c).size(), 1u);
  drain(a);
  drain(b);

  // Buildings: runs of 2,000.
  std::vector<protocol::BuildingRecord> blds;
  for (std::uint64_t i = 1; i <= 2001; ++i) {
    protocol::BuildingRecord r;
    r.id = i;
    r.owner = pid(1);
    r.position = at(0, 0);
    blds.push_back(r);
  }
  w.broadcast_buildings(blds);
  auto bm = drain(a);
  ASSERT_EQ(bm.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::Buildings>(bm[1].msg).buildings.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Buildings>(bm[1].msg).buildings[0].id, 2001u);
  EXPECT_TRUE(drain(b).empty());
}

TEST(World, VeinAndTreeUpdates) {
  World w{WorldSettings{}};
  auto& a = w.sessions[pid(1)];
  a.id = pid(1);
  a.reported_center = at(0, 0);
  a.view_height = 500.0f;
  a.vision = {VisionCircle{{1, 0, 0}, -2.0}};
  auto& high = w.sessions[pid(2)];
  high.id = pid(2);
  high.reported_center = at(0, 0);
  high.view_height = 1300.0f;
  high.vision = a.vision;
  w.veins[1] = Vein{at(10, 10), 100, 0};
  w.send_vein_update(1, true, 40);
  w.send_vein_update(1, false, 0);
  w.send_vein_update(2, true, 1);  // no such vein
  auto m = drain(a);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::VeinAmounts>(m[0].msg).veins[0].amount, 40u);
  EXPECT_EQ(std::get<ServerMsg::VeinsDepleted>(m[1].msg).ids, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(drain(high).empty());

  std::vector<std::uint64_t> trees;
  const nav::NavCell centre = nav::cell_of(at(0, 0), nav::FINE_N);
  for (std::uint32_t i = 0; i < 4001; ++i) trees.push_back(nav::NavCell{centre.u + i % 100, centre.v + i / 100, 4}.key());
  w.send_tree_update(trees);
  auto tm = drain(a);
  ASSERT_EQ(tm.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::TreesFelled>(tm[0].msg).ids.size(), 4000u);
  EXPECT_TRUE(drain(high).empty());
}

TEST(World, OutboxFillsUpAndDrops) {
  PlayerSession s;
  for (int i = 0; i < 8200; ++i) s.send(ServerMsg::Notice{"x"});
  EXPECT_TRUE(s.outbox->too_slow.load());
  EXPECT_EQ(drain(s).size(), 8191u);
}

TEST(World, BuildingIndexes) {
  World w{WorldSettings{}};
  protocol::BuildingRecord r;
  r.id = w.next_building_id++;
  r.owner = pid(1);
  r.position = at(0, 0);
  w.insert_building(r, {});
  EXPECT_EQ(r.id, 1u);
  EXPECT_FALSE(w.building_cells.contains(1));
  const auto cell = interest_cell_of(at(0, 0));
  EXPECT_EQ(w.building_interest_cells[cell], std::vector<std::uint64_t>{1});
  auto removed = w.remove_building(1);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(w.building_tiles.tile_count(), 0u);
  EXPECT_TRUE(w.building_interest_cells[cell].empty());
  EXPECT_TRUE(w.buildings_by_owner.contains(pid(1)));
  EXPECT_FALSE(w.remove_building(1));
  r.id = w.next_building_id++;
  EXPECT_EQ(r.id, 2u);
  w.insert_building(r, {5, 6});
  EXPECT_EQ(*w.remove_building(2), (std::vector<std::uint64_t>{5, 6}));
  // Re-indexing after a load touches only known buildings.
  w.index_building(3, {1});
  EXPECT_FALSE(w.building_cells.contains(3));
}

}  // namespace
