// Around the camera: which veins are queued for a patch and which patches
// go, at the radii of the `entities` level; and the rock meshes given their
// ore's material, also when the model's meshes come late.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/fog.hpp"
#include "materials/material.hpp"
#include "net/settings.hpp"
#include "support.hpp"
#include "veins/assets.hpp"
#include "veins/culling.hpp"

namespace game::veins {
namespace {

using namespace testing;

// An app with the culling alone and no timer on it, so each run() culls once. `w` refers into
// `app`, which therefore has to be declared first.
struct CullApp {
  engine::App app;
  engine::World& w = app.world();
  engine::Entity camera;
  explicit CullApp(std::uint8_t entities = 3) {
    net::Settings s;
    s.graphics.entities = entities;
    app.insert_resource(s);
    app.init_resource<VeinRegistry>();
    app.add_systems(engine::Update, engine::system<cull_vein_patches>());
    camera = spawn_camera(w, {0, 0, 0});
  }
  VeinRegistry& reg() { return *w.resource_mut<VeinRegistry>(); }
  // The camera `d` units straight above the vein at +z.
  void camera_at(float d) {
    // The vein's point lies at z = 12742, so a `d` of 379 puts the camera at z = 13121. Both
    // transforms are written by hand, so the result does not hang on a propagation pass.
    const engine::Transform t = engine::Transform::from_translation({0, 0, 12742.0f + d});
    *w.get_mut<engine::Transform>(camera) = t;
    *w.get_mut<engine::GlobalTransform>(camera) = engine::GlobalTransform(t);
  }
  void run() { app.update(16ms); }
};

// At level 3 the near radius is pinned between 379 and 381 and the far one between 519 and 521. In
// the gap a patch stays but none is asked for, so a camera resting near one radius does not make
// patches come and go.
TEST(VeinCulling, QueuesWithinTheNearRadiusAndDespawnsBeyondTheFar) {
  struct Case {
    const char* what;
    std::uint8_t entities;
    float distance;
    bool spawned, exhausted;
    bool queued_after, spawned_after;
  };
  const Case cases[] = {
      {"high: 379 is near", 3, 379.0f, false, false, true, false},
      {"high: 381 is not", 3, 381.0f, false, false, false, false},
      {"high: a patch at 519 stays", 3, 519.0f, true, false, false, true},
      {"high: a patch at 521 goes", 3, 521.0f, true, false, false, false},
      {"between the radii nothing comes", 3, 450.0f, false, false, false, false},
      {"potato: 130 is near, 140 not", 0, 130.0f, false, false, true, false},
      {"potato: 140 is not", 0, 140.0f, false, false, false, false},
      {"ultra (and above): 470 is near", 9, 470.0f, false, false, true, false},
      {"an exhausted vein is never queued", 3, 10.0f, false, true, false, false},
      {"an exhausted vein's patch goes, however near", 3, 10.0f, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh app for each case, so no queue or patch carries over.
    CullApp a(c.entities);
    add_veins(a.reg(), {vein(1, {0, 0, 1})});
    // Spawned in every case but registered only when the case says so; unregistered, it is a
    // bystander that the culling must leave alive.
    const engine::Entity patch = a.w.spawn(engine::Transform{});
    if (c.spawned) a.reg().spawned.emplace(VeinId{1}, patch);
    if (c.exhausted) a.reg().depleted.insert(VeinId{1});
    a.camera_at(c.distance);
    a.run();
    EXPECT_EQ(a.reg().queued.contains(VeinId{1}), c.queued_after);
    // The set answers whether an id waits and the queue holds the order, so the two have to agree.
    EXPECT_EQ(a.reg().spawn_queue.size(), c.queued_after ? 1u : 0u);
    EXPECT_EQ(a.reg().spawned.contains(VeinId{1}), c.spawned_after);
    // Dropping the registry entry is not enough: the entity itself must be gone as well.
    EXPECT_EQ(a.w.is_alive(patch), !c.spawned || c.spawned_after);
  }
}

// A NaN position gives a NaN distance, which compares false with both radii. Vein 2 has no patch
// and covers the queueing side; vein 3 has one and covers the despawning side.
TEST(VeinCulling, QueuedOnceWalkedAwayAndBackAndNeverForABrokenDirection) {
  CullApp a;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  add_veins(a.reg(), {vein(1, {0, 0, 1})});
  // Not a number: neither queued nor despawned.
  a.reg().veins.emplace(VeinId{2}, ::veins::Vein{.id = 2, .pos = {nan, 0, 1}, .amount = 9, .size = 2});
  a.reg().veins.emplace(VeinId{3}, ::veins::Vein{.id = 3, .pos = {nan, nan, nan}, .amount = 9, .size = 2});
  const engine::Entity broken = a.w.spawn(engine::Transform{});
  a.reg().spawned.emplace(VeinId{3}, broken);
  a.camera_at(100.0f);
  a.run();
  a.run();
  EXPECT_EQ(a.reg().spawn_queue.size(), 1u) << "queued but not spawned: not queued again";
  EXPECT_FALSE(a.reg().queued.contains(VeinId{2}));
  EXPECT_TRUE(a.reg().spawned.contains(VeinId{3}));
  EXPECT_TRUE(a.w.is_alive(broken));

  // The drain would take it: spawned, then left far behind, then come back to.
  a.reg().spawn_queue.clear();
  // The set is cleared along with the queue, as an id left in it would make the last check hold
  // without the vein being queued again.
  a.reg().queued.clear();
  const engine::Entity patch = a.w.spawn(engine::Transform{});
  a.reg().spawned.emplace(VeinId{1}, patch);
  // Well past the far radius of level 3, the default here.
  a.camera_at(2000.0f);
  a.run();
  EXPECT_FALSE(a.w.is_alive(patch));
  EXPECT_FALSE(a.reg().spawned.contains(VeinId{1}));
  a.camera_at(50.0f);
  // The vein has no patch any more and is not exhausted, so being near is enough to queue it a
  // second time.
  a.run();
  EXPECT_TRUE(a.reg().queued.contains(VeinId{1}));
}

TEST(VeinCulling, NothingWithoutVeinsOrCamera) {
  CullApp a;
  // The fixture spawns a camera, so it is removed here; the vein remains, with no point to measure
  // its distance from.
  a.w.despawn(a.camera);
  add_veins(a.reg(), {vein(1, {0, 0, 1})});
  a.run();
  EXPECT_TRUE(a.reg().spawn_queue.empty());
}

// An app with the tinting alone. It holds one material for each of three ores, a standard one as a
// model brings it, and one with a different extension, so a test can tell which meshes were
// changed by comparing handles.
struct TintApp {
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<engine::render::Material> imported, other_extension;
  VeinAssets assets;
  TintApp() {
    app.init_asset<engine::render::Material>();
    auto& store = *w.resource_mut<engine::Assets<engine::render::Material>>();
    for (VeinKind k : {VeinKind::Stone, VeinKind::Iron, VeinKind::Clay}) assets.materials.emplace(k, store.add(ore_material(k)));
    imported = store.add(engine::render::Material::from_standard({}));
    other_extension = store.add(materials::material(materials::FogExtension{}, {}));
    // `assets` has to be filled by now, since the system works from this resource; the member is
    // kept for the tests to compare with.
    app.insert_resource(assets);
    app.add_systems(engine::Update, engine::system<retint_vein_rocks>());
  }
  // Returns the new mesh so that it can be the parent of a deeper one.
  engine::Entity mesh_below(engine::Entity parent, const engine::Handle<engine::render::Material>& m) {
    const engine::Entity e = w.spawn(engine::Transform{}, engine::render::MeshMaterial3d{m});
    w.set_parent(e, parent);
    return e;
  }
  // The reference points into the entity's component, so read it at once and do not keep it across
  // a frame.
  const engine::Handle<engine::render::Material>& of(engine::Entity e) {
    return w.get<engine::render::MeshMaterial3d>(e)->handle;
  }
};

TEST(VeinRockTint, EveryImportedMeshTakesItsOresMaterial) {
  TintApp t;
  const engine::Entity iron = t.w.spawn(VeinRock{{0, 0, 1}, 1.0f, 0.0f, VeinKind::Iron}, engine::Transform{});
  const engine::Entity node = t.mesh_below(iron, t.imported);  // a transform node that also draws
  // Two levels below the rock: looking at direct children alone would miss it.
  const engine::Entity deep = t.mesh_below(node, t.imported);
  const engine::Entity chosen = t.mesh_below(iron, t.other_extension);
  // Kind 7 has no entry among the three materials, so a lookup that assumes one would fail here.
  const engine::Entity odd = t.w.spawn(VeinRock{{0, 0, 1}, 1.0f, 0.0f, static_cast<VeinKind>(7)}, engine::Transform{});
  const engine::Entity odd_mesh = t.mesh_below(odd, t.imported);
  t.app.update(16ms);
  EXPECT_EQ(t.of(node), t.assets.materials.at(VeinKind::Iron));
  EXPECT_EQ(t.of(deep), t.assets.materials.at(VeinKind::Iron));
  EXPECT_EQ(t.of(chosen), t.other_extension) << "another extension is left alone";
  EXPECT_EQ(t.of(odd_mesh), t.imported) << "a kind without a material keeps its imported look";
  // The rock is only the root of its model, and tinting must not give it a mesh material of its
  // own.
  EXPECT_FALSE(t.w.has<engine::render::MeshMaterial3d>(iron));

  // The model's meshes come frames later: tinted in their first frame; the
  // ones done stay untouched.
  const engine::Tick before = t.w.component_ticks<engine::render::MeshMaterial3d>(node)->changed;
  // Hung below meshes that are already tinted, so the walk has to pass through finished ones to
  // reach it.
  const engine::Entity late = t.mesh_below(deep, t.imported);
  t.app.update(16ms);
  EXPECT_EQ(t.of(late), t.assets.materials.at(VeinKind::Iron));
  // Comparing the change tick catches a write of the same material too, which comparing handles
  // would not show.
  EXPECT_EQ(t.w.component_ticks<engine::render::MeshMaterial3d>(node)->changed, before);
}

}  // namespace
}  // namespace game::veins
