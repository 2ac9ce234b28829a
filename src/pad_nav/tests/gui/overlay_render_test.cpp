// The pad's overlay as drawn: the white crosshair ring at the pointer, the
// green selection circle's rim at its radius around it, and the target ring
// hidden while the circle selects. The picture is kept in the build's
// test-pictures folder.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "pad_nav/plugin.hpp"

namespace input::pad_nav {
namespace {

using namespace std::chrono_literals;

// A hidden 200 x 160 window over a black scene, the UI on top, grabbed once
// the UI is drawn; the pad's crosshair at `pointer` in the game.
struct OverlayScreen {
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;
  explicit OverlayScreen(glm::vec2 pointer) {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {200, 160}});
    app.add_plugins(engine::ui::UiPlugin{});
    grab = kelvo::testing::grab_after(app, engine::ui::UiPass::Draw);
    InputState in;
    in.gamepad = true;
    in.crosshair = true;
    in.pointer = pointer;
    app.insert_resource(in);
    app.world().spawn(engine::Transform{}, engine::GlobalTransform{},
                      engine::render::Camera3d{.clear_color = {0, 0, 0, 1}});
  }
  const engine::render::Image& draw() {
    for (int i = 0; i < 3; ++i) app.update(16ms);
    return grab->picture;
  }
};

TEST(PadOverlayRender, TheCirclesStandAtTheirPixels) {
  OverlayScreen screen({100, 80});
  engine::App& app = screen.app;
  app.add_plugins(PadNavPlugin{});
  app.init_state(game::AppState::InGame);
  app.world().insert_resource(PadRadius{true, 50.0f, true});
  app.world().insert_resource(PadTarget{engine::Entity{}, glm::vec2(40, 40)});
  const engine::render::Image& img = screen.draw();
  ASSERT_TRUE(kelvo::testing::keep_picture(img, "pad-overlay"));
  auto px = [&](int x, int y) { return img.pixel_rgba8(x, y); };
  // The crosshair's white rim, 9 px from the pointer, 2 px wide.
  const auto rim = px(100 + 8, 80);
  EXPECT_GT(rim[0], 150);
  EXPECT_GT(rim[2], 150);
  // The circle's green rim at 50 px, and its faint fill inside.
  const auto edge = px(100 + 49, 80);
  EXPECT_GT(edge[1], 150);
  EXPECT_LT(edge[0], 140);
  const auto fill = px(100 + 30, 80);
  EXPECT_GT(fill[1], fill[0]);
  EXPECT_LT(fill[1], 60);
  // Outside the circle: the clear colour. The ring around the target at
  // (40, 40) gives way to the selecting circle.
  EXPECT_LT(px(100 + 60, 80)[1], 10);
  EXPECT_LT(px(40 + 21, 40)[1], 10);
}

// At 100 %, 125 % and 150 % the crosshair and the target ring grow with the
// UI and stay centred on the pointer and on the target; the selecting circle
// keeps the radius in window pixels that selects, whatever the scale.
TEST(PadOverlayRender, TheCirclesKeepToTheirPointsAtEveryUiScale) {
  const glm::vec2 pointer{100.0f, 80.0f}, target{40.0f, 40.0f};
  const float radius = 50.0f;
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    for (const bool selecting : {false, true}) {
      OverlayScreen screen(pointer);
      engine::App& app = screen.app;
      app.insert_resource(engine::ui::UiScale{scale});
      // The overlay alone, drawn from the resources set here: the plugin's
      // snapping would take the target away (no units here).
      app.insert_resource(PadRadius{selecting, selecting ? radius : 0.0f, selecting});
      app.insert_resource(PadTarget{engine::Entity{}, target});
      app.add_systems(engine::Startup, engine::system<spawn_overlay>());
      app.add_systems(engine::Update, engine::system<update_overlay>());
      app.init_state(game::AppState::InGame);
      const engine::render::Image& img = screen.draw();
      ASSERT_TRUE(kelvo::testing::keep_picture(
          img, fmt::format("pad-overlay-{}-{:.0f}", selecting ? "circle" : "ring", scale * 100)));
      auto px = [&](float x, float y) { return img.pixel_rgba8(static_cast<int>(x), static_cast<int>(y)); };
      // The crosshair's white rim, 9 of its px around the pointer, on both sides.
      for (const float side : {-1.0f, 1.0f}) {
        const auto rim = px(pointer.x + side * 8.0f * scale, pointer.y);
        EXPECT_GT(rim[0], 150) << side;
        EXPECT_GT(rim[2], 150) << side;
      }
      if (selecting) {
        // The circle's green rim at 50 window pixels, and nothing beyond it.
        EXPECT_GT(px(pointer.x + radius - 1.0f, pointer.y)[1], 150);
        EXPECT_LT(px(pointer.x + radius + 4.0f, pointer.y)[1], 10);
      } else {
        // The ring's green rim 22 of its px around the target, on both sides.
        for (const float side : {-1.0f, 1.0f}) {
          const auto rim = px(target.x + side * 21.0f * scale, target.y);
          EXPECT_GT(rim[1], 150) << side;
          EXPECT_LT(rim[0], 140) << side;
        }
      }
    }
  }
}

}  // namespace
}  // namespace input::pad_nav
