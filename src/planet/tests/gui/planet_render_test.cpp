// The sample world's planet as the start camera sees it, the spawn and a
// river from close by, drawn by Mesa's software rasteriser (SDL's offscreen
// driver) and kept as pictures in the build folder for review.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "camera/orbit.hpp"
#include "camera/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "planet/heights.hpp"
#include "planet/material.hpp"
#include "planet/plugin.hpp"
#include "rivers/river_index.hpp"

namespace planet {
namespace {

using namespace std::chrono_literals;

using kelvo::testing::census;
using Census = kelvo::testing::PictureCensus;

// Bytes, and RGBA pixels, in which two pictures of one size differ.
std::size_t bytes_differing(const engine::render::Image& a, const engine::render::Image& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) n += a.data[i] != b.data[i];
  return n;
}
std::size_t pixels_differing(const engine::render::Image& a, const engine::render::Image& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < a.data.size(); i += 4) n += std::memcmp(&a.data[i], &b.data[i], 4) != 0;
  return n;
}

// One sample world for every view.
class PlanetRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The game's sample world: every tile of levels 0 to 5, level 6 around
    // the spawn, so the close views refine down to the finest chunks.
    world_ = new kelvo::testing::SampleWorld(worldgen::WorldOptions{});
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  // An app drawing the planet as `cam` sees it.
  static void build_app(engine::App& app, const camera::OrbitCam& cam) {
    kelvo::testing::add_offscreen_render_plugins(app,
                                                 {.size = {1280, 720}, .task_pools = engine::TaskPoolPlugin{4, 1}});
    app.insert_resource(net::Settings{});
    app.insert_resource(cam);
    app.insert_resource(camera::ClearColor{{0.004f, 0.006f, 0.015f, 1.0f}});
    app.add_systems(engine::Startup, engine::system<camera::spawn_camera>());
    app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, PlanetPlugin{}, materials::OceanPlugin{});
  }

  // Frames until every chunk the view asked for is built.
  static bool settle(engine::App& app) {
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    int settled = 0;
    while (std::chrono::steady_clock::now() < deadline && settled < 3) {
      app.update(16ms);
      const DebugStats& s = *app.world().resource<DebugStats>();
      settled = s.building == 0 && s.drawn > 0 ? settled + 1 : 0;
      if (s.building > 0) std::this_thread::sleep_for(2ms);
    }
    return settled == 3;
  }

  // The picture now, kept as a test picture named `name`.
  static engine::render::Image take(engine::App& app, const std::string& name) {
    kelvo::Result<engine::render::Image> img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
    EXPECT_TRUE(img) << img.error().chain();
    return img ? std::move(*img) : engine::render::Image{};
  }

  // The view's way of drawing its chunks (a test's resource with a `mode`),
  // a few frames on.
  template <class View>
  static void show(engine::App& app, typename View::Mode m) {
    app.world().resource_mut<View>()->mode = m;
    for (int i = 0; i < 3; ++i) app.update(16ms);
  }

  // The view as the planet fits its chunks ("planet-<name>-fitted"), then
  // with every chunk forced into the form that does the work
  // (`every_chunk`), then into the form without it (`none`): the first two
  // must be the same bytes. Returns the pixels in which the last differs
  // from the fitted picture, what the work shows.
  template <class Every, class None>
  static std::size_t fitted_as_every_chunk(engine::App& app, const std::string& name, Every&& every_chunk,
                                           None&& none) {
    const engine::render::Image fitted = take(app, "planet-" + name + "-fitted");
    every_chunk();
    const engine::render::Image every = take(app, "planet-" + name + "-every-chunk");
    none();
    const engine::render::Image bare = take(app, "planet-" + name + "-none");
    EXPECT_EQ(fitted.width, 1280u);
    if (every.data.size() != fitted.data.size() || bare.data.size() != fitted.data.size()) {
      ADD_FAILURE() << "the pictures of " << name << " differ in size";
      return 0;
    }
    EXPECT_EQ(bytes_differing(fitted, every), 0u)
        << "bytes that differ between the fitted picture and every chunk in the working form (" << name << ")";
    return pixels_differing(bare, fitted);
  }

  // The planet as `cam` sees it once every chunk it asked for is built, kept
  // as a test picture named `name` and read back.
  static engine::render::Image shoot(const camera::OrbitCam& cam, const std::string& name,
                                     std::size_t* drawn = nullptr) {
    EXPECT_TRUE(world_->made()) << world_->made().error().chain();
    kelvo::testing::CwdGuard cwd;
    std::filesystem::current_path(world_->root());
    engine::App app;
    build_app(app, cam);
    EXPECT_TRUE(settle(app)) << name << ": the view never finished building";
    if (drawn) *drawn = app.world().resource<DebugStats>()->drawn;
    return take(app, name);
  }

  // The camera looking at the spawn from `distance`.
  static camera::OrbitCam over_spawn(double distance) {
    camera::OrbitCam cam;
    const auto focus = camera::focus_of(world_->spawn());
    if (focus) {
      cam.lat = focus->lat;
      cam.lon = focus->lon;
    }
    cam.distance = cam.target_distance = distance;
    return cam;
  }

  // The camera looking at the middle of the sample world's longest river.
  static camera::OrbitCam over_river(double distance) {
    camera::OrbitCam cam = over_spawn(distance);
    auto index = rivers::load_river_index(world_->atlas() / "rivers.riv");
    EXPECT_TRUE(index) << index.error().chain();
    if (!index || index->rivers.empty()) return cam;
    const rivers::ClientRiver* longest = &index->rivers.front();
    for (const rivers::ClientRiver& r : index->rivers) {
      if (r.points.size() > longest->points.size()) longest = &r;
    }
    if (const auto focus = camera::focus_of(longest->points[longest->points.size() / 2])) {
      cam.lat = focus->lat;
      cam.lon = focus->lon;
    }
    return cam;
  }

  static kelvo::testing::SampleWorld* world_;
};

kelvo::testing::SampleWorld* PlanetRender::world_ = nullptr;

TEST_F(PlanetRender, StartViewOfTheSampleWorld) {
  std::size_t drawn = 0;
  const engine::render::Image img = shoot(camera::OrbitCam{}, "planet-start-view", &drawn);
  ASSERT_EQ(img.width, 1280u);
  EXPECT_GE(drawn, 6u);
  const Census c = census(img);
  EXPECT_FALSE(c.one_colour);
  EXPECT_GT(c.land, c.total / 50) << c;
  EXPECT_GT(c.sea, c.total / 50) << c;
  EXPECT_GT(c.dark, c.total / 10) << c;  // space around the planet
}

// Closer in the camera tilts towards the horizon: the ground fills most of
// the picture, the fine chunks around the spawn carry the land.
TEST_F(PlanetRender, TheSpawnFromCloseBy) {
  for (const auto& [distance, name] : {std::pair{300.0, "planet-spawn-300"}, std::pair{20.0, "planet-spawn-20"}}) {
    const engine::render::Image img = shoot(over_spawn(distance), name);
    ASSERT_EQ(img.width, 1280u) << name;
    const Census c = census(img);
    EXPECT_FALSE(c.one_colour) << name;
    EXPECT_GT(c.land + c.sea, c.total / 2) << name << ": " << c;
    EXPECT_GT(c.land, c.total / 10) << name << ": " << c;
  }
}

// A river from close by: its ribbon lies blue across the land (the water
// pixels count as sea).
TEST_F(PlanetRender, ARiverFromCloseBy) {
  const engine::render::Image img = shoot(over_river(40.0), "planet-river-40");
  ASSERT_EQ(img.width, 1280u);
  const Census c = census(img);
  EXPECT_GT(c.land, c.total / 4) << c;
  EXPECT_GT(c.sea, c.total / 100) << c;
}

// How the plots' view draws its chunks: as the planet fits them, all with the
// plots' loop, or with no plot at all.
struct PlotView {
  enum Mode { Fitted, Forced, NoPlots } mode = Fitted;
  materials::FieldsUniform fields;
};

void write_plots(engine::Res<PlotView> view, engine::Res<TerrainMaterial> terrain,
                 engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  const materials::FieldsUniform fields = view->mode == PlotView::NoPlots ? materials::FieldsUniform{} : view->fields;
  if (engine::render::Material* m = materials->get_mut(terrain->handle))
    materials::set<&materials::GrassExtension::fields>(*m, fields);
}

// Before the frame is taken: every chunk the planet drew without the loop
// (or without the ground detail) back in its form with it.
void force_plots(engine::Res<PlotView> view, engine::Res<TerrainMaterial> terrain, engine::Res<TerrainFogTwins> twins,
                 engine::Res<TerrainPlotlessTwins> plotless, engine::Res<TerrainDetailFreeTwins> bare,
                 engine::Res<TerrainPlotSubsets> subsets,
                 engine::Query<engine::Mut<engine::render::MeshMaterial3d>> chunks) {
  if (view->mode != PlotView::Forced) return;
  const engine::Handle<engine::render::Material> with_plots[3] = {terrain->handle, twins->clear, twins->hidden};
  for (auto m : chunks) {
    const auto h = m.read().handle;
    if (h == plotless->full || h == bare->full || h == bare->plotless.full) m->handle = terrain->handle;
    if (h == plotless->clear || h == bare->clear || h == bare->plotless.clear) m->handle = twins->clear;
    if (h == plotless->hidden || h == bare->hidden || h == bare->plotless.hidden) m->handle = twins->hidden;
    for (const auto& e : subsets->entries)
      if (h == e.handle) m->handle = with_plots[e.form];
  }
}

// Farm plots painted about the spawn, seen from 60 up, and one far off: the
// chunks whose land no plot reaches are drawn without the plots' loop, those
// that some reach with a block of only those (one plot's without the loop),
// and the picture is the one every chunk drawn with the whole block gives,
// byte for byte; the plots show in it.
TEST_F(PlanetRender, ChunksOffThePlotsAreDrawnWithoutTheirLoopForTheSamePicture) {
  ASSERT_TRUE(world_->made()) << world_->made().error().chain();
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(world_->root());
  const glm::vec3 up(world_->spawn());
  const glm::vec3 tangent = glm::normalize(glm::cross(up, glm::vec3(0.0f, 1.0f, 0.0f)));
  PlotView view;
  view.fields.count = 3;
  for (int i = 0; i < 3; ++i) {
    materials::FieldRect& r = view.fields.rects[static_cast<std::size_t>(i)];
    r.center = up * 12742.0f + tangent * (i == 0 ? 900.0f : i == 1 ? 0.0f : 14.0f);  // the first far off
    r.half_x = i == 1 ? 6.0f : 3.0f;
    r.tangent = tangent;
    r.half_z = 4.0f;
    r.bitangent = glm::cross(up, tangent);
    r.edge_fade = 0.5f;
    r.soil_lo = {0.35f, 0.2f, 0.08f};
    r.furrow_pitch = i == 1 ? 0.8f : 0.0f;
    r.soil_hi = {0.6f, 0.4f, 0.2f};
    r.furrow_depth = 0.6f;
    r.grain = 3.0f;
    r.roughness = 0.8f;
  }
  engine::App app;
  build_app(app, over_spawn(60.0));
  app.insert_resource(view);
  app.add_systems(engine::Update, engine::system<write_plots>());
  app.add_systems(engine::Last, engine::system<force_plots>().before(engine::render::RenderSystems::Extract));
  ASSERT_TRUE(settle(app)) << "the view never finished building";

  show<PlotView>(app, PlotView::Fitted);
  // How the planet drew its chunks.
  int with_loop = 0, without = 0, some = 0, one_plot = 0;
  {
    engine::World& w = app.world();
    const auto& terrain = w.resource<TerrainMaterial>()->handle;
    const TerrainFogTwins& twins = *w.resource<TerrainFogTwins>();
    const TerrainPlotlessTwins& plotless = *w.resource<TerrainPlotlessTwins>();
    const TerrainPlotSubsets& subsets = *w.resource<TerrainPlotSubsets>();
    for (const ChunkKey& k : w.resource<RenderSet>()->keys) {
      const auto it = w.resource<ChunkStore>()->chunks.find(k);
      const Ready* r = it == w.resource<ChunkStore>()->chunks.end() ? nullptr : std::get_if<Ready>(&it->second.state);
      const auto* m = r ? w.get<engine::render::MeshMaterial3d>(r->terrain) : nullptr;
      if (!m) continue;
      if (m->handle == terrain || m->handle == twins.clear || m->handle == twins.hidden) ++with_loop;
      if (m->handle == plotless.full || m->handle == plotless.clear || m->handle == plotless.hidden) ++without;
      for (const auto& e : subsets.entries) {
        if (m->handle == e.handle) {
          ++with_loop;
          ++some;
        }
      }
      if (const auto* mat = w.resource<engine::Assets<engine::render::Material>>()->get(m->handle))
        one_plot += std::ranges::count(mat->shaders.defines, materials::FARM_ONE_PLOT) > 0;
    }
  }
  EXPECT_GE(with_loop, 1) << "the chunks under the plots";
  EXPECT_GE(some, 1) << "the chunks under some of the plots";
  EXPECT_GE(one_plot, 1) << "the chunks under one plot alone, drawn without the loop";
  EXPECT_GE(without, 1) << "the chunks away from them";
  const std::size_t painted = fitted_as_every_chunk(app, "plots", [&] { show<PlotView>(app, PlotView::Forced); },
                                                    [&] { show<PlotView>(app, PlotView::NoPlots); });
  EXPECT_GT(painted, 2000u) << "pixels the plots paint";
  EXPECT_LT(painted, 1280u * 720u / 2) << "the plots cover only the ground about the spawn";
}

// How the detail's view draws its chunks: as the planet fits them, or each
// in its form with the ground detail, or each in its form without it.
struct DetailView {
  enum Mode { Fitted, WithDetail, WithoutDetail } mode = Fitted;
};

// Before the frame is taken: every chunk moved to its form with the ground
// detail or without it, as the view asks (there are no plots in this view,
// so no block of some of them).
void force_detail(engine::Res<DetailView> view, engine::Res<TerrainMaterial> terrain,
                  engine::Res<TerrainFogTwins> twins, engine::Res<TerrainPlotlessTwins> plotless,
                  engine::Res<TerrainDetailFreeTwins> bare,
                  engine::Query<engine::Mut<engine::render::MeshMaterial3d>> chunks) {
  if (view->mode == DetailView::Fitted) return;
  const std::pair<engine::Handle<engine::render::Material>, engine::Handle<engine::render::Material>> twin_of[] = {
      {terrain->handle, bare->full},           {twins->clear, bare->clear},
      {twins->hidden, bare->hidden},           {plotless->full, bare->plotless.full},
      {plotless->clear, bare->plotless.clear}, {plotless->hidden, bare->plotless.hidden},
  };
  for (auto m : chunks) {
    const auto h = m.read().handle;
    for (const auto& [with, without] : twin_of) {
      if (view->mode == DetailView::WithDetail && h == without) m->handle = with;
      if (view->mode == DetailView::WithoutDetail && h == with) m->handle = without;
    }
  }
}

// The spawn from 20 units: the chunks wholly beyond the ground detail's
// reach from the camera are drawn without it, those within it or across its
// edge with it, and the picture is the one every chunk drawn with the detail
// gives, byte for byte; the detail shows in it.
TEST_F(PlanetRender, ChunksBeyondTheGroundDetailAreDrawnWithoutItForTheSamePicture) {
  ASSERT_TRUE(world_->made()) << world_->made().error().chain();
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(world_->root());
  engine::App app;
  build_app(app, over_spawn(20.0));
  app.insert_resource(DetailView{});
  app.add_systems(engine::Last, engine::system<force_detail>().before(engine::render::RenderSystems::Extract));
  ASSERT_TRUE(settle(app)) << "the view never finished building";
  show<DetailView>(app, DetailView::Fitted);
  // How the planet drew its chunks, against where their land lies.
  int with = 0, without = 0, across = 0;
  {
    engine::World& w = app.world();
    const auto& materials = *w.resource<engine::Assets<engine::render::Material>>();
    const engine::render::Material& terrain = *materials.get(w.resource<TerrainMaterial>()->handle);
    const float reach = materials::GROUND_DETAIL_RANGE *
                        materials::vec4_at(terrain, materials::binding<&materials::GrassExtension::quality>()).x;
    std::optional<glm::vec3> eye;
    using Eyes = engine::With<engine::render::Camera3d>;
    for (auto [e, g] : w.query<engine::Entity, const engine::GlobalTransform&, Eyes>()) eye = g.translation();
    ASSERT_TRUE(eye);
    const auto& bounds = *w.resource<engine::render::MeshBounds>();
    for (const ChunkKey& k : w.resource<RenderSet>()->keys) {
      const auto it = w.resource<ChunkStore>()->chunks.find(k);
      const Ready* r = it == w.resource<ChunkStore>()->chunks.end() ? nullptr : std::get_if<Ready>(&it->second.state);
      const auto* m = r ? w.get<engine::render::MeshMaterial3d>(r->terrain) : nullptr;
      const auto* mesh = r ? w.get<engine::render::Mesh3d>(r->terrain) : nullptr;
      if (!m || !mesh) continue;
      const engine::render::Material* mat = materials.get(m->handle);
      ASSERT_NE(mat, nullptr);
      const bool left_out = std::ranges::count(mat->shaders.defines, materials::GROUND_DETAIL_OUT_OF_REACH) > 0;
      (left_out ? without : with) += 1;
      // A chunk's entity stays at the planet's centre: its box is the land's.
      // One that keeps the detail and reaches past the reach lies across it.
      if (const engine::render::Aabb* box = bounds.find(mesh->key())) {
        const float farthest = glm::length(glm::abs(*eye - box->center) + box->half_extents);
        across += !left_out && farthest > reach;
      }
    }
  }
  EXPECT_GE(with, 1) << "the chunks within the reach";
  EXPECT_GE(across, 1) << "the chunks across its edge, which keep it";
  EXPECT_GE(without, 1) << "the chunks beyond it";
  const std::size_t detailed =
      fitted_as_every_chunk(app, "detail", [&] { show<DetailView>(app, DetailView::WithDetail); },
                            [&] { show<DetailView>(app, DetailView::WithoutDetail); });
  EXPECT_GT(detailed, 2000u) << "pixels the detail changes";
}

// How the daylight's view draws its chunks, under its own sun: as the
// planet fits them, every one in the full program, or every one in the
// night form (wrong across the band: to show the forms change the program).
struct DaylightView {
  enum Mode { Fitted, Full, AllNight } mode = Fitted;
  glm::vec3 sun{0.0f, 1.0f, 0.0f};
};

void write_sun(engine::Res<DaylightView> view, engine::Res<TerrainMaterial> terrain,
               engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  if (engine::render::Material* m = materials->get_mut(terrain->handle))
    materials::set<&materials::GrassExtension::sun_dir>(*m, glm::vec4(view->sun, 0.0f));
}

// Before the frame is taken: every chunk's forms as the view asks.
void force_daylight(engine::Res<DaylightView> view, engine::Query<engine::Mut<engine::render::MaterialForms>> chunks) {
  if (view->mode == DaylightView::Fitted) return;
  for (auto f : chunks) f->bits = view->mode == DaylightView::AllNight ? NIGHT_FORM : 0u;
}

// The spawn from 60 units with the night tint's edges across the view: the
// chunks wholly past the dim band are drawn without the lighting under the
// tint, those wholly before it without the tint, and the picture is the one
// every chunk in the full program gives, byte for byte.
TEST_F(PlanetRender, ChunksWhollyByNightOrByDayAreDrawnWithoutWhatTheirTintLeavesOut) {
  ASSERT_TRUE(world_->made()) << world_->made().error().chain();
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(world_->root());
  engine::App app;
  build_app(app, over_spawn(60.0));
  app.insert_resource(DaylightView{});
  app.add_systems(engine::Update, engine::system<write_sun>());
  app.add_systems(engine::Last, engine::system<force_daylight>().before(engine::render::RenderSystems::Extract));
  ASSERT_TRUE(settle(app)) << "the view never finished building";
  const glm::vec3 up = glm::normalize(glm::vec3(world_->spawn()));
  const glm::vec3 east = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), up));
  // The sun at the angle from the spawn's up whose cosine is each edge of
  // the dim band: the chunks on one side of the spawn lie wholly beyond it.
  for (const auto& [edge, name, form] : {std::tuple{-0.18f, "night-edge", NIGHT_FORM}, std::tuple{0.06f, "day-edge", DAY_FORM}}) {
    SCOPED_TRACE(name);
    const float a = std::acos(edge);
    app.world().resource_mut<DaylightView>()->sun = up * std::cos(a) + east * std::sin(a);
    show<DaylightView>(app, DaylightView::Fitted);
    int taking = 0, mixed = 0;
    for (const engine::render::MaterialForms& f : app.world().query<const engine::render::MaterialForms&>())
      (f.bits == form ? taking : mixed) += 1;
    EXPECT_GE(taking, 1) << "the chunks wholly on the band's far side";
    EXPECT_GE(mixed, 1) << "the chunks across the band";
    const engine::render::Image fitted = take(app, fmt::format("planet-{}-fitted", name));
    show<DaylightView>(app, DaylightView::Full);
    const engine::render::Image full = take(app, fmt::format("planet-{}-full", name));
    ASSERT_EQ(fitted.data.size(), full.data.size());
    EXPECT_EQ(bytes_differing(fitted, full), 0u) << "bytes that differ between the fitted and the full programs";
    // And the forms are not the full program: every chunk in the night
    // form draws the band's chunks otherwise.
    show<DaylightView>(app, DaylightView::AllNight);
    EXPECT_GT(pixels_differing(take(app, fmt::format("planet-{}-all-night", name)), full), 0u);
    show<DaylightView>(app, DaylightView::Fitted);
  }
}

// Pillars standing on the ground about the spawn, seen from 60 up: the
// ground is drawn after them, so the ground they cover is never shaded (the
// frame passes fewer samples than with the ground at the pillars' rank, by
// at least half their pixels), and the picture is the same byte for byte.
TEST_F(PlanetRender, TheGroundIsDrawnAfterWhatStandsOnItForTheSamePicture) {
  ASSERT_TRUE(world_->made()) << world_->made().error().chain();
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(world_->root());
  engine::App app;
  build_app(app, over_spawn(60.0));
  ASSERT_TRUE(settle(app)) << "the view never finished building";

  engine::World& w = app.world();
  const glm::vec3 up = glm::normalize(glm::vec3(world_->spawn()));
  const glm::vec3 east = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), up));
  const glm::vec3 north = glm::cross(up, east);
  engine::render::StandardMaterial stone;
  stone.base_color = glm::vec4(0.6f, 0.55f, 0.5f, 1.0f);
  const auto mesh = w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::cube(0.5f));
  const auto material = w.resource_mut<engine::Assets<engine::render::Material>>()->add(
      engine::render::Material::from_standard(stone));
  // Standing on the ground as a building does: sunk a unit into it, where
  // the slope leaves a gap under one side, and 7 units tall.
  const TerrainHeights& heights = *w.resource<TerrainHeights>();
  std::vector<engine::Entity> pillars;
  for (const glm::vec2 at : {glm::vec2(0.0f, 0.0f), glm::vec2(-9.0f, 4.0f), glm::vec2(8.0f, -5.0f),
                             glm::vec2(3.0f, 9.0f), glm::vec2(-5.0f, -8.0f), glm::vec2(14.0f, 6.0f)}) {
    const glm::vec3 dir = glm::normalize(up * 12742.0f + east * at.x + north * at.y);
    const std::optional<float> ground = heights.height_at(glm::dvec3(dir));
    ASSERT_TRUE(ground) << "no height under the pillar at " << at.x << ", " << at.y;
    engine::Transform t;
    t.translation = dir * (12742.0f + std::max(*ground, 0.0f) + 2.5f);
    t.rotation = glm::quat_cast(glm::mat3(east, dir, glm::cross(east, dir)));
    t.scale = glm::vec3(3.0f, 7.0f, 3.0f);
    pillars.push_back(w.spawn(t, engine::GlobalTransform{}, engine::render::Mesh3d{mesh},
                              engine::render::MeshMaterial3d{material}));
  }
  auto frame = [&](std::int32_t ground_rank, const char* name, engine::render::Image* picture) {
    std::size_t chunks = 0;
    for (const ChunkKey& k : w.resource<RenderSet>()->keys) {
      const auto it = w.resource<ChunkStore>()->chunks.find(k);
      if (it == w.resource<ChunkStore>()->chunks.end()) continue;
      if (const Ready* r = std::get_if<Ready>(&it->second.state)) {
        w.insert(r->terrain, engine::render::DrawRank{ground_rank});
        ++chunks;
      }
    }
    EXPECT_GT(chunks, 0u);
    for (int i = 0; i < 3; ++i) app.update(16ms);
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    app.update(16ms);
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint64 samples = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &samples);
    glDeleteQueries(1, &query);
    *picture = take(app, name);
    return samples;
  };
  engine::render::Image last, first, bare;
  const GLuint64 ground_last = frame(TERRAIN_DRAW_RANK, "planet-pillars", &last);
  const GLuint64 ground_first = frame(0, "planet-pillars-ground-first", &first);
  for (engine::Entity p : pillars) w.despawn(p);
  frame(TERRAIN_DRAW_RANK, "planet-pillars-none", &bare);
  ASSERT_EQ(last.width, 1280u);
  ASSERT_EQ(last.data.size(), first.data.size());
  ASSERT_EQ(last.data.size(), bare.data.size());
  const std::size_t pillar_pixels = pixels_differing(last, bare);
  EXPECT_EQ(bytes_differing(last, first), 0u) << "bytes that differ between the ground drawn last and first";
  EXPECT_GT(pillar_pixels, 2000u) << "pixels the pillars cover";
  EXPECT_LE(ground_last + pillar_pixels / 2, ground_first)
      << "samples with the ground last " << ground_last << ", first " << ground_first << ", pillars' pixels "
      << pillar_pixels;
}

}  // namespace
}  // namespace planet
