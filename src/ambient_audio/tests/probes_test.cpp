// The world probes: the listener's frame, what one probe hears of the ground
// (woods and meadow, the shore, the rivers), the context of sun, season and
// weather, and the throttled system with its altitude fades and ears.

#include <gtest/gtest.h>

#include <numbers>

#include "ambient_audio/probes.hpp"
#include "probe_world.hpp"

namespace ambient_audio::probes {
namespace {

using namespace std::chrono_literals;
using testing::Ground;
using testing::ProbeWorld;

constexpr double PI = std::numbers::pi;
constexpr double RING = 0.007063255375922148;

void expect_near(const glm::dvec3& got, const glm::dvec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-12);
  EXPECT_NEAR(got.y, want.y, 1e-12);
  EXPECT_NEAR(got.z, want.z, 1e-12);
}

TEST(ListenerFrame, ForwardFollowsTheHeadingAndSidePointsLeft) {
  struct Row {
    double lat, lon, heading;
    glm::dvec3 forward, side;
  };
  const Row rows[] = {
      {0.0, 0.0, 0.0, {0, 1, 0}, {-1, 0, 0}},         // north, west to the left
      {0.0, 0.0, PI / 2, {1, 0, 0}, {0, 1, 0}},       // east, north to the left
      {0.0, 0.0, PI, {0, -1, 0}, {1, 0, 0}},          // south
      {0.0, PI / 2, 0.0, {0, 1, 0}, {0, 0, 1}},       // a quarter round the equator
      {PI / 4, 0.0, 0.0, {0, std::sqrt(0.5), -std::sqrt(0.5)}, {-1, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.lat << " " << r.lon << " " << r.heading);
    const ListenerFrame f = listener_frame(r.lat, r.lon, r.heading);
    expect_near(f.forward, r.forward);
    expect_near(f.side, r.side);
  }
}

// The sample world of one probe: a tile and its neighbours around the centre
// of tile (4, 16, 16), with the probe's own frame to place things by.
class OneProbe : public ::testing::Test {
 protected:
  const cube::ChunkKey key = testing::tile_key(4, 16, 16);
  const glm::dvec3 at = cube::cell_center_dir(key);
  const ListenerFrame frame = listener_frame(std::asin(at.y), std::atan2(at.x, at.z), 0.0);
  // How far west of the probe point a direction lies, in ring radii.
  double west_of(const glm::dvec3& d) const { return glm::dot(d - at, frame.side) / RING; }
  double ring_radii(const glm::dvec3& d) const { return glm::length(d - at) / RING; }
  ProbeWorld world;
};

TEST_F(OneProbe, AShoreIsLouderTheLowerItsCoast) {
  // Land at 30 with the sea at −100 west of the probe: three ring points (west,
  // north-west, south-west) in the sea and five on land.
  world.write_around(key, [&](const glm::dvec3& d) {
    return west_of(d) > 0.3 ? Ground{-100, 12, 0} : Ground{30, 0, 0};
  });
  const ProbeSample s = world.sample_loaded(at);
  EXPECT_FLOAT_EQ(s.shore, 0.3140625f);  // (0.75 × 0.65 + 0.35) × 3/8
  EXPECT_EQ(s.woods, 0.0f);
  EXPECT_EQ(s.meadow, 0.0f);
}

TEST_F(OneProbe, ShoreCases) {
  struct Row {
    const char* what;
    Ground centre, west, rest;
    float shore;
  };
  const Row rows[] = {
      {"all land", {30, 0, 0}, {30, 0, 0}, {30, 0, 0}, 0.0f},
      {"a high coast keeps the floor", {200, 0, 0}, {-300, 12, 0}, {200, 0, 0}, 0.35f * 0.375f},
      {"water by class alone", {0, 0, 0}, {0, 12, 0}, {0, 0, 0}, (0.65f + 0.35f) * 0.375f},
      // From the sea: the five land points are the other side.
      {"the sea's side of the coast", {-100, 12, 0}, {-100, 12, 0}, {30, 0, 0}, 0.8375f * 0.625f},
      {"class 255 under the probe", {30, 255, 0}, {-100, 12, 0}, {30, 0, 0}, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ProbeWorld w;
    w.write_around(key, [&](const glm::dvec3& d) {
      if (ring_radii(d) < 0.3) return r.centre;
      return west_of(d) > 0.3 ? r.west : r.rest;
    });
    EXPECT_NEAR(w.sample_loaded(at).shore, r.shore, 1e-6f);
  }
}

TEST_F(OneProbe, WoodsAndMeadowFromTheCentreAndTheRing) {
  struct Row {
    const char* what;
    Ground centre, ring;
    float woods, meadow;
  };
  const Row rows[] = {
      {"class 6 at the centre", {10, 6, 0}, {10, 0, 0}, 0.18f, 1.0f},
      {"class 6 on the ring", {10, 0, 0}, {10, 6, 0}, 0.153f, 0.85f},
      {"forest with its weight", {10, 1, 60}, {10, 0, 0}, 0.65f + 0.55f * 0.6f, 0.25f},
      {"weight past 100 counts as 100, woods at most 1", {10, 3, 250}, {10, 0, 0}, 1.0f, 0.45f},
      {"class 8", {10, 8, 0}, {10, 0, 0}, 0.30f, 0.0f},
      {"water: no meadow, the weight's woods alone", {-5, 12, 100}, {-5, 12, 100}, 0.55f, 0.0f},
      {"the larger of centre and ring", {10, 5, 0}, {10, 4, 100}, 0.85f, 0.55f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ProbeWorld w;
    w.write_around(key, [&](const glm::dvec3& d) { return ring_radii(d) < 0.5 ? r.centre : r.ring; });
    const ProbeSample s = w.sample_loaded(at);
    EXPECT_NEAR(s.woods, r.woods, 1e-6f);
    EXPECT_NEAR(s.meadow, r.meadow, 1e-6f);
  }
}

TEST_F(OneProbe, RiversByTheirDistanceAndABigOneDampsTheSmall) {
  const auto set = [&](std::vector<rivers::ClientRiver> list) { world.cache.rivers.set = testing::river_set(std::move(list)); };
  const glm::dvec3 north = frame.forward;
  const glm::dvec3 west = frame.side;
  struct Row {
    const char* what;
    std::vector<rivers::ClientRiver> rivers;
    float normal, big;
  };
  const Row rows[] = {
      {"on the river", {testing::river_at(at, north, 0.0, 10.0f, 2)}, 1.0f, 0.0f},
      {"half its reach away", {testing::river_at(at, north, 240.0, 10.0f, 2)}, 0.25f, 0.0f},
      {"just beyond its reach", {testing::river_at(at, north, 480.01, 10.0f, 2)}, 0.0f, 0.0f},
      {"wide is big", {testing::river_at(at, west, 0.0, 45.0f, 2)}, 0.0f, 1.0f},
      {"order 6 is big", {testing::river_at(at, west, 0.0, 5.0f, 6)}, 0.0f, 1.0f},
      {"order 5 is not", {testing::river_at(at, west, 0.0, 44.9f, 5)}, 1.0f, 0.0f},
      {"a big river damps a small one",
       {testing::river_at(at, north, 0.0, 10.0f, 1), testing::river_at(at, west, 0.0, 60.0f, 1)},
       0.15f,
       1.0f},
      {"the nearest of two small ones",
       {testing::river_at(at, north, 360.0, 10.0f, 1), testing::river_at(at, west, 120.0, 10.0f, 1)},
       0.5625f,
       0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    set(r.rivers);
    // No tiles at all: the ground is silent, the rivers are heard.
    const ProbeSample s = sample_probes(at, world.cache, world.pool);
    EXPECT_NEAR(s.normal_river, r.normal, 1e-6f);
    EXPECT_NEAR(s.big_river, r.big, 1e-6f);
    EXPECT_EQ(s.woods + s.meadow + s.shore, 0.0f);
  }
  world.cache.rivers.set = nullptr;
  const ProbeSample none = sample_probes(at, world.cache, world.pool);
  EXPECT_EQ(none.normal_river + none.big_river, 0.0f);
}

TEST_F(OneProbe, MissingTilesReadAsDryBareLand) {
  // The probe point's tile in the sea is loaded, the one west of it is not:
  // the missing samples are land at height 0, so a shore is heard.
  const cube::ChunkKey west_tile = testing::tile_key(4, 15, 16);
  const glm::dvec3 edge = testing::sample_dir(key, 0, 32);  // on the tiles' common edge
  world.write_tile(key, testing::make_tile(key, [](const glm::dvec3&) { return Ground{-50, 12, 0}; }));
  const ProbeSample s = world.sample_loaded(edge);
  EXPECT_GT(s.shore, 0.0f);
  EXPECT_TRUE(world.cache.tiles.contains(west_tile));
  EXPECT_FALSE(world.cache.tiles.at(west_tile).tile) << "known missing";
}

TEST(WorldContext, SunSeasonAndWeather) {
  const glm::dvec3 up(0.0, 0.0, 1.0);  // latitude 0, longitude 0
  sky::weather::Weather w;
  const WorldContext midnight = world_context(up, 0.0, w);
  EXPECT_EQ(midnight.daylight, 0.0f);
  EXPECT_NEAR(midnight.summer, 0.0170371f, 1e-7f);
  EXPECT_EQ(midnight.rain, 0.0f);
  EXPECT_EQ(midnight.wind, 0.12f);  // the clear look's
  EXPECT_EQ(midnight.storm, 0.0f);
  EXPECT_EQ(midnight.daylight, world_context(up, -86'400.0, w).daylight);
  EXPECT_EQ(world_context(up, 43'200.0, w).daylight, 1.0f);  // noon
  EXPECT_NEAR(world_context(up, 195 * 86'400.0, w).summer, 1.0f, 1e-6f);
  EXPECT_NEAR(world_context(up, 15 * 86'400.0, w).summer, 0.0f, 1e-6f);

  w.look.rain = 0.65f;
  w.look.wind = 0.38f;
  w.flash = 0.4f;
  for (auto [intensity, storm] : {std::pair{0.7f, 0.0f}, {0.81f, 0.5f}, {0.92f, 1.0f}, {0.98f, 1.0f}}) {
    w.intensity = intensity;
    const WorldContext c = world_context(up, 0.0, w);
    EXPECT_NEAR(c.storm, storm, 1e-5f) << intensity;
    EXPECT_EQ(c.rain, 0.65f);
    EXPECT_EQ(c.wind, 0.38f);
    EXPECT_EQ(c.lightning, 0.4f);
  }
}

TEST(EarPoints, SpreadToEachSideWithTheAltitude) {
  struct Row {
    double altitude, spread;
  };
  for (const Row& r : {Row{10.0, 80.0}, Row{100.0, 80.0}, Row{1000.0, 320.0}, Row{2000.0, 640.0}, Row{9000.0, 700.0}}) {
    SCOPED_TRACE(r.altitude);
    camera::OrbitCam cam;
    cam.lat = 0.3;
    cam.lon = -1.2;
    cam.heading = 0.7;
    cam.distance = r.altitude;
    const EarPoints ears = ear_points(cam);
    const glm::dvec3 up = camera::direction_of(cam.lat, cam.lon);
    const ListenerFrame f = listener_frame(cam.lat, cam.lon, cam.heading);
    // Across: the spread to each side (less a little, as the look-ahead
    // lifts the points); along: a fifth of it ahead.
    EXPECT_NEAR(glm::dot(ears.left - up, f.side) * 12742.0, r.spread, r.spread * 0.015);
    EXPECT_NEAR(glm::dot(ears.right - up, f.side) * 12742.0, -r.spread, r.spread * 0.015);
    EXPECT_NEAR(glm::dot(ears.left - up, f.forward) * 12742.0, 0.2 * r.spread * 0.55 / std::hypot(0.55, 0.45),
                r.spread * 2e-3);
  }
}

// The system in an app of its own, on a world of woods around the camera.
class Probing : public ::testing::Test {
 protected:
  void SetUp() override {
    cam.lat = 0.0;
    cam.lon = 0.0;
    cam.distance = 100.0;
    const cube::ChunkKey key = cube::ChunkKey{16, 16, 4, 5};
    world.write_around(key, [](const glm::dvec3&) { return Ground{40, 1, 100}; });
    world.write_around(cube::ChunkKey{15, 16, 4, 5}, [](const glm::dvec3&) { return Ground{40, 1, 100}; });
    app.insert_resource(cam);
    app.insert_resource(engine::AsyncComputeTaskPool(engine::TaskPool::RunInline{}));
    app.init_resource<layers::AudioMixSettings>()
        .init_resource<ProbeTimer>()
        .init_resource<WorldContext>()
        .init_resource<StereoProbes>()
        .init_resource<ProbeTileCache>();
    // The river set arrives with the first run; none here.
    ProbeTileCache& cache = *app.world().resource_mut<ProbeTileCache>();
    cache.rivers.asked = true;
    app.add_systems(engine::Update, engine::system<&sample_probes_throttled>());
  }
  const StereoProbes& stereo() { return *app.world().resource<StereoProbes>(); }
  ProbeTileCache& cache() { return *app.world().resource_mut<ProbeTileCache>(); }
  void move_camera(double distance) { app.world().resource_mut<camera::OrbitCam>()->distance = distance; }

  camera::OrbitCam cam;
  ProbeWorld world;
  engine::App app;
};

TEST_F(Probing, TheFirstFrameRunsThenOncePerPeriod) {
  app.update(0ms);  // even a zero first frame
  EXPECT_EQ(cache().clock, 1u);
  EXPECT_EQ(stereo().ambient_fade, 1.0f);
  EXPECT_FALSE(cache().pending.empty()) << "the tiles are asked for";
  // Nothing is loaded yet: the ears hear bare land.
  EXPECT_EQ(stereo().right.woods, 0.0f);

  app.update(0ms);
  EXPECT_EQ(cache().clock, 1u) << "a zero frame later runs nothing";
  app.update(100ms);
  EXPECT_EQ(cache().clock, 1u);
  app.update(80ms);  // 0.18 s: the period (180,000,007 ns) not reached yet
  EXPECT_EQ(cache().clock, 1u);
  app.update(1ms);
  EXPECT_EQ(cache().clock, 2u);
  // The loads of the first run are in: woods in both ears.
  EXPECT_TRUE(cache().pending.empty());
  EXPECT_FLOAT_EQ(stereo().right.woods, 1.0f);
  EXPECT_FLOAT_EQ(stereo().left.woods, 1.0f);
  EXPECT_NEAR(stereo().left.meadow, 0.25f, 1e-6f);
  app.update(500ms);  // one long frame runs once
  EXPECT_EQ(cache().clock, 3u);
}

TEST_F(Probing, FadesFollowTheAltitudeAndHighUpNothingIsProbed) {
  struct Row {
    double altitude;
    float ambient, music;
  };
  const Row rows[] = {
      {100.0, 1.0f, 1.0f},   {350.0, 1.0f, 1.0f},   {1075.0, 0.5f, 1.0f},       {1800.0, 0.0f, 1.0f},
      {6000.0, 0.0f, 1.0f},  {14000.0, 0.0f, 0.64f}, {20000.0, 0.0f, 0.3109375f}, {22000.0, 0.0f, 0.28f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.altitude);
    move_camera(r.altitude);
    app.update(200ms);
    EXPECT_NEAR(stereo().ambient_fade, r.ambient, 1e-6f);
    EXPECT_NEAR(stereo().music_fade, r.music, 1e-6f);
  }
}

TEST_F(Probing, AboveTheAmbienceNoTileIsAskedForAndTheEarsAreZero) {
  move_camera(100.0);
  app.update(0ms);
  app.update(200ms);
  ASSERT_GT(stereo().left.woods, 0.0f);
  const std::size_t known = cache().tiles.size();
  move_camera(1800.0);
  cache().tiles.clear();
  app.update(200ms);
  EXPECT_EQ(stereo().right, ProbeSample{});
  EXPECT_EQ(stereo().left, ProbeSample{});
  EXPECT_TRUE(cache().pending.empty());
  EXPECT_TRUE(cache().tiles.empty()) << known;
  // The context keeps its updates up there.
  app.world().insert_resource(game::GameClock{43'200.0});
  app.update(200ms);
  EXPECT_EQ(app.world().resource<WorldContext>()->daylight, 1.0f);
}

TEST(ProbeRivers, TheRiverSetIsAskedForOnceOffTheFrame) {
  ProbeWorld world;
  ProbeTileCache fresh;
  ASSERT_FALSE(fresh.rivers.asked);
  const engine::AsyncComputeTaskPool pool{engine::TaskPool::RunInline{}};
  upkeep(fresh, pool);
  EXPECT_TRUE(fresh.rivers.asked);
  EXPECT_FALSE(fresh.rivers.fetch) << "taken as soon as it has finished";
  // Whatever the process-wide set gave (this folder has no river file).
  EXPECT_EQ(fresh.rivers.set, rivers::river_index());
  upkeep(fresh, pool);
  EXPECT_FALSE(fresh.rivers.fetch) << "asked for once";
}

}  // namespace
}  // namespace ambient_audio::probes
