// The planet's per-frame systems one at a time, in small apps the tests fill.

#include <gtest/gtest.h>

#include "fixture.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <shared_mutex>

#include "kelvo/base/mix.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "graphics/presets.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "planet/material.hpp"
#include "planet/plugin.hpp"
#include "planet/task.hpp"

namespace planet {
namespace {

using namespace std::chrono_literals;
using engine::App;
using engine::Entity;
using Command = game::ConsoleCommand;

ChunkKey key_at(std::uint8_t level, std::uint32_t n) { return chunk_key(2, level, n % (1u << level), n / (1u << level)); }

TEST(PlanetResources, LayerTogglesFromTheHideText) {
  struct Case {
    const char* text;
    LayerToggles t;
  } cases[] = {
      {"", {true, true, true, true}},
      {"rivers,trees", {true, true, false, false}},
      {"Water", {true, true, true, true}},
      {"riverbank", {true, true, false, true}},
      {"waterterrain", {false, false, true, true}},
      {"dome clouds limb", {true, true, true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(LayerToggles::from_text(c.text), c.t) << c.text;
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("trees\xff"));
  EXPECT_EQ(layer_toggles_from_env(), LayerToggles{});  // not UTF-8: nothing hidden
  hide.set("water");
  EXPECT_EQ(layer_toggles_from_env(), (LayerToggles{false, true, true, true}));
  hide.unset();
  EXPECT_EQ(layer_toggles_from_env(), LayerToggles{});
}

TEST(PlanetResources, TerrainLevelsGiveTheLevelOfDetail) {
  struct Case {
    std::uint8_t level;
    double lod;
    std::uint8_t max, min;
  } cases[] = {{0, 2.2, 9, 0}, {1, 2.8, 9, 0}, {2, 3.4, 10, 0}, {3, 4.0, 10, 3}, {4, 4.6, 10, 4}, {9, 4.6, 10, 4}};
  PlanetConfig scales;
  scales.exaggeration = 3.0f;
  for (const Case& c : cases) {
    const PlanetConfig p = lod_config(scales, c.level);
    EXPECT_DOUBLE_EQ(p.lod_factor, c.lod);
    EXPECT_EQ(p.max_level, c.max);
    EXPECT_EQ(p.min_level, c.min);
    EXPECT_EQ(p.exaggeration, 3.0f);
  }
  EXPECT_FLOAT_EQ(tree_range(0), 220.0f);
  EXPECT_EQ(tree_cap(0), 90u);
  EXPECT_FLOAT_EQ(tree_range(7), 1000.0f);
  EXPECT_EQ(tree_cap(7), 650u);
}

// The season a build is started with: 1 on day 15 of the 360-day year, -1
// half a year later, and a time before the epoch counted from the year's end.
TEST(BuildTask, SeasonOfTheGameClock) {
  constexpr double DAY = 86400.0, YEAR = 360.0 * DAY;
  const struct {
    double t;
    float season;
  } cases[] = {
      {15.0 * DAY, 1.0f},
      {195.0 * DAY, -1.0f},
      {15.0 * DAY + 3.0 * YEAR, 1.0f},
      {105.0 * DAY, 0.0f},
      {-1.0, static_cast<float>(std::cos(((YEAR - 1.0) / DAY - 15.0) * 2.0 * 3.141592653589793 / 360.0))},
      {-165.0 * DAY, -1.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(season_value(c.t), c.season, 1e-6f) << c.t;
}

// An app with the planet's resources and only the given systems.
struct SystemApp {
  App app;
  SystemApp() {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{});
    app.init_asset<engine::render::Mesh>();
    app.init_resource<ChunkStore>()
        .init_resource<RenderSet>()
        .init_resource<TerrainHeights>()
        .init_resource<PendingTreeLayers>()
        .init_resource<DebugStats>()
        .init_resource<LayerToggles>()
        .init_resource<PlanetConfig>()
        .insert_resource(net::Settings{})
        .insert_resource(camera::OrbitCam{});
    app.add_message<game::ConsoleCommand>().add_message<graphics::GraphicsChanged>();
  }
  ChunkStore& store() { return *app.world().resource_untracked<ChunkStore>(); }
  Entity spawn() { return app.world().spawn(engine::Visibility::Hidden); }
  void ready(const ChunkKey& k, float last_seen, bool water = false) {
    Ready r;
    r.terrain = spawn();
    if (water) r.water = spawn();
    store().chunks[k] = ChunkEntry{r, last_seen};
    app.world().resource_untracked<TerrainHeights>()->grids[k] = std::vector<float>(SAMPLES, 1.0f);
  }
};

TEST(Eviction, AgeRuleAndLevelsThatStay) {
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<evict_stale_chunks>());
  const ChunkKey old = key_at(3, 1), exact = key_at(3, 2), coarse = key_at(2, 3), drawn = key_at(5, 4),
                 building = key_at(6, 5), empty = key_at(4, 6);
  s.ready(old, -0.001f);
  s.ready(exact, 0.0f, true);
  s.ready(coarse, -100.0f);
  s.ready(drawn, -100.0f);
  s.store().chunks[building] = ChunkEntry{Building{}, -100.0f};
  s.store().chunks[empty] = ChunkEntry{Empty{}, -100.0f};
  s.app.world().resource_untracked<RenderSet>()->keys.insert(drawn);
  const Entity old_terrain = std::get<Ready>(s.store().chunks[old].state).terrain;
  s.app.update(30s);  // now = 30
  EXPECT_FALSE(s.store().chunks.contains(old));    // 30.001 s
  EXPECT_TRUE(s.store().chunks.contains(exact));   // exactly 30 s
  EXPECT_TRUE(s.store().chunks.contains(coarse));  // level 2
  EXPECT_TRUE(s.store().chunks.contains(drawn));
  EXPECT_TRUE(s.store().chunks.contains(building));
  EXPECT_FALSE(s.store().chunks.contains(empty));
  EXPECT_FALSE(s.app.world().is_alive(old_terrain));
  EXPECT_FALSE(s.app.world().resource<TerrainHeights>()->grids.contains(old));
  EXPECT_TRUE(s.app.world().resource<TerrainHeights>()->grids.contains(exact));
}

TEST(Eviction, SizeRuleEvictsTheOldestDownToTheTarget) {
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<evict_stale_chunks>());
  // 3,601 entries at level 8: 700 of them unused for 10 to 20 s (evictable
  // under the 6-second age), the rest used 1 s ago.
  for (std::uint32_t n = 0; n < 3601; ++n) {
    const bool stale = n < 700;
    s.store().chunks[key_at(8, n)] = ChunkEntry{Empty{}, stale ? 10.0f + static_cast<float>(n % 700) / 70.0f : 29.0f};
  }
  s.app.update(30s);
  EXPECT_EQ(s.store().chunks.size(), 3000u);
  // The 99 youngest of the 700 remain.
  std::size_t stale_left = 0;
  for (const auto& [k, e] : s.store().chunks) {
    if (e.last_seen < 29.0f) {
      ++stale_left;
      EXPECT_GE(e.last_seen, 10.0f + 601.0f / 70.0f - 1e-4f);
    }
  }
  EXPECT_EQ(stale_left, 99u);

  // With 3,600 entries the size rule does nothing.
  SystemApp t;
  t.app.add_systems(engine::Update, engine::system<evict_stale_chunks>());
  for (std::uint32_t n = 0; n < 3600; ++n) t.store().chunks[key_at(8, n)] = ChunkEntry{Empty{}, 20.0f};
  t.app.update(30s);
  EXPECT_EQ(t.store().chunks.size(), 3600u);
}

TEST(DebugCounters, CountDrawnLoadedAndBuilding) {
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<update_debug_stats>());
  for (std::uint32_t n = 0; n < 10; ++n) {
    if (n < 3) {
      s.store().chunks[key_at(5, n)] = ChunkEntry{Building{}, 0.0f};
    } else if (n == 3) {
      s.store().chunks[key_at(5, n)] = ChunkEntry{Empty{}, 0.0f};
    } else {
      s.ready(key_at(5, n), 0.0f);
    }
  }
  for (std::uint32_t n = 4; n < 9; ++n) s.app.world().resource_untracked<RenderSet>()->keys.insert(key_at(5, n));
  s.app.update(16ms);
  EXPECT_EQ(*s.app.world().resource<DebugStats>(), (DebugStats{5, 10, 3}));
}

TEST(DebugCounters, TheViewDrawnWholeIsLoggedOnceEachTimeItIs) {
  kelvo::testing::LogCapture log("kelvo_game::plugins::planet");
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<update_debug_stats>());
  s.store().chunks[key_at(5, 0)] = ChunkEntry{Building{}, 0.0f};
  s.ready(key_at(5, 1), 0.0f);
  s.app.world().resource_untracked<RenderSet>()->keys.insert(key_at(5, 1));
  s.app.update(16ms);
  EXPECT_TRUE(log.lines().empty()) << "a chunk still building";
  s.store().chunks.erase(key_at(5, 0));
  s.app.world().resource_mut<PendingTreeLayers>()->layers.emplace_back(key_at(5, 1), TreeLayerData{});
  s.app.update(16ms);
  EXPECT_TRUE(log.lines().empty()) << "its woods still to come";
  s.app.world().resource_mut<PendingTreeLayers>()->layers.clear();
  s.app.update(16ms);
  s.app.update(16ms);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info [pianeta] vista completa: 1 chunk disegnati, 1 in memoria"});
  // The camera moves on: more chunks wanted, building, then whole again.
  s.app.world().resource_untracked<RenderSet>()->wanted = 1;
  s.app.update(16ms);
  s.app.world().resource_untracked<RenderSet>()->wanted = 0;
  s.store().chunks[key_at(5, 2)] = ChunkEntry{Building{}, 0.0f};
  s.app.update(16ms);
  s.store().chunks.erase(key_at(5, 2));
  s.app.update(16ms);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info [pianeta] vista completa: 1 chunk disegnati, 1 in memoria",
                                                   "info [pianeta] vista in costruzione",
                                                   "info [pianeta] vista completa: 1 chunk disegnati, 1 in memoria"}));
}

TEST(LayerVisibility, DrawnChunksShowTheirLayersThatAreOn) {
  SystemApp s;
  s.app.add_systems(engine::Update, engine::chain<toggle_layers, apply_visibility>());
  const ChunkKey drawn = key_at(4, 1), hidden = key_at(4, 2);
  s.ready(drawn, 0.0f, true);
  s.ready(hidden, 0.0f, true);
  s.app.world().resource_untracked<RenderSet>()->keys.insert(drawn);
  auto vis = [&](const ChunkKey& k, bool water) {
    const Ready& r = std::get<Ready>(s.store().chunks[k].state);
    return *s.app.world().get<engine::Visibility>(water ? *r.water : r.terrain);
  };
  s.app.update(16ms);
  EXPECT_EQ(vis(drawn, false), engine::Visibility::Visible);
  EXPECT_EQ(vis(drawn, true), engine::Visibility::Visible);
  EXPECT_EQ(vis(hidden, false), engine::Visibility::Hidden);
  EXPECT_EQ(vis(hidden, true), engine::Visibility::Hidden);
  // "/layer terrain": drawn chunks keep their water without ground.
  s.app.world().send(Command{Command::Layer{1}});
  s.app.update(16ms);
  EXPECT_EQ(vis(drawn, false), engine::Visibility::Hidden);
  EXPECT_EQ(vis(drawn, true), engine::Visibility::Visible);
  // The same layer twice in one frame cancels out.
  s.app.world().send(Command{Command::Layer{0}});
  s.app.world().send(Command{Command::Layer{0}});
  s.app.update(16ms);
  EXPECT_EQ(vis(drawn, true), engine::Visibility::Visible);
  EXPECT_FALSE(s.app.world().resource<LayerToggles>()->terrain);
}

TEST(GroundDetail, WithinReachOfSomeEyeOrNotKnownYet) {
  using engine::render::Aabb;
  const ChunkBounds box{Aabb{{0, 0, 0}, {10, 10, 10}}, std::nullopt};
  const glm::vec3 far_eye{0, 0, 60}, near_eye{0, 0, 45}, inside{1, 2, 3}, corner_eye{40, 40, 10};
  // A patch of ground 255 units across about the +z pole, 4 units high, and
  // the same patch turned 45 degrees about the y axis, whose box holds the
  // eye 60 units over the patch's middle.
  const ChunkShell pole{{0, 0, 1}, 0.01, 12740.0, 12744.0};
  const glm::dvec3 tilt = glm::normalize(glm::dvec3(1, 0, 1));
  const ChunkShell tilted{tilt, 0.01, 12740.0, 12744.0};
  const Aabb tilted_box = Aabb::from_min_max(glm::vec3(8918, -128, 8918), glm::vec3(9102, 128, 9102));
  const glm::vec3 over_tilted(tilt * 12804.0);
  const struct {
    const char* what;
    std::vector<glm::vec3> eyes;
    std::vector<ChunkBounds> chunks;
    bool in_reach;
  } cases[] = {
      {"one eye 50 off the face", {far_eye}, {box}, false},
      {"one eye 35 off the face", {near_eye}, {box}, true},
      {"off the corner, 42 away", {corner_eye}, {box}, false},
      {"an eye inside the box", {inside}, {box}, true},
      {"a second eye near", {far_eye, near_eye}, {box}, true},
      {"a box not known yet", {far_eye}, {box, {}}, true},
      {"no eye", {}, {box}, true},
      {"nothing drawn", {far_eye}, {}, false},
      {"60 over a shell, its box not known yet", {glm::vec3(0, 0, 12804)}, {{std::nullopt, pole}}, false},
      {"35 over a shell", {glm::vec3(0, 0, 12779)}, {{std::nullopt, pole}}, true},
      {"an eye under the ground", {glm::vec3(0, 0, 12710)}, {{std::nullopt, pole}}, true},
      {"beside the shell's cone, 35 away", {glm::vec3(12742.0 * std::sin(0.0128), 0, 12742.0 * std::cos(0.0128))},
       {{std::nullopt, pole}}, true},
      {"beside the shell's cone, 51 away", {glm::vec3(12742.0 * std::sin(0.0140), 0, 12742.0 * std::cos(0.0140))},
       {{std::nullopt, pole}}, false},
      {"inside a tilted chunk's box, 60 over its shell", {over_tilted}, {{tilted_box, tilted}}, false},
      {"inside a tilted chunk's box, no shell", {over_tilted}, {{tilted_box, std::nullopt}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ground_detail_in_reach(c.eyes, c.chunks, 40.0f), c.in_reach) << c.what;
}

// The terrain's program drops the ground detail while every drawn chunk lies
// beyond its reach from the camera, and takes it back when one comes within
// it, when a drawn chunk has no bounds yet, or at quality 0.
TEST(GroundDetail, TheTerrainLeavesItOutOnlyBeyondItsReach) {
  SystemApp s;
  s.app.init_asset<engine::render::Material>();
  s.app.init_resource<engine::render::MeshBounds>();
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  materials::GrassExtension grass;
  const auto terrain = materials.add(materials::material(grass, terrain_standard()));
  s.app.insert_resource(TerrainMaterial{terrain});
  s.app.add_systems(engine::PostUpdate, engine::system<fit_ground_detail>().after(engine::TransformSystems::Propagate));
  auto& meshes = *s.app.world().resource_untracked<engine::Assets<engine::render::Mesh>>();
  auto& bounds = *s.app.world().resource_untracked<engine::render::MeshBounds>();
  // Two chunks, 10 units across about (0, 0, 0) and about (100, 0, 0).
  auto chunk = [&](const ChunkKey& k, glm::vec3 at, bool known) {
    const auto mesh = meshes.add(engine::render::Mesh{});
    if (known) bounds.boxes[mesh.id().value] = engine::render::Aabb{{0, 0, 0}, {5, 5, 5}};
    Ready r;
    r.terrain = s.app.world().spawn(engine::Transform::from_translation(at), engine::GlobalTransform{},
                                    engine::render::Mesh3d{mesh});
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
  };
  chunk(key_at(4, 1), {0, 0, 0}, true);
  chunk(key_at(4, 2), {100, 0, 0}, true);
  const Entity camera = s.app.world().spawn(engine::Transform::from_xyz(50, 0, 60), engine::GlobalTransform{},
                                            engine::render::Camera3d{});
  auto left_out = [&] {
    s.app.update(16ms);
    const auto& d = materials.get(terrain)->shaders.defines;
    return std::find(d.begin(), d.end(), materials::GROUND_DETAIL_OUT_OF_REACH) != d.end();
  };
  EXPECT_TRUE(left_out()) << "71 units from either box";
  s.app.world().get_mut<engine::Transform>(camera)->translation = {100, 0, 40};
  EXPECT_FALSE(left_out()) << "35 units above the second";
  s.app.world().get_mut<engine::Transform>(camera)->translation = {50, 0, 60};
  EXPECT_TRUE(left_out());
  chunk(key_at(4, 3), {1000, 0, 0}, false);
  EXPECT_FALSE(left_out()) << "a chunk whose bounds are not known yet";
  s.app.world().resource_untracked<RenderSet>()->keys.erase(key_at(4, 3));
  EXPECT_TRUE(left_out());
  materials::set_quality(*materials.get_mut(terrain), materials::binding<&materials::GrassExtension::quality>(),
                         glm::vec4(0.0f));
  EXPECT_FALSE(left_out()) << "at quality 0 the cheap program is enough";
}

// How the fog of war falls on the drawn land: each chunk wholly within some
// disc's clear core, each wholly beyond every disc, or anything else.
TEST(FogCover, ClearHiddenOrMixedByEachChunksShell) {
  using materials::FogDisc;
  using materials::fog_disc;
  // Chunks 127 units across (a cone of 0.005 about their middles).
  auto shell = [](glm::dvec3 at) { return ChunkShell{glm::normalize(at), 0.005, 12740.0, 12744.0}; };
  const ChunkShell pole = shell({0, 0, 1}), beside = shell({0.03, 0, 1});
  const glm::vec3 z{0, 0, 1}, x{1, 0, 0};
  const glm::vec3 beside_dir = glm::normalize(glm::vec3(0.03f, 0.0f, 1.0f));
  // A disc of 200 units about the pole clears it to 192 units (0.0151):
  // the pole's chunk, not the one beside it (0.03 away).
  const FogDisc wide = fog_disc(z, 200.0f), narrow = fog_disc(z, 60.0f), far = fog_disc(x, 200.0f),
                own = fog_disc(beside_dir, 200.0f);
  // A core that ends exactly at the chunk's edge: the rasteriser's rounding
  // could fog a pixel there.
  const FogDisc flush{z, std::cos(0.02f), std::cos(0.005f)};
  // The shader clears within the inner cosine before it looks at the outer.
  const FogDisc inverted{z, std::cos(0.001f), std::cos(0.0151f)};
  const materials::FogUniform off{};
  auto block = [](std::vector<FogDisc> d) { return materials::FogUniform::from_discs(d, 3); };
  materials::FogUniform none_counted = block({far});
  none_counted.count = 0;
  materials::FogUniform second_uncounted = block({far, wide});
  second_uncounted.count = 1;
  const struct {
    const char* what;
    materials::FogUniform fog;
    std::vector<std::optional<ChunkShell>> shells;
    FogCover cover;
  } cases[] = {
      {"within a wide disc", block({wide}), {pole}, FogCover::Clear},
      {"across a narrow disc's edge", block({narrow}), {pole}, FogCover::Mixed},
      {"beyond the only disc", block({far}), {pole}, FogCover::Hidden},
      {"beyond both discs", block({far, own}), {pole}, FogCover::Hidden},
      {"each within its own disc", block({far, wide, own}), {pole, beside}, FogCover::Clear},
      {"one within, one beyond", block({wide}), {pole, beside}, FogCover::Mixed},
      {"a core ending at the chunk's edge", block({flush}), {pole}, FogCover::Mixed},
      {"a core reaching past the edge", block({inverted}), {pole}, FogCover::Clear},
      {"no disc counted", none_counted, {pole}, FogCover::Hidden},
      {"a disc past the count", second_uncounted, {pole}, FogCover::Hidden},
      {"the fog off", off, {pole}, FogCover::Mixed},
      {"nothing drawn", block({wide}), {}, FogCover::Mixed},
      {"a chunk without a shell", block({wide}), {pole, std::nullopt}, FogCover::Mixed},
      {"a centre that is not a direction", block({FogDisc{{0, 0, 2}, 0.5f, 0.6f}}), {pole}, FogCover::Mixed},
  };
  for (const auto& c : cases) EXPECT_EQ(fog_cover(c.fog, c.shells), c.cover) << c.what;
}

// Each drawn chunk is drawn with the material its own fog cover calls for,
// as the discs and the terrain material change; the twins follow the
// terrain material but for their program, and a chunk drawn in another
// material is left in it.
TEST(FogCover, EachChunkTakesTheTwinItsCoverCallsFor) {
  SystemApp s;
  s.app.init_asset<engine::render::Material>();
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  const engine::render::Material made = materials::material(materials::GrassExtension{}, terrain_standard());
  const auto terrain = materials.add(made);
  const TerrainFogTwins twins{materials.add(fog_twin(made, materials::FOG_OF_WAR_CLEAR)),
                              materials.add(fog_twin(made, materials::FOG_OF_WAR_HIDDEN))};
  const auto other = materials.add(engine::render::Material{});
  s.app.insert_resource(TerrainMaterial{terrain}).insert_resource(twins);
  s.app.add_systems(engine::PostUpdate, engine::system<fit_chunk_materials>());
  // Ground about the pole and ground 2,000 units from it.
  auto drawn_chunk = [&](const ChunkKey& k, std::optional<glm::dvec3> at) {
    Ready r;
    r.terrain = s.app.world().spawn(engine::render::MeshMaterial3d{terrain});
    if (at) r.shell = ChunkShell{glm::normalize(*at), 0.005, 12740.0, 12744.0};
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
    return r.terrain;
  };
  const Entity pole = drawn_chunk(key_at(5, 1), glm::dvec3(0, 0, 1));
  const Entity away = drawn_chunk(key_at(5, 2), glm::dvec3(std::sin(0.157), 0, std::cos(0.157)));
  const Entity unknown = drawn_chunk(key_at(5, 3), std::nullopt);
  auto discs = [&](std::vector<materials::FogDisc> d) {
    materials::set<&materials::GrassExtension::fog>(*materials.get_mut(terrain),
                                                   materials::FogUniform::from_discs(d, 2));
  };
  auto drawn_with = [&](Entity e) {
    const auto h = s.app.world().get<engine::render::MeshMaterial3d>(e)->handle;
    return h == terrain ? "full" : h == twins.clear ? "clear" : h == twins.hidden ? "hidden" : "other";
  };
  auto frame = [&] { s.app.update(16ms); };
  frame();
  EXPECT_STREQ(drawn_with(pole), "full") << "the fog off";
  discs({materials::fog_disc({0, 0, 1}, 200.0f)});
  frame();
  EXPECT_STREQ(drawn_with(pole), "clear");
  EXPECT_STREQ(drawn_with(away), "hidden");
  EXPECT_STREQ(drawn_with(unknown), "full");
  EXPECT_EQ(fog_block_of(*materials.get(twins.clear)), fog_block_of(*materials.get(terrain)));
  EXPECT_EQ(fog_block_of(*materials.get(terrain)),
            materials::FogUniform::from_discs(std::vector{materials::fog_disc({0, 0, 1}, 200.0f)}, 2));
  const auto& d = materials.get(twins.hidden)->shaders.defines;
  EXPECT_NE(std::find(d.begin(), d.end(), materials::FOG_OF_WAR_HIDDEN), d.end());
  EXPECT_EQ(std::find(d.begin(), d.end(), materials::FOG_OF_WAR_CLEAR), d.end());
  EXPECT_NE(std::find(d.begin(), d.end(), "FOG_OF_WAR_NOISE"), d.end()) << "the terrain's own definitions";
  // A disc of 2,000 units about the pole: its edge runs across the second.
  discs({materials::fog_disc({0, 0, 1}, 2000.0f)});
  frame();
  EXPECT_STREQ(drawn_with(pole), "clear");
  EXPECT_STREQ(drawn_with(away), "full");
  s.app.world().get_mut<engine::render::MeshMaterial3d>(pole)->handle = other;
  discs({materials::fog_disc({1, 0, 0}, 200.0f)});
  frame();
  EXPECT_STREQ(drawn_with(pole), "other");
  EXPECT_STREQ(drawn_with(away), "hidden");
}

// One plot at the pole, 4 x 2 units, its tangent along x.
materials::FieldsUniform pole_plot() {
  materials::FieldsUniform f;
  f.count = 1;
  materials::FieldRect& r = f.rects[0];
  r.center = {0.0f, 0.0f, 12742.0f};
  r.half_x = 2.0f;
  r.tangent = {1.0f, 0.0f, 0.0f};
  r.half_z = 1.0f;
  r.bitangent = {0.0f, 1.0f, 0.0f};
  r.edge_fade = 0.5f;
  r.soil_lo = {0.3f, 0.2f, 0.1f};
  r.soil_hi = {0.5f, 0.35f, 0.2f};
  return f;
}

engine::render::Aabb box_at(glm::vec3 centre, glm::vec3 half) { return engine::render::Aabb{centre, half}; }

// A plot reaches a box wherever its prism (the rectangle, at any height)
// meets it, a little beyond its edges; an empty plot or one past the count
// reaches nothing, and any value that is not finite reaches everywhere.
TEST(FarmPlots, APlotReachesTheBoxesItsPrismMeets) {
  const glm::vec3 pole{0.0f, 0.0f, 12742.0f}, small{0.1f, 0.1f, 0.5f};
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    void (*change)(materials::FieldsUniform&);
    engine::render::Aabb box;
    bool reaches;
  };
  const auto keep = [](materials::FieldsUniform&) {};
  const Case cases[] = {
      {"about the centre", keep, box_at(pole, small), true},
      {"10 units off along the tangent", keep, box_at(pole + glm::vec3(10, 0, 0), small), false},
      {"across the long edge", keep, box_at(pole + glm::vec3(2.0f, 0, 0), small), true},
      {"just past the long edge", keep, box_at(pole + glm::vec3(2.2f, 0, 0), small), false},
      {"just past the short edge", keep, box_at(pole + glm::vec3(0, 1.2f, 0), small), false},
      {"within along the tangent, past along the bitangent", keep, box_at(pole + glm::vec3(1.5f, 1.5f, 0), small),
       false},
      {"a large box over it", keep, box_at(pole + glm::vec3(30, 30, 0), {40, 40, 40}), true},
      {"high above it", keep, box_at(pole * 1.5f, small), true},
      {"at the far side of the planet, in its prism", keep, box_at(-pole, small), true},
      {"no plot", [](materials::FieldsUniform& f) { f.count = 0; }, box_at(pole, small), false},
      {"an empty plot", [](materials::FieldsUniform& f) { f.rects[0].half_x = -1.0f; }, box_at(pole, small), false},
      {"a plot past the count",
       [](materials::FieldsUniform& f) {
         f.rects[1] = f.rects[0];
         f.rects[0].center = {0.0f, 12742.0f, 0.0f};
       },
       box_at(pole, small), false},
      {"a count past the block's 64 goes round them",
       [](materials::FieldsUniform& f) {
         f.rects[63] = f.rects[0];
         f.rects[0].center = {0.0f, 12742.0f, 0.0f};
         f.count = 70;
       },
       box_at(pole, small), true},
      {"an empty plot's roughness not a number",
       [](materials::FieldsUniform& f) {
         f.rects[0].half_x = -1.0f;
         f.rects[0].roughness = nan;
       },
       box_at(-pole, small), true},
      {"a half size not a number", [](materials::FieldsUniform& f) { f.rects[0].half_z = nan; },
       box_at(pole + glm::vec3(10, 0, 0), small), true},
      {"an infinite edge", [](materials::FieldsUniform& f) { f.rects[0].edge_fade = inf; },
       box_at(pole + glm::vec3(10, 0, 0), small), true},
      {"an infinite box", keep, box_at(pole + glm::vec3(10, 0, 0), {inf, 1, 1}), true},
  };
  for (const Case& c : cases) {
    materials::FieldsUniform f = pole_plot();
    c.change(f);
    EXPECT_EQ(plots_reach(f, c.box), c.reaches) << c.what;
  }
}

// A row of plots 10 units apart along the tangent (the pole plot's copies,
// 4 units long): which of them reach a box, and the block of only those, in
// the block's order.
materials::FieldsUniform plot_row(std::uint32_t count) {
  materials::FieldsUniform f = pole_plot();
  for (std::uint32_t i = 0; i < count; ++i) {
    f.rects[i] = f.rects[0];
    f.rects[i].center.x = 10.0f * static_cast<float>(i);
    f.rects[i].grain = static_cast<float>(i);  // tells them apart
  }
  f.count = count;
  return f;
}

TEST(FarmPlots, TheBoxesTakeTheSetOfPlotsThatReachThem) {
  const glm::vec3 pole{0.0f, 0.0f, 12742.0f}, small{0.1f, 0.1f, 0.5f};
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::uint32_t count;
    void (*change)(materials::FieldsUniform&);
    engine::render::Aabb box;
    std::uint64_t reaching;
  };
  const auto keep = [](materials::FieldsUniform&) {};
  const Case cases[] = {
      {"the second of three", 3, keep, box_at(pole + glm::vec3(10, 0, 0), small), 0b010},
      {"between two", 3, keep, box_at(pole + glm::vec3(5, 0, 0), small), 0},
      {"all three under a long box", 3, keep, box_at(pole + glm::vec3(10, 0, 0), {11, 0.5f, 1}), 0b111},
      {"the last two of three", 3, keep, box_at(pole + glm::vec3(15, 0, 0), {6, 0.5f, 1}), 0b110},
      {"an empty one among them", 3, [](materials::FieldsUniform& f) { f.rects[1].half_x = -1.0f; },
       box_at(pole + glm::vec3(10, 0, 0), {11, 0.5f, 1}), 0b101},
      {"the 64th", 64, keep, box_at(pole + glm::vec3(630, 0, 0), small), std::uint64_t{1} << 63},
      {"a full block's every plot", 64, [](materials::FieldsUniform& f) { f.rects[5].roughness = nan; },
       box_at(pole, small), ~std::uint64_t{0}},
      {"one plot not finite: every plot", 3, [](materials::FieldsUniform& f) { f.rects[2].center.x = nan; },
       box_at(pole + glm::vec3(10, 0, 0), small), 0b111},
      {"a box not finite: every plot", 3, keep, box_at(pole, {nan, 1, 1}), 0b111},
      {"a count past 64: the first 64 only", 70, keep, box_at(pole + glm::vec3(10, 0, 0), small), 0b010},
  };
  for (const Case& c : cases) {
    materials::FieldsUniform f = plot_row(std::min<std::uint32_t>(c.count, 64));
    f.count = c.count;
    c.change(f);
    EXPECT_EQ(plots_reaching(f, c.box), c.reaching) << c.what;
    EXPECT_EQ(plots_reach(f, c.box), c.reaching != 0) << c.what;
  }

  const materials::FieldsUniform row = plot_row(5);
  const materials::FieldsUniform some = only_plots(row, 0b10110);
  EXPECT_EQ(some.count, 3u);
  constexpr std::array<std::size_t, 3> kept{1, 2, 4};
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(some.rects[i], row.rects[kept[i]]) << i;
  EXPECT_EQ(some.rects[3], materials::FieldRect{}) << "the rest of the block as an empty one holds it";
  EXPECT_EQ(only_plots(row, 0b11111), row);
  EXPECT_EQ(only_plots(row, 0).count, 0u);
}

// The shader's own cover of a plot at a point (farm.glsl's farm_surface_at),
// in floats as the shader takes them.
float shader_cover(const materials::FieldRect& r, glm::vec3 p) {
  if (r.half_x < 0.0f || r.half_z < 0.0f) return 0.0f;
  auto smooth = [](float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  };
  const glm::vec3 d = p - r.center;
  const float ax = std::abs(glm::dot(d, r.tangent)), az = std::abs(glm::dot(d, r.bitangent));
  const float fade = std::max(r.edge_fade, 1e-4f);
  return (1.0f - smooth(r.half_x - fade, r.half_x, ax)) * (1.0f - smooth(r.half_z - fade, r.half_z, az));
}

// Wherever the boxes are said to lie off every plot, the shader's loop
// covers no point of them: plots of all sizes, turned every way at places
// all over the planet, against boxes about and around them.
TEST(FarmPlots, WhereNoPlotReachesTheShadersLoopCoversNothing) {
  std::uint64_t state = 0x5eed;
  auto unit = [&] {
    state = kelvo::splitmix(state);
    return static_cast<float>(kelvo::unit_f64(state));
  };
  int off = 0, on = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const glm::vec3 up = glm::normalize(glm::vec3(unit() - 0.5f, unit() - 0.5f, unit() - 0.5f));
    const glm::vec3 side = glm::normalize(glm::cross(up, std::abs(up.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0)));
    const float turn = unit() * 6.2831853f;
    materials::FieldsUniform f;
    f.count = 1;
    materials::FieldRect& r = f.rects[0];
    r.center = up * 12742.0f;
    r.tangent = side * std::cos(turn) + glm::cross(up, side) * std::sin(turn);
    r.bitangent = glm::cross(up, r.tangent);
    r.half_x = 0.05f + unit() * 6.0f;
    r.half_z = 0.05f + unit() * 6.0f;
    r.edge_fade = unit() * 2.0f;
    // A box at most a few plot sizes away, from a sliver to larger than it.
    const glm::vec3 centre = r.center + (r.tangent * (unit() - 0.5f) + r.bitangent * (unit() - 0.5f)) * 30.0f +
                             up * ((unit() - 0.5f) * 4.0f);
    const glm::vec3 half(unit() * 4.0f + 0.001f, unit() * 4.0f + 0.001f, unit() * 4.0f + 0.001f);
    const engine::render::Aabb box{centre, half};
    if (plots_reach(f, box)) {
      ++on;
      continue;
    }
    ++off;
    constexpr int N = 9;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        for (int k = 0; k < N; ++k) {
          const glm::vec3 t(static_cast<float>(i) / (N - 1), static_cast<float>(j) / (N - 1),
                            static_cast<float>(k) / (N - 1));
          const glm::vec3 p = box.min() + 2.0f * half * t;
          ASSERT_EQ(shader_cover(r, p), 0.0f) << "trial " << trial << " point " << i << "," << j << "," << k;
        }
  }
  EXPECT_GT(off, 50);
  EXPECT_GT(on, 50);
}

// The terrain material and its fog and plotless twins, made as at start-up,
// with the system that fits the chunks to them.
struct TerrainForms {
  engine::Handle<engine::render::Material> terrain;
  TerrainFogTwins twins;
  TerrainPlotlessTwins plotless;
};

TerrainForms add_terrain_forms(SystemApp& s) {
  s.app.init_asset<engine::render::Material>();
  s.app.init_resource<engine::render::MeshBounds>();
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  const engine::render::Material made = materials::material(materials::GrassExtension{}, terrain_standard());
  const auto terrain = materials.add(made);
  const auto clear = fog_twin(made, materials::FOG_OF_WAR_CLEAR), hidden = fog_twin(made, materials::FOG_OF_WAR_HIDDEN);
  const TerrainFogTwins twins{materials.add(clear), materials.add(hidden)};
  const TerrainPlotlessTwins plotless{materials.add(plotless_twin(made)), materials.add(plotless_twin(clear)),
                                      materials.add(plotless_twin(hidden))};
  s.app.insert_resource(TerrainMaterial{terrain}).insert_resource(twins).insert_resource(plotless);
  s.app.add_systems(engine::PostUpdate, engine::system<fit_chunk_materials>());
  return {terrain, twins, plotless};
}

// Each drawn chunk is drawn without the plots' loop where its measured box
// lies off every plot, in the form of its fog twin; a chunk over a plot or
// with no measured box keeps the loop, and all of them follow the plots as
// they come and go. The plotless forms follow the terrain material but for
// their program.
TEST(FarmPlots, ChunksOffEveryPlotTakeThePlotlessFormOfTheirFogTwin) {
  SystemApp s;
  const auto [terrain, twins, plotless] = add_terrain_forms(s);
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  auto& meshes = *s.app.world().resource_untracked<engine::Assets<engine::render::Mesh>>();
  auto& bounds = *s.app.world().resource_untracked<engine::render::MeshBounds>();
  // Boxes in the chunk's own frame, placed by its transform.
  auto drawn_chunk = [&](const ChunkKey& k, glm::vec3 at, bool measured) {
    const auto mesh = meshes.add(engine::render::Mesh{});
    if (measured) bounds.boxes[mesh.id().value] = engine::render::Aabb{{0, 0, 0}, {1.0f, 1.0f, 0.5f}};
    Ready r;
    const engine::Transform placed = engine::Transform::from_translation(at);
    r.terrain = s.app.world().spawn(placed, engine::GlobalTransform(placed), engine::render::Mesh3d{mesh},
                                    engine::render::MeshMaterial3d{terrain});
    r.shell = ChunkShell{glm::normalize(glm::dvec3(at)), 2.0 / 12742.0, 12741.0, 12743.0};
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
    return r.terrain;
  };
  const glm::vec3 pole{0, 0, 12742};
  const float away = 2000.0f / 12742.0f;
  const Entity over = drawn_chunk(key_at(6, 1), pole, true);
  const Entity beside = drawn_chunk(key_at(6, 2), pole + glm::vec3(8, 0, 0), true);
  const Entity unmeasured = drawn_chunk(key_at(6, 3), pole + glm::vec3(0, 8, 0), false);
  const Entity far = drawn_chunk(key_at(6, 4), glm::vec3(std::sin(away), 0, std::cos(away)) * 12742.0f, true);
  auto drawn_with = [&](Entity e) -> std::string {
    const auto h = s.app.world().get<engine::render::MeshMaterial3d>(e)->handle;
    if (h == terrain) return "full";
    if (h == twins.clear) return "clear";
    if (h == twins.hidden) return "hidden";
    if (h == plotless.full) return "full, no plots";
    if (h == plotless.clear) return "clear, no plots";
    if (h == plotless.hidden) return "hidden, no plots";
    return "other";
  };
  auto frame = [&] { s.app.update(16ms); };
  materials::set<&materials::GrassExtension::fog>(
      *materials.get_mut(terrain), materials::FogUniform::from_discs(std::vector{materials::fog_disc({0, 0, 1}, 200.0f)}, 0));
  materials::set<&materials::GrassExtension::fields>(*materials.get_mut(terrain), pole_plot());
  frame();
  EXPECT_EQ(drawn_with(over), "clear");
  EXPECT_EQ(drawn_with(beside), "clear, no plots");
  EXPECT_EQ(drawn_with(unmeasured), "clear");
  EXPECT_EQ(drawn_with(far), "hidden, no plots");
  for (const auto& h : {plotless.full, plotless.clear, plotless.hidden}) {
    const engine::render::Material& m = *materials.get(h);
    EXPECT_EQ(fields_block_of(m), fields_block_of(*materials.get(terrain)));
    EXPECT_EQ(fog_block_of(m), fog_block_of(*materials.get(terrain)));
    EXPECT_EQ(std::find(m.shaders.defines.begin(), m.shaders.defines.end(), materials::FARM_PLOTS),
              m.shaders.defines.end());
  }
  const auto& own = materials.get(terrain)->shaders.defines;
  EXPECT_NE(std::find(own.begin(), own.end(), materials::FARM_PLOTS), own.end());
  const auto& c = materials.get(plotless.clear)->shaders.defines;
  EXPECT_NE(std::find(c.begin(), c.end(), materials::FOG_OF_WAR_CLEAR), c.end()) << "the twin's own definition";
  EXPECT_EQ(fields_block_of(*materials.get(terrain)), pole_plot());

  // The plot moves beside the second chunk; then there is none.
  materials::FieldsUniform moved = pole_plot();
  moved.rects[0].center = pole + glm::vec3(8, 0, 0);
  materials::set<&materials::GrassExtension::fields>(*materials.get_mut(terrain), moved);
  frame();
  EXPECT_EQ(drawn_with(over), "clear, no plots");
  EXPECT_EQ(drawn_with(beside), "clear");
  materials::set<&materials::GrassExtension::fields>(*materials.get_mut(terrain), materials::FieldsUniform{});
  frame();
  EXPECT_EQ(drawn_with(beside), "clear, no plots");
  EXPECT_EQ(drawn_with(unmeasured), "clear") << "its box still unknown";
}

// A chunk that some of the block's plots reach, not all, is drawn with a
// material holding only those, in the block's order, and the form of its fog
// twin: one material for each set in use, kept while nothing moves, handed on
// when its set goes out of use, and never more than the bound, past which a
// chunk keeps the whole block.
TEST(FarmPlots, ChunksUnderSomePlotsTakeABlockOfOnlyThose) {
  SystemApp s;
  const auto [terrain, twins, plotless] = add_terrain_forms(s);
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  s.app.insert_resource(TerrainPlotSubsets{});
  auto& meshes = *s.app.world().resource_untracked<engine::Assets<engine::render::Mesh>>();
  auto& bounds = *s.app.world().resource_untracked<engine::render::MeshBounds>();
  int next = 1;
  auto drawn_chunk = [&](glm::vec3 at, glm::vec3 half) {
    const auto mesh = meshes.add(engine::render::Mesh{});
    bounds.boxes[mesh.id().value] = engine::render::Aabb{{0, 0, 0}, half};
    Ready r;
    const engine::Transform placed = engine::Transform::from_translation(at);
    r.terrain = s.app.world().spawn(placed, engine::GlobalTransform(placed), engine::render::Mesh3d{mesh},
                                    engine::render::MeshMaterial3d{terrain});
    r.shell = ChunkShell{glm::normalize(glm::dvec3(at)), 30.0 / 12742.0, 12741.0, 12743.0};
    const ChunkKey k = key_at(8, next++);
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
    return r.terrain;
  };
  const glm::vec3 pole{0, 0, 12742}, small{1.0f, 1.0f, 0.5f};
  const Entity second = drawn_chunk(pole + glm::vec3(10, 0, 0), small);
  const Entity last_two = drawn_chunk(pole + glm::vec3(15, 0, 0), {6, 1, 0.5f});
  const Entity all = drawn_chunk(pole + glm::vec3(10, 0, 0), {11, 1, 0.5f});
  const Entity between = drawn_chunk(pole + glm::vec3(5, 0, 0), small);
  auto handle = [&](Entity e) { return s.app.world().get<engine::render::MeshMaterial3d>(e)->handle; };
  auto block_of = [&](Entity e) { return fields_block_of(*materials.get(handle(e))); };
  const TerrainPlotSubsets& subsets = *s.app.world().resource<TerrainPlotSubsets>();
  auto frame = [&] { s.app.update(16ms); };
  auto set_plots = [&](const materials::FieldsUniform& f) {
    materials::set<&materials::GrassExtension::fields>(*materials.get_mut(terrain), f);
  };
  materials::set<&materials::GrassExtension::fog>(
      *materials.get_mut(terrain),
      materials::FogUniform::from_discs(std::vector{materials::fog_disc({0, 0, 1}, 1000.0f)}, 0));
  const materials::FieldsUniform row = plot_row(3);
  set_plots(row);
  frame();
  EXPECT_EQ(block_of(second), only_plots(row, 0b010));
  EXPECT_EQ(block_of(last_two), only_plots(row, 0b110));
  EXPECT_EQ(handle(all), twins.clear) << "every plot of the block reaches it";
  EXPECT_EQ(handle(between), plotless.clear);
  ASSERT_EQ(subsets.entries.size(), 2u);
  for (const auto& e : subsets.entries) {
    const engine::render::Material& m = *materials.get(e.handle);
    EXPECT_EQ(e.form, 1) << "wholly within the disc's clear core";
    // A set of one plot takes its turn without the loop.
    std::vector<std::string> program = materials.get(twins.clear)->shaders.defines;
    if (std::popcount(e.plots) == 1) program.emplace_back(materials::FARM_ONE_PLOT);
    EXPECT_EQ(m.shaders.defines, program) << "the clear twin's program, plots and all";
    EXPECT_EQ(fog_block_of(m), fog_block_of(*materials.get(terrain)));
  }
  const auto held = subsets.entries;
  frame();
  ASSERT_EQ(subsets.entries.size(), 2u) << "nothing moved";
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(subsets.entries[i].handle, held[i].handle);

  // The middle plot moves onto the chunk between: the second chunk goes
  // without plots, the set the chunk between now takes has the freed
  // entry's material.
  materials::FieldsUniform moved = row;
  moved.rects[1].center.x = 5.0f;
  set_plots(moved);
  frame();
  EXPECT_EQ(handle(second), plotless.clear);
  EXPECT_EQ(block_of(between), only_plots(moved, 0b010));
  EXPECT_EQ(block_of(last_two), only_plots(moved, 0b100));
  EXPECT_EQ(subsets.entries.size(), 2u) << "an entry no chunk took was handed on";

  // More sets in use than the bound: the chunks past it keep the block.
  const std::size_t many = TerrainPlotSubsets::MAX + 3;
  const materials::FieldsUniform wide = plot_row(static_cast<std::uint32_t>(many));
  std::vector<Entity> each;
  for (std::size_t i = 0; i < many; ++i) each.push_back(drawn_chunk(pole + glm::vec3(10.0f * i, 0, 0), small));
  set_plots(wide);
  frame();
  EXPECT_EQ(subsets.entries.size(), TerrainPlotSubsets::MAX);
  std::size_t own_block = 0, whole_block = 0;
  for (std::size_t i = 0; i < many; ++i) {
    if (handle(each[i]) == twins.clear) {
      ++whole_block;
      continue;
    }
    EXPECT_EQ(block_of(each[i]), only_plots(wide, std::uint64_t{1} << i)) << i;
    ++own_block;
  }
  EXPECT_EQ(own_block + whole_block, many);
  EXPECT_GE(whole_block, 3u);
}

// The forms without the ground detail of the ones add_terrain_forms made,
// made from them as at start-up.
TerrainDetailFreeTwins add_detail_free_forms(SystemApp& s, const TerrainForms& forms) {
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  auto bare = [&](const engine::Handle<engine::render::Material>& h) {
    return materials.add(detail_free_twin(*materials.get(h)));
  };
  const TerrainDetailFreeTwins made{
      bare(forms.terrain), bare(forms.twins.clear), bare(forms.twins.hidden),
      TerrainPlotlessTwins{bare(forms.plotless.full), bare(forms.plotless.clear), bare(forms.plotless.hidden)}};
  s.app.insert_resource(made);
  return made;
}

// Each drawn chunk whose land lies wholly beyond the ground detail's reach
// from every camera is drawn with its form's twin without the detail (of
// its fog twin, with or without the plots, or of a block of some of them);
// one within the reach, across its edge or short of it by less than the
// shader's rounding, one of which nothing is known yet, and every chunk
// with no camera or at quality 0 keep the detail. The twins follow the
// terrain material but for their program.
TEST(GroundDetail, ChunksWhollyBeyondItsReachTakeTheirFormWithoutIt) {
  SystemApp s;
  const TerrainForms forms = add_terrain_forms(s);
  const TerrainDetailFreeTwins bare = add_detail_free_forms(s, forms);
  s.app.insert_resource(TerrainPlotSubsets{});
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  auto& meshes = *s.app.world().resource_untracked<engine::Assets<engine::render::Mesh>>();
  auto& bounds = *s.app.world().resource_untracked<engine::render::MeshBounds>();
  const glm::vec3 pole{0, 0, 12742};
  // Boxes `half` along the tangent x, 1 along y and 0.5 up, `off` along x
  // from the pole, where the eye is: the nearest land lies off - half from it.
  int next = 1;
  struct Chunk {
    const char* what;
    float off, half;
    bool box, shell;
    const char* form;
  };
  auto drawn_chunk = [&](const Chunk& c) {
    const auto mesh = meshes.add(engine::render::Mesh{});
    if (c.box) bounds.boxes[mesh.id().value] = engine::render::Aabb{{0, 0, 0}, {c.half, 1.0f, 0.5f}};
    Ready r;
    const engine::Transform placed = engine::Transform::from_translation(pole + glm::vec3(c.off, 0, 0));
    r.terrain = s.app.world().spawn(placed, engine::GlobalTransform(placed), engine::render::Mesh3d{mesh},
                                    engine::render::MeshMaterial3d{forms.terrain});
    if (c.shell)
      r.shell = ChunkShell{glm::normalize(glm::dvec3(c.off, 0, 12742)), (c.half + 1.0) / 12742.0, 12741.0, 12743.0};
    const ChunkKey k = key_at(8, next++);
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
    return r.terrain;
  };
  const TerrainPlotSubsets& subsets = *s.app.world().resource<TerrainPlotSubsets>();
  auto drawn_with = [&](Entity e) -> std::string {
    const auto h = s.app.world().get<engine::render::MeshMaterial3d>(e)->handle;
    const std::pair<engine::Handle<engine::render::Material>, const char*> named[] = {
        {forms.terrain, "full"},
        {forms.twins.clear, "clear"},
        {forms.twins.hidden, "hidden"},
        {forms.plotless.full, "full, no plots"},
        {forms.plotless.clear, "clear, no plots"},
        {forms.plotless.hidden, "hidden, no plots"},
        {bare.full, "full, no detail"},
        {bare.clear, "clear, no detail"},
        {bare.hidden, "hidden, no detail"},
        {bare.plotless.full, "full, no plots, no detail"},
        {bare.plotless.clear, "clear, no plots, no detail"},
        {bare.plotless.hidden, "hidden, no plots, no detail"},
    };
    for (const auto& [handle, name] : named)
      if (h == handle) return name;
    for (const auto& entry : subsets.entries)
      if (h == entry.handle) return entry.detail_free ? "some plots, no detail" : "some plots";
    return "other";
  };
  auto frame = [&] { s.app.update(16ms); };
  auto camera_at = [&](glm::vec3 at) {
    const engine::Transform t = engine::Transform::from_translation(at);
    return s.app.world().spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{});
  };
  // The fog's clear core about the pole covers them all; no plot yet.
  materials::set<&materials::GrassExtension::fog>(
      *materials.get_mut(forms.terrain),
      materials::FogUniform::from_discs(std::vector{materials::fog_disc({0, 0, 1}, 1000.0f)}, 0));
  const Chunk cases[] = {
      {"under the eye", 0.0f, 1.0f, true, true, "clear, no plots"},
      {"35 off", 36.0f, 1.0f, true, true, "clear, no plots"},
      {"across the reach's edge", 40.0f, 5.0f, true, true, "clear, no plots"},
      {"40.02 off, within the rounding", 41.02f, 1.0f, true, true, "clear, no plots"},
      {"40.1 off", 41.1f, 1.0f, true, true, "clear, no plots, no detail"},
      {"99 off", 100.0f, 1.0f, true, true, "clear, no plots, no detail"},
      {"99 off, only its shell known", 100.0f, 1.0f, false, true, "clear, no detail"},
      {"99 off, nothing known", 100.0f, 1.0f, false, false, "full"},
  };
  std::vector<Entity> chunks;
  for (const Chunk& c : cases) chunks.push_back(drawn_chunk(c));
  frame();
  auto with_detail = [](std::string form) {
    if (const auto at = form.find(", no detail"); at != std::string::npos) form.erase(at);
    return form;
  };
  for (std::size_t i = 0; i < chunks.size(); ++i)
    EXPECT_EQ(drawn_with(chunks[i]), with_detail(cases[i].form)) << cases[i].what << ", no camera";
  const Entity eye = camera_at(pole);
  frame();
  for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(drawn_with(chunks[i]), cases[i].form) << cases[i].what;
  // The forms without the detail: the terrain's blocks, its program and the
  // one definition more.
  for (const auto& [with, without] : {std::pair{forms.twins.clear, bare.clear},
                                      std::pair{forms.plotless.clear, bare.plotless.clear}}) {
    const engine::render::Material& m = *materials.get(without);
    EXPECT_EQ(fog_block_of(m), fog_block_of(*materials.get(forms.terrain)));
    EXPECT_EQ(fields_block_of(m), fields_block_of(*materials.get(forms.terrain)));
    std::vector<std::string> program = materials.get(with)->shaders.defines;
    program.emplace_back(materials::GROUND_DETAIL_OUT_OF_REACH);
    std::ranges::sort(program);
    std::vector<std::string> own = m.shaders.defines;
    std::ranges::sort(own);
    EXPECT_EQ(own, program);
  }

  // Plots every 10 units along x from the pole: the chunk 99 off lies under
  // one of them, and takes a block of that one without the detail.
  materials::set<&materials::GrassExtension::fields>(*materials.get_mut(forms.terrain), plot_row(12));
  frame();
  EXPECT_EQ(drawn_with(chunks[5]), "some plots, no detail");
  EXPECT_EQ(drawn_with(chunks[0]), "some plots") << "under the first plot and the eye";
  for (const auto& entry : subsets.entries) {
    const auto& d = materials.get(entry.handle)->shaders.defines;
    EXPECT_EQ(std::ranges::count(d, materials::GROUND_DETAIL_OUT_OF_REACH), entry.detail_free ? 1 : 0);
    EXPECT_EQ(entry.form, 1);
  }
  materials::set<&materials::GrassExtension::fields>(*materials.get_mut(forms.terrain), materials::FieldsUniform{});

  // A second eye over the chunk 99 off brings it within reach; the first
  // alone again, the chunk leaves the detail out once more.
  const Entity second = camera_at(pole + glm::vec3(100, 0, 30));
  frame();
  EXPECT_EQ(drawn_with(chunks[5]), "clear, no plots") << "30 under the second eye";
  EXPECT_EQ(drawn_with(chunks[7]), "full");
  s.app.world().despawn(second);
  frame();
  EXPECT_EQ(drawn_with(chunks[5]), "clear, no plots, no detail");
  // At quality 0 the cheap program leaves the detail out already.
  materials::set_quality(*materials.get_mut(forms.terrain),
                         materials::binding<&materials::GrassExtension::quality>(), glm::vec4(0.0f));
  frame();
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(drawn_with(chunks[i]), "clear, no plots") << cases[i].what;
  // A half reach: the chunk 35 off is beyond it.
  materials::set_quality(*materials.get_mut(forms.terrain),
                         materials::binding<&materials::GrassExtension::quality>(), glm::vec4(0.5f, 0, 0, 0));
  frame();
  EXPECT_EQ(drawn_with(chunks[0]), "clear, no plots");
  EXPECT_EQ(drawn_with(chunks[1]), "clear, no plots, no detail");
  s.app.world().despawn(eye);
  frame();
  EXPECT_EQ(drawn_with(chunks[1]), "clear, no plots") << "no camera rules nothing out";
}

// Only the chunks a camera may see decide whether the ground detail is left
// out: a chunk within its reach behind the camera does not keep it, and
// keeps it as soon as the camera turns to it.
TEST(TerrainInView, OnlyTheChunksACameraMaySeeKeepTheGroundDetail) {
  SystemApp s;
  s.app.init_asset<engine::render::Material>();
  s.app.init_resource<engine::render::MeshBounds>();
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  const auto terrain = materials.add(materials::material(materials::GrassExtension{}, terrain_standard()));
  s.app.insert_resource(TerrainMaterial{terrain});
  s.app.add_systems(engine::PostUpdate, engine::system<fit_ground_detail>());
  auto& meshes = *s.app.world().resource_untracked<engine::Assets<engine::render::Mesh>>();
  auto& bounds = *s.app.world().resource_untracked<engine::render::MeshBounds>();
  // Ground 10 units across at the pole, far ahead of the camera, and ground
  // 2,000 units from it, 30 units under the camera.
  auto chunk = [&](const ChunkKey& k, glm::vec3 at, float half) {
    const auto mesh = meshes.add(engine::render::Mesh{});
    bounds.boxes[mesh.id().value] = engine::render::Aabb{at, {half, half, 1}};
    Ready r;
    r.terrain = s.app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Mesh3d{mesh});
    r.shell = ChunkShell{glm::normalize(glm::dvec3(at)), half / 12742.0 * 1.5, 12741.0, 12743.0};
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
  };
  const float off = 2000.0f / 12742.0f;
  const glm::vec3 pole{0, 0, 12742}, under = glm::vec3(std::sin(off), 0, std::cos(off)) * 12742.0f;
  chunk(key_at(5, 1), pole, 5.0f);
  chunk(key_at(5, 2), under, 5.0f);
  const glm::vec3 eye = under * (12772.0f / 12742.0f);
  engine::render::PerspectiveProjection p;
  p.aspect = 16.0f / 9.0f;
  auto camera_looking = [&](glm::vec3 towards) {
    engine::Transform t = engine::Transform::from_translation(eye).looking_at(eye + towards, {0, 1, 0});
    return t;
  };
  const Entity camera = s.app.world().spawn(camera_looking(pole - eye), engine::GlobalTransform{},
                                            engine::render::Camera3d{}, p);
  auto left_out = [&] {
    s.app.update(16ms);
    const auto& d = materials.get(terrain)->shaders.defines;
    return std::find(d.begin(), d.end(), materials::GROUND_DETAIL_OUT_OF_REACH) != d.end();
  };
  EXPECT_TRUE(left_out()) << "only the pole's chunk, 2,000 units off, in view";
  *s.app.world().get_mut<engine::Transform>(camera) = camera_looking(-eye);
  EXPECT_FALSE(left_out()) << "the chunk 30 units under the eye";
}

TreeLayerData layer_of(std::size_t n, glm::vec3 at = {0.0f, 0.0f, 0.0f}) {
  TreeLayerData l;
  for (std::size_t i = 0; i < n; ++i) {
    TreePoint p;
    p.cell_key = i;
    p.position = at;
    p.up = {0.0f, 1.0f, 0.0f};
    p.facing = {1.0f, 0.0f, 0.0f, 3.0f};
    p.model = 1;
    p.winter_model = 5;
    l.points.push_back(p);
  }
  return l;
}

// A finished build becomes the chunk's entities (spawned hidden, only the
// terrain casting shadows), its height grid in place of any older one and its
// tree layer queued after those already waiting; a build that gave nothing or
// failed leaves the chunk Empty without heights; a running one is left alone.
TEST(FinishedBuilds, BecomeEntitiesHeightsAndQueuedTreesOrEmpty) {
  SystemApp s;
  s.app.insert_resource(TerrainMaterial{})
      .insert_resource(materials::WaterMaterialHandle{})
      .insert_resource(materials::RiverMaterialHandle{});
  s.app.add_systems(engine::Update, engine::system<poll_chunk_tasks>());
  const engine::TaskPool run_now{engine::TaskPool::RunInline{}};
  using Outcome = std::optional<ChunkBuild>;
  auto finished = [&](Outcome b) { return Building{run_now.spawn([b]() { return b; })}; };
  MeshBuffers tri;
  tri.positions = {{0.0f, 0.0f, 12742.0f}, {1.0f, 0.0f, 12742.0f}, {0.0f, 1.0f, 12742.0f}};
  tri.normals.assign(3, glm::vec3(0.0f, 0.0f, 1.0f));
  auto build = [&](bool water, bool rivers, std::size_t trees) {
    ChunkBuild b;
    b.terrain = tri;
    b.heights.assign(SAMPLES, 2.0f);
    if (water) b.water = tri;
    if (rivers) b.rivers = tri;
    if (trees > 0) b.trees = layer_of(trees);
    return b;
  };
  const ChunkKey bare = key_at(6, 1), wet = key_at(6, 2), none = key_at(6, 3), failed = key_at(6, 4),
                 running = key_at(6, 5), waiting = key_at(6, 6);
  s.store().chunks[bare] = ChunkEntry{finished(build(false, false, 0)), 1.0f};
  s.store().chunks[wet] = ChunkEntry{finished(build(true, true, 3)), 1.0f};
  s.store().chunks[none] = ChunkEntry{finished(std::nullopt), 1.0f};
  s.store().chunks[failed] =
      ChunkEntry{Building{run_now.spawn([]() -> Outcome { throw std::runtime_error("atlas"); })}, 1.0f};
  s.store().chunks[running] =
      ChunkEntry{Building{engine::Task<Outcome>(std::make_shared<engine::detail::TaskState<Outcome>>())}, 1.0f};
  auto& grids = s.app.world().resource_untracked<TerrainHeights>()->grids;
  grids[bare] = std::vector<float>(SAMPLES, 1.0f);
  s.app.world().resource_untracked<PendingTreeLayers>()->layers.emplace_back(waiting, layer_of(1));
  s.app.update(16ms);

  auto& world = s.app.world();
  auto ready = [&](const ChunkKey& k) { return std::get_if<Ready>(&s.store().chunks.at(k).state); };
  auto shown_as = [&](Entity e, bool shadows) {
    EXPECT_EQ(*world.get<engine::Visibility>(e), engine::Visibility::Hidden);
    EXPECT_EQ(world.get<engine::render::NotShadowCaster>(e) == nullptr, shadows);
  };
  const Ready* b = ready(bare);
  ASSERT_NE(b, nullptr);
  shown_as(b->terrain, true);
  EXPECT_FALSE(b->water || b->rivers || b->trees);
  EXPECT_EQ(grids.at(bare), std::vector<float>(SAMPLES, 2.0f));
  const Ready* w = ready(wet);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->water && w->rivers);
  shown_as(w->terrain, true);
  shown_as(*w->water, false);
  shown_as(*w->rivers, false);
  EXPECT_FALSE(w->trees);  // spawned later, within the frame budget
  for (const ChunkKey& k : {none, failed}) {
    EXPECT_TRUE(std::holds_alternative<Empty>(s.store().chunks.at(k).state));
    EXPECT_FALSE(grids.contains(k));
  }
  EXPECT_TRUE(std::holds_alternative<Building>(s.store().chunks.at(running).state));
  EXPECT_FALSE(grids.contains(running));
  for (const auto& [k, e] : s.store().chunks) EXPECT_EQ(e.last_seen, 1.0f);
  const auto& layers = s.app.world().resource<PendingTreeLayers>()->layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].first, waiting);
  EXPECT_EQ(layers[1].first, wet);
  EXPECT_EQ(layers[1].second.points.size(), 3u);
}

struct TreeApp : SystemApp {
  TreeApp() {
    app.add_systems(engine::Update, engine::system<spawn_pending_tree_layers>());
    auto& meshes = *app.world().resource_untracked<engine::Assets<engine::render::Mesh>>();
    app.insert_resource(test::stand_in_models(meshes));
    app.insert_resource(materials::TreeMaterialHandle{});
  }
  PendingTreeLayers& pending() { return *app.world().resource_untracked<PendingTreeLayers>(); }
  std::size_t trees() { return app.world().query<const Tree&>().count(); }
  std::optional<Entity> root(const ChunkKey& k) { return std::get<Ready>(store().chunks[k].state).trees; }
};

TEST(TreeLayers, TheFrameBudgetTakesNewestLayersFirst) {
  TreeApp t;
  for (std::uint32_t n = 0; n < 900; ++n) {
    t.ready(key_at(9, n), 0.0f);
    t.pending().layers.emplace_back(key_at(9, n), layer_of(1));
  }
  t.app.update(16ms);
  EXPECT_EQ(t.trees(), 800u);
  EXPECT_EQ(t.pending().layers.size(), 100u);
  EXPECT_EQ(t.pending().layers.back().first, key_at(9, 99));  // the oldest wait
  t.app.update(16ms);
  EXPECT_EQ(t.trees(), 900u);
  EXPECT_TRUE(t.pending().layers.empty());
}

TEST(TreeLayers, LayersAreNeverSplitAndDroppedOnesCostNothing) {
  TreeApp t;
  // Oldest first in the list: a big layer, an evicted chunk's layer, an
  // empty layer (newest).
  t.ready(key_at(9, 1), 0.0f);
  t.ready(key_at(9, 3), 0.0f);
  t.pending().layers.emplace_back(key_at(9, 1), layer_of(1000));
  t.pending().layers.emplace_back(key_at(9, 2), layer_of(5));
  t.pending().layers.emplace_back(key_at(9, 3), TreeLayerData{});
  t.app.update(16ms);
  // The empty layer costs 1 and gets its root; the dropped one costs nothing;
  // the 1,000 trees are spawned whole.
  EXPECT_TRUE(t.root(key_at(9, 3)).has_value());
  EXPECT_TRUE(t.root(key_at(9, 1)).has_value());
  EXPECT_EQ(t.trees(), 1000u);
  EXPECT_TRUE(t.pending().layers.empty());
}

TEST(TreeLayers, NearModelsFarCardsAndWinterModels) {
  TreeApp t;
  // The eye of the default camera, and a foliage level of 0: impostors
  // beyond 90 units.
  const camera::CamBasis b = camera::basis(camera::OrbitCam{});
  const glm::vec3 eye(b.focus_dir * RADIUS + b.back * camera::OrbitCam{}.distance);
  t.app.world().resource_untracked<net::Settings>()->graphics.foliage = 0;
  TreeLayerData l = layer_of(3, eye);
  l.points[0].position = eye + glm::vec3(90.0f, 0.0f, 0.0f);   // exactly at D: near
  l.points[1].position = eye + glm::vec3(90.01f, 0.0f, 0.0f);  // farther: a card
  l.points[2].thin = 1;                                         // evergreen
  l.winter = true;
  t.ready(key_at(9, 1), 0.0f);
  t.pending().layers.emplace_back(key_at(9, 1), l);
  t.app.update(16ms);
  const auto* meshes = t.app.world().resource<TreeModelMeshes>();
  std::map<std::uint64_t, std::pair<Tree, engine::render::Mesh3d>> by_id;
  for (auto [tree, mesh] : t.app.world().query<const Tree&, const engine::render::Mesh3d&>()) by_id[tree.id] = {tree, mesh};
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_FALSE(by_id[0].first.far);
  EXPECT_EQ(by_id[0].second.handle, meshes->meshes[5]);  // its winter model
  EXPECT_EQ(by_id[0].first.variant, 1);
  EXPECT_TRUE(by_id[1].first.far);
  EXPECT_EQ(by_id[1].second.handle, meshes->cards[5]);
  EXPECT_EQ(by_id[2].first.variant, 0);  // keeps its model
  EXPECT_EQ(by_id[2].second.handle, meshes->meshes[1]);
  // Children follow their root's visibility.
  for (auto [tree, vis] : t.app.world().query<const Tree&, const engine::Visibility&>()) {
    EXPECT_EQ(vis, engine::Visibility::Inherited);
  }
}

// A layer waits for its turn; a tree felled, or cleared by a building's
// site, meanwhile is left out when it comes.
TEST(TreeLayers, TreesFelledOrClearedWhileTheirLayerWaitedAreLeftOut) {
  for (FelledTrees* gone : {&FELLED_TREES, &CLEARED_TREES}) {
    SCOPED_TRACE(gone == &FELLED_TREES ? "felled" : "cleared");
    TreeApp t;
    t.ready(key_at(9, 1), 0.0f);
    t.pending().layers.emplace_back(key_at(9, 1), layer_of(4));
    {
      std::unique_lock lock(gone->mutex);
      gone->keys.insert({1, 3});
    }
    t.app.update(16ms);
    {
      std::unique_lock lock(gone->mutex);
      gone->keys.clear();
    }
    std::vector<std::uint64_t> ids;
    for (const Tree& tree : t.app.world().query<const Tree&>()) ids.push_back(tree.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 2}));
  }
}

TEST(TreeLayers, WithoutModelMeshesTheLayerIsDropped) {
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<spawn_pending_tree_layers>());
  s.app.insert_resource(TreeModelMeshes{});
  s.app.insert_resource(materials::TreeMaterialHandle{});
  s.ready(key_at(9, 1), 0.0f);
  s.app.world().resource_untracked<PendingTreeLayers>()->layers.emplace_back(key_at(9, 1), layer_of(4));
  s.app.update(16ms);
  EXPECT_FALSE(std::get<Ready>(s.store().chunks[key_at(9, 1)].state).trees.has_value());
  EXPECT_TRUE(s.app.world().resource<PendingTreeLayers>()->layers.empty());
}

TEST(ConsoleCommands, ScaleNumbersTakeInfinitiesButNotNotANumber) {
  struct Case {
    const char* word;
    std::optional<float> value;
  } cases[] = {
      {"12.5", 12.5f}, {"1e2", 100.0f}, {"+0.5", 0.5f}, {"inf", INFINITY}, {"-infinity", -INFINITY},
      {"nan", std::nullopt}, {"NaN", std::nullopt}, {"-nan", std::nullopt}, {"", std::nullopt},
      {"x1", std::nullopt}, {"1.5x", std::nullopt}, {"0x1p3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_scale(c.word), c.value) << c.word;
}

TEST(ConsoleCommands, ScalesClampAndReply) {
  PlanetConfig c;
  struct Case {
    std::string (*set)(PlanetConfig&, float);
    float value;
    std::string reply;
  } cases[] = {
      {set_exaggeration, 0.5f, "esagerazione ×1.0"},
      {set_exaggeration, 100.0f, "esagerazione ×40.0"},
      {set_exaggeration, INFINITY, "esagerazione ×40.0"},
      {set_river_scale, 1000.0f, "scala fiumi ×400"},
      {set_river_scale, 55.5f, "scala fiumi ×56"},
      {set_river_scale, -INFINITY, "scala fiumi ×1"},
      {set_tree_scale, 0.1f, "scala alberi ×0.20"},
      {set_tree_scale, 2.345f, "scala alberi ×2.35"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.set(c, k.value), k.reply);
  EXPECT_EQ(c.exaggeration, 40.0f);
  EXPECT_EQ(c.river_scale, 1.0f);
  EXPECT_FLOAT_EQ(c.tree_scale, 2.345f);
}

TEST(ConsoleCommands, FoliageCyclesAndSetsThePreset) {
  net::GraphicsConfig g;
  graphics::apply_preset(g, net::GraphicsPreset::Ultra);
  EXPECT_EQ(set_foliage(g, std::nullopt), "qualità fogliame: Potato (dist 220, max 90)");
  EXPECT_EQ(g.foliage, 0);
  EXPECT_EQ(g.preset, net::GraphicsPreset::Custom);
  const char* cycle[] = {"Low", "Medium", "High", "Ultra", "Potato"};
  for (const char* name : cycle) EXPECT_NE(set_foliage(g, std::nullopt).find(name), std::string::npos);
  EXPECT_EQ(set_foliage(g, 3), "qualità fogliame: High (dist 750, max 450)");
  EXPECT_EQ(set_foliage(g, 9), "qualità fogliame: Ultra (dist 1000, max 650)");
  // Back on the preset's own foliage level: the preset is detected again.
  graphics::apply_preset(g, net::GraphicsPreset::Medium);
  set_foliage(g, 0);
  set_foliage(g, 2);
  EXPECT_EQ(g.preset, net::GraphicsPreset::Medium);
}

TEST(ConsoleCommands, ScaleCommandsRebuildOnceAndFoliageWaitsForTheGraphicsChange) {
  kelvo::testing::TempDir config("kelvo-planet-settings");
  kelvo::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<tune_exaggeration>());
  for (std::uint32_t n = 0; n < 4; ++n) s.ready(key_at(5, n), 0.0f);
  const Entity terrain = std::get<Ready>(s.store().chunks[key_at(5, 0)].state).terrain;
  s.app.world().send(Command{Command::Exaggeration{12.0f}});
  s.app.world().send(Command{Command::TreeScale{2.0f}});
  s.app.update(16ms);
  EXPECT_TRUE(s.store().chunks.empty());
  EXPECT_TRUE(s.app.world().resource<TerrainHeights>()->grids.empty());
  EXPECT_FALSE(s.app.world().is_alive(terrain));
  EXPECT_EQ(s.app.world().resource<PlanetConfig>()->exaggeration, 12.0f);
  EXPECT_EQ(s.app.world().resource<PlanetConfig>()->tree_scale, 2.0f);

  s.ready(key_at(5, 7), 0.0f);
  s.app.world().send(Command{Command::Foliage{4}});
  s.app.update(16ms);
  EXPECT_EQ(s.store().chunks.size(), 1u);
  EXPECT_EQ(s.app.world().resource<net::Settings>()->graphics.foliage, 4);
  EXPECT_TRUE(std::filesystem::exists(config.path() / "kelvo/kelvo-game/settings.json"));
}

TEST(GraphicsSync, FirstFrameAppliesAndOnlyTerrainOrFoliageChangesRebuild) {
  SystemApp s;
  s.app.add_systems(engine::Update, engine::system<sync_graphics>());
  s.app.world().resource_untracked<net::Settings>()->graphics.terrain = 4;
  s.ready(key_at(5, 1), 0.0f);
  s.store().chunks[key_at(5, 2)] = ChunkEntry{Building{}, 0.0f};
  s.app.world().resource_untracked<PendingTreeLayers>()->layers.emplace_back(key_at(9, 1), layer_of(2));
  s.app.update(16ms);
  EXPECT_EQ(s.app.world().resource<PlanetConfig>()->lod_factor, 4.6);
  EXPECT_EQ(s.store().chunks.size(), 2u);  // nothing dropped on the first frame
  s.app.world().resource_untracked<net::Settings>()->graphics.terrain = 0;
  s.app.world().send(graphics::GraphicsChanged{false});
  s.app.update(16ms);
  EXPECT_EQ(s.app.world().resource<PlanetConfig>()->lod_factor, 4.6);
  EXPECT_EQ(s.store().chunks.size(), 2u);
  s.app.world().send(graphics::GraphicsChanged{true});
  s.app.update(16ms);
  EXPECT_EQ(s.app.world().resource<PlanetConfig>()->lod_factor, 2.2);
  EXPECT_EQ(s.app.world().resource<PlanetConfig>()->max_level, 9);
  EXPECT_TRUE(s.store().chunks.empty());
  EXPECT_TRUE(s.app.world().resource<PendingTreeLayers>()->layers.empty());
}

// Where a chunk lies against the terminator, as the terrain shader's night
// tint (whole at a sun cosine of -0.18 and below, none at 0.06 and above)
// falls on it.
TEST(Daylight, NightDayOrMixedByEachChunksShell) {
  auto shell = [](glm::dvec3 at) { return ChunkShell{glm::normalize(at), 0.005, 12740.0, 12744.0}; };
  const ChunkShell pole = shell({0, 0, 1});
  // The sun at an angle from the pole whose cosine is `c`.
  auto sun_at = [](double c) { return glm::vec3(static_cast<float>(std::sqrt(1.0 - c * c)), 0.0f, static_cast<float>(c)); };
  const double cone = 0.005;
  // A sun whose nearest point of the chunk sees it at exactly the edge's cosine.
  const glm::vec3 night_edge = sun_at(std::cos(std::acos(-0.18) + cone));
  const glm::vec3 day_edge = sun_at(std::cos(std::acos(0.06) - cone));
  const struct {
    const char* what;
    glm::vec3 sun;
    std::optional<ChunkShell> shell;
    Daylight daylight;
  } cases[] = {
      {"the sun overhead", {0, 0, 1}, pole, Daylight::Day},
      {"the sun under the land", {0, 0, -1}, pole, Daylight::Night},
      {"the sun on the horizon", {1, 0, 0}, pole, Daylight::Mixed},
      {"well past the dim band", sun_at(-0.3), pole, Daylight::Night},
      {"inside the dim band", sun_at(-0.1), pole, Daylight::Mixed},
      {"well before the dim band", sun_at(0.2), pole, Daylight::Day},
      {"its nearest point at the band's night edge", night_edge, pole, Daylight::Mixed},
      {"its farthest point at the band's day edge", day_edge, pole, Daylight::Mixed},
      {"a sun of any length", glm::vec3(0, 0, -7), pole, Daylight::Night},
      {"no sun", glm::vec3(0.0f), pole, Daylight::Mixed},
      {"a sun that is not a number", glm::vec3(std::nanf(""), 0, 1), pole, Daylight::Mixed},
      {"a chunk without a shell", {0, 0, -1}, std::nullopt, Daylight::Mixed},
      {"a chunk too wide for a cone", {0, 0, -1}, ChunkShell{{0, 0, 1}, 3.14159265358979, 12740.0, 12744.0},
       Daylight::Mixed},
  };
  for (const auto& c : cases) EXPECT_EQ(daylight_of(c.sun, c.shell), c.daylight) << c.what;
}

// Each drawn chunk takes the terrain's night or day form as its shell lies
// under the material's sun, and gives it up when the sun moves on.
TEST(Daylight, DrawnChunksTakeTheFormTheirDaylightCallsFor) {
  SystemApp s;
  s.app.init_asset<engine::render::Material>();
  auto& materials = *s.app.world().resource_untracked<engine::Assets<engine::render::Material>>();
  materials::GrassExtension grass;
  const auto terrain = materials.add(materials::material(grass, terrain_standard()));
  s.app.insert_resource(TerrainMaterial{terrain});
  s.app.add_systems(engine::PostUpdate, engine::system<fit_chunk_daylight>());
  auto chunk = [&](const ChunkKey& k, glm::dvec3 axis) {
    Ready r;
    r.terrain = s.app.world().spawn(engine::Transform{}, engine::GlobalTransform{});
    r.shell = ChunkShell{glm::normalize(axis), 0.005, 12740.0, 12744.0};
    s.store().chunks[k] = ChunkEntry{r, 0.0f};
    s.app.world().resource_untracked<RenderSet>()->keys.insert(k);
    return r.terrain;
  };
  const Entity pole = chunk(key_at(4, 1), {0, 0, 1}), antipode = chunk(key_at(4, 2), {0, 0, -1}),
               terminator = chunk(key_at(4, 3), {1, 0, 0});
  auto forms = [&](Entity e) {
    const auto* f = s.app.world().get<engine::render::MaterialForms>(e);
    return f ? f->bits : 99u;
  };
  auto sun = [&](glm::vec3 d) {
    materials::set<&materials::GrassExtension::sun_dir>(*materials.get_mut(terrain), glm::vec4(d, 0.0f));
    s.app.update(16ms);
    s.app.update(16ms);
  };
  sun({0, 0, 1});
  EXPECT_EQ(forms(pole), DAY_FORM);
  EXPECT_EQ(forms(antipode), NIGHT_FORM);
  EXPECT_EQ(forms(terminator), 0u);
  sun({0, 0, -1});
  EXPECT_EQ(forms(pole), NIGHT_FORM);
  EXPECT_EQ(forms(antipode), DAY_FORM);
  sun({0, 1, 0});
  EXPECT_EQ(forms(pole), 0u) << "the sun on the pole's horizon";
  EXPECT_EQ(forms(terminator), 0u);
}

}  // namespace
}  // namespace planet
