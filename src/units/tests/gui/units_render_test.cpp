// Units as the renderer draws them: the stand-in king standing and in
// mid-stride (his legs apart only while walking), and the selection ring
// lying on the ground, translucent green and never lost in the ground it
// shares a plane with. Pictures are kept in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <cmath>

#include "../fixture.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "units/anim.hpp"
#include "units/assets.hpp"
#include "units/equip.hpp"
#include "units/rig.hpp"

namespace game::units {
namespace {

using namespace testing;
using kelvo::testing::luma;

struct Picture {
  engine::App app;
  engine::World& w = app.world();
  std::shared_ptr<kelvo::testing::Grab> grab;

  Picture(glm::uvec2 size, const std::filesystem::path& assets) {
    kelvo::testing::add_offscreen_render_plugins(
        app, {.size = size, .assets = assets, .task_pools = engine::TaskPoolPlugin{1, 2}});
    app.add_plugins(engine::gltf::GltfPlugin{});
    grab = kelvo::testing::grab_after(app, engine::render::CorePass::Tonemap);
  }
  engine::render::Image shoot(const std::string& name, std::chrono::milliseconds dt = 16ms) {
    app.update(dt);
    if (auto kept = kelvo::testing::keep_picture(grab->picture, name); !kept) ADD_FAILURE() << kept.error().chain();
    return grab->picture;
  }
};

engine::Transform looking_from(glm::vec3 eye, glm::vec3 at) {
  return engine::Transform::from_xyz(eye.x, eye.y, eye.z).looking_at(at, {0, 1, 0});
}

using kelvo::testing::differing_pixels;

TEST(UnitsRender, TheKingWalkingSpreadsHisLegsWhereStandingHeDoesNot) {
  StandinAssets art;
  ASSERT_TRUE(art.ok()) << art.error();
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), art.assets() / "shaders");
  constexpr int W = 160, H = 240;
  Picture p({W, H}, art.assets());
  p.app.insert_resource(GameClock{10.0, 1.0, false});
  p.app.add_systems(engine::Startup, engine::system<setup_unit_assets>());
  p.app.add_systems(engine::Update, engine::chain<populate_anim_masks, attach_rig_players, drive_animations>());
  p.w.insert_resource(engine::render::AmbientLight{glm::vec3(1.0f), 0.4f});
  // From the king's left side, so a stride shows as legs apart.
  p.w.spawn(looking_from({4.5f, 1.0f, 0.0f}, {0.0f, 0.9f, 0.0f}), engine::GlobalTransform{},
            engine::render::Camera3d{.clear_color = glm::vec4(0.1f, 0.1f, 0.12f, 1.0f)});
  p.w.spawn(looking_from({0, 0, 0}, {-0.6f, -1.0f, -0.3f}), engine::GlobalTransform{},
            engine::render::DirectionalLight{.illuminance = 6.0f});
  p.app.update(0ms);
  // The clips too: a rig without them stands in its bind pose.
  ASSERT_TRUE(pump(p.app, [&] { return unit_clips_loaded(p.w); }));
  const UnitAssets& a = *p.w.resource<UnitAssets>();
  // A soldier (the king's model) on a long route at a walking speed, and
  // the same king standing.
  protocol::UnitRecord walker = walking(1, {0, 0, 1}, {0, 1, 0}, 0.015);
  walker.kind = protocol::UnitKind::Soldier;
  protocol::UnitRecord stander = standing(2, {0, 0, 1}, protocol::UnitKind::Soldier);
  const engine::Entity king = p.w.spawn(engine::Transform{}, engine::Visibility::Inherited, AnimState{}, AnimRig{},
                                        Unit{stander, std::nullopt, false}, engine::gltf::SceneRoot{a.king_scene});
  ASSERT_TRUE(pump(p.app, [&] { return p.w.has<RigPlayer>(king); }));
  auto settle = [&] {
    for (int i = 0; i < 120; ++i) p.app.update(16ms);
  };
  settle();
  const engine::render::Image idle = p.shoot("units-king-idle");
  p.w.get_mut<Unit>(king)->record = walker;
  settle();
  ASSERT_GT(p.w.get<AnimState>(king)->w_walking, 0.999f);
  // Mid-stride: a quarter of the cycle, where the thighs swing furthest.
  const engine::Entity player = p.w.get<RigPlayer>(king)->player;
  p.w.get_mut<engine::animation::AnimationPlayer>(player)->animation_mut(a.walking_node)->seek_to(0.25f);
  const engine::render::Image walk = p.shoot("units-king-walking", 0ms);

  // The figure stands in the middle; its legs fill the lower part.
  const std::size_t legs = differing_pixels(idle, walk, W / 4, H * 62 / 100, W * 3 / 4, H * 95 / 100);
  EXPECT_GT(legs, 150u) << "the stride changes the leg region";
  // Something is drawn at all: the king is lighter than the clear colour.
  int figure = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) figure += luma(idle, x, y) > 60.0f ? 1 : 0;
  EXPECT_GT(figure, 1500);
}

TEST(UnitsRender, WorkersHoldTheirToolsAndCarriersTheirLoadInTheRightHand) {
  StandinAssets art;
  ASSERT_TRUE(art.ok()) << art.error();
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), art.assets() / "shaders");
  constexpr int W = 320, H = 200;
  Picture p({W, H}, art.assets());
  p.app.insert_resource(GameClock{10.0, 1.0, false});
  p.app.add_systems(engine::Startup, engine::system<setup_unit_assets>());
  p.app.add_systems(engine::Update, engine::chain<populate_anim_masks, attach_rig_players, drive_animations,
                                                  resolve_hand_bones, equip_items>());
  p.w.insert_resource(engine::render::AmbientLight{glm::vec3(1.0f), 0.5f});
  // Four peasants in a row, seen from their front-right.
  p.w.spawn(looking_from({3.0f, 1.4f, 4.5f}, {0.0f, 0.8f, 0.0f}), engine::GlobalTransform{},
            engine::render::Camera3d{.clear_color = glm::vec4(0.1f, 0.1f, 0.12f, 1.0f)});
  p.w.spawn(looking_from({0, 0, 0}, {-0.5f, -1.0f, -0.6f}), engine::GlobalTransform{},
            engine::render::DirectionalLight{.illuminance = 6.0f});
  p.app.update(0ms);
  ASSERT_TRUE(pump(p.app, [&] { return unit_clips_loaded(p.w); }));
  const UnitAssets& a = *p.w.resource<UnitAssets>();
  struct Job {
    std::uint8_t activity;
    protocol::Stock carried;
  };
  const Job jobs[] = {{0, {}}, {2, {}}, {4, {}}, {6, {{protocol::Resource::Wood, 4}}}, {8, {{protocol::Resource::Wheat, 4}}}};
  std::vector<engine::Entity> units;
  for (std::size_t i = 0; i < std::size(jobs); ++i) {
    protocol::UnitRecord r = standing(2 * (i + 1), {0, 0, 1});
    r.activity.value = jobs[i].activity;
    r.carried = jobs[i].carried;
    units.push_back(p.w.spawn(engine::Transform::from_xyz((float(i) - 2.0f) * 1.1f, 0, 0), engine::Visibility::Inherited,
                              AnimState{}, AnimRig{}, Unit{r, std::nullopt, false},
                              engine::gltf::SceneRoot{a.peasant_male_scene}));
  }
  ASSERT_TRUE(pump(p.app, [&] {
    for (std::size_t i = 1; i < units.size(); ++i) {
      const Equipped* e = p.w.get<Equipped>(units[i]);
      if (!e || !e->item || !p.w.has<engine::gltf::SceneInstance>(*e->item)) return false;
    }
    return true;
  }));
  for (int i = 0; i < 60; ++i) p.app.update(16ms);
  // Paused, so the second picture has the same poses.
  for (engine::Entity u : units) p.w.get_mut<AnimState>(u)->far = true;
  p.app.update(16ms);
  const engine::render::Image held = p.shoot("units-held-objects");
  // The same row with the held objects hidden.
  for (engine::Entity u : units) {
    if (const Equipped* e = p.w.get<Equipped>(u); e && e->item) *p.w.get_mut<engine::Visibility>(*e->item) = engine::Visibility::Hidden;
  }
  const engine::render::Image empty = p.shoot("units-empty-hands");
  EXPECT_GT(differing_pixels(held, empty, 0, 0, W, H), 100u) << "tools and loads show";
  EXPECT_EQ(p.w.get<Equipped>(units[0]), nullptr) << "an idle unit holds nothing";
}

TEST(UnitsRender, TheSelectionRingIsTranslucentGreenInFrontOfTheGroundItLiesOn) {
  constexpr int S = 128;
  auto ring_over = [&](glm::vec4 ground, const std::string& name) {
    Picture p({S, S}, kelvo::testing::source_assets());
    engine::render::StandardMaterial floor;
    floor.base_color = ground;
    floor.unlit = true;
    auto& meshes = *p.w.resource_mut<engine::Assets<engine::render::Mesh>>();
    auto& materials = *p.w.resource_mut<engine::Assets<engine::render::Material>>();
    p.w.spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Mesh3d{meshes.add(engine::render::Mesh::plane(5.0f))},
              engine::render::MeshMaterial3d{materials.add(engine::render::Material::from_standard(floor))});
    // The ring lies flat in the ground's own plane.
    const engine::Transform flat =
        engine::Transform::from_rotation(glm::angleAxis(glm::radians(-90.0f), glm::vec3(1, 0, 0)));
    p.w.spawn(flat, engine::GlobalTransform{}, engine::render::Mesh3d{meshes.add(ring_mesh())},
              engine::render::MeshMaterial3d{materials.add(engine::render::Material::from_standard(ring_material()))},
              engine::render::NotShadowCaster{});
    p.w.spawn(looking_from({0.0f, 2.0f, 0.6f}, {0, 0, 0}), engine::GlobalTransform{}, engine::render::Camera3d{});
    return p.shoot(name);
  };
  const engine::render::Image grey = ring_over({0.3f, 0.3f, 0.3f, 1.0f}, "units-ring-over-grey");
  const engine::render::Image black = ring_over({0.0f, 0.0f, 0.0f, 1.0f}, "units-ring-over-black");
  // Down the middle column: the ring band crosses it twice, the hole and the
  // ground around show grey.
  int band = 0, greyish = 0, seen_through = 0;
  for (int y = 0; y < S; ++y) {
    const auto g = grey.pixel_rgba8(S / 2, y);
    const auto b = black.pixel_rgba8(S / 2, y);
    const bool green = g[1] > g[0] + 60 && g[1] > g[2] + 20;
    band += green ? 1 : 0;
    greyish += std::abs(int(g[0]) - int(g[1])) < 6 && g[0] > 40 ? 1 : 0;
    // The ground shows through the ring: the same ring over black is darker in red.
    if (green && g[0] > b[0] + 3) ++seen_through;
  }
  EXPECT_GE(band, 6) << "the ring's band is green on the ground it lies in";
  EXPECT_GE(greyish, 40) << "the ground around and inside the ring";
  EXPECT_GE(seen_through, 3) << "translucent: the ground colours it";
}

}  // namespace
}  // namespace game::units
