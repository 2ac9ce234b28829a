// Vein rocks as the renderer draws them: one stand-in rock in each ore's
// material (stone grey, iron a dark red-brown, clay orange), and the same
// rocks with the plain standard material of the same values, which the
// fog-aware material matches while the fog is off. Pictures are kept in the
// build's test-pictures folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "materials/plugins.hpp"
#include "standins/standins.hpp"
#include "veins/assets.hpp"
#include "veins/culling.hpp"
#include "veins/patches.hpp"

namespace game::veins {
namespace {

using namespace std::chrono_literals;
namespace render = engine::render;

constexpr int W = 240, H = 120;
constexpr std::array<VeinKind, 3> KINDS{VeinKind::Stone, VeinKind::Iron, VeinKind::Clay};

// Three rocks side by side, seen from the front and a little above, each
// tinted by the veins' own system with the materials of `material`.
render::Image shoot(const std::filesystem::path& assets, const std::string& name,
                    render::Material (*material)(VeinKind)) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(
      app, {.size = {W, H}, .assets = assets, .task_pools = engine::TaskPoolPlugin{1, 2}});
  app.add_plugins(engine::gltf::GltfPlugin{}, materials::FogPlugin{});
  engine::World& w = app.world();
  const auto scene = w.resource_mut<engine::AssetServer>()->load<engine::gltf::GltfSceneAsset>(
      std::string(ROCK_MODELS[0]) + "#Scene0");
  VeinAssets a;
  a.models.push_back(scene);
  for (VeinKind k : KINDS) a.materials.emplace(k, w.resource_mut<engine::Assets<render::Material>>()->add(material(k)));
  app.insert_resource(a);
  app.add_systems(engine::Update, engine::system<retint_vein_rocks>());
  w.insert_resource(render::AmbientLight{glm::vec3(1.0f), 0.3f});
  w.spawn(engine::Transform::from_xyz(0.0f, 0.9f, 2.6f).looking_at({0.0f, 0.15f, 0.0f}, {0, 1, 0}),
          engine::GlobalTransform{}, render::Camera3d{.clear_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)});
  w.spawn(engine::Transform{}.looking_at({-0.4f, -1.0f, -0.7f}, {0, 1, 0}), engine::GlobalTransform{},
          render::DirectionalLight{.illuminance = 5.0f});
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    engine::Transform t = engine::Transform::from_xyz(-1.0f + static_cast<float>(i), 0.0f, 0.0f);
    t.scale = glm::vec3(1.3f);
    w.spawn(VeinRock{{0, 1, 0}, 1.3f, 0.0f, KINDS[i]}, engine::gltf::SceneRoot{scene}, t, engine::Visibility::Inherited);
  }
  // Until the model's meshes are there and all carry an ore's material.
  const auto tinted = [&] {
    int n = 0;
    for (const render::MeshMaterial3d& m : w.query<const render::MeshMaterial3d&>()) {
      bool ours = false;
      for (const auto& [k, h] : a.materials) ours = ours || m.handle == h;
      if (!ours) return false;
      ++n;
    }
    return n == 3;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!tinted() && std::chrono::steady_clock::now() < deadline) {
    app.update(16ms);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(tinted());
  for (int i = 0; i < 3; ++i) app.update(16ms);
  auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
  EXPECT_TRUE(img) << img.error().chain();
  return img ? std::move(*img) : render::Image{};
}

render::Material plain(VeinKind k) { return render::Material::from_standard(ore_material(k).standard); }

// The mean colour (0 to 1) of the lit pixels of one third of the picture.
glm::vec3 mean_of_third(const render::Image& img, int third) {
  glm::dvec3 sum(0.0);
  int n = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = third * W / 3; x < (third + 1) * W / 3; ++x) {
      const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (p[0] + p[1] + p[2] < 30) continue;
      sum += glm::dvec3(p[0], p[1], p[2]) / 255.0;
      ++n;
    }
  }
  EXPECT_GT(n, 300) << "a rock in third " << third;
  return n ? glm::vec3(sum / static_cast<double>(n)) : glm::vec3(0.0f);
}

// Hue in degrees and saturation of a colour.
std::pair<float, float> hue_saturation(glm::vec3 c) {
  const float hi = std::max({c.x, c.y, c.z}), lo = std::min({c.x, c.y, c.z});
  if (hi - lo < 1e-6f) return {0.0f, 0.0f};
  float h = 0.0f;
  if (hi == c.x) h = 60.0f * std::fmod((c.y - c.z) / (hi - lo) + 6.0f, 6.0f);
  else if (hi == c.y) h = 60.0f * ((c.z - c.x) / (hi - lo) + 2.0f);
  else h = 60.0f * ((c.x - c.y) / (hi - lo) + 4.0f);
  return {h, (hi - lo) / hi};
}

TEST(VeinsRender, EachOreHasItsColourAndTheFogOffChangesNothing) {
  kelvo::testing::TempDir dir("kelvo-veins-render");
  const std::filesystem::path assets = dir.path() / "assets";
  const std::string_view only[] = {"rocks"};
  ASSERT_TRUE(standins::write_all(assets, only));
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets / "shaders");

  const render::Image fogged = shoot(assets, "veins-ores", &ore_material);
  const glm::vec3 stone = mean_of_third(fogged, 0), iron = mean_of_third(fogged, 1), clay = mean_of_third(fogged, 2);
  const auto [stone_hue, stone_sat] = hue_saturation(stone);
  const auto [iron_hue, iron_sat] = hue_saturation(iron);
  const auto [clay_hue, clay_sat] = hue_saturation(clay);
  EXPECT_LT(stone_sat, 0.12f) << "stone is grey";
  EXPECT_GT(iron_sat, 0.2f);
  EXPECT_LT(iron_hue, 30.0f) << "iron leans to red";
  EXPECT_GT(clay_sat, 0.35f);
  EXPECT_GT(clay_hue, 18.0f) << "clay is orange";
  EXPECT_LT(clay_hue, 45.0f);
  EXPECT_LT(iron.x + iron.y + iron.z, clay.x + clay.y + clay.z) << "iron is the darker";
  EXPECT_GT(clay_sat, iron_sat);

  const render::Image standard = shoot(assets, "veins-ores-standard", &plain);
  ASSERT_EQ(standard.data.size(), fogged.data.size());
  int off = 0;
  for (std::size_t i = 0; i < fogged.data.size(); ++i) off += std::abs(int(fogged.data[i]) - int(standard.data[i])) > 2;
  EXPECT_LT(off, 10) << "pixels where the fog-aware rocks differ from the plain ones";
}

}  // namespace
}  // namespace game::veins
