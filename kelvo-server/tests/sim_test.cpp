/*
 * Drives sim::step on small hand-built worlds and looks at the clock, the hooks that ran, the
 * returned flag and the messages left in the sessions' outboxes. Hooks are plain lambdas, so a
 * test can tally calls through Counts, script an answer or pass none at all. The final test builds
 * one busy world twice and compares the encoded frames byte by byte, so a step may depend on
 * nothing but the world, the orders and its arguments.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kelvo/base/codec.hpp"
#include "kelvo/server/nav/path.hpp"
#include "kelvo/server/sim.hpp"

#include "world_test_util.hpp"

using namespace server;
using protocol::ServerMsg;

namespace {

using namespace server::testing;

struct Counts {
  int tick = 0, panels = 0, live = 0, daily = 0, arrived = 0, regrow = 0, sent_regrown = 0;
};

// The lambdas keep a reference to c and a copy of the pointer, so both the Counts and the vector
// must outlive the hooks. With a null pointer the regrow hook reports no trees.
sim::Hooks counting(Counts& c, std::vector<TreeId>* regrown = nullptr) {
  sim::Hooks h;
  h.tick = [&c](World&) { ++c.tick; };
  h.send_panels = [&c](SharedWorld&) { ++c.panels; };
  h.update_liveness = [&c](SharedWorld&, nav::NavData&) { ++c.live; };
  h.run_daily_steps = [&c](SharedWorld&, nav::NavData&) { ++c.daily; };
  h.finish_arrived_paths = [&c](World&) { ++c.arrived; };
  h.regrow_trees = [&c, regrown](World&, double, nav::NavData&) {
    ++c.regrow;
    return regrown ? *regrown : std::vector<TreeId>{};
  };
  h.send_regrown_trees = [&c](World&, const std::vector<TreeId>&) { ++c.sent_regrown; };
  return h;
}

TEST(SimStep, ClockFreezeScaleAndBroadcasts) {
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  sw.world.sessions.add(pid(1)).id = pid(1);
  Counts c;
  const auto hooks = counting(c);

  sw.world.time_scale = 60;
  sim::step(sw, nav, 1.0, 1, hooks);
  EXPECT_EQ(sw.world.clock, 60.0);
  sw.world.frozen = true;
  // Freezing stops only the clock: the hooks still run and a Clock message still goes out, hence
  // three of each after three steps.
  sim::step(sw, nav, 1.0, 2, hooks);
  sim::step(sw, nav, 1.0, 3, hooks);
  EXPECT_EQ(sw.world.clock, 60.0);
  EXPECT_EQ(c.tick, 3);
  EXPECT_EQ(c.panels, 3);
  EXPECT_EQ(c.live, 3);
  EXPECT_EQ(c.daily, 3);
  auto msgs = drain(sw.world.sessions.at(pid(1)));
  ASSERT_EQ(msgs.size(), 3u);
  for (const auto& m : msgs) EXPECT_EQ(std::get<ServerMsg::Clock>(m.msg).time_scale, 60.0);
  EXPECT_EQ(std::get<ServerMsg::Clock>(msgs[2].msg).time, 60.0);

  sw.world.frozen = false;
  // 60 + (-5 * 60) would be -240; the clock stops at 0 instead.
  sim::step(sw, nav, -5.0, 4, hooks);
  EXPECT_EQ(sw.world.clock, 0.0);
}

// The clock stays a finite number within 0 and MAX_GAME_TIME whatever its
// speed or the clock it starts from (a save of a clock that had run out).
TEST(SimStep, TheClockStaysFinite) {
  constexpr double Inf = std::numeric_limits<double>::infinity();
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double clock;
    double scale;
    bool frozen;
    double after_two;
  };
  // A clock that is NaN or minus infinity starts again from 0, so two steps at 60 give 120. A NaN
  // speed adds nothing. The clock 60 below the end reaches it on the first step and stays there on
  // the second.
  const Case cases[] = {
      {"a speed of 1e308", 100.0, 1e308, false, sim::MAX_GAME_TIME},
      {"the largest speed", 0.0, std::numeric_limits<double>::max(), false, sim::MAX_GAME_TIME},
      {"an infinite speed", 100.0, Inf, false, sim::MAX_GAME_TIME},
      {"an infinite speed, frozen", 100.0, Inf, true, 100.0},
      {"a speed that is no number", 100.0, NaN, false, 100.0},
      {"an infinite clock", Inf, 60.0, false, sim::MAX_GAME_TIME},
      {"a clock that is no number", NaN, 60.0, false, 120.0},
      {"a clock just below the end", sim::MAX_GAME_TIME - 60.0, 60.0, false, sim::MAX_GAME_TIME},
      {"minus infinity", -Inf, 60.0, false, 120.0},
  };
  nav::NavData nav;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedWorld sw{World{WorldSettings{}}};
    sw.world.clock = c.clock;
    sw.world.time_scale = c.scale;
    sw.world.frozen = c.frozen;
    sim::step(sw, nav, 1.0, 1);
    sim::step(sw, nav, 1.0, 2);
    EXPECT_EQ(sw.world.clock, c.after_two);
  }
}

TEST(SimStep, TimedTuningRunsOutOnce) {
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  sw.world.sessions.add(pid(1)).id = pid(1);
  double end = 2.5;
  sim::Hooks h;
  // Answers true a single time: the first call at or past 2.5 moves end to 1e300, out of reach of
  // the later steps. The four steps must therefore send one Balance message, not one per step
  // after the expiry.
  h.expire_tuning = [&end](double now) {
    if (now < end) return false;
    end = 1e300;
    return true;
  };
  h.balance_json = [] { return std::string("{\n  \"x\": 1\n}"); };
  for (std::uint64_t n = 1; n <= 4; ++n) sim::step(sw, nav, 1.0, n, h);
  int balances = 0;
  for (const auto& m : drain(sw.world.sessions.at(pid(1)))) balances += std::holds_alternative<ServerMsg::Balance>(m.msg);
  EXPECT_EQ(balances, 1);
}

TEST(SimStep, EveryThirtiethStepTidiesAndReportsChanges) {
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  Counts c;
  std::vector<TreeId> none, one{TreeId{42}};
  auto quiet = counting(c, &none);
  // The world is dirty from the start, yet steps 1 to 29 return false: changes are reported only
  // on multiples of 30. A step does not clear the marks, so 0 and 30 both return true until
  // clear() is called.
  sw.world.save_marks.mark_world();
  for (std::uint64_t n = 1; n < 30; ++n) EXPECT_FALSE(sim::step(sw, nav, 1.0, n, quiet)) << n;
  EXPECT_EQ(c.arrived, 0);
  EXPECT_TRUE(sim::step(sw, nav, 1.0, 0, quiet));   // step 0 counts
  EXPECT_TRUE(sim::step(sw, nav, 1.0, 30, quiet));  // dirty world
  sw.world.save_marks.clear();
  EXPECT_FALSE(sim::step(sw, nav, 1.0, 60, quiet));
  EXPECT_EQ(c.arrived, 3);
  EXPECT_EQ(c.regrow, 3);
  auto growing = counting(c, &one);
  // A regrown tree is a change in itself: it marks the overlays and makes the step return true.
  // The three earlier tidying steps regrew nothing and so sent nothing, which leaves the count at
  // 1.
  EXPECT_TRUE(sim::step(sw, nav, 1.0, 90, growing));
  EXPECT_TRUE(sw.world.save_marks.overlays_dirty());
  EXPECT_EQ(c.sent_regrown, 1);
}

// The same world, orders and steps, twice: byte-identical encoded streams.
std::vector<std::uint8_t> run_once() {
  // Everything below derives from loop indices, with no random source or wall clock, so two calls
  // start from equal worlds.
  SharedWorld sw{World{WorldSettings{}}};
  nav::NavData nav;
  World& w = sw.world;
  for (std::uint8_t p = 1; p <= 5; ++p) {
    auto& s = w.sessions.add(pid(p));
    s.id = pid(p);
    s.reported_center = at(p * 300.0, 0);
    s.view_height = 400.0f;
    s.vision = {VisionCircle{at(0, 0), -2.0}};
  }
  w.veins.add(VeinId{1}, Vein{at(10, 0), 300, 1});
  for (std::uint64_t id = 1; id <= 200; ++id) {
    protocol::UnitRecord u;
    u.id = id;
    // Deals 40 units to each of the five players. Unit 3 goes to pid(4), the player named in the
    // stop order below.
    u.owner = pid(static_cast<std::uint8_t>(1 + id % 5));
    const Vec3 a = at(id * 7.0, id % 13), b = at(id * 7.0 + 40, id % 17);
    u.path.points = nav::find_path(nav, a, b).value_or(nav::PointPath{a});
    u.task = protocol::JobTarget{protocol::JobTarget::Mining{1}};
    w.units.insert(u);
  }
  w.restore_schedule(w.clock);
  sim::Hooks h;
  h.tick = [](World& world) {
    // Stand-in for the per-player refresh: everyone hears the due units.
    std::vector<protocol::UnitRecord> due;
    while (auto e = world.pop_due_event(world.clock)) {
      // Sets a time 2.5 to 8.5 past the clock, depending on the id, so the loop does not pop the
      // same unit again at once and comes to an end.
      world.set_job_phase(e->id, JobPhase::Work, 3, world.clock + 2.5 + static_cast<double>(e->id.value % 7));
      due.push_back(*world.units.find(e->id));
    }
    world.broadcast_units(due);
    if (auto t = world.take_from_vein(VeinId{1}, 7)) world.send_vein_update(VeinId{1}, !t->exhausted, t->remaining);
  };
  for (std::uint64_t n = 0; n < 40; ++n) {
    sim::step(sw, nav, 1.0, n, h);
    if (n == 10) w.stop_unit(UnitId{3}, pid(4));
  }
  std::vector<std::uint8_t> bytes;
  // Empties the outboxes in a fixed player order; the joined bytes can be compared only if both
  // runs use the same order.
  for (std::uint8_t p = 1; p <= 5; ++p) {
    while (auto m = w.sessions.at(pid(p)).outbox.receiver->try_recv()) {
      auto f = m->encode_frame();
      EXPECT_TRUE(f);
      bytes.insert(bytes.end(), f->begin(), f->end());
    }
  }
  return bytes;
}

TEST(SimStep, SameOrdersGiveByteIdenticalStreams) {
  const auto a = run_once();
  const auto b = run_once();
  // Two empty streams would be equal too, so the size shows that there was something to compare.
  EXPECT_GT(a.size(), 10000u);
  EXPECT_EQ(a, b);
}

}  // namespace
