// The icon renderer on Mesa's software rasteriser: a composite of one
// stand-in block comes out as a 256 × 256 PNG whose corners are transparent
// and whose middle is the block, opaque, framed by the orthographic camera
// with its margin. The icon is kept in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "devtools/icon_render.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"

namespace devtools::icon_render {
namespace {

using namespace std::chrono_literals;

// The renderer over every composite of `assets`/composites, run on a hidden
// window until it ends itself (or 1200 frames pass): its exit, if any.
std::optional<engine::AppExit> render_icons(const std::filesystem::path& assets) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {64, 64}, .assets = assets,
                                                     .task_pools = engine::TaskPoolPlugin{1, 2}});
  IconGen gen;
  gen.composites = list_composites(assets / "composites", {});
  gen.icons_dir = assets / "ui" / "icons";
  app.insert_resource(std::move(gen));
  app.add_plugins(IconRenderPlugin{});
  std::optional<engine::AppExit> exit;
  // Bounded by time, not frames: the models load on the asset threads,
  // which a loaded machine may leave behind for many frames.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!exit && std::chrono::steady_clock::now() < end) {
    app.update(16ms);
    exit = app.take_exit();
  }
  return exit;
}

TEST(IconRender, ABlockBecomesAnOpaqueIconOnATransparentGround) {
  kelvo::testing::TempDir dir("kelvo-icons-gui");
  const std::filesystem::path assets = dir.path() / "assets";
  ASSERT_TRUE(standins::write_stand_in_block(assets));
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets / "shaders");
  std::filesystem::create_directories(assets / "composites");
  composite::CompositeDef block = composite::CompositeDef::new_document();
  composite::PartDef part;
  part.translation = {3.0f, 0.5f, -2.0f};  // off the origin: the fit follows it
  part.scale = {1.0f, 2.0f, 1.0f};
  part.kind = composite::ModelPart{std::string(standins::STAND_IN_BLOCK), {}, std::nullopt};
  block.parts.push_back(part);
  ASSERT_TRUE(composite::save(assets / "composites" / "block.json", block));

  ASSERT_EQ(list_composites(assets / "composites", {}).size(), 1u);
  const std::optional<engine::AppExit> exit = render_icons(assets);
  ASSERT_TRUE(exit) << "the renderer ends by itself";
  EXPECT_TRUE(exit->is_success());
  auto icon = engine::render::read_png(assets / "ui" / "icons" / "block.png");
  ASSERT_TRUE(icon) << icon.error().chain();
  ASSERT_TRUE(kelvo::testing::keep_picture(*icon, "icon-block"));
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{255u, 0u}, std::pair{0u, 255u}, std::pair{255u, 255u}})
    EXPECT_EQ(icon->pixel_rgba8(x, y)[3], 0) << x << "," << y;
  EXPECT_EQ(icon->pixel_rgba8(128, 128)[3], 255);
  // The margin: the block's extremes stay inside the picture, not far from
  // its edges (a 12 % margin on the larger extent).
  unsigned top = 256, bottom = 0, left = 256, right = 0;
  for (unsigned y = 0; y < 256; ++y)
    for (unsigned x = 0; x < 256; ++x)
      if (icon->pixel_rgba8(x, y)[3] > 128) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_GT(top, 4u);
  EXPECT_LT(bottom, 251u);
  EXPECT_GT(left, 4u);
  EXPECT_LT(right, 251u);
  EXPECT_GT(std::max(bottom - top, right - left), 180u) << "the box fills the view";
}

// The icon shows a composite as the world draws it: the house model's Roof
// and Wall take the colours of the composite's slots, not the model file's
// own (a dark red-brown roof and beige walls), through the same spawning and
// tinting as the buildings in the game.
TEST(IconRender, TheModelsTakeTheirSlotColours) {
  kelvo::testing::TempDir dir("kelvo-icons-gui-tints");
  const std::filesystem::path assets = dir.path() / "assets";
  auto made = standins::write_all(assets);
  ASSERT_TRUE(made) << made.error().chain();
  // Without the stand-in icons: only this run's picture may be found.
  std::filesystem::remove_all(assets / "ui" / "icons");
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets / "shaders");
  composite::CompositeDef house = composite::CompositeDef::new_document();
  // A green roof over blue walls: colours the model file has nowhere.
  house.slots = {{"roof", {0.1f, 0.6f, 0.15f, 1.0f}}, {"wall", {0.2f, 0.3f, 0.85f, 1.0f}}};
  composite::PartDef part;
  part.kind = composite::ModelPart{"models/buildings/house.glb",
                                   {composite::TintDef{"Roof", "roof", std::nullopt},
                                    composite::TintDef{"Wall", "wall", std::nullopt}},
                                   std::nullopt};
  house.parts.push_back(part);
  std::filesystem::create_directories(assets / "composites");
  ASSERT_TRUE(composite::save(assets / "composites" / "house.json", house));

  const std::optional<engine::AppExit> exit = render_icons(assets);
  ASSERT_TRUE(exit) << "the renderer ends by itself";
  auto icon = engine::render::read_png(assets / "ui" / "icons" / "house.png");
  ASSERT_TRUE(icon) << icon.error().chain();
  ASSERT_TRUE(kelvo::testing::keep_picture(*icon, "icon-house-slot-colours"));
  ASSERT_EQ(icon->width, 256u);
  // Lit from two sides and the ambient, each face a shade of its slot's hue:
  // green leads on the roof, blue on the walls; the file's own colours
  // (red leading) are nowhere.
  int green = 0, blue = 0, red = 0, opaque = 0;
  for (unsigned y = 0; y < 256; ++y)
    for (unsigned x = 0; x < 256; ++x) {
      const auto p = icon->pixel_rgba8(x, y);
      if (p[3] != 255) continue;
      ++opaque;
      green += p[1] > p[0] + 30 && p[1] > p[2] + 20;
      blue += p[2] > p[0] + 30 && p[2] > p[1] + 20;
      red += p[0] > p[1] + 20 && p[0] > p[2] + 20;
    }
  EXPECT_GT(opaque, 256 * 256 / 4);
  EXPECT_GT(green, opaque / 10) << "the roof's slot colour";
  EXPECT_GT(blue, opaque / 10) << "the walls' slot colour";
  EXPECT_LT(red, opaque / 100) << "the model file's own colours";
}

}  // namespace
}  // namespace devtools::icon_render
