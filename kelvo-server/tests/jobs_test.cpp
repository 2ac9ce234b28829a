/*
 * Checks how the world accepts or refuses unit orders and how the job step turns due events into
 * progress. An accepted order sets the unit's task and job state and queues an event; a step then
 * takes the due events in batches and passes each to the handler for the unit's phase. The tests
 * swap in handlers that only record or reschedule, so counts show whether an event was lost or run
 * twice. An event becomes due only once the world clock reaches its time, so tests that step
 * repeatedly must move the clock themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/jobs.hpp"
#include "kelvo/server/nav/cell.hpp"

using namespace server;
using protocol::JobTarget;

namespace {

// Only the first byte differs between players, which is enough to keep their ids distinct.
PlayerId pid(std::uint8_t b) {
  PlayerId p{};
  p[0] = b;
  return p;
}

// Dividing by the planet radius turns the offsets into a point on the plane touching the sphere at
// (0, 0, 1), which is then pulled back onto the sphere. Near that point the arc length is almost
// the given distance; further out it falls a little short.
Vec3 at(double east_gu, double north_gu) {
  return nav::normalise(Vec3{east_gu / nav::PLANET_RADIUS_GU, north_gu / nav::PLANET_RADIUS_GU, 1.0});
}

// A building kind with three worker slots in the current balance.
protocol::BuildingKind kind_with_slots(std::uint32_t n) {
  for (std::uint8_t k = 0; k < 12; ++k) {
    const auto kind = static_cast<protocol::BuildingKind>(k);
    if (protocol::building_worker_slots(kind) == n) return kind;
  }
  // The fallback does not signal failure, so callers assert the slot count again before they rely
  // on the kind.
  return protocol::BuildingKind::Warehouse;
}

UnitId villager(World& w, PlayerId owner) {
  return UnitId{w.spawn_unit(owner, protocol::UnitKind::Villager, protocol::SpherePath::stationary(at(0, 0))).id};
}

TEST(UnitOrders, WorkerSlotsAndRefusals) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1);
  const auto kind = kind_with_slots(3);
  ASSERT_EQ(protocol::building_worker_slots(kind), 3u) << "the default balance has no kind with three slots";
  const auto b = w.add_building(me, kind, at(0, 0), 0, {}, {}, true, false, 1.0f, std::nullopt);
  const UnitId u0 = villager(w, me), u1 = villager(w, me), u2 = villager(w, me);
  EXPECT_EQ(u0, UnitId{1});
  auto staff = [&](std::uint8_t slot) { return JobTarget{JobTarget::Staff{b.id, slot}}; };
  // Slots 0 and 2 held by others: the unit gets slot 1.
  w.units.set_task(u1, staff(0));
  // Writing the tasks directly lets the test leave a gap at slot 1, which orders handed out one
  // after another would not do.
  w.units.set_task(u2, staff(2));
  auto order = staff(0);
  // The slot in an order is only a wish: u0 asks for 0, and the returned record names the slot it
  // really got.
  auto r = w.apply_unit_command(5.0, u0, me, order);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<JobTarget::Staff>(r->task->value).slot, 1);
  EXPECT_EQ(w.job_states.at(u0).phase, JobPhase::PlanWork);
  EXPECT_EQ(w.job_states.at(u0).site, BuildingId{b.id});
  // Re-ordering to the same building: its own slot does not count.
  order = staff(0);
  // Slots 0 and 2 are still held by others and 1 by u0 itself. Were its own slot counted as taken,
  // the building would look full and the order would be refused.
  r = w.apply_unit_command(5.0, u0, me, order);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<JobTarget::Staff>(r->task->value).slot, 1);
  // All three held: refused, nothing changes.
  const UnitId u3 = villager(w, me);
  // An accepted order throws away carried goods, so the two wood still being there afterwards
  // proves that the refusal came before any change.
  w.units.find(u3)->carried.add(protocol::Resource::Wood, 2);
  const auto gen = w.generation(u3);
  order = staff(0);
  EXPECT_FALSE(w.apply_unit_command(5.0, u3, me, order));
  // Queued events carry the generation they were made under, so a refused order must not raise it,
  // or the unit's pending event would go stale.
  EXPECT_EQ(w.generation(u3), gen);
  EXPECT_FALSE(w.units.find(u3)->carried.empty());

  // A construction site refuses building work but takes construction.
  const auto site = w.add_building(me, kind, at(5, 5), 0, {}, {}, false, false, 1.0f, std::nullopt);
  EXPECT_FALSE(site.completed);
  order = JobTarget{JobTarget::Staff{site.id, 0}};
  EXPECT_FALSE(w.apply_unit_command(5.0, u3, me, order));
  order = JobTarget{JobTarget::Construction{site.id}};
  r = w.apply_unit_command(5.0, u3, me, order);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->carried.empty());  // carried goods are gone
  EXPECT_EQ(w.job_states.at(u3).phase, JobPhase::PlanSupply);
  // Other players, scouts and soldiers are refused.
  order = JobTarget{JobTarget::Mining{1}};
  EXPECT_FALSE(w.apply_unit_command(5.0, u3, pid(2), order));
  const auto scout = w.spawn_unit(me, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(0, 0)));
  EXPECT_FALSE(w.apply_unit_command(5.0, UnitId{scout.id}, me, order));
  EXPECT_EQ(w.player_scout_count(me), 1u);
  EXPECT_EQ(w.player_scout_count(pid(9)), 0u);
}

// The staff of a building, which the slot assignment reads, follows every
// change of a unit's task (a stop, the end of a job, a builder sent to
// another site, the unit's removal, its record stored again, a rebuild after
// a load), and the slot that a change frees is the next one handed out.
TEST(UnitOrders, StaffSlotsFollowEveryTaskChange) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1);
  const auto kind = kind_with_slots(3);
  ASSERT_EQ(protocol::building_worker_slots(kind), 3u);
  const auto b = w.add_building(me, kind, at(0, 0), 0, {}, {}, true, false, 1.0f, std::nullopt);
  const auto site = w.add_building(me, kind, at(5, 5), 0, {}, {}, false, false, 1.0f, std::nullopt);
  using Slots = std::vector<std::uint8_t>;
  // Asks for slot 0 each time, so the answer shows which slot the world picks by itself; an empty
  // result means the order was refused.
  const auto assign = [&](UnitId u) -> std::optional<std::uint8_t> {
    auto order = JobTarget{JobTarget::Staff{b.id, 0}};
    auto r = w.apply_unit_command(5.0, u, me, order);
    if (!r) return std::nullopt;
    return std::get<JobTarget::Staff>(r->task->value).slot;
  };
  std::vector<UnitId> staff;
  for (int i = 0; i < 3; ++i) {
    staff.push_back(villager(w, me));
    EXPECT_EQ(assign(staff.back()), static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(w.units.staff_slots(b.id), (Slots{0, 1, 2}));
  // The second argument leaves one unit out of the list, which is how a unit ordered again can
  // keep from competing with itself.
  EXPECT_EQ(w.units.staff_slots(b.id, staff[1]), (Slots{0, 2}));
  // This refused villager is not added to staff, so the indexes used by the changes below stay in
  // step: staff[3] is the villager hired after the first change.
  EXPECT_FALSE(assign(villager(w, me)));

  struct Change {
    const char* what;
    std::function<void()> make;
    Slots left;
    std::uint8_t next;  // the slot the next villager then gets
  };
  // The rows depend on their order, since each one starts from a full building and its freed slot
  // is refilled by a new villager. Stopping staff[1] frees slot 1, which staff[3] takes; ending
  // the job of staff[0] frees slot 0 for staff[4]. Removing staff[3] later therefore frees slot 1
  // again, and clearing the task of staff[4] frees slot 0. The lambdas hold staff by reference, so
  // entries that do not exist yet are looked up only when the row runs.
  const std::vector<Change> changes{
      {"a stop", [&] { w.stop_unit(staff[1], me); }, {0, 2}, 1},
      {"the end of its job", [&] { w.end_job(staff[0]); }, {1, 2}, 0},
      {"sent to build",
       [&] {
         auto order = JobTarget{JobTarget::Construction{site.id}};
         // A failed assertion here leaves only this lambda; the loop goes on and the slot checks
         // after it then fail too.
         ASSERT_TRUE(w.apply_unit_command(5.0, staff[2], me, order));
       },
       {0, 1},
       2},
      {"its removal", [&] { w.remove_unit(staff[3]); }, {0, 2}, 1},
      {"its record stored again without its task",
       [&] {
         // Works on a copy and stores it under the same id, so the staff index has to drop the old
         // record's slot when the record is replaced.
         protocol::UnitRecord r = *w.units.find(staff[4]);
         r.task.reset();
         w.units.insert(std::move(r));
       },
       {1, 2},
       0},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(w.units.staff_slots(b.id), c.left);
    staff.push_back(villager(w, me));
    EXPECT_EQ(assign(staff.back()), c.next);
    EXPECT_EQ(w.units.staff_slots(b.id), (Slots{0, 1, 2}));
  }

  // A load stores the records with their tasks, then rebuilds the indexes.
  World loaded{WorldSettings{}};
  for (const auto& [id, u] : w.units) loaded.units.insert(u);
  loaded.units.rebuild_owner_index();
  EXPECT_EQ(loaded.units.staff_slots(b.id), (Slots{0, 1, 2}));
  // The unit sent to build has a task at this site, but construction work does not count as staff.
  EXPECT_TRUE(loaded.units.staff_slots(site.id).empty());
}

TEST(UnitOrders, HomeZonesAndArrivals) {
  World w{WorldSettings{}};
  const PlayerId me = pid(1);
  const auto hall = w.add_building(me, protocol::BuildingKind::TownHall, at(0, 0) * 2.0, 0, {}, {}, true, true, 1, {});
  const auto other = w.add_building(me, protocol::BuildingKind::TownHall, at(900, 0), 0, {}, {}, true, false, 1, {});
  w.home_zones[me] = HomeZone{at(10, 10), 140};
  const UnitId a = villager(w, me), b = villager(w, me), c = villager(w, me);
  w.settlement_links.link_unit(a, settlement_of(BuildingId{hall.id}));
  w.settlement_links.link_unit(b, settlement_of(BuildingId{other.id}));
  // No building in this test founds settlement 777, so c ends up without a home zone, while a uses
  // the player's stored zone and b one centred on its own town hall.
  w.settlement_links.link_unit(c, SettlementId{777});
  EXPECT_EQ(w.unit_home_zone(a)->centre, nav::normalise(at(10, 10)));
  EXPECT_EQ(w.unit_home_zone(b)->radius, 140.0);
  EXPECT_EQ(w.unit_home_zone(b)->centre, nav::normalise(at(900, 0)));
  EXPECT_FALSE(w.unit_home_zone(c));

  // Arrivals: speed 0 arrives at the start time; walking ones after their length.
  w.units.find(a)->path = protocol::SpherePath{{at(0, 0), at(10, 0)}, 5.0, 0.0};
  w.units.find(b)->path = protocol::SpherePath{{at(0, 0), at(10, 0)}, 5.0, 1.0};  // arrives near 15
  // Gives the unit some cells to occupy, so that their removal on arrival can be seen below.
  w.spatial_update(a, at(10, 0), {1, 2});
  // At 6 the unit with speed 0 has arrived, having started at 5, but the walker has covered only
  // about 1 of its 10 units and must keep both path points.
  w.clock = 6.0;
  w.finish_arrived_paths();
  EXPECT_EQ(w.units.find(a)->path.points.size(), 1u);
  EXPECT_EQ(w.units.find(a)->path.speed, 0.0);
  EXPECT_EQ(w.units.find(b)->path.points.size(), 2u);
  EXPECT_FALSE(w.units.object_cells(a));
  w.clock = 16.0;
  w.finish_arrived_paths();
  EXPECT_EQ(w.units.find(b)->path.points.size(), 1u);
}

TEST(JobStep, BatchesThreadsAndSaveMarks) {
  // Fewer than 8 events get no extra threads. From 8 on, the second argument is held between 2 and
  // 8: 0 becomes 2, 4 stays 4 and 64 becomes 8.
  EXPECT_EQ(jobs::threads_for(0, 16), 0u);
  EXPECT_EQ(jobs::threads_for(7, 16), 0u);
  EXPECT_EQ(jobs::threads_for(8, 4), 4u);
  EXPECT_EQ(jobs::threads_for(8, 0), 2u);
  EXPECT_EQ(jobs::threads_for(100, 64), 8u);
  EXPECT_EQ(jobs::threads_for(9, 64), 8u);

  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  World& w = sw.world;
  // Nothing due: nothing marked.
  EXPECT_EQ(jobs::step(sw, nav), 0u);
  EXPECT_FALSE(w.save_marks.overlays_dirty());
  EXPECT_FALSE(w.save_marks.travellers_dirty());

  // More orders than one batch holds, all due at once: the first step takes 8192 and the second
  // the remaining 10000 - 8192 = 1808.
  for (std::uint64_t i = 0; i < 10000; ++i) {
    const auto id = villager(w, pid(1));
    auto order = JobTarget{JobTarget::Mining{1}};
    w.apply_unit_command(0.0, id, pid(1), order);
  }
  w.settlement_links.link_unit(UnitId{1}, SettlementId{55});
  // The handler may run on several threads at the same time, hence the lock. The multiset keeps
  // repeats, so equal sizes of it and of the plain set at the end prove that no unit was planned
  // twice.
  std::mutex m;
  std::multiset<UnitId> planned;
  jobs::Handlers h;
  h.go_to_work = [&](SharedWorld&, nav::NavData&, UnitId unit) {
    std::lock_guard g(m);
    planned.insert(unit);
  };
  EXPECT_EQ(jobs::step(sw, nav, h), 8192u);
  EXPECT_EQ(planned.size(), 8192u);
  EXPECT_TRUE(w.settlement_links.is_dirty(SettlementId{55}));
  EXPECT_TRUE(w.save_marks.travellers_dirty());
  EXPECT_TRUE(w.save_marks.overlays_dirty());
  EXPECT_EQ(jobs::step(sw, nav, h), 1808u);
  EXPECT_EQ(planned.size(), 10000u);
  EXPECT_EQ(std::set<UnitId>(planned.begin(), planned.end()).size(), 10000u);
}

// Kept threads: every item of every run done once, by the calling thread and
// the kept ones, whose number only grows to the largest run; a step given
// A worker alone takes the events in list order, not in due order; a worker
// that finds the list used up leaves after one look at the counter.
TEST(JobStep, WorkerTakesEventsInListOrder) {
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  std::vector<ScheduledEvent> events;
  sw.with([&](World& w) {
    for (int i = 0; i < 5; ++i) {
      const auto id = villager(w, pid(1));
      auto order = JobTarget{JobTarget::Mining{1}};
      w.apply_unit_command(0.0, id, pid(1), order);
    }
    while (auto e = w.pop_due_event(w.clock)) events.push_back(*e);
  });
  ASSERT_EQ(events.size(), 5u);
  // Puts the list out of the order in which the queue gave it, so a worker that sorted or asked
  // the queue again would be noticed.
  std::swap(events[0], events[3]);
  std::vector<UnitId> planned;
  jobs::Handlers h;
  h.go_to_work = [&](SharedWorld&, nav::NavData&, UnitId unit) { planned.push_back(unit); };

  std::atomic<std::size_t> next{0};
  // With an empty list the worker still raises the counter once, from 0 to 1, to learn that
  // nothing is left.
  jobs::job_worker(next, {}, sw, nav, h);
  EXPECT_EQ(next.load(), 1u);

  next = 0;
  jobs::job_worker(next, events, sw, nav, h);
  ASSERT_EQ(planned.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(planned[i], events[i].id) << i;
  // Five events take the values 0 to 4 and a sixth look ends the loop, leaving 6; the next call
  // adds just one more and plans nothing.
  EXPECT_EQ(next.load(), events.size() + 1);
  jobs::job_worker(next, events, sw, nav, h);
  EXPECT_EQ(planned.size(), events.size());
  EXPECT_EQ(next.load(), events.size() + 2);
}

// them advances every event once, step after step.
TEST(JobStep, KeptThreadsServeRunAfterRun) {
  jobs::StepThreads threads;
  EXPECT_EQ(threads.size(), 0u);
  // The calling thread works too, so a run of 4 needs 3 kept threads. Smaller runs leave the
  // number alone: after the run of 8 there are 7, and the run of 3 keeps them.
  const struct {
    unsigned count;
    std::size_t kept;
  } runs[] = {{1, 0}, {4, 3}, {4, 3}, {2, 3}, {8, 7}, {3, 7}};
  for (const auto& r : runs) {
    std::vector<std::atomic<int>> done(5000);
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::set<std::thread::id> ran_on;
    const std::function<void()> work = [&] {
      {
        std::lock_guard g(m);
        ran_on.insert(std::this_thread::get_id());
      }
      // Each fetch_add hands out an index once, whichever thread asks; a thread stops when its
      // index lies past the end, so the counter finishes above 5000.
      for (std::size_t i = next.fetch_add(1); i < done.size(); i = next.fetch_add(1)) done[i].fetch_add(1);
    };
    threads.run(r.count, work);
    // Everything is done when run returns: no thread is still inside work.
    for (std::size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i].load(), 1) << r.count << " item " << i;
    EXPECT_EQ(threads.size(), r.kept) << r.count;
    EXPECT_TRUE(ran_on.contains(std::this_thread::get_id()));
    // An upper bound even when more threads are kept: in the run of 2 with 3 kept, at most one of
    // them may enter work.
    EXPECT_LE(ran_on.size(), r.count);
  }

  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  World& w = sw.world;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    const auto id = villager(w, pid(1));
    auto order = JobTarget{JobTarget::Mining{1}};
    w.apply_unit_command(0.0, id, pid(1), order);
  }
  std::mutex m;
  std::multiset<UnitId> planned;
  jobs::Handlers h;
  h.go_to_work = [&](SharedWorld& shared, nav::NavData&, UnitId unit) {
    {
      // The inner block gives this lock back before the world is locked, so the two are never held
      // together.
      std::lock_guard g(m);
      planned.insert(unit);
    }
    // Due again a second later, for the next step.
    shared.with([&](World& world) { world.schedule(unit, world.clock + 1.0); });
  };
  jobs::StepThreads kept;
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(jobs::step(sw, nav, h, 6, &kept), 3000u) << s;
    // The handler set the next events one second ahead; without this move the following step would
    // find nothing due.
    sw.with([](World& world) { world.clock += 1.0; });
  }
  // Six threads per step include the caller, which leaves five kept, and they are reused through
  // all five steps.
  EXPECT_EQ(kept.size(), 5u);
  EXPECT_EQ(planned.size(), 15000u);
  for (const UnitId u : std::set<UnitId>(planned.begin(), planned.end())) EXPECT_EQ(planned.count(u), 5u);
}

TEST(JobStep, StaleEventsDoNothingButAreMarked) {
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  World& w = sw.world;
  const auto id = villager(w, pid(1));
  auto order = JobTarget{JobTarget::Mining{1}};
  w.apply_unit_command(0.0, id, pid(1), order);
  // Set by hand so that advance_unit picks the Work transition replaced below, which is looked up
  // by the phase's number.
  w.job_states.at(id).phase = JobPhase::Work;
  int ran = 0;
  jobs::Handlers h;
  h.transitions[static_cast<std::size_t>(JobPhase::Work)] = [&](World& world, nav::NavData&, UnitId unit) {
    ++ran;
    // Moving on to Gather leaves a trace in the job state, so the checks below can tell that a
    // stale event did not touch it.
    world.set_job_phase(unit, JobPhase::Gather, 5, world.clock + 1);
    return jobs::Next::none();
  };
  // Current generation: the transition runs.
  jobs::advance_unit(sw, nav, id, w.generation(id), h);
  EXPECT_EQ(ran, 1);
  // An old generation: nothing.
  jobs::advance_unit(sw, nav, id, w.generation(id) + 7, h);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(w.job_states.at(id).phase, JobPhase::Gather);
  // No job state: nothing.
  w.job_states.clear(id);
  // The generation is current here, so it is the absent job state alone that stops the event.
  jobs::advance_unit(sw, nav, id, w.generation(id), h);
  EXPECT_EQ(ran, 1);
}

TEST(JobStep, StartedWalkArrivesAsTheNextEvent) {
  World w{WorldSettings{}};
  const auto id = villager(w, pid(1));
  auto order = JobTarget{JobTarget::Mining{1}};
  w.apply_unit_command(0.0, id, pid(1), order);
  // Removes the event queued by the order, so that the top of the queue below is the walk's
  // arrival.
  w.pop_due_event(0.0);
  // A count above zero makes the reset by the new walk visible.
  w.job_states.at(id).failures = 3;
  w.start_unit_walk(id, {at(0, 0), at(30, 0)}, at(30, 0), 10.0, 1, JobPhase::WalkToWork);
  EXPECT_EQ(w.job_states.at(id).failures, 0u);
  EXPECT_EQ(w.job_states.at(id).phase, JobPhase::WalkToWork);
  const protocol::UnitRecord& walker = *w.units.find(id);
  EXPECT_EQ(walker.path.depart, 10.0);
  EXPECT_GT(walker.path.speed, 0.0);
  ASSERT_TRUE(w.units.object_cells(id));
  EXPECT_FALSE(w.units.object_cells(id)->empty());
  const double arrival = w.queue.events.top().time;
  // Angle times radius is the arc length of the walk; divided by the speed and added to the
  // departure at 10, it gives the arrival time.
  const double len = nav::angle(at(0, 0), at(30, 0)) * nav::PLANET_RADIUS_GU;
  EXPECT_NEAR(arrival, 10.0 + len / walker.path.speed, 1e-6);
  // An event is due from its exact time on: a millisecond earlier nothing comes out, and at the
  // arrival time itself it does.
  EXPECT_FALSE(w.pop_due_event(arrival - 0.001));
  EXPECT_TRUE(w.pop_due_event(arrival));
}

}  // namespace
