// The open console over a scene, drawn by the whole app on Mesa's software
// rasteriser: a dark bar across the bottom edge that lets the scene through
// at 6 % only (a panel under it shows no text through its lines),
// light-green text on it. The picture is kept for a look.

#include <gtest/gtest.h>

#include <cmath>

#include "console/plugin.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "../support.hpp"

namespace {

using namespace console_test;
namespace render = engine::render;

constexpr unsigned W = 480, H = 270;

struct Rgb {
  int r, g, b;
};
Rgb at(const render::Image& img, unsigned x, unsigned y) {
  const auto p = img.pixel_rgba8(x, y);
  return {p[0], p[1], p[2]};
}

TEST(ConsoleRender, ABarAcrossTheBottomOverTheScene) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}});
  app.add_plugins(engine::ui::UiPlugin{});
  app.insert_resource(input::Bindings::defaults());
  app.insert_resource(input::InputState{});
  game::Session session;
  session.role = static_cast<std::uint8_t>(Role::Admin);
  app.insert_resource(session);
  app.add_plugins(console::ConsolePlugin{});
  auto grab = kelvo::testing::grab_after(app, engine::ui::UiPass::Draw);
  // The scene: a warm flat colour, as it is without a tone curve.
  app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, render::Tonemapping::None,
                    render::Camera3d{.clear_color = {0.6f, 0.35f, 0.15f, 1.0f}});

  auto frame = [&] {
    app.update(16ms);
    app.update(16ms);
    return grab->picture;
  };
  const render::Image closed = frame();
  // The window's own device systems feed the keyboard here, so the state is
  // set as the keys would have left it.
  game::ConsoleState& state = *app.world().resource_mut<game::ConsoleState>();
  state.push_line("2 collegati:");
  state.push_line("  Ada [superadmin] — 0 villaggi, 0%");
  state.open = true;
  state.input = "/s";
  const render::Image open = frame();
  ASSERT_EQ(open.width, W);
  ASSERT_TRUE(kelvo::testing::keep_picture(open, "console-open"));

  // Closed, nothing covers the scene.
  const Rgb scene = at(closed, W / 2, H / 2);
  EXPECT_GT(scene.r, 150);
  for (unsigned x : {2u, W / 2, W - 3}) EXPECT_EQ(at(closed, x, H - 3).r, scene.r);

  // The bar's top edge: the first row from the bottom with the scene as it is.
  unsigned top = H;
  while (top > 0 && at(open, W - 3, top - 1).r < scene.r - 10) --top;
  const unsigned bar = H - top;
  // Four lines of 14-px text (the two lines, the prompt, the hints) and 8 px above and below.
  EXPECT_GT(bar, 4 * 14 + 16) << "bar height " << bar;
  EXPECT_LT(bar, H / 2) << "bar height " << bar;
  EXPECT_EQ(at(open, W / 2, top / 2).r, scene.r);  // above the bar the scene is untouched

  // The whole width, to the edges, at 6 % of the scene where no text lies.
  for (unsigned x : {0u, 2u, W - 3, W - 1}) {
    const Rgb p = at(open, x, H - 2);
    EXPECT_NEAR(p.r, 0.06 * scene.r, 3) << "x " << x;
    EXPECT_NEAR(p.g, 0.06 * scene.g, 3) << "x " << x;
    EXPECT_NEAR(p.b, 0.06 * scene.b, 3) << "x " << x;
  }

  // Light green text: pixels inside the bar where green leads red and blue.
  int green = 0;
  for (unsigned y = top; y < H; ++y)
    for (unsigned x = 0; x < W / 2; ++x) {
      const Rgb p = at(open, x, y);
      green += p.g > 150 && p.g > p.r + 40 && p.g > p.b + 25;
    }
  EXPECT_GT(green, 100);
}

}  // namespace
