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

  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {64, 64}, .assets = assets,
                                                     .task_pools = engine::TaskPoolPlugin{1, 2}});
  IconGen gen;
  gen.composites = list_composites(assets / "composites", {});
  gen.icons_dir = assets / "ui" / "icons";
  ASSERT_EQ(gen.composites.size(), 1u);
  app.insert_resource(std::move(gen));
  app.add_plugins(IconRenderPlugin{});
  std::optional<engine::AppExit> exit;
  for (int i = 0; i < 1200 && !exit; ++i) {
    app.update(16ms);
    exit = app.take_exit();
  }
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

}  // namespace
}  // namespace devtools::icon_render
