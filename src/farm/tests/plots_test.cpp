// Farm plots in the terrain material: what is gathered from the buildings,
// the limit of 64 nearest the camera, and when the material is written; the
// surface rows; the plugins' shared pieces.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "farm/plots.hpp"
#include "farm/plugin.hpp"
#include "kelvo/engine/tasks.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plot_preview.hpp"
#include "materials/plugins.hpp"

namespace farm {
namespace {

using engine::Entity;
using engine::render::Material;
using game::buildings::Building;
using game::buildings::BuildingAssets;
using protocol::BuildingKind;

composite::PartDef ground(std::string surface, float x, float z, float sx, float sz, float yaw = 0.0f) {
  composite::PartDef p;
  p.translation = {x, 0.3f, z};
  p.rotation = {0.0f, std::sin(yaw / 2), 0.0f, std::cos(yaw / 2)};
  p.scale = {sx, 1.0f, sz};
  p.kind = composite::GroundPart{std::move(surface), 0.5f};
  return p;
}

// Every kind with a composite; the cereal field with one plowed plot 4 x 2
// at (3, 1) from an origin at (1, 0, 0), the pasture with two.
BuildingAssets assets() {
  BuildingAssets a;
  // An entry for each kind, even an empty one, keeps the cache filling from logging missing
  // composites.
  for (BuildingKind k : protocol::ALL_BUILDING_KINDS) a.composites[k] = {};
  auto& field = a.composites[BuildingKind::CerealField];
  field.origin = {1.0f, 0.0f, 0.0f};
  field.parts = {ground("plowed", 4.0f, 1.0f, 4.0f, -2.0f)};
  // With its capital G, "Garden" matches no surface row, so this plot falls back to plowed.
  a.composites[BuildingKind::Pasture].parts = {ground("trampled", 0, 0, 2, 2), ground("Garden", 5, 0, 2, 2, 0.5f)};
  return a;
}

// One world with a grass terrain material, in which a test spawns buildings, runs frames and reads
// back the painted block. `w` refers into `app`, so `app` must stay declared first; the system
// below captures `this`, so a FarmApp must stay where it was built.
struct FarmApp {
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<Material> terrain;
  int writes = 0;
  FarmApp(bool with_assets = true, bool with_terrain = true) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, materials::GrassPlugin{}, FarmPlugin{});
    terrain = w.resource_untracked<engine::Assets<Material>>()->add(
        materials::material(materials::GrassExtension{}, engine::render::StandardMaterial{}));
    // The sync takes both resources as optional; leaving one out stands for the time before it is
    // loaded.
    if (with_assets) app.insert_resource(assets());
    if (with_terrain) app.insert_resource(planet::TerrainMaterial{terrain});
    // Last runs after the sync in Update, so a write is counted in its own frame. The event for
    // adding the material is of another kind and not counted.
    app.add_systems(engine::Last, [this](engine::MessageReader<engine::AssetEvent<Material>> events) {
      for (const auto& e : events.read()) {
        writes += e.kind == engine::AssetEvent<Material>::Kind::Modified && e.id == terrain.id();
      }
    });
  }
  Entity building(BuildingKind kind, engine::Transform at, bool completed = true) {
    Building b;
    b.record.kind = kind;
    b.record.completed = completed;
    return w.spawn(b, at, engine::GlobalTransform(at));
  }
  // Decodes the bytes the material really holds, not what the sync computed: the count at 0, then
  // from 16 on one 96-byte rect after another, so rects[1] starts at 112.
  materials::FieldsUniform fields() {
    const Material& m = *w.resource<engine::Assets<Material>>()->get(terrain);
    const auto bytes = materials::block(m, materials::binding<&materials::GrassExtension::fields>());
    materials::FieldsUniform out;
    std::memcpy(&out.count, bytes.data(), 4);
    for (std::size_t i = 0; i < materials::MAX_FIELD_RECTS; ++i) {
      const std::uint8_t* r = bytes.data() + 16 + 96 * i;
      auto v3 = [&](std::size_t off) {
        glm::vec3 v;
        std::memcpy(&v, r + off, 12);
        return v;
      };
      auto f = [&](std::size_t off) {
        float v;
        std::memcpy(&v, r + off, 4);
        return v;
      };
      // Each vec3 fills twelve of sixteen bytes and a float takes the last four; two more floats
      // end at 88, leaving eight bytes of padding. The braces fill by position, so this order must
      // follow FieldRect's members.
      out.rects[i] = {v3(0),  f(12), v3(16), f(28), v3(32), f(44),
                      v3(48), f(60), v3(64), f(76), f(80),  f(84)};
    }
    return out;
  }
};

void expect_near(glm::vec3 got, glm::vec3 want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " [" << i << "]";
}

TEST(FarmSurfaces, FourRowsAndPlowedForAnythingElse) {
  ASSERT_EQ(SURFACES.size(), 4u);
  struct Row {
    const char* name;
    glm::vec3 lo, hi;
    float pitch, depth, grain, roughness;
  } rows[] = {
      {"plowed", {0.085f, 0.055f, 0.035f}, {0.30f, 0.205f, 0.125f}, 0.25f, 0.55f, 30, 1.0f},
      {"dirt", {0.20f, 0.165f, 0.125f}, {0.44f, 0.38f, 0.29f}, 0, 0, 22, 0.95f},
      {"garden", {0.07f, 0.055f, 0.038f}, {0.26f, 0.20f, 0.135f}, 0.14f, 0.40f, 42, 1.0f},
      {"trampled", {0.13f, 0.145f, 0.075f}, {0.29f, 0.30f, 0.165f}, 0, 0, 34, 0.98f},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const FarmSurface& s = SURFACES[i];
    EXPECT_EQ(s.name, rows[i].name);
    EXPECT_EQ(s.soil_lo, rows[i].lo) << s.name;
    EXPECT_EQ(s.soil_hi, rows[i].hi) << s.name;
    EXPECT_EQ(s.furrow_pitch, rows[i].pitch) << s.name;
    EXPECT_EQ(s.furrow_depth, rows[i].depth) << s.name;
    EXPECT_EQ(s.grain, rows[i].grain) << s.name;
    EXPECT_EQ(s.roughness, rows[i].roughness) << s.name;
    // Compares addresses: the lookup must return the table's own row, since a PlotTemplate keeps a
    // pointer to its surface.
    EXPECT_EQ(&surface_row(rows[i].name), &s);
  }
  // Names match exactly: a capital, a trailing space, an empty or an unknown name all give the
  // first row.
  for (const char* other : {"Garden", "", "mud", "plowed "}) EXPECT_EQ(&surface_row(other), &SURFACES[0]) << other;
}

TEST(FarmPlots, OnlyCompletedBuildingsWithGroundPartsPaint) {
  FarmApp a;
  const engine::Transform here = engine::Transform::from_xyz(10, 0, 0);
  const Entity site = a.building(BuildingKind::CerealField, here, false);
  a.building(BuildingKind::House, here);  // no ground parts
  a.app.update();
  EXPECT_EQ(a.fields().count, 0u);
  EXPECT_EQ(a.writes, 0);  // the material already held the empty block
  for (const auto& r : a.fields().rects) EXPECT_EQ(r, materials::FieldRect{});

  // Completed: its plot appears in that frame.
  a.w.get_mut<Building>(site)->record.completed = true;
  a.app.update();
  const materials::FieldsUniform f = a.fields();
  ASSERT_EQ(f.count, 1u);
  // x is 10 for the building plus 4 for the part less 1 for the origin; the z of 1 is the part's
  // own.
  expect_near(f.rects[0].center, {13, 0, 1}, "centre");
  EXPECT_EQ(f.rects[0].half_x, 2.0f);
  EXPECT_EQ(f.rects[0].half_z, 1.0f);  // a negative scale, a positive half length
  expect_near(f.rects[0].tangent, {1, 0, 0}, "tangent");
  expect_near(f.rects[0].bitangent, {0, 0, 1}, "bitangent");
  EXPECT_EQ(f.rects[0].edge_fade, 0.5f);
  EXPECT_EQ(f.rects[0].furrow_pitch, 0.25f);
  EXPECT_EQ(f.rects[1], materials::FieldRect{});
  EXPECT_EQ(a.writes, 1);
  // Nothing changes: no write over the next frames.
  a.app.update();
  a.app.update();
  EXPECT_EQ(a.writes, 1);
}

TEST(FarmPlots, TheBuildingTurnsItsPlotsButItsScaleDoesNot) {
  FarmApp a;
  const float s45 = std::sqrt(0.5f);
  // glm takes w first, so this is cos 45 and, on Y, sin 45: a turn of 90 degrees. A scale of 3
  // that leaked in would triple offsets and half lengths.
  engine::Transform t = engine::Transform::from_xyz(0, 5, 0).with_rotation({s45, 0, s45, 0}).with_scale({3, 3, 3});
  a.building(BuildingKind::Pasture, t);
  a.app.update();
  const materials::FieldsUniform f = a.fields();
  ASSERT_EQ(f.count, 2u);
  // A yard at the building's foot, turned +90 degrees about +Y: local X is -Z.
  expect_near(f.rects[0].center, {0, 5, 0}, "yard");
  expect_near(f.rects[0].tangent, {0, 0, -1}, "yard tangent");
  expect_near(f.rects[0].bitangent, {1, 0, 0}, "yard bitangent");
  EXPECT_EQ(f.rects[0].half_x, 1.0f);
  EXPECT_EQ(f.rects[0].grain, 34.0f);
  // Offset 5 along local X, unscaled; "Garden" is drawn plowed; the part's
  // own yaw of 0.5 turns it further.
  expect_near(f.rects[1].center, {0, 5, -5}, "garden");
  EXPECT_EQ(f.rects[1].grain, 30.0f);
  // The part's yaw is applied first, then the building's turn: about (-0.48, 0, -0.88).
  const glm::vec3 yawed = glm::quat(s45, 0, s45, 0) * glm::vec3(std::cos(0.5f), 0, -std::sin(0.5f));
  expect_near(f.rects[1].tangent, yawed, "garden tangent");
}

TEST(FarmPlots, MoreThanSixtyFourKeepTheNearest) {
  struct Case {
    int buildings;
    bool camera;
  } cases[] = {{64, true}, {65, true}, {65, false}};
  // At exactly 64 nothing is sorted; one more brings in the sort by distance and drops the
  // farthest.
  for (const Case& c : cases) {
    FarmApp a;
    // Gathered in spawn order, at x = 100 + 2i: farther with each one, but
    // the camera sits beyond the last, so the first is the farthest.
    const float cam_x = c.camera ? 100.0f + 2.0f * c.buildings + 50.0f : 0.0f;
    // With 65 buildings the camera is at x = 280, 52 from the last plot and 180 from the first.
    if (c.camera) {
      const engine::Transform ct = engine::Transform::from_xyz(cam_x, 0, 0);
      a.w.spawn(ct, engine::GlobalTransform(ct), engine::render::Camera3d{});
    }
    for (int i = 0; i < c.buildings; ++i) {
      // The shift of (-3, -1) cancels the plot's own offset of (3, 1), putting its centre at
      // exactly x = 100 + 2i, z = 0.
      a.building(BuildingKind::CerealField, engine::Transform::from_xyz(100.0f + 2.0f * i - 3.0f, 0, -1));
    }
    a.app.update();
    const materials::FieldsUniform f = a.fields();
    ASSERT_EQ(f.count, 64u) << c.buildings;
    std::vector<float> xs;
    for (std::uint32_t i = 0; i < f.count; ++i) xs.push_back(f.rects[i].center.x);
    if (c.buildings == 64) {
      // Not sorted: gathered order, the farthest first.
      EXPECT_EQ(xs.front(), 100.0f);
      EXPECT_EQ(xs.back(), 226.0f);
    } else if (c.camera) {
      // The farthest (the first) dropped, the rest nearest first.
      EXPECT_EQ(xs.front(), 228.0f);
      EXPECT_EQ(xs.back(), 102.0f);
    } else {
      // Measured from the origin: the last one (farthest) is dropped.
      EXPECT_EQ(xs.front(), 100.0f);
      EXPECT_EQ(xs.back(), 226.0f);
    }
  }
}

// Seventy candidates start as 66 keys of 4 and four NaNs; `grain` labels each one with its
// original place.
TEST(FarmPlots, EqualKeysKeepTheirOrderAndNaNsSortLast) {
  std::vector<PlotCandidate> plots;
  for (int i = 0; i < 70; ++i) {
    PlotCandidate p;
    p.key = i < 66 ? 4.0f : std::nanf("");
    p.rect.grain = static_cast<float>(i);
    plots.push_back(p);
  }
  plots[3].key = -std::nanf("");  // a negative NaN before everything
  const materials::FieldsUniform f = fields_block(plots);
  ASSERT_EQ(f.count, 64u);
  EXPECT_EQ(f.rects[0].grain, 3.0f);
  for (std::uint32_t i = 1; i < 64; ++i) {
    // The order is 3, 0, 1, 2, then 4 up to 63: taking out number 3 moves only the three before
    // it. Candidates 64 and 65 and the positive NaNs are cut off.
    EXPECT_EQ(f.rects[i].grain, static_cast<float>(i < 4 ? i - 1 : i)) << i;
  }
}

TEST(FarmPlots, WaitsForAssetsAndTerrainAndSkipsALostMaterial) {
  struct Case {
    bool assets, terrain;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    FarmApp a(c.assets, c.terrain);
    a.building(BuildingKind::CerealField, engine::Transform{});
    a.app.update();
    // The sync returns before filling the cache, so a later frame with both resources can still
    // fill it.
    EXPECT_TRUE(a.w.resource<PlotCache>()->kinds.empty());
    EXPECT_EQ(a.fields().count, 0u);
  }
  FarmApp a;
  a.building(BuildingKind::CerealField, engine::Transform{});
  a.w.resource_untracked<engine::Assets<Material>>()->remove(a.terrain.id());
  a.app.update();
  // The cache is filled even though the material is gone, with an entry for each kind, also those
  // without ground parts.
  EXPECT_EQ(a.w.resource<PlotCache>()->kinds.size(), 12u);
}

TEST(FarmPlugins, BothKeepOneShaderLibAndThePreviewHasItsQuad) {
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, FarmPlugin{}, FarmPreviewPlugin{});
  bool quad_at_startup = false;
  app.add_systems(engine::Startup, [&](std::optional<engine::Res<PlotQuad>> q) { quad_at_startup = q.has_value(); });
  app.update();
  EXPECT_TRUE(app.world().contains_resource<FarmShaderLib>());
  EXPECT_EQ(app.world().resource<FarmShaderLib>()->module, "farm.glsl");
  EXPECT_TRUE(quad_at_startup);
  const auto* mesh = app.world().resource<engine::Assets<engine::render::Mesh>>()->get(
      app.world().resource<PlotQuad>()->mesh);
  ASSERT_TRUE(mesh);
  const auto box = mesh->compute_aabb();
  ASSERT_TRUE(box);
  // plane(0.5f) takes half the side, giving the 1 x 1 square that a part's scale stretches.
  EXPECT_EQ(box->min(), glm::vec3(-0.5f, 0.0f, -0.5f));
  EXPECT_EQ(box->max(), glm::vec3(0.5f, 0.0f, 0.5f));
  EXPECT_EQ(mesh->normals.at(0), glm::vec3(0, 1, 0));
  // No preview material is made without ground parts.
  std::size_t previews = 0;
  const auto& store = *app.world().resource<engine::Assets<Material>>();
  for (const auto id : store.ids()) previews += materials::is_instance<materials::PlotPreviewExt>(*store.get(id));
  EXPECT_EQ(previews, 0u);
}

}  // namespace
}  // namespace farm
