// The job and simulation loops of a running server: the steps run with the
// game's hooks, the average step time is kept, arrived paths are tidied.

#include "kelvo/server/loops.hpp"
#include "kelvo/server/territory.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

TEST(TickLoops, AverageStepTime) {
  EXPECT_EQ(server::next_avg_tick_ms(0.0, 12.0), 12.0);
  EXPECT_EQ(server::next_avg_tick_ms(12.0, 22.0), 13.0);
}

TEST_F(ServerTest, LoopsRunTheStepsWithTheGameHooks) {
  server::RunOptions options = test_run_options();
  options.sim_period = 10ms;
  options.job_period = 10ms;
  start(server::in_process_config(), options);
  const double start_clock = with_world([](server::World& w) {
    protocol::UnitRecord r;
    r.id = w.next_unit_id++;
    r.kind = protocol::UnitKind::Scout;
    r.path.points = {server::lat_lon_dir(42.5, 12.5), server::lat_lon_dir(42.51, 12.5)};
    r.path.depart = 0.0;
    r.path.speed = 100.0;
    w.units.insert(r);
    return w.clock;
  });
  // The 30th step tidies paths whose walk is over.
  ASSERT_TRUE(eventually([&] {
    return with_world([](server::World& w) { return w.units.find(server::UnitId{1})->path.points.size() == 1; });
  }));
  with_world([&](server::World& w) {
    EXPECT_GT(w.clock, start_clock);
    EXPECT_GT(w.tick_ms, 0.0);
  });
}

}  // namespace
}  // namespace server_test
