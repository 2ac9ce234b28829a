// The clock's sun, the fog of war and the clock widget drawn by Mesa's
// software rasteriser (SDL's offscreen driver); the pictures are kept in the
// build folder's test-pictures for a look.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "camera/plugin.hpp"
#include "game_state/state.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "sky/clock.hpp"
#include "sky/clock_hud.hpp"
#include "sky/fog.hpp"
#include "sky/weather_plugin.hpp"

namespace sky {
namespace {

using namespace std::chrono_literals;
namespace render = engine::render;
namespace ui = engine::ui;

constexpr float R = 12742.0f;
constexpr double DAY = 86'400.0;

// A square of `half` units each side of the point (0, 0, R) on the sea-level
// sphere, facing +z, in `colour`.
render::Mesh patch(float half, glm::vec4 colour) {
  render::Mesh m;
  m.positions = {{-half, -half, R}, {half, -half, R}, {half, half, R}, {-half, half, R}};
  m.normals.assign(4, {0, 0, 1});
  m.colors.assign(4, colour);
  m.uv0.assign(4, {0.0f, 0.0f});
  m.indices = std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
  return m;
}

double mean_luma(const render::Image& img) {
  double s = 0.0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) s += kelvo::testing::luma(img, static_cast<int>(x), static_cast<int>(y));
  return s / (img.width * img.height);
}

// An app drawing into a hidden window: the camera `height` units above the
// point (0, 0, R) looking down on it, with the game's exposure.
struct Scene {
  engine::App app;
  std::vector<engine::Handle<render::Material>> keep;

  Scene(glm::uvec2 size, float height) {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = size});
    app.insert_resource(net::Settings{});
    camera::OrbitCam cam;
    cam.lat = cam.lon = 0.0;
    cam.distance = cam.target_distance = 1000.0;
    app.insert_resource(cam);
    render::Camera3d c;
    c.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    app.world().spawn(engine::Transform::from_xyz(0, 0, R + height).looking_at({0, 0, R}, {0, 1, 0}),
                      engine::GlobalTransform{}, c, render::PerspectiveProjection{}, render::Exposure{camera::GAME_EV100});
  }
  void draw(const render::Mesh& mesh, render::Material material) {
    auto mesh_handle = app.world().resource_mut<engine::Assets<render::Mesh>>()->add(mesh);
    auto mat = app.world().resource_mut<engine::Assets<render::Material>>()->add(std::move(material));
    app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, render::Mesh3d{mesh_handle},
                      render::MeshMaterial3d{mat});
    keep.push_back(mat);
  }
  render::Image shoot(const std::string& name, int frames = 6) {
    for (int i = 0; i < frames; ++i) app.update(100ms);
    auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
    EXPECT_TRUE(img) << img.error().chain();
    return img ? std::move(*img) : render::Image{};
  }
};

// The terrain under the clock's sun at the game's exposure: day at noon,
// night at midnight on the same ground, seen from straight above.
TEST(SkyRender, TheSunLightsTheGroundAtNoonAndNotAtMidnight) {
  auto shoot_at = [](double t, const std::string& name) {
    Scene s({96, 96}, 6.0f);
    game::GameClock clock;
    clock.time = t;
    clock.speed = 0.0;
    s.app.insert_resource(clock);
    s.app.add_plugins(materials::GrassPlugin{}, clock::ClockPlugin{}, weather::WeatherPlugin{});
    // A clear sky over the patch, whatever the field holds there.
    s.app.world().resource_mut<weather::Weather>()->zones[0] = weather::WeatherZone{0, 0, 1, -5.0f};
    s.draw(patch(4.0f, {0.10f, 0.22f, 0.06f, 1.0f}), materials::material(materials::GrassExtension{}, {}));
    return s.shoot(name);
  };
  const render::Image noon = shoot_at(81 * DAY + 43'200.0, "sky-sun-noon");
  const render::Image midnight = shoot_at(81 * DAY, "sky-sun-midnight");
  const double day = mean_luma(noon), night = mean_luma(midnight);
  // Neither black nor burnt out at noon; dark at night.
  EXPECT_GT(day, 25.0);
  EXPECT_LT(day, 230.0);
  EXPECT_LT(night, day / 4) << night << " against " << day;
  const auto mid = noon.pixel_rgba8(48, 48);
  EXPECT_GT(mid[1], mid[0]);  // still green
  EXPECT_GT(mid[1], mid[2]);
}

// One disc of the fog of war (the player's territory, 20 units about the
// point below the camera): clear inside, veiled outside.
TEST(SkyRender, OneFogDiscClearsItsInsideAndVeilsTheRest) {
  kelvo::testing::ScopedEnv test_disc("KELVO_FOG_TEST", std::nullopt);
  Scene s({128, 128}, 70.0f);
  s.app.world().resource_mut<net::Settings>()->graphics.clouds = 0;
  game::Session session;
  session.my_id = protocol::PlayerId{1};
  session.territory = protocol::Territory{{0, 0, 1}, 20.0};
  s.app.insert_resource(session);
  s.app.insert_resource(game::GameClock{});
  s.app.add_plugins(fog::FogPlugin{});
  render::StandardMaterial white;
  white.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
  white.unlit = true;
  s.draw(patch(60.0f, glm::vec4(1.0f)), materials::material(materials::FogExtension{}, white));
  const render::Image img = s.shoot("sky-fog-disc");
  ASSERT_EQ(img.width, 128u);
  // Inside the disc the surface keeps its own colour (0.8 linear is 231 in
  // sRGB); 37 units out, beyond the disc's soft edge, it lies under the veil.
  const float centre = kelvo::testing::luma(img, 64, 64);
  const float corner = kelvo::testing::luma(img, 6, 6);
  EXPECT_NEAR(centre, 231.0f, 3.0f);
  EXPECT_LT(corner, centre * 0.85f) << corner << " against " << centre;
  // Without haze banks (the cheapest clouds) the veil is even.
  EXPECT_NEAR(kelvo::testing::luma(img, 121, 121), corner, 2.0f);
}

// The widget at the default time over a dark screen: the parchment panel in
// the top right corner, the dial's face in its day colour at the start view.
TEST(SkyRender, TheClockWidgetSitsInTheTopRightCorner) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {480, 200}});
  app.add_plugins(ui::UiPlugin{});
  app.insert_resource(net::Settings{});
  app.insert_resource(camera::OrbitCam{});
  app.add_plugins(clock::ClockPlugin{});
  app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, render::Camera3d{});
  for (int i = 0; i < 3; ++i) app.update(16ms);
  auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path("sky-clock-widget"));
  ASSERT_TRUE(img) << img.error().chain();

  ui::Rect panel{}, face{};
  for (auto [node, root] : app.world().query<const ui::ComputedNode&, engine::Has<game::ClockHudRoot>>())
    if (root) panel = node.rect();
  for (auto [node, dial] : app.world().query<const ui::ComputedNode&, engine::Has<clock::ClockFace>>())
    if (dial) face = node.rect();
  EXPECT_NEAR(panel.max.x, 480.0f - 12.0f, 1.0f);
  EXPECT_NEAR(panel.min.y, 10.0f, 1.0f);
  EXPECT_GT(panel.max.y - panel.min.y, 56.0f);
  EXPECT_LT(panel.min.x, face.min.x);  // the texts to the left of the dial

  // The panel's parchment between the texts and the dial, the face's colour
  // inside the dial above its horizon, the black screen left of the panel.
  const auto paper = img->pixel_rgba8(static_cast<std::uint32_t>(face.min.x - 5), static_cast<std::uint32_t>(panel.min.y + 12));
  EXPECT_GT(paper[0], 120);
  EXPECT_GT(paper[0], paper[2]);
  const glm::vec4 want = clock::dial_look(16'812'000.0, camera::OrbitCam{}.lat, camera::OrbitCam{}.lon).face;
  const auto sky = img->pixel_rgba8(static_cast<std::uint32_t>(face.min.x + 12), static_cast<std::uint32_t>(face.min.y + 20));
  EXPECT_NEAR(sky[0], want.x * 255, 12);
  EXPECT_NEAR(sky[1], want.y * 255, 12);
  EXPECT_NEAR(sky[2], want.z * 255, 12);
  const auto outside = img->pixel_rgba8(static_cast<std::uint32_t>(panel.min.x - 20), 40);
  EXPECT_LT(outside[0] + outside[1] + outside[2], 30);
}

}  // namespace
}  // namespace sky
