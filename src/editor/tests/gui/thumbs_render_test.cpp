// Thumbnails rendered for real: stand-in models of the test world framed
// on the hidden stage and written as 128 × 128 pictures, the stage's
// background at the corners and the model in the middle.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "editor/thumbs.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/wait.hpp"

namespace composite_editor {
namespace {

using namespace std::chrono_literals;

TEST(ThumbnailRender, StandInModelsAreFramedAndWritten) {
  // The test world's models and textures with the sources' shaders, and a
  // cache folder of the run's own.
  kelvo::testing::TempDir root;
  const std::filesystem::path world = std::filesystem::path(KELVO_BINARY_DIR) / "test-world/assets";
  std::filesystem::create_directory_symlink(world / "models", root / "models");
  std::filesystem::create_directory_symlink(world / "textures", root / "textures");
  std::filesystem::create_directory_symlink(std::filesystem::path(KELVO_SOURCE_DIR) / "assets/shaders", root / "shaders");
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {64, 64}, .assets = root.path(), .task_pools = engine::TaskPoolPlugin{1, 2}});
  app.add_plugins(engine::gltf::GltfPlugin{});
  const std::vector<CatalogModel> models{{"Crate_01", "models/items/misc/SM_Item_Crate_01.glb"},
                                         {"Rock_01", "models/nature/rocks/SM_Env_Rock_01.glb"},
                                         // Skinned on a centimetre skeleton: framed by its posed joints.
                                         {"king", "models/characters/king.glb"}};
  app.insert_resource(Catalog{{CatalogGroup{"props", models}}});
  app.init_resource<ThumbGen>();
  app.insert_resource(ThumbFiles{.cache = root / ".thumbcache"});
  app.add_systems(engine::Startup, engine::system<setup_thumbs>());
  app.add_systems(engine::Update, engine::chain(engine::system<thumb_gen>(), engine::system<thumb_propagate_layers>()));
  const auto file = [&](const CatalogModel& m) { return thumb_file(*app.world().resource<ThumbFiles>(), m.path); };
  auto all_written = [&] {
    return std::ranges::all_of(models, [&](const CatalogModel& m) { return std::filesystem::exists(file(m)); });
  };
  // The models load and the pictures are written off the frame, one model
  // after the other.
  EXPECT_TRUE(kelvo::testing::frames_until(app, all_written, std::chrono::seconds(120)));

  for (const CatalogModel& m : models) {
    SCOPED_TRACE(m.name);
    std::ifstream in(file(m), std::ios::binary);
    ASSERT_TRUE(in) << "no picture written";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, THUMB_SIZE);
    ASSERT_EQ(picture->height, THUMB_SIZE);
    ASSERT_TRUE(kelvo::testing::keep_picture(*picture, "thumb-" + m.name));
    const auto corner = picture->pixel_rgba8(2, 2);
    for (auto [x, y] : {std::pair{125u, 2u}, {2u, 125u}, {125u, 125u}}) {
      const auto p = picture->pixel_rgba8(x, y);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], corner[k], 3) << "corner " << x << ", " << y;
    }
    EXPECT_NEAR(corner[0], 0.13 * 255, 4) << "the stage's background";
    EXPECT_NEAR(corner[2], 0.17 * 255, 4);
    const auto middle = picture->pixel_rgba8(64, 64);
    const int diff = std::abs(middle[0] - corner[0]) + std::abs(middle[1] - corner[1]) + std::abs(middle[2] - corner[2]);
    EXPECT_GT(diff, 30) << "the model is not in the middle";
  }
}

}  // namespace
}  // namespace composite_editor
