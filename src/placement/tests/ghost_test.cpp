// The town-hall ghost: spawned once the building models exist (with its
// state and one log line), standing under the pointer facing the camera
// until the keys turn it, wearing the land or the water material on every
// part, and gone with the King when the founding ends.

#include <gtest/gtest.h>

#include "composite/site.hpp"
#include "fixture.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace game::placement {
namespace {

using namespace testing;
using input::InputAction;

buildings::BuildingAssets town_hall_assets() {
  buildings::BuildingAssets a;
  ::composite::CompositeDef def;
  def.name = "town hall";
  def.parts.push_back({.name = "body"});
  def.parts.push_back({.name = "roof", .parent = 0});
  a.composites[protocol::BuildingKind::TownHall] = def;
  return a;
}

// A ghost root with two mesh parts, one below the other, wearing `m`.
engine::Entity spawn_ghost(engine::World& w, const engine::Handle<engine::render::Material>& m) {
  engine::CommandQueue queue;
  engine::Commands commands(w, queue);
  const engine::Entity root =
      commands.spawn(TownHallGhost{}, engine::Transform{}, engine::Visibility::Hidden)
          .with_children([&](engine::ChildSpawner& c) {
            c.spawn(engine::render::MeshMaterial3d{m}).with_children([&](engine::ChildSpawner& below) {
              below.spawn(engine::render::MeshMaterial3d{m});
            });
          });
  queue.apply(w);
  return root;
}

std::vector<engine::Handle<engine::render::Material>> part_materials(engine::World& w) {
  std::vector<engine::Handle<engine::render::Material>> out;
  for (const auto& m : w.query<const engine::render::MeshMaterial3d&>()) out.push_back(m.handle);
  return out;
}

TEST(EnsureGhost, OneStateOneHiddenGhostAndOneLineFromTheFirstFrameWithTheModels) {
  kelvo::testing::LogCapture log("kelvo_game::game::placement");
  FoundingApp f;
  f.idle(std::nullopt);
  EXPECT_FALSE(f.w.contains_resource<GhostState>()) << "no building models yet";
  EXPECT_TRUE(f.entities<TownHallGhost>().empty());

  f.w.insert_resource(town_hall_assets());
  f.idle(std::nullopt);
  ASSERT_TRUE(f.w.contains_resource<GhostState>());
  const GhostState& s = *f.w.resource<GhostState>();
  EXPECT_FALSE(s.dir);
  EXPECT_EQ(s.yaw, 0.0f);
  EXPECT_FALSE(s.rotated);
  const auto* materials = f.w.resource<engine::Assets<engine::render::Material>>();
  const auto* land = materials->get(s.valid_material);
  const auto* water = materials->get(s.invalid_material);
  ASSERT_TRUE(land && water);
  EXPECT_EQ(land->standard.base_color.w, 0.45f);
  EXPECT_EQ(land->standard.alpha_mode, engine::render::AlphaMode::Blend);
  EXPECT_TRUE(land->standard.unlit && land->standard.fog_enabled);
  EXPECT_EQ(land->standard.cull_mode, engine::render::CullMode::None);
  EXPECT_EQ(water->standard.emissive, glm::vec4(0.7f, 0.08f, 0.05f, 1.0f));

  auto ghosts = f.entities<TownHallGhost>();
  ASSERT_EQ(ghosts.size(), 1u);
  EXPECT_EQ(*f.w.get<engine::Visibility>(ghosts[0]), engine::Visibility::Hidden);
  EXPECT_TRUE(f.w.get<engine::Children>(ghosts[0])) << "the composite hangs below the root";
  EXPECT_EQ(log.count("ghost del town hall creato (fondazione)"), 1u);

  f.idle(std::nullopt);
  f.idle(std::nullopt);
  EXPECT_EQ(f.entities<TownHallGhost>(), ghosts);
  EXPECT_EQ(log.count("ghost del town hall creato (fondazione)"), 1u);

  // Removed by someone else: a new ghost next frame, the state kept.
  f.w.resource_mut<GhostState>()->yaw = 1.25f;
  f.w.despawn(ghosts[0]);
  f.idle(std::nullopt);
  EXPECT_EQ(f.entities<TownHallGhost>().size(), 1u);
  EXPECT_EQ(f.w.resource<GhostState>()->yaw, 1.25f);

  // Leaving the phase takes the ghost and its state; coming back brings fresh ones.
  f.go(AppState::InGame);
  EXPECT_TRUE(f.entities<TownHallGhost>().empty());
  EXPECT_FALSE(f.w.contains_resource<GhostState>());
  f.go(AppState::TownHallPlacement);
  f.idle(std::nullopt);
  EXPECT_EQ(f.entities<TownHallGhost>().size(), 1u);
  EXPECT_EQ(f.w.resource<GhostState>()->yaw, 0.0f);
}

TEST(GhostFollow, StandsUnderThePointerFacingTheCameraUntilTheKeysTurnIt) {
  FoundingApp f;
  f.w.insert_resource(town_hall_assets());
  f.idle(CENTRE);
  const engine::Entity ghost = f.entities<TownHallGhost>().at(0);
  const glm::vec3 eye = f.w.get<engine::GlobalTransform>(f.camera)->translation();
  const auto state = [&] { return *f.w.resource<GhostState>(); };

  const glm::vec2 at = f.screen_of(beside({0, 0, 1}, 20.0), 5.0);  // on the ground at height 5
  f.idle(at);
  ASSERT_TRUE(state().dir);
  EXPECT_NEAR(glm::distance(*state().dir, beside({0, 0, 1}, 20.0)) * R, 0.0, 0.2);
  EXPECT_EQ(*f.w.get<engine::Visibility>(ghost), engine::Visibility::Visible);
  EXPECT_TRUE(state().on_land);
  const float facing = composite::heading_to(*state().dir, eye);
  EXPECT_EQ(state().yaw, facing);
  const engine::Transform placed =
      composite::site_transform(*state().dir, facing, *f.w.resource<planet::TerrainHeights>(), 0.0f);
  EXPECT_EQ(f.w.get<engine::Transform>(ghost)->translation, placed.translation);

  // Three left turns: the facing at the first press less three eighths of pi,
  // kept while the pointer moves.
  for (int i = 0; i < 3; ++i) f.press(InputAction::rotate_ghost_left, at);
  const float turned = facing - GHOST_TURN - GHOST_TURN - GHOST_TURN;
  EXPECT_EQ(state().yaw, turned);
  EXPECT_TRUE(state().rotated);
  f.idle(f.screen_of(beside({0, 0, 1}, -25.0)));
  EXPECT_EQ(state().yaw, turned);
  // Holding a key does not repeat; both in one frame change nothing.
  f.hold(InputAction::rotate_ghost_left, at);
  f.frame(at, [](input::InputState& in) {
    in.just_pressed.insert(InputAction::rotate_ghost_left);
    in.just_pressed.insert(InputAction::rotate_ghost_right);
  });
  EXPECT_EQ(state().yaw, turned);

  // Off the window: hidden, no site, the rest kept.
  f.idle(std::nullopt);
  EXPECT_FALSE(state().dir);
  EXPECT_EQ(*f.w.get<engine::Visibility>(ghost), engine::Visibility::Hidden);
  EXPECT_EQ(state().yaw, turned);
  EXPECT_TRUE(state().on_land);
}

TEST(GhostMaterials, LandAndWaterSwitchEveryPartInOneFrameAndTwoGhostsStayPut) {
  FoundingApp f;
  auto& materials = *f.w.resource_mut<engine::Assets<engine::render::Material>>();
  const auto land = materials.add(ghost_land_material());
  const auto water = materials.add(ghost_water_material());
  const auto other = materials.add(engine::render::Material{});
  f.w.insert_resource(GhostState{.dir = std::nullopt, .valid_material = land, .invalid_material = water});
  const engine::Entity ghost = spawn_ghost(f.w, other);

  f.idle(CENTRE);
  EXPECT_TRUE(f.w.resource<GhostState>()->on_land);
  for (const auto& h : part_materials(f.w)) EXPECT_EQ(h, land);
  EXPECT_EQ((f.w.query<engine::Entity, engine::With<engine::render::NotShadowCaster>>().count()), 2u);

  // The ground under the ghost goes under water: every part turns red in that frame, and back.
  *f.w.resource_mut<planet::TerrainHeights>() = flat_terrain(-2.0f);
  f.idle(CENTRE);
  EXPECT_FALSE(f.w.resource<GhostState>()->on_land);
  for (const auto& h : part_materials(f.w)) EXPECT_EQ(h, water);
  *f.w.resource_mut<planet::TerrainHeights>() = flat_terrain(0.5f);
  f.idle(CENTRE);
  for (const auto& h : part_materials(f.w)) EXPECT_EQ(h, land);

  // A second ghost: neither follows the pointer, both are tinted.
  const glm::dvec3 before = *f.w.resource<GhostState>()->dir;
  const engine::Transform stood = *f.w.get<engine::Transform>(ghost);
  const engine::Entity second = spawn_ghost(f.w, other);
  f.idle(f.screen_of(beside({0, 0, 1}, 30.0)));
  EXPECT_EQ(*f.w.resource<GhostState>()->dir, before);
  EXPECT_EQ(f.w.get<engine::Transform>(ghost)->translation, stood.translation);
  EXPECT_EQ(f.w.get<engine::Transform>(second)->translation, glm::vec3(0.0f));
  EXPECT_EQ(*f.w.get<engine::Visibility>(second), engine::Visibility::Hidden);
  const auto all = part_materials(f.w);
  EXPECT_EQ(all.size(), 4u);
  for (const auto& h : all) EXPECT_EQ(h, land);
}

}  // namespace
}  // namespace game::placement
