#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "kelvo/core/cube.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/nav/cell.hpp"
#include "kelvo/server/state.hpp"

#include "kelvo/testing/log_capture.hpp"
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
  for (const Case c : {Case{1, 1, 0}, Case{30, 12, 31017600}, Case{0, 0, 0}, Case{45, 1, 29 * calendar::DAY_SECS}}) {
    WorldSettings s;
    s.start_day = c.day;
    s.start_month = c.month;
    EXPECT_EQ(World(s).clock, c.clock) << c.day << "/" << c.month;
  }
  World w{WorldSettings{}};
  EXPECT_EQ(w.next_unit_id, 1u);
  EXPECT_EQ(w.next_building_id, 1u);
  EXPECT_EQ(w.next_guild_id, 1u);
  EXPECT_EQ(w.buildings.building_interest_cells().size(), 384u);
  EXPECT_GT(w.created_unix, 0u);

  // Veins: untouched, taken, exhausted.
  const VeinId seven{7};
  w.veins.add(seven, Vein{at(0, 0), 500, 1});
  EXPECT_EQ(w.vein_amount(seven), 500u);
  EXPECT_EQ(w.vein_amount(VeinId{8}), 0u);
  EXPECT_FALSE(w.take_from_vein(VeinId{8}, 1));
  auto t = w.take_from_vein(seven, 20);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->remaining, 480u);
  EXPECT_FALSE(t->exhausted);
  EXPECT_EQ(w.veins.changed_amounts().at(seven), 480u);
  t = w.take_from_vein(seven, 480);
  EXPECT_TRUE(t->exhausted);
  w.veins.clear_amounts();
  w.veins.set_amount(seven, 0);
  t = w.take_from_vein(seven, 5);
  EXPECT_EQ(t->remaining, 0u);
  EXPECT_TRUE(t->exhausted);

  // Felled trees: a second felling updates the time, gone for good stays.
  const TreeId tree{cube::pack_key(4, 8000, 8000)};
  w.fell_tree(tree, 10);
  w.fell_tree(tree, 20);
  EXPECT_EQ(w.felled_trees.time_of(tree), 20);
  EXPECT_EQ(w.felled_trees.felled_tiles().query_around(cube::pixel_key_dir(tree.value), 0).size(), 1u);
  w.felled_trees.set(tree, std::numeric_limits<double>::infinity());
  w.fell_tree(tree, 30);
  EXPECT_TRUE(std::isinf(*w.felled_trees.time_of(tree)));
  // The tile index hands back the time the map holds after every change
  // (planning reads it from there alone), a reload included.
  const TreeId other{cube::pack_key(4, 8001, 8000)};
  auto tile_times = [&] {
    std::map<TreeId, double> times;
    const auto tiles = tiles_around(cube::pixel_key_dir(tree.value), 0);
    for (const auto& e : w.felled_trees.felled_tiles().entries_in(tiles)) {
      EXPECT_TRUE(times.emplace(e.id, e.value).second) << e.id.value;
    }
    return times;
  };
  w.fell_tree(other, 40);
  w.fell_tree(other, 45);
  EXPECT_EQ(tile_times(), (std::map<TreeId, double>{{tree, *w.felled_trees.time_of(tree)}, {other, 45.0}}));
  w.felled_trees.set(other, 50);
  EXPECT_EQ(tile_times().at(other), 50.0);
  w.felled_trees.erase(other);
  w.felled_trees.set(other, 60);
  w.rebuild_felled_tiles();
  EXPECT_EQ(tile_times().at(other), 60.0);
  EXPECT_EQ(tile_times().size(), 2u);

  // Player position: connected capital, else the stored one.
  w.sessions.add(pid(1)).id = pid(1);
  w.capital_positions[pid(1)] = at(5, 5);
  EXPECT_EQ(w.player_position(pid(1)), at(5, 5));
  w.sessions.at(pid(1)).capital = at(1, 1);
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
  for (auto* u : {&wood, &miner, &builder, &idle}) w.units.insert(*u);

  World empty{WorldSettings{}};
  empty.units.insert(idle);
  empty.restore_schedule(10);
  EXPECT_TRUE(empty.queue.events.empty());
  EXPECT_EQ(empty.queue.event_seq, 0u);

  w.clock = 1000;
  w.restore_schedule(w.clock);
  const UnitId u1{1}, u2{2}, u3{3};
  ASSERT_EQ(w.job_states.size(), 3u);
  EXPECT_EQ(w.job_states.at(u1).phase, JobPhase::PlanWarehouse);
  EXPECT_EQ(w.job_states.at(u1).requested_tree, TreeId{99});
  EXPECT_EQ(w.job_states.at(u2).phase, JobPhase::PlanWork);
  EXPECT_EQ(w.job_states.at(u3).phase, JobPhase::PlanSupply);
  EXPECT_EQ(w.job_states.at(u3).site, BuildingId{44});
  EXPECT_EQ(w.job_states.at(u1).carry_resource, 255);

  // Another player's stop changes nothing.
  EXPECT_FALSE(w.stop_unit(u3, me));
  EXPECT_TRUE(w.job_states.contains(u3));
  EXPECT_EQ(w.generation(u3), 0u);
  // The owner's stop drops job, goods and claim; the event is discarded.
  w.job_states.at(u1).reserved_tree = TreeId{77};
  w.claims.claim(TreeId{77}, u1);
  w.claims.claim(TreeId{78}, u2);
  auto r = w.stop_unit(u1, me);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->task);
  EXPECT_TRUE(r->carried.empty());
  EXPECT_FALSE(w.claims.contains(TreeId{77}));
  EXPECT_TRUE(w.claims.contains(TreeId{78}));
  // All due at the clock, in unit id order whatever order the units came in.
  std::vector<UnitId> due;
  while (auto e = w.pop_due_event(w.clock)) due.push_back(e->id);
  EXPECT_EQ(due, (std::vector<UnitId>{u2, u3}));
}

TEST(World, RestoredEventsFollowUnitIdOrder) {
  // Ids far apart and stored in a scrambled order: the sequence numbers, and
  // so the order among the equal due times, follow the ids.
  World w{WorldSettings{}};
  std::vector<std::uint64_t> ids;
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 64; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ids.push_back(x >> 8);
  }
  for (std::uint64_t id : ids) {
    auto u = unit(id, pid(1), {at(0, 0)});
    u.task = protocol::JobTarget{protocol::JobTarget::Mining{1}};
    w.units.insert(u);
  }
  w.restore_schedule(5.0);
  std::sort(ids.begin(), ids.end());
  std::uint64_t seq = 0;
  for (std::uint64_t id : ids) {
    auto e = w.pop_due_event(5.0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, UnitId{id});
    EXPECT_EQ(e->seq, ++seq);
  }
}

// A removed unit leaves nothing another part of the world could still find:
// no job, no claimed tree, no live event, no route in the cell index, no
// settlement link, no client holding it. Other units keep theirs.
TEST(World, RemovedUnitLeavesNothingBehind) {
  World w{WorldSettings{}};
  const UnitId gone{1}, kept{2};
  const SettlementId village{3};
  for (const UnitId u : {gone, kept}) {
    w.units.insert(unit(u.value, pid(1), {at(0, 0)}));
    JobState job = JobState::for_order(protocol::JobTarget{protocol::JobTarget::Mining{5}}, false);
    job.reserved_tree = TreeId{70 + u.value};
    w.job_states.assign(u, job);
    w.claims.claim(TreeId{70 + u.value}, u);
    w.schedule(u, 10.0 * static_cast<double>(u.value));
    w.spatial_update(u, at(0, 0), {42});
    w.settlement_links.link_unit(u, village);
  }
  for (const std::uint8_t p : {1, 2}) {
    PlayerSession& s = w.sessions.add(pid(p));
    s.known_units.insert(gone);
    s.known_units.insert(kept);
  }

  w.remove_unit(gone);

  EXPECT_EQ(w.units.find(gone), nullptr);
  EXPECT_FALSE(w.job_states.contains(gone));
  EXPECT_FALSE(w.claims.holder(TreeId{71}));
  EXPECT_EQ(w.units_on_cells({42}), std::vector<UnitId>{kept});
  EXPECT_EQ(w.settlement_links.units_of(village), std::set<UnitId>{kept});
  for (const auto& [p, s] : w.sessions) {
    EXPECT_FALSE(s.known_units.contains(gone));
    EXPECT_TRUE(s.known_units.contains(kept));
  }
  // Only the kept unit's event is still live.
  const auto e = w.pop_due_event(100);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, kept);
  EXPECT_FALSE(w.pop_due_event(100));
  EXPECT_TRUE(w.job_states.contains(kept));
  EXPECT_EQ(w.claims.holder(TreeId{72}), kept);
}

TEST(World, JobOperations) {
  World w{WorldSettings{}};
  const UnitId u1{1}, u2{2};
  protocol::UnitRecord& one = w.units.insert(unit(1, pid(1), {at(0, 0)}));
  one.task = protocol::JobTarget{protocol::JobTarget::Mining{5}};
  one.carried.add(protocol::Resource::Stone, 4);
  w.job_states.assign(u1, JobState::for_order(*one.task, false));
  w.set_job_phase(u1, JobPhase::Work, 3, 50);
  EXPECT_EQ(w.job_states.at(u1).phase, JobPhase::Work);
  EXPECT_EQ(one.activity.value, 3);
  EXPECT_EQ(w.queue.events.size(), 1u);
  // A unit without a job state: activity changes, the event is scheduled and
  // later discarded.
  w.units.insert(unit(2, pid(1), {at(0, 0)}));
  w.set_job_phase(u2, JobPhase::Work, 9, 40);
  EXPECT_FALSE(w.job_states.contains(u2));
  EXPECT_EQ(w.units.find(u2)->activity.value, 9);
  auto e = w.pop_due_event(100);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, u1);
  EXPECT_FALSE(w.pop_due_event(100));
  // A missing unit gets no event.
  w.set_job_phase(UnitId{3}, JobPhase::Work, 1, 1);
  EXPECT_TRUE(w.queue.events.empty());
  w.end_job(u1);
  EXPECT_FALSE(w.job_states.contains(u1));
  EXPECT_TRUE(one.carried.empty());
  EXPECT_FALSE(one.task);
  EXPECT_EQ(one.activity.value, 0);
}

TEST(World, SpatialIndex) {
  World w{WorldSettings{}};
  const UnitId u1{1}, u2{2};
  w.spatial_update(u1, at(0, 0), {10, 11});
  w.spatial_update(u2, at(0, 0), {11});
  EXPECT_EQ(w.units_on_cells({11}).size(), 2u);
  w.spatial_update(u1, at(1, 1), {});
  EXPECT_TRUE(w.units.object_pos(u1));
  ASSERT_TRUE(w.units.object_cells(u1));
  EXPECT_TRUE(w.units.object_cells(u1)->empty());
  EXPECT_TRUE(w.units_on_cells({10}).empty());
  w.spatial_remove(u2);
  EXPECT_EQ(w.units.crossed_cell_count(), 0u);
  w.spatial_remove(UnitId{99});
  EXPECT_FALSE(w.units.object_pos(u2));
}

TEST(World, TablesKeepTheirIndexesInAgreement) {
  World w{WorldSettings{}};
  // A unit stored again under another owner leaves the old owner's set; an
  // erased unit leaves its owner's set and the cell index.
  const UnitId u{5};
  w.units.insert(unit(5, pid(1), {at(0, 0)}));
  w.spatial_update(u, at(0, 0), {10, 11});
  w.units.insert(unit(5, pid(2), {at(0, 0)}));
  EXPECT_TRUE(w.units.owned_by(pid(1)).empty());
  EXPECT_EQ(w.units.owned_by(pid(2)), std::set<UnitId>{u});
  EXPECT_EQ(w.units_on_cells({10}), std::vector<UnitId>{u});
  ASSERT_TRUE(w.units.erase(u));
  EXPECT_TRUE(w.units.owned_by(pid(2)).empty());
  EXPECT_TRUE(w.units_on_cells({10, 11}).empty());
  EXPECT_EQ(w.units.crossed_cell_count(), 0u);
  EXPECT_FALSE(w.units.erase(u));

  // A building stored again at another place and owner moves in every index.
  protocol::BuildingRecord r;
  r.id = 9;
  r.owner = pid(1);
  r.position = at(0, 0);
  w.insert_building(r, {1, 2});
  const Vec3 far = nav::normalise({1, 0.2, 0.1});
  r.owner = pid(2);
  r.position = far;
  w.insert_building(r, {});
  const BuildingId b{9};
  EXPECT_TRUE(w.buildings.building_tiles().query_around(at(0, 0), 0).empty());
  EXPECT_EQ(w.buildings.building_tiles().query_around(far, 0), std::vector<BuildingId>{b});
  EXPECT_TRUE(w.buildings.building_interest_cells()[interest_cell_of(at(0, 0))].empty());
  EXPECT_EQ(w.buildings.building_interest_cells()[interest_cell_of(far)], std::vector<BuildingId>{b});
  EXPECT_TRUE(w.buildings.owned_by(pid(1)).empty());
  EXPECT_EQ(w.buildings.owned_by(pid(2)), std::set<BuildingId>{b});
  EXPECT_FALSE(w.buildings.building_cells(b));

  // A tree that grows again leaves the tile index.
  const TreeId tree{cube::pack_key(4, 8000, 8000)};
  w.fell_tree(tree, 1);
  EXPECT_TRUE(w.felled_trees.erase(tree));
  EXPECT_EQ(w.felled_trees.felled_tiles().tile_count(), 0u);
  EXPECT_FALSE(w.felled_trees.erase(tree));
}

// Random links, moves, unlinks and drops against a plain table: each
// settlement's lists always hold exactly the members linked to it.
TEST(World, SettlementLinksAgreeBothWays) {
  SettlementLinks links;
  std::map<UnitId, SettlementId> units;
  std::map<BuildingId, SettlementId> buildings;
  std::mt19937 rng(58);
  auto check = [&](int step) {
    ASSERT_EQ(links.unit_links(), units) << step;
    ASSERT_EQ(links.building_links(), buildings) << step;
    for (std::uint64_t s = 1; s <= 4; ++s) {
      std::set<UnitId> u;
      std::set<BuildingId> b;
      for (const auto& [id, sid] : units) if (sid == SettlementId{s}) u.insert(id);
      for (const auto& [id, sid] : buildings) if (sid == SettlementId{s}) b.insert(id);
      ASSERT_EQ(links.units_of(SettlementId{s}), u) << step << " settlement " << s;
      ASSERT_EQ(links.buildings_of(SettlementId{s}), b) << step << " settlement " << s;
    }
  };
  for (int step = 0; step < 2000; ++step) {
    const UnitId u{rng() % 12 + 1};
    const BuildingId b{rng() % 12 + 1};
    const SettlementId s{rng() % 4 + 1};
    switch (rng() % 7) {
      case 0:
      case 1: links.link_unit(u, s); units[u] = s; break;
      case 2: links.link_building(b, s); buildings[b] = s; break;
      case 3: {
        const auto was = units.contains(u) ? std::optional(units.at(u)) : std::nullopt;
        ASSERT_EQ(links.unlink_unit(u), was) << step;
        units.erase(u);
        break;
      }
      case 4: {
        const auto was = buildings.contains(b) ? std::optional(buildings.at(b)) : std::nullopt;
        ASSERT_EQ(links.unlink_building(b), was) << step;
        buildings.erase(b);
        break;
      }
      case 5: {
        ASSERT_EQ(links.settlement_of_unit(u), units.contains(u) ? std::optional(units.at(u)) : std::nullopt);
        ASSERT_EQ(links.mark_unit_dirty(u), units.contains(u)) << step;
        if (units.contains(u)) EXPECT_TRUE(links.is_dirty(units.at(u))) << step;
        break;
      }
      default: {
        if (step % 5 != 0) break;
        // Settlement s is gone: its members lose their links, the others keep theirs.
        std::map<SettlementId, Settlement> kept;
        for (std::uint64_t k = 1; k <= 4; ++k) {
          if (SettlementId{k} != s) kept[SettlementId{k}];
        }
        links.drop_links_outside(kept);
        std::erase_if(units, [&](const auto& l) { return l.second == s; });
        std::erase_if(buildings, [&](const auto& l) { return l.second == s; });
      }
    }
    check(step);
  }

  // Linking leaves the save marks alone; a save keeps only what it could not write.
  SettlementLinks marks;
  marks.link_unit(UnitId{1}, SettlementId{7});
  EXPECT_TRUE(marks.dirty().empty());
  EXPECT_FALSE(marks.mark_unit_dirty(UnitId{2}));
  EXPECT_TRUE(marks.mark_unit_dirty(UnitId{1}));
  marks.mark_dirty(SettlementId{8});
  EXPECT_EQ(marks.dirty(), (std::set<SettlementId>{SettlementId{7}, SettlementId{8}}));
  marks.mark_saved_except({SettlementId{8}});
  EXPECT_EQ(marks.dirty(), std::set<SettlementId>{SettlementId{8}});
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
  auto& a = w.sessions.add(pid(1));
  a.id = pid(1);
  a.reported_center = at(0, 0);
  auto& b = w.sessions.add(pid(2));
  b.id = pid(2);  // never reported a view
  auto& c = w.sessions.add(pid(3));
  c.id = pid(3);
  c.reported_center = at(0, 0);
  overflow_queue(c);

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

  // A closing session's queue is past its limit: not even a broadcast waits
  // there for a client that reads nothing.
  w.broadcast(ServerMsg::Notice{"ciao"});
  EXPECT_TRUE(drain(c).empty());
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

  // Outlines come from players: three buildings whose points fill most of a
  // frame each go out in messages that all fit in one.
  std::vector<protocol::BuildingRecord> heavy;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    protocol::BuildingRecord r;
    r.id = 3000 + i;
    r.owner = pid(1);
    r.position = at(0, 0);
    r.points.assign(40'000, at(1, 1));
    heavy.push_back(r);
  }
  w.broadcast_buildings(heavy);
  std::size_t sent = 0;
  for (const auto& m : drain(a)) {
    EXPECT_TRUE(m.encode_frame().has_value());
    sent += std::get<ServerMsg::Buildings>(m.msg).buildings.size();
  }
  EXPECT_EQ(sent, 3u);
}

// Who hears of a changed unit, tried on many views at once against the rule
// itself: the owner, whoever knows the unit, and whoever has one of its path
// points in the update cone (across face edges and corners too).
TEST(World, UnitUpdatesReachOwnersKnowersAndTheUpdateCone) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal;
  auto random_dir = [&] { return nav::normalise(Vec3{normal(rng), normal(rng), normal(rng)}); };
  // Somewhere within about twice the update reach of a centre.
  auto near = [&](const Vec3& c) {
    return nav::normalise(c + Vec3{normal(rng), normal(rng), normal(rng)} * (0.2 * std::uniform_real_distribution<>(0, 1)(rng)));
  };
  const std::vector<Vec3> centres{nav::normalise(Vec3{1, 1, 1}), nav::normalise(Vec3{1, -1, 0}), Vec3{0, 0, 1},
                                  nav::normalise(Vec3{-1, 1e-3, -1}), random_dir(), random_dir()};

  std::vector<protocol::UnitRecord> list;
  for (std::uint64_t id = 1; id <= 3000; ++id) {
    const Vec3 c = centres[id % centres.size()];
    std::vector<Vec3> pts;
    for (std::uint64_t k = 0; k <= id % 3; ++k) pts.push_back(id % 7 == 0 ? random_dir() : near(c) * 1.5);
    list.push_back(unit(id * 13, pid(static_cast<std::uint8_t>(id % 11)), pts));
  }
  auto add_sessions = [&](World& w) {
    for (std::uint8_t p = 0; p < 8; ++p) {
      auto& s = w.sessions.add(pid(p));
      s.id = pid(p);
      if (p < centres.size()) s.reported_center = centres[p];  // the last two never reported a view
    }
    overflow_queue(w.sessions.at(pid(5)));
    for (std::uint64_t id = 5; id < 3000; id += 97) w.sessions.at(pid(id % 8)).known_units.insert(UnitId{id * 13});
    w.sessions.at(pid(2)).known_units.insert(UnitId{std::uint64_t{1} << 40});  // far past the counters' range
  };
  auto received = [&](PlayerSession& s) {
    std::vector<std::uint64_t> ids;
    for (const auto& m : drain(s)) {
      for (const auto& u : std::get<ServerMsg::Units>(m.msg).units) ids.push_back(u.id);
    }
    return ids;
  };
  // What each session should hear, from the rule on the sessions as set up.
  std::map<PlayerId, std::vector<std::uint64_t>> want;
  {
    World ref{WorldSettings{}};
    add_sessions(ref);
    for (auto& [p, s] : ref.sessions) {
      for (const auto& u : list) {
        bool in = !s.closing() && (u.owner == p || s.known_units.contains(UnitId{u.id}));
        for (const Vec3& q : u.path.points) {
          in = in || (!s.closing() && s.reported_center &&
                      nav::dot(*s.reported_center, nav::normalise(q)) >= UPDATE_VIEW_COS);
        }
        if (in) want[p].push_back(u.id);
      }
    }
  }
  auto check = [&](World& w) {
    for (auto& [p, s] : w.sessions) {
      EXPECT_EQ(received(s), want[p]) << int(p[0]);
      for (std::uint64_t id : want[p]) EXPECT_TRUE(s.known_units.contains(UnitId{id}));
    }
  };

  // Sent at once.
  World now{WorldSettings{}};
  add_sessions(now);
  now.broadcast_units(list);
  check(now);

  // Sent as the update batch of a world section ends, the records taken from
  // the unit table.
  SharedWorld sw{World{WorldSettings{}}};
  add_sessions(sw.world);
  for (const auto& u : list) sw.world.units.insert(u);
  sw.with([&](World& w) { w.broadcast_units(list); });
  check(sw.world);
}

// A connected player looking at `centre`.
PlayerSession& viewer(World& w, std::uint8_t id, const Vec3& centre) {
  auto& s = w.sessions.contains(pid(id)) ? w.sessions.at(pid(id)) : w.sessions.add(pid(id));
  s.id = pid(id);
  s.reported_center = centre;
  return s;
}

TEST(World, UpdatesOfOneSectionGoOutOnceWhenItEnds) {
  SharedWorld sw{World{WorldSettings{}}};
  World& w = sw.world;
  auto& a = viewer(w, 1, at(0, 0));
  auto& far = viewer(w, 2, at(-9000, 0));
  const UnitId walker{w.spawn_unit(pid(9), protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(10, 0))).id};
  const UnitId dying{w.spawn_unit(pid(9), protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(20, 0))).id};
  const UnitId mine{w.spawn_unit(pid(2), protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(30, 0))).id};
  drain(a);
  drain(far);

  sw.with([&](World& world) {
    world.start_unit_walk(walker, {at(10, 0), at(40, 0)}, at(10, 0), world.clock, 1, JobPhase::Work);
    world.start_unit_walk(dying, {at(20, 0), at(50, 0)}, at(20, 0), world.clock, 1, JobPhase::Work);
    world.start_unit_walk(walker, {at(10, 0), at(60, 0)}, at(10, 0), world.clock, 2, JobPhase::Work);
    world.broadcast_units({*world.units.find(mine)});
    EXPECT_TRUE(drain(a).empty());  // nothing yet: the section still runs
    // A removal, as the settlements make one: the updates before it go first.
    world.units.erase(dying);
    for (auto& [p, session] : world.sessions) session.known_units.erase(dying);
    world.broadcast(ServerMsg::UnitsGone{{dying.value}});
  });
  const auto ma = drain(a);
  ASSERT_EQ(ma.size(), 2u);
  const auto& sent = std::get<ServerMsg::Units>(ma[0].msg).units;
  ASSERT_EQ(sent.size(), 3u);  // the walker once, as it was last given
  EXPECT_EQ(sent[0].id, walker.value);
  EXPECT_EQ(sent[0].path.points.back(), at(60, 0));
  EXPECT_EQ(sent[1].id, dying.value);
  EXPECT_EQ(sent[2].id, mine.value);
  EXPECT_EQ(std::get<ServerMsg::UnitsGone>(ma[1].msg).ids, std::vector<std::uint64_t>{dying.value});
  const auto mf = drain(far);
  ASSERT_EQ(mf.size(), 2u);  // only its own unit, then the removal everybody hears
  EXPECT_EQ(std::get<ServerMsg::Units>(mf[0].msg).units.size(), 1u);
  EXPECT_TRUE(a.known_units.contains(walker));
  EXPECT_FALSE(a.known_units.contains(dying));

  // A section with no unit change sends nothing.
  sw.with([](World&) {});
  EXPECT_TRUE(drain(a).empty());
}

// Unit updates held for the end of a section never pass what was said after
// them: a player hears the building a unit works in, a notice and the unit's
// removal in the order of the calls, the unit's updates in their places.
TEST(World, APlayerHearsASectionInTheOrderOfItsCalls) {
  SharedWorld sw{World{WorldSettings{}}};
  World& w = sw.world;
  auto& a = viewer(w, 1, at(0, 0));
  const UnitId worker{w.spawn_unit(pid(1), protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(10, 0))).id};
  const protocol::BuildingRecord site =
      w.add_building(pid(1), protocol::BuildingKind::House, at(12, 0), 0.0f, {}, {}, false, false, 1.0f, std::nullopt);
  drain(a);

  sw.with([&](World& world) {
    world.start_unit_walk(worker, {at(10, 0), at(12, 0)}, at(12, 0), world.clock, 1, JobPhase::Work);
    world.broadcast_buildings({site});
    world.notify_player(pid(1), "al lavoro");
    world.set_idle(worker);
    world.set_job_phase(worker, JobPhase::Work, 3, world.clock);
    world.broadcast(ServerMsg::UnitsGone{{worker.value}});
  });
  const auto got = drain(a);
  std::vector<std::size_t> kinds;
  for (const auto& m : got) kinds.push_back(m.msg.index());
  const std::vector<std::size_t> want{ServerMsg(ServerMsg::Units{}).msg.index(),
                                      ServerMsg(ServerMsg::Buildings{}).msg.index(),
                                      ServerMsg(ServerMsg::Notice{}).msg.index(),
                                      ServerMsg(ServerMsg::Units{}).msg.index(),
                                      ServerMsg(ServerMsg::UnitsGone{}).msg.index()};
  ASSERT_EQ(kinds, want);
  EXPECT_EQ(std::get<ServerMsg::Units>(got[0].msg).units.at(0).activity, protocol::UnitActivity{1});
  // The two updates in a row went as one, the last one given.
  ASSERT_EQ(std::get<ServerMsg::Units>(got[3].msg).units.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Units>(got[3].msg).units[0].activity, protocol::UnitActivity{3});
}

// The known-id set against an ordered set on ids around page edges, past the
// dense range, and in both orders of the common walk.
TEST(IdBitSet, AgreesWithAnOrderedSet) {
  const std::vector<std::uint64_t> ids{0,    1,    63,   64,   4095, 4096, 4097,   100000, 1u << 20,
                                       (std::uint64_t{1} << 26) - 1, std::uint64_t{1} << 26, ~std::uint64_t{0}};
  IdBitSet<UnitId> bits, other;
  std::set<std::uint64_t> model, other_model;
  for (std::uint64_t v : ids) {
    EXPECT_TRUE(bits.insert(UnitId{v}));
    EXPECT_FALSE(bits.insert(UnitId{v}));
    model.insert(v);
  }
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    other.insert(UnitId{ids[i]});
    other_model.insert(ids[i]);
  }
  other.insert(UnitId{5});
  other_model.insert(5);
  EXPECT_TRUE(bits.erase(UnitId{4096}));
  EXPECT_FALSE(bits.erase(UnitId{4096}));
  EXPECT_FALSE(bits.erase(UnitId{999999999}));
  model.erase(4096);
  EXPECT_EQ(bits.size(), model.size());
  for (std::uint64_t v : {0ull, 2ull, 4096ull, 4097ull, 1ull << 26, 12345678901ull}) {
    EXPECT_EQ(bits.contains(UnitId{v}), model.contains(v)) << v;
  }
  std::vector<std::uint64_t> sorted;
  for (UnitId id : bits.sorted()) sorted.push_back(id.value);
  EXPECT_EQ(sorted, std::vector<std::uint64_t>(model.begin(), model.end()));
  std::vector<std::uint64_t> common_ab, common_ba, want;
  std::set_intersection(model.begin(), model.end(), other_model.begin(), other_model.end(), std::back_inserter(want));
  bits.for_each_common(other, [&](UnitId id) { common_ab.push_back(id.value); });
  other.for_each_common(bits, [&](UnitId id) { common_ba.push_back(id.value); });
  EXPECT_EQ(common_ab, want);
  EXPECT_EQ(common_ba, want);
  bits.clear();
  EXPECT_TRUE(bits.empty());
  EXPECT_FALSE(bits.contains(UnitId{0}));
}

TEST(World, VeinAndTreeUpdates) {
  World w{WorldSettings{}};
  auto& a = w.sessions.add(pid(1));
  a.id = pid(1);
  a.reported_center = at(0, 0);
  a.view_height = 500.0f;
  a.vision = {VisionCircle{{1, 0, 0}, -2.0}};
  auto& high = w.sessions.add(pid(2));
  high.id = pid(2);
  high.reported_center = at(0, 0);
  high.view_height = 1300.0f;
  high.vision = a.vision;
  w.veins.add(VeinId{1}, Vein{at(10, 10), 100, 0});
  w.send_vein_update(VeinId{1}, true, 40);
  w.send_vein_update(VeinId{1}, false, 0);
  w.send_vein_update(VeinId{2}, true, 1);  // no such vein
  auto m = drain(a);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::VeinAmounts>(m[0].msg).veins[0].amount, 40u);
  EXPECT_EQ(std::get<ServerMsg::VeinsDepleted>(m[1].msg).ids, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(drain(high).empty());

  std::vector<TreeId> trees;
  const nav::NavCell centre = nav::cell_of(at(0, 0), nav::FINE_N);
  for (std::uint32_t i = 0; i < 4001; ++i) trees.push_back(TreeId{nav::NavCell{centre.u + i % 100, centre.v + i / 100, 4}.key()});
  w.send_tree_update(trees);
  auto tm = drain(a);
  ASSERT_EQ(tm.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::TreesFelled>(tm[0].msg).ids.size(), 4000u);
  EXPECT_TRUE(drain(high).empty());
}

// The queue takes a message while fewer than 8,192 earlier ones wait; the
// next one marks the player too slow with one warning naming the limit, and
// every later one is dropped without a word.
TEST(World, OutboxFillsUpAndDrops) {
  kelvo::testing::LogCapture log("kelvo_server::state");
  PlayerSession s;
  for (int i = 0; i < 8192; ++i) s.send(ServerMsg::Notice{"x"});
  EXPECT_FALSE(s.outbox.too_slow());
  s.send(ServerMsg::Notice{"x"});
  EXPECT_TRUE(s.outbox.too_slow());
  for (int i = 0; i < 100; ++i) s.send(ServerMsg::Notice{"x"});
  EXPECT_EQ(log.count("coda client piena (8192): connessione da chiudere"), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(drain(s).size(), 8192u);
}

// The queue counts the bytes its messages hold too: past the byte limit the
// next message marks the player too slow, however few messages wait, with
// one warning naming the limit. A region reply waits once, the newest taking
// the place of an older one (as a player list does), so a client that asks
// for regions and never reads holds one of them. What the sender takes leaves
// the count.
TEST(World, OutboxCountsBytes) {
  constexpr std::uint64_t kLimit = 200'000;
  const auto region = [](std::size_t cells) { return ServerMsg{ServerMsg::NavRegion{std::vector<protocol::NavCell>(cells)}}; };
  const auto notice = [](std::size_t bytes) { return ServerMsg{ServerMsg::Notice{std::string(bytes, 'n')}}; };
  struct Case {
    const char* name;
    std::vector<ServerMsg> sent;
    bool too_slow;
    // What the sender then takes, by size.
    std::vector<std::uint64_t> taken;
  };
  std::vector<ServerMsg> regions;
  for (std::size_t i = 0; i < 100; ++i) regions.push_back(region(400 + i));
  std::vector<ServerMsg> notices(5, notice(60'000));
  std::vector<ServerMsg> mixed{notice(50'000), region(400), region(500), notice(50'000), notice(50'000)};
  const std::vector<Case> cases{
      {"a hundred regions", regions, false, {queued_bytes(region(499))}},
      {"large notices", notices, true, std::vector<std::uint64_t>(3, queued_bytes(notice(60'000)))},
      // 50 + 42 kB, 52 kB for the second region kept for the first one's
      // place, 50 kB: the third notice passes the limit.
      {"notices and regions",
       mixed,
       true,
       {queued_bytes(notice(50'000)), queued_bytes(region(500)), queued_bytes(notice(50'000))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::LogCapture log("kelvo_server::state");
    World w{WorldSettings{}};
    w.sessions.set_outbox_byte_limit(kLimit);
    PlayerSession& s = w.sessions.add(pid(1));
    for (const ServerMsg& m : c.sent) s.send(m);
    EXPECT_EQ(s.outbox.too_slow(), c.too_slow);
    EXPECT_EQ(log.count("coda client piena (200000 byte): connessione da chiudere"), c.too_slow ? 1u : 0u);
    EXPECT_LE(s.outbox.bytes(), kLimit);
    std::vector<std::uint64_t> taken;
    for (const ServerMsg& m : drain(s)) taken.push_back(queued_bytes(m));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(s.outbox.bytes(), 0u);
  }

  // Every text and list a message carries counts, down in its records.
  const std::string long_text(10'000, 't');
  protocol::SocialEntry social;
  social.villages.push_back(protocol::VillageEntry{long_text});
  protocol::GuildInfo guild;
  guild.invited = {long_text};
  protocol::ChatRecord line;
  line.to_name = long_text;
  protocol::PlayerEntry entry;
  entry.name = long_text;
  protocol::BuildingRecord site;
  site.points.assign(500, Vec3{});
  protocol::UnitRecord walker;
  walker.path.points.assign(500, Vec3{});
  for (const ServerMsg& m :
       {ServerMsg{ServerMsg::SocialList{{social}}}, ServerMsg{ServerMsg::GuildStatus{guild}},
        ServerMsg{ServerMsg::Chat{line}}, ServerMsg{ServerMsg::ChatHistory{{line}}},
        ServerMsg{ServerMsg::PlayerList{protocol::GamePhase{}, {entry}, 0, 0}},
        ServerMsg{ServerMsg::Buildings{{site}}}, ServerMsg{ServerMsg::Units{{walker}}}}) {
    EXPECT_GE(queued_bytes(m), 10'000u) << m.kind_name();
  }

  // Taken messages make room again.
  World w{WorldSettings{}};
  w.sessions.set_outbox_byte_limit(kLimit);
  PlayerSession& s = w.sessions.add(pid(1));
  for (int round = 0; round < 10; ++round) {
    s.send(notice(60'000));
    s.send(notice(60'000));
    EXPECT_EQ(drain(s).size(), 2u);
  }
  EXPECT_FALSE(s.outbox.too_slow());
}

TEST(World, OutboxEndsWithItsSession) {
  auto runtime = rt::Runtime::create();
  ASSERT_TRUE(runtime);
  std::shared_ptr<OutboxReceiver> rx;
  {
    PlayerSession s;
    rx = s.outbox.receiver;
    s.send(ServerMsg::Notice{"a"});
    s.send(ServerMsg::Notice{"b"});
    EXPECT_EQ(rx->pending(), 2u);
  }
  // The session is gone: the sender task drains what was queued, then its
  // receive ends instead of waiting for ever.
  auto drain_all = [](std::shared_ptr<OutboxReceiver> r) -> asio::awaitable<int> {
    int n = 0;
    while (co_await r->recv()) ++n;
    co_return n;
  };
  EXPECT_EQ((*runtime)->block_on(drain_all(rx)), 2);
  EXPECT_EQ(rx->pending(), 0u);
  rx.reset();

  // The sender task is gone: the queue refuses, yet every message counts, so
  // the player is marked too slow once 8,192 more have come.
  PlayerSession orphan;
  orphan.outbox.receiver.reset();
  EXPECT_TRUE(orphan.outbox.is_closed());
  for (int i = 0; i < 8192; ++i) orphan.send(ServerMsg::Notice{"x"});
  EXPECT_EQ(orphan.outbox.pending(), 8192u);
  EXPECT_FALSE(orphan.outbox.too_slow());
  orphan.send(ServerMsg::Notice{"x"});
  EXPECT_TRUE(orphan.outbox.too_slow());
}

// A player list of these names.
ServerMsg::PlayerList player_list_of(std::initializer_list<const char*> names) {
  ServerMsg::PlayerList l{};
  for (const char* n : names) {
    protocol::PlayerEntry e;
    e.name = n;
    l.players.push_back(e);
  }
  return l;
}

// A player list says the whole lobby: one sent while an earlier one still
// waits leaves with the waiting one instead of queueing a second. The player
// hears every other message in its order and ends on the newest list; once
// the waiting list is taken, the next one queues again.
TEST(World, OutboxKeepsOneWaitingPlayerList) {
  const auto list_of = player_list_of;
  const auto names = [](const ServerMsg& m) {
    std::vector<std::string> out;
    for (const auto& e : std::get<ServerMsg::PlayerList>(m.msg).players) out.push_back(e.name);
    return out;
  };
  PlayerSession s;
  s.send(list_of({"A"}));
  s.send(ServerMsg::Notice{"B è entrato"});
  s.send(list_of({"A", "B"}));
  s.send(ServerMsg::Notice{"C è entrato"});
  s.send(list_of({"A", "B", "C"}));
  EXPECT_EQ(s.outbox.pending(), 3u);
  auto got = drain(s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(names(got[0]), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(got[1], ServerMsg{ServerMsg::Notice{"B è entrato"}});
  EXPECT_EQ(got[2], ServerMsg{ServerMsg::Notice{"C è entrato"}});

  // Taken: the next list is a message of its own, and so is one after it
  // once that one is taken.
  s.send(list_of({"A", "C"}));
  s.send(ServerMsg::Notice{"B si è congedato"});
  got = drain(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(names(got[0]), (std::vector<std::string>{"A", "C"}));
  s.send(list_of({"C"}));
  got = drain(s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(names(got[0]), std::vector<std::string>{"C"});
}

// A broadcast is one message shared by every outbox, in each player's order
// among the player's own messages; its frame is the one the message encodes
// to, made once. A waiting player list, the player's own or a shared one,
// still leaves with the newest list, shared or not.
TEST(World, BroadcastIsSharedByEveryOutbox) {
  const auto list_of = [](std::initializer_list<const char*> names) { return ServerMsg{player_list_of(names)}; };
  World w{WorldSettings{}};
  for (std::uint8_t i = 1; i <= 3; ++i) w.sessions.add(pid(i));
  PlayerSession& own_list = *w.sessions.find(pid(2));
  own_list.send(list_of({"X"}));
  w.sessions.find(pid(1))->send(ServerMsg::Notice{"tuo"});
  w.broadcast(list_of({"A", "B", "C"}));
  w.broadcast(ServerMsg::Notice{"D è entrato nel mondo"});
  w.broadcast(list_of({"A", "B", "C", "D"}));
  own_list.send(ServerMsg::Notice{"dopo"});

  std::map<std::uint8_t, std::vector<QueuedMsg>> got;
  for (std::uint8_t i = 1; i <= 3; ++i) {
    while (auto m = w.sessions.find(pid(i))->outbox.receiver->try_next()) got[i].push_back(std::move(*m));
  }
  const auto shared = [](const QueuedMsg& m) {
    const auto* p = std::get_if<std::shared_ptr<const SharedMsg>>(&m.body);
    return p != nullptr ? p->get() : nullptr;
  };
  ASSERT_EQ(got[1].size(), 3u);
  EXPECT_EQ(got[1][0].msg(), ServerMsg{ServerMsg::Notice{"tuo"}});
  EXPECT_EQ(shared(got[1][0]), nullptr);
  ASSERT_EQ(got[3].size(), 2u);
  ASSERT_EQ(got[2].size(), 3u);
  // Players 1 and 3 queued the first broadcast list, which leaves with the
  // second; player 2's own list leaves with it too.
  for (const auto& [player, first] :
       std::vector<std::pair<std::uint8_t, std::size_t>>{{1, 1}, {2, 0}, {3, 0}}) {
    SCOPED_TRACE(int(player));
    const auto& list = got[player][first];
    const auto& notice = got[player][first + 1];
    EXPECT_EQ(list.msg(), list_of({"A", "B", "C", "D"}));
    EXPECT_EQ(notice.msg(), ServerMsg{ServerMsg::Notice{"D è entrato nel mondo"}});
    ASSERT_NE(shared(list), nullptr);
    ASSERT_NE(shared(notice), nullptr);
    EXPECT_EQ(shared(list), shared(got[3][0]));
    EXPECT_EQ(shared(notice), shared(got[3][1]));
  }
  EXPECT_EQ(got[2][2].msg(), ServerMsg{ServerMsg::Notice{"dopo"}});
  for (const QueuedMsg* m : {&got[3][0], &got[3][1]}) {
    const auto& frame = shared(*m)->frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, *m->msg().encode_frame());
    EXPECT_EQ(&shared(*m)->frame(), &frame);
  }
  for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(w.sessions.find(pid(i))->outbox.pending(), 0u);

  // A player's own list sent while a shared one waits takes its place.
  PlayerSession& third = *w.sessions.find(pid(3));
  w.broadcast(list_of({"E"}));
  third.send(list_of({"F"}));
  auto last = third.outbox.receiver->try_next();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->msg(), list_of({"F"}));
  EXPECT_EQ(shared(*last), nullptr);
  EXPECT_FALSE(third.outbox.receiver->try_next());
}

TEST(World, SendersAskingForASharedFrameAtOnceAllGetTheSameOne) {
  // The senders of a broadcast's players ask for its frame at the same
  // moment; each must come away with the one published frame, whole.
  for (int round = 0; round < 20; ++round) {
    const auto shared = std::make_shared<const SharedMsg>(ServerMsg{player_list_of({"A", "B", "C", "D", "E"})});
    constexpr int kSenders = 8;
    std::atomic<int> ready{0};
    std::array<const kelvo::Result<codec::Bytes>*, kSenders> seen{};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
      senders.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kSenders) std::this_thread::yield();
        seen[static_cast<std::size_t>(i)] = &shared->frame();
      });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(seen[0]->has_value());
    EXPECT_EQ(**seen[0], *shared->msg().encode_frame());
    for (const auto* frame : seen) EXPECT_EQ(frame, seen[0]);
    EXPECT_EQ(&shared->frame(), seen[0]);
  }
}

TEST(World, BuildingIndexes) {
  World w{WorldSettings{}};
  protocol::BuildingRecord r;
  r.id = w.next_building_id++;
  r.owner = pid(1);
  r.position = at(0, 0);
  w.insert_building(r, {});
  EXPECT_EQ(r.id, 1u);
  const BuildingId b1{1}, b2{2}, b3{3};
  EXPECT_FALSE(w.buildings.building_cells(b1));
  const auto cell = interest_cell_of(at(0, 0));
  EXPECT_EQ(w.buildings.building_interest_cells()[cell], std::vector<BuildingId>{b1});
  auto removed = w.remove_building(b1);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(w.buildings.building_tiles().tile_count(), 0u);
  EXPECT_TRUE(w.buildings.building_interest_cells()[cell].empty());
  EXPECT_TRUE(w.buildings.buildings_by_owner().contains(pid(1)));
  EXPECT_FALSE(w.remove_building(b1));
  r.id = w.next_building_id++;
  EXPECT_EQ(r.id, 2u);
  w.insert_building(r, {5, 6});
  EXPECT_EQ(*w.remove_building(b2), (std::vector<std::uint64_t>{5, 6}));
  // Re-indexing after a load touches only known buildings.
  w.index_building(b3, {1});
  EXPECT_FALSE(w.buildings.building_cells(b3));
}

}  // namespace
