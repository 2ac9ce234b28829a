// The character debug scene as a developer sees it, drawn by the whole
// application on Mesa's software rasteriser: the panel on the left in its
// parchment colour, the king in the middle with the pickaxe in his hand.
// Pictures are kept in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "devtools/character_debug.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"
#include "window/ui_font.hpp"

namespace devtools::character_debug {
namespace {

using namespace std::chrono_literals;
constexpr unsigned W = 640, H = 400;

int differing(const engine::render::Image& a, const engine::render::Image& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto p = a.pixel_rgba8(x, y), q = b.pixel_rgba8(x, y);
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(p[k]) - int(q[k])) > 24) {
          ++n;
          break;
        }
    }
  return n;
}

TEST(CharacterDebugRender, ThePanelOnTheLeftAndTheKingWithHisPickaxeInTheMiddle) {
  kelvo::testing::TempDir dir("kelvo-chardebug-gui");
  const std::filesystem::path assets = dir.path() / "assets";
  auto made = standins::write_all(assets);
  ASSERT_TRUE(made) << made.error().chain();
  std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets / "shaders");

  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}, .assets = assets,
                                                     .task_pools = engine::TaskPoolPlugin{1, 2}});
  app.add_plugins(engine::ui::UiPlugin{});
  app.add_plugins(ui_font::UiFontPlugin{});
  app.insert_resource(camera::ClearColor{CLEAR_SRGB});
  app.add_plugins(CharacterDebugPlugin{});
  auto grab = kelvo::testing::grab_after(app, engine::ui::UiPass::Draw);
  engine::World& w = app.world();
  // The assets arrive in the background; then the scene runs its frames.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  auto equipped = [&] {
    const Rig& r = *w.resource<Rig>();
    return r.equipped && !w.children_of(*r.equipped).empty();
  };
  while (!equipped() && std::chrono::steady_clock::now() < deadline) {
    app.update(16ms);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(equipped());
  for (int i = 0; i < 120; ++i) app.update(16ms);
  const engine::render::Image scene = grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(scene, "character-debug-scene"));

  // The panel's parchment at its left edge, well below its buttons' rows.
  for (auto [x, y] : {std::pair{4, 390}, std::pair{260, 200}, std::pair{2, 5}}) {
    const auto p = scene.pixel_rgba8(x, y);
    EXPECT_NEAR(p[0], 226, 12) << x << "," << y;
    EXPECT_NEAR(p[1], 209, 12) << x << "," << y;
    EXPECT_NEAR(p[2], 171, 12) << x << "," << y;
  }
  // The same scene without the pickaxe, then without the king.
  Rig& rig = *w.resource_mut<Rig>();
  rig.item = 0;
  rig.equip_pending = true;
  for (int i = 0; i < 3; ++i) app.update(16ms);
  const engine::render::Image bare = grab->picture;
  ASSERT_TRUE(kelvo::testing::keep_picture(bare, "character-debug-no-item"));
  *w.get_mut<engine::Visibility>(*w.resource<Rig>()->char_root) = engine::Visibility::Hidden;
  for (int i = 0; i < 3; ++i) app.update(16ms);
  const engine::render::Image empty = grab->picture;

  // The king stands at the window's centre, right of the panel; the
  // pickaxe hangs at his hand beside him.
  const int king = differing(bare, empty, 272, 0, W, H);
  const int pickaxe = differing(scene, bare, 272, 0, W, H);
  EXPECT_GT(king, 1500);
  EXPECT_GT(pickaxe, 40);
}

}  // namespace
}  // namespace devtools::character_debug
