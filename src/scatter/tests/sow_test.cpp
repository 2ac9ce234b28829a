// Crops sown over the scatter parts of complete buildings, in a headless
// game application.

#include <gtest/gtest.h>

#include <cmath>

#include "game/world_messages.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "materials/crop.hpp"
#include "materials/material.hpp"
#include "scatter/lighting.hpp"
#include "scatter/mesh.hpp"
#include "scatter/plugin.hpp"
#include "scatter/sow.hpp"

namespace scatter {
namespace {

using engine::Entity;
using engine::render::Material;
using engine::render::MeshMaterial3d;
using game::buildings::Building;
using game::buildings::BuildingAssets;
using protocol::BuildingKind;

// Builds a part of 4 by 3 units. The yaw is in radians about Y, and the default 0 gives the
// identity rotation.
composite::PartDef scatter_part(std::string prop, float x, float z, float yaw = 0.0f) {
  composite::PartDef p;
  p.translation = {x, 0.0f, z};
  // Stored as x, y, z, w, with the scalar last, whereas the glm::quat constructor used further
  // down takes w first.
  p.rotation = {0.0f, std::sin(yaw / 2), 0.0f, std::cos(yaw / 2)};
  p.scale = {4.0f, 1.0f, 3.0f};
  composite::ScatterPart s;
  s.prop = std::move(prop);
  s.density = 3.0f;
  s.row_pitch = 0.5f;
  p.kind = s;
  return p;
}

// The cereal field: a plot, then two "wheat" parts (the second one turned);
// the pasture: one part of a prop no crop is named after; every other kind
// has none.
BuildingAssets assets() {
  BuildingAssets a;
  // Gives each kind an entry, so that kinds without scatter parts, such as House, have an empty
  // composite rather than none.
  for (BuildingKind k : protocol::ALL_BUILDING_KINDS) a.composites[k] = {};
  auto& field = a.composites[BuildingKind::CerealField];
  composite::PartDef plot;
  plot.kind = composite::GroundPart{"plowed", 0.4f};
  field.parts = {plot, scatter_part("wheat", -3, 0), scatter_part("wheat", 3, 1, 0.6f)};
  // Subtracted from the part translations when patches are placed: the second wheat part at (3, 0,
  // 1) ends up at (3, 0, 0) from the building. A nonzero origin makes a forgotten subtraction
  // visible.
  field.origin = {0.0f, 0.0f, 1.0f};
  a.composites[BuildingKind::Pasture].parts = {scatter_part("clover", 0, 0)};
  return a;
}

struct SowApp {
  engine::App app;
  engine::World& w = app.world();
  explicit SowApp(bool with_assets = true) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, ScatterPlugin{});
    // No height grids, so the ground under the patches is the sea-level sphere.
    app.insert_resource(planet::TerrainHeights{});
    app.insert_resource(game::Wind{{1, 0, 0}, 0.3f});
    app.insert_resource(game::GameClock{});
    if (with_assets) app.insert_resource(assets());
  }
  // On top of the planet, heading unturned.
  Entity building(std::uint64_t id, BuildingKind kind, bool completed = true,
                  std::optional<protocol::Resource> crop = std::nullopt) {
    Building b;
    b.record.id = id;
    b.record.kind = kind;
    b.record.completed = completed;
    b.record.crop = crop;
    // GlobalTransform is filled in by hand, because TransformPlugin is not among the plugins added
    // above and sowing needs the world pose.
    const engine::Transform t = engine::Transform::from_xyz(0, static_cast<float>(sphere::PLANET_RADIUS), 0);
    return w.spawn(b, t, engine::GlobalTransform(t));
  }
  // Keeps the child order, which the tests rely on: patches[1] belongs to the second scatter part.
  std::vector<Entity> patches(Entity b) {
    std::vector<Entity> out;
    if (const auto* c = w.get<engine::Children>(b)) {
      for (Entity e : *c) {
        if (w.get<ScatterMesh>(e)) out.push_back(e);
      }
    }
    return out;
  }
  const Material& material(Entity e) {
    return *w.resource<engine::Assets<Material>>()->get(w.get<MeshMaterial3d>(e)->handle);
  }
  const engine::render::Mesh& mesh(Entity e) {
    return *w.resource<engine::Assets<engine::render::Mesh>>()->get(w.get<engine::render::Mesh3d>(e)->handle);
  }
};

// Drops the fourth component, which is not part of the colour, so the result compares directly
// with the ripe colour of a crop kind and tells which crop was sown.
glm::vec3 ripe_of(const Material& m) {
  return glm::vec3(materials::vec4_at(m, materials::binding<&materials::CropMaterial::tint_ripe>()));
}

TEST(BuildingScatter, EachPartAPatchWithItsSeedAndPlace) {
  SowApp a;
  const Entity field = a.building(7, BuildingKind::CerealField);
  a.app.update();
  EXPECT_TRUE(a.w.get<ScatterSown>(field));
  const auto patches = a.patches(field);
  ASSERT_EQ(patches.size(), 2u);
  // The second scatter part (index 1, the plot does not count) of building 7.
  EXPECT_EQ(part_seed(7, 1), mix64((2ull * 0x9E3779B9ull) ^ 7ull));
  const auto areas = assets().composites[BuildingKind::CerealField].scatter_areas();
  const glm::vec3 top(0.0f, static_cast<float>(sphere::PLANET_RADIUS), 0.0f);
  // Half of the part's yaw of 0.6 is 0.3, hence the cosine and sine of 0.3.
  const glm::quat yaw(std::cos(0.3f), 0.0f, std::sin(0.3f), 0.0f);
  const planet::TerrainHeights none;
  const glm::vec3 at = top + glm::vec3(3.0f, 0.0f, 0.0f);
  // Rebuilds the expected mesh from the area, the seed and the ground at the patch's world pose.
  // The ull suffix matters: 2 x 0x9E3779B9 = 0x13C6EF372 does not fit in 32 bits, and a truncated
  // product would give another seed.
  const auto want = build_scatter_mesh(areas[1], crop_kind("wheat").aspect, mix64((2ull * 0x9E3779B9ull) ^ 7ull),
                                       [&](float x, float z) { return terrain_ground_height(at, yaw, none, x, z); });
  ASSERT_TRUE(want);
  // Compared exactly, so the sowing must sample the ground at the same pose and with the same
  // arithmetic as here; a patch sampled at the building's centre would differ.
  EXPECT_EQ(a.mesh(patches[1]).positions, want->positions);
  // Placed at its offset from the origin, turned by its yaw, unscaled.
  const engine::Transform& local = *a.w.get<engine::Transform>(patches[1]);
  EXPECT_EQ(local.translation, glm::vec3(3.0f, 0.0f, 0.0f));
  EXPECT_NEAR(local.rotation.y, std::sin(0.3f), 1e-6f);
  EXPECT_EQ(local.scale, glm::vec3(1.0f));
  // This rotation is the world one, used for the wind. It equals the part's yaw here because the
  // building itself is not turned.
  EXPECT_NEAR(a.w.get<ScatterMesh>(patches[1])->rotation.y, std::sin(0.3f), 1e-6f);
  // The plants follow the sphere's curve below the patch's plane.
  float lowest = 0.0f;
  // The minimum starts at 0, so the check passes only if some vertex lies strictly below the
  // patch's plane.
  for (const glm::vec3& p : a.mesh(patches[0]).positions) lowest = std::min(lowest, p.y);
  EXPECT_LT(lowest, 0.0f);
  // Both wheat patches share one atlas; each has its own material.
  EXPECT_EQ(a.material(patches[0]).textures.at(0).image, a.material(patches[1]).textures.at(0).image);
  // The materials cannot be shared: each holds the wind in its own patch's frame, and these two
  // patches are turned differently.
  EXPECT_NE(a.w.get<MeshMaterial3d>(patches[0])->handle, a.w.get<MeshMaterial3d>(patches[1])->handle);
  // Sown once: the next frames add nothing.
  a.app.update();
  EXPECT_EQ(a.patches(field).size(), 2u);
}

TEST(BuildingScatter, TheCropOfTheBuildingOrOfThePart) {
  // The building's crop wins if it is a crop that can be sown here, such as rice or maize. Olives
  // are not, so the part's prop decides, and a prop without a row of its own, such as clover, ends
  // as wheat.
  struct Case {
    const char* name;
    BuildingKind kind;
    std::optional<protocol::Resource> crop;
    const char* grown;
  } cases[] = {
      {"a rice field over wheat parts", BuildingKind::CerealField, protocol::Resource::Rice, "rice"},
      {"maize", BuildingKind::CerealField, protocol::Resource::Maize, "maize"},
      {"another crop keeps the part's prop", BuildingKind::CerealField, protocol::Resource::Olives, "wheat"},
      {"a prop not in the table is wheat", BuildingKind::Pasture, std::nullopt, "wheat"},
  };
  // A fresh app per case keeps the atlas cache from holding images painted for an earlier case.
  for (const Case& c : cases) {
    SowApp a;
    const Entity b = a.building(1, c.kind, true, c.crop);
    a.app.update();
    const auto patches = a.patches(b);
    ASSERT_FALSE(patches.empty()) << c.name;
    EXPECT_EQ(ripe_of(a.material(patches[0])), crop_kind(c.grown).ripe) << c.name;
    // The cache is keyed by the crop row and not by the prop: for the clover part the image must
    // be found under "wheat", and at() throws if it is not.
    EXPECT_EQ(a.material(patches[0]).textures.at(0).image, a.w.resource<PropAtlases>()->atlases.at(c.grown))
        << c.name;
  }
}

TEST(BuildingScatter, MarkedOnceSitesWaitForTheirRespawn) {
  SowApp a;
  const Entity house = a.building(2, BuildingKind::House);
  const Entity site = a.building(3, BuildingKind::CerealField, false);
  a.app.update();
  // A building with nothing to sow is marked too, so later frames can pass over it.
  EXPECT_TRUE(a.w.get<ScatterSown>(house));
  EXPECT_TRUE(a.patches(house).empty());
  EXPECT_TRUE(a.w.get<ScatterSown>(site));
  EXPECT_TRUE(a.patches(site).empty());
  // The same entity completing is not looked at again ...
  a.w.get_mut<Building>(site)->record.completed = true;
  a.app.update();
  EXPECT_TRUE(a.patches(site).empty());
  // ... the completed building's new entity is sown.
  a.w.despawn(site);
  // Has the same building id but is a new entity, so it carries no mark and is sown; the mark
  // belongs to the entity and not to the id.
  const Entity built = a.building(3, BuildingKind::CerealField, true);
  a.app.update();
  EXPECT_EQ(a.patches(built).size(), 2u);
}

TEST(BuildingScatter, NothingBeforeTheBuildingAssets) {
  SowApp a(false);
  const Entity field = a.building(4, BuildingKind::CerealField);
  a.app.update();
  // The mark must wait for the assets. Setting it now would make the next update skip the field,
  // and it would stay bare.
  EXPECT_FALSE(a.w.get<ScatterSown>(field));
  a.app.insert_resource(assets());
  a.app.update();
  EXPECT_EQ(a.patches(field).size(), 2u);
}

}  // namespace
}  // namespace scatter
