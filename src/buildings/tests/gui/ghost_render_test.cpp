// The placement ghost as the renderer draws it: a stand-in house in grey
// slot colours painted in see-through green on a valid site and red on a
// refused one, over the whole model. Pictures are kept in the build's
// test-pictures folder.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "buildings/assets.hpp"
#include "buildings/placement.hpp"
#include "composite/plugin.hpp"
#include "composite/spawn.hpp"
#include "composite/tint.hpp"
#include "house.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"

namespace game::buildings {
namespace {

using namespace std::chrono_literals;
namespace render = engine::render;

// Renders a placement ghost offscreen and judges its colour by counting pixels. The draw function
// builds a fresh app for each verdict, spawns the grey house under a ghost entity, runs frames
// until the ghost material is on its meshes, then sorts the screenshot's pixels into a census. The
// test draws a valid and a refused site and compares the counts with loose thresholds, so small
// shading differences do not matter.
constexpr int W = 200, H = 160;
constexpr ::composite::Color GREY{0.5f, 0.5f, 0.5f, 1.0f};


// The three classes cannot overlap, and a pixel that fits none of them, such as the black
// background, is not counted.
struct Census {
  int green = 0, red = 0, grey = 0;
};

// The ghost drawn with its site judged `valid`.
Census draw_ghost(bool valid, std::string_view picture) {
  kelvo::testing::TempDir dir("kelvo-ghost-render");
  const std::filesystem::path assets = dir.path() / "assets";
  const std::string_view only[] = {"buildings"};
  EXPECT_TRUE(standins::write_all(assets, only));
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets / "shaders");
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(
      app, {.size = {W, H}, .assets = assets, .task_pools = engine::TaskPoolPlugin{1, 2}});
  app.add_plugins(composite::CompositePlugin{});
  engine::World& w = app.world();
  w.insert_resource(render::AmbientLight{glm::vec3(1.0f), 0.5f});
  w.spawn(engine::Transform{}.looking_at({-0.3f, -1.0f, -0.6f}, {0, 1, 0}), engine::GlobalTransform{},
          render::DirectionalLight{.illuminance = 6.0f});
  w.spawn(engine::Transform::from_translation({0.0f, 4.0f, 13.0f}).looking_at({0.0f, 2.3f, 0.0f}, {0, 1, 0}),
          engine::GlobalTransform{}, render::Tonemapping::None,
          render::Camera3d{.clear_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)});

  auto& materials = *w.resource_mut<engine::Assets<render::Material>>();
  BuildingAssets a;
  a.valid_material = materials.add(valid_ghost_material());
  a.invalid_material = materials.add(invalid_ghost_material());
  // Taken before the assets are moved into the world on the next line, since the handles in the
  // local may be gone after that.
  const auto wanted = valid ? a.valid_material : a.invalid_material;
  w.insert_resource(std::move(a));
  PlacementMode mode;
  mode.valid = valid;
  w.insert_resource(mode);
  // Ordered after the tint step so that, within a frame, the ghost material is applied last and
  // not covered by a slot colour.
  app.add_systems(engine::Update, engine::system<apply_ghost_materials>().after(composite::CompositeSystems::Tint));

  const engine::Entity ghost =
      w.spawn(BuildingGhost{}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited);
  engine::CommandQueue queue;
  engine::Commands commands(w, queue);
  engine::ChildSpawner below(commands, ghost);
  // Roof and wall both get grey, so a part that kept its own colour would show up in the grey
  // count.
  composite::spawn_composite(below, *w.resource<engine::AssetServer>(), testing::tinted_house(GREY, GREY), std::nullopt);
  queue.apply(w);

  const auto painted = [&] {
    std::size_t n = 0;
    // Looks at meshes in the whole world, which holds just this one house. No match yet leaves n
    // at 0, so an unloaded model is not taken for a painted one.
    for (auto [m, shadow] : w.query<const render::MeshMaterial3d&, const render::NotShadowCaster&>()) {
      if (!(m.handle == wanted)) return false;
      ++n;
    }
    // Two meshes are the roof and the wall. A tint task still pending could change a material
    // later, so the wait goes on until none is left.
    return n == 2 && w.query<const composite::TintTask&>().count() == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!painted() && std::chrono::steady_clock::now() < deadline) {
    app.update(16ms);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(painted()) << "both mesh parts carry the ghost's material and cast no shadow";
  for (int i = 0; i < 3; ++i) app.update(16ms);
  auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(picture));
  EXPECT_TRUE(img) << img.error().chain();
  Census c;
  if (!img) return c;
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto p = img->pixel_rgba8(x, y);
      const int r = p[0], g = p[1], b = p[2];
      // For example (60, 120, 80) is green, as 120 exceeds both 100 and 100; (60, 100, 60) is not,
      // since 100 is not above 100.
      c.green += g > r + 40 && g > b + 20;
      c.red += r > g + 40 && r > b + 40;
      // The floor of 40 on red keeps the black clear colour, whose channels are also equal, out of
      // the grey count.
      c.grey += r > 40 && std::abs(r - g) < 12 && std::abs(g - b) < 12;
    }
  }
  return c;
}

TEST(GhostRender, GreenOnAValidSiteRedOnARefusedOne) {
  const Census ok = draw_ghost(true, "placement-ghost-valid");
  EXPECT_GT(ok.green, 400);
  EXPECT_LT(ok.red, 20);
  EXPECT_LT(ok.grey, 20) << "no grey of the model's own colours shows through";
  const Census bad = draw_ghost(false, "placement-ghost-invalid");
  EXPECT_GT(bad.red, 400);
  EXPECT_LT(bad.green, 20);
  EXPECT_LT(bad.grey, 20);
}

}  // namespace
}  // namespace game::buildings
