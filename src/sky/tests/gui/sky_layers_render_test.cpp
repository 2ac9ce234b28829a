// The sky's layers and its two full-screen passes drawn by Mesa's software
// rasteriser (SDL's offscreen driver): the dome from inside at noon and at
// night, clouds over a storm and over a clear sky, the limb's rim from orbit,
// the colour grading with tables of its own and the atmosphere pass about the
// sun. The pictures are kept in the build folder's test-pictures.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/core.h>

#include "camera/plugin.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "sky/clock.hpp"
#include "sky/lut_grading.hpp"
#include "sky/post_fx.hpp"
#include "sky/sky.hpp"

namespace sky {
namespace {

using namespace std::chrono_literals;
namespace render = engine::render;
namespace fs = std::filesystem;

constexpr float R = 12742.0f;
constexpr double DAY = 86'400.0;
// The equinox at longitude 0: the sun overhead at noon, straight below at midnight.
constexpr double NOON = 81 * DAY + 43'200.0;
constexpr double MIDNIGHT = 81 * DAY;

float srgb(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return s * 255.0f;
}

// The mean colour of a patch of a picture.
glm::vec3 mean(const render::Image& img, int x0, int y0, int w, int h) {
  glm::vec3 s(0.0f);
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      s += glm::vec3(p[0], p[1], p[2]);
    }
  return s / static_cast<float>(w * h);
}

void expect_colour(const glm::vec3& got, const glm::vec3& linear, float tol, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], srgb(linear[i]), tol) << what << " [" << i << "]";
}

double mean_luma(const render::Image& img) {
  double s = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) s += kelvo::testing::luma(img, static_cast<int>(x), static_cast<int>(y));
  return s / (img.width * img.height);
}

// An app with the sky over the point (0, 0, R) at game time `t`: the clock
// stopped, the weather's clear look, one camera placed by the test, the
// picture's encoded colours with no tone curve.
struct SkyScene {
  engine::App app;
  engine::Entity camera;

  SkyScene(glm::uvec2 size, double t, std::uint8_t sky_detail, std::uint8_t clouds = 0,
           const fs::path& assets = kelvo::testing::source_assets()) {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = size, .assets = assets});
    net::Settings settings;
    settings.graphics.sky_detail = sky_detail;
    settings.graphics.clouds = clouds;
    app.insert_resource(settings);
    camera::OrbitCam cam;
    cam.lat = cam.lon = 0.0;
    app.insert_resource(cam);
    game::GameClock clock;
    clock.time = t;
    clock.speed = 0.0;
    app.insert_resource(clock);
    app.add_plugins(clock::ClockPlugin{}, SkyPlugin{});
  }
  // The camera at `eye` looking along `forward`, `fov` wide up and down.
  void look(glm::vec3 eye, glm::vec3 forward, glm::vec3 up, float fov) {
    render::PerspectiveProjection p;
    p.fov_y = fov;
    p.near = 1.0f;
    camera = app.world().spawn(engine::Transform::from_xyz(eye.x, eye.y, eye.z).looking_at(eye + forward, up),
                               engine::GlobalTransform{}, render::Camera3d{}, p, render::Tonemapping::None);
  }
  void zone(float strength) {
    app.world().resource_mut<weather::Weather>()->zones[0] = weather::WeatherZone{0.0f, 0.0f, 1.0f, strength};
  }
  render::Image shoot(const std::string& name, int frames = 4) {
    for (int i = 0; i < frames; ++i) app.update(100ms);
    auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
    EXPECT_TRUE(img) << img.error().chain();
    return img ? std::move(*img) : render::Image{};
  }
};

TEST(SkyRender, TheDomeFromInsideRunsFromTheHorizonToTheZenith) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("clouds limb"));
  struct Case {
    const char* name;
    double t;
    std::uint8_t detail;
  } cases[] = {{"noon-cheap", NOON, 0}, {"noon", NOON, 2}, {"night-cheap", MIDNIGHT, 0}, {"night", MIDNIGHT, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkyScene s({96, 96}, c.t, c.detail);
    s.zone(-5.0f);  // a clear sky over the point, whatever the field holds there
    // 10 units above the point, looking north along the horizon, 100° up and down.
    s.look({0, 0, R + 10}, {0, 1, 0}, {0, 0, 1}, 1.745329f);
    const render::Image img = s.shoot(fmt::format("sky-dome-{}", c.name));
    ASSERT_EQ(img.width, 96u);
    const float e = sun::sun_elevation(c.t, {0, 0, 1});
    const SkyColours want = sky_colours(e, weather::CLEAR_LOOK, 0.0f);
    // The top rows look 45° up and more: the zenith's colour; the bottom
    // ones below the horizon: the horizon's.
    expect_colour(mean(img, 38, 1, 20, 4), glm::vec3(want.zenith), 9.0f, "top");
    expect_colour(mean(img, 38, 90, 20, 4), glm::vec3(want.horizon), 4.0f, "bottom");
    // The horizon runs across the middle, bright by day, dark by night.
    const glm::vec3 middle = mean(img, 38, 46, 20, 4);
    if (c.t == NOON) {
      EXPECT_GT(middle.z, 180.0f);
    } else {
      EXPECT_LT(middle.z, 100.0f);
    }
  }
}

TEST(SkyRender, CloudsGatherOverAStormAndNotOverAClearSky) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("dome limb"));
  auto shoot = [](float strength, const char* name) {
    SkyScene s({96, 96}, NOON, 2, 4);
    s.zone(strength);
    // 600 units above the point, looking straight down at it.
    s.look({0, 0, R + 600}, {0, 0, -1}, {0, 1, 0}, 0.9f);
    return s.shoot(name);
  };
  const render::Image storm = shoot(2.0f, "sky-clouds-storm");
  const render::Image clear = shoot(-2.0f, "sky-clouds-clear");
  // Over black, the clouds' cover is what lights the picture.
  EXPECT_LT(mean_luma(clear), 3.0);
  EXPECT_GT(mean_luma(storm), mean_luma(clear) + 25.0) << mean_luma(storm);
}

// The march skips work whose result is known (steps outside the heaps'
// height, noise that cannot lift a heap over the cover, whole pixels of far
// thin cloud, the zones' empty slots): the pictures must be the full
// march's, byte for byte, over the dome, from above the layer and from
// inside it, near and far, thin cover and thick, with the server's zones in
// the first slot or behind empty ones.
TEST(SkyRender, TheCloudMarchsShortcutsDrawTheFullMarchsPixels) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("limb"));
  kelvo::testing::TempDir dir("sky-clouds");
  const fs::path full = dir / "assets";
  fs::copy(kelvo::testing::source_assets(), full, fs::copy_options::recursive);
  fs::copy_file(kelvo::testing::source_assets().parent_path() / "src/sky/tests/gui/clouds_reference.frag", full / "shaders/clouds.frag",
                fs::copy_options::overwrite_existing);
  {
    // The zones' sum in the reference tests every slot, as it did before it
    // stopped at the first empty one.
    const fs::path field = full / "shaders/weather_field.glsl";
    std::ifstream in(field);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stop = "if (!(abs(cells[i].w) > 0.001)) break;";
    const std::size_t at = text.find(stop);
    ASSERT_NE(at, std::string::npos) << "the zones' loop in weather_field.glsl";
    text.replace(at, stop.size(), "if (!(abs(cells[i].w) > 0.001)) continue;");
    in.close();
    std::ofstream(field, std::ios::trunc) << text;
  }
  struct Case {
    const char* name;
    glm::vec3 eye, forward, up;
    float fov;
  } views[] = {
      // 600 units above the point, looking straight down through the layer.
      {"above", {0, 0, R + 600}, {0, 0, -1}, {0, 1, 0}, 0.9f},
      // Far above, looking down: pixels wider than the heaps' cells, where
      // the heaps fade to their mean.
      {"far", {0, 0, R + 4000}, {0, 0, -1}, {0, 1, 0}, 0.8f},
      // Inside the layer, along the horizon and a little up.
      {"inside", {0, 0, R + 100}, glm::normalize(glm::vec3(0, 1, 0.25f)), {0, 0, 1}, 1.4f},
  };
  struct Cover {
    const char* name;
    float strength;
    // The zone over the point in slot 0 (""); or in the last slot behind
    // empty ones, with a clearing beside the point in slot 1 ("-behind").
    const char* slots = "";
  } covers[] = {{"low", 0.3f}, {"middling", 0.45f}, {"high", 0.8f}, {"middling", 0.45f, "-behind"}};
  for (const Case& v : views)
    for (const Cover& c : covers) {
      const std::string name = fmt::format("sky-clouds-march-{}-{}{}", v.name, c.name, c.slots);
      SCOPED_TRACE(name);
      auto shoot = [&](const fs::path& assets, std::uint8_t clouds, const std::string& picture) {
        SkyScene s({96, 96}, NOON, 2, clouds, assets);  // Medium's sky and clouds
        if (*c.slots) {
          auto& zones = s.app.world().resource_mut<weather::Weather>()->zones;
          zones[1] = weather::WeatherZone{0.0f, 0.0249922f, 0.9996876f, -0.2f};
          zones[3] = weather::WeatherZone{0.0f, 0.0f, 1.0f, c.strength};
        } else {
          s.zone(c.strength);
        }
        s.look(v.eye, v.forward, v.up, v.fov);
        return s.shoot(picture);
      };
      const render::Image game = shoot(kelvo::testing::source_assets(), 2, name);
      const render::Image want = shoot(full, 2, name + "-full");
      const render::Image bare = shoot(kelvo::testing::source_assets(), 0, name + "-bare");
      ASSERT_EQ(game.width, want.width);
      ASSERT_EQ(game.height, want.height);
      ASSERT_EQ(game.data.size(), want.data.size());
      std::size_t differ = 0, clouded = 0;
      for (std::size_t i = 0; i < game.data.size(); ++i) {
        differ += game.data[i] != want.data[i];
        clouded += i < bare.data.size() && bare.data[i] != want.data[i];
      }
      EXPECT_EQ(differ, 0u) << "bytes that differ from the full march's";
      // Every view draws clouds over the dome at high cover, or it shows
      // nothing of the march.
      if (c.strength == covers[2].strength) {
        EXPECT_GT(clouded, 0u);
      }
    }
}

TEST(SkyRender, FromOrbitTheLimbGlowsAroundThePlanetsRim) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("dome clouds"));
  // The sun over the point, the camera 20,000 units out above it.
  SkyScene s({160, 96}, NOON, 0);
  s.look({0, 0, R + 20'000}, {0, 0, -1}, {0, 1, 0}, 0.785398f);
  const render::Image img = s.shoot("sky-limb-orbit");
  // The planet's rim is seen at asin(R / 32,742) ≈ 22.9° from the centre:
  // 22.9 / 22.5 of the half-height, just past the top and bottom edges, so
  // look left and right, where the rim lies at x = 80 ± 46.
  const int rim = static_cast<int>(std::lround(48.0 * std::tan(std::asin(R / (R + 20'000.0))) / std::tan(0.3927)));
  float best = 0;
  for (int x = 80 + rim - 4; x <= 80 + rim + 4; ++x) best = std::max(best, kelvo::testing::luma(img, x, 48));
  EXPECT_GT(best, 60.0f) << "at the rim";
  EXPECT_LT(kelvo::testing::luma(img, 157, 48), 5.0f) << "space beyond it";
  EXPECT_LT(kelvo::testing::luma(img, 80, 48), best / 2) << "the face, seen through thin air";
  const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(80 + rim), 48);
  EXPECT_GT(p[2], p[0]) << "blue by day";
}

// Past the dusk's end under the eye, with the dusk still within its
// horizon, a camera turned from the sun leaves the limb off its layers: a
// copy of the limb drawn anyway changes not one byte of the picture. Turned
// to the sun earlier in the evening the limb stays, and the copy shows.
TEST(SkyRender, TheLimbLeftOutOfAPictureWouldAddNothingToIt) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("dome clouds"));
  const glm::vec3 up(0.0f, 0.0f, 1.0f);
  // The first minute of the evening whose sun stands `past` radians beyond
  // the limb's dusk's end (-0.3 in cosine) over the point.
  auto evening = [&](double past) {
    double t = NOON;
    while (std::acos(glm::dot(sun::sun_direction(t), up)) < std::acos(-0.3) + past) t += 60.0;
    return t;
  };
  struct Case {
    const char* name;
    double past;
    bool towards_sun, left_out;
  };
  for (const Case c : {Case{"sky-limb-night-away", 0.06, false, true}, Case{"sky-limb-dusk-towards", -0.3, true, false}}) {
    SCOPED_TRACE(c.name);
    const double t = evening(c.past);
    SkyScene s({160, 96}, t, 0);
    const glm::vec3 sun = sun::sun_direction(t);
    ASSERT_FALSE(limb_lights_nothing(up * (R + 300.0f), sun)) << "the dusk lies within the eye's horizon";
    const glm::vec3 flat = glm::normalize(sun - glm::dot(sun, up) * up) * (c.towards_sun ? 1.0f : -1.0f);
    s.look(up * (R + 300.0f), glm::normalize(flat * 0.77f - up * 0.64f), up, 0.785398f);
    const render::Image own = s.shoot(std::string(c.name) + "-own");
    engine::World& w = s.app.world();
    engine::Entity limb{};
    for (auto [e, marked] : w.query<engine::Entity, engine::Has<LimbShell>>())
      if (marked) limb = e;
    ASSERT_TRUE(w.is_alive(limb));
    EXPECT_EQ(w.get<render::RenderLayers>(limb) != nullptr, c.left_out);
    engine::Transform shell;
    shell.scale = glm::vec3(LIMB_RADIUS);
    w.spawn(shell, engine::GlobalTransform{}, render::Mesh3d{w.get<render::Mesh3d>(limb)->handle},
            render::MeshMaterial3d{w.get<render::MeshMaterial3d>(limb)->handle}, render::NotShadowCaster{},
            render::DrawRank{2});
    const render::Image copied = s.shoot(std::string(c.name) + "-copied");
    ASSERT_EQ(own.data.size(), copied.data.size());
    EXPECT_EQ(own.data == copied.data, c.left_out);
  }
}

// A picture of coloured squares over a grey ground, graded with tables of
// the test's own (by default every role the same table), with FXAA over its
// edges when asked.
struct GradedScene {
  kelvo::testing::TempDir dir{"kelvo-lut-render"};
  kelvo::testing::CwdGuard cwd;
  engine::App app;

  explicit GradedScene(const std::string& table, bool fxaa = false) : GradedScene(table, table, table, fxaa) {}
  GradedScene(const std::string& day, const std::string& night, const std::string& space, bool fxaa = false) {
    fs::create_directories(dir / "assets/luts");
    std::ofstream(dir / "assets/luts/village.cube") << day;
    std::ofstream(dir / "assets/luts/village_night.cube") << night;
    std::ofstream(dir / "assets/luts/space.cube") << space;
    fs::current_path(dir.path());
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {96, 64}});
    app.insert_resource(camera::OrbitCam{});
    app.insert_resource(game::GameClock{});
    app.add_plugins(lut_grading::LutGradingPlugin{});
    auto& meshes = *app.world().resource_mut<engine::Assets<render::Mesh>>();
    auto& materials = *app.world().resource_mut<engine::Assets<render::Material>>();
    const glm::vec4 colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0.1f, 0.3f, 0.8f, 1}, {1, 1, 1, 1}, {0.5f, 0.4f, 0.1f, 1}};
    const auto quad = meshes.add(render::Mesh::quad({0.16f, 0.3f}));
    for (int i = 0; i < 5; ++i) {
      render::StandardMaterial m;
      m.base_color = colours[i];
      m.unlit = true;
      app.world().spawn(engine::Transform::from_xyz(-0.8f + 0.4f * i, 0, 0), engine::GlobalTransform{},
                        render::Mesh3d{quad}, render::MeshMaterial3d{materials.add(render::Material::from_standard(m))});
    }
    render::Camera3d c;
    c.clear_color = {0.2f, 0.2f, 0.2f, 1.0f};
    const engine::Entity camera =
        app.world().spawn(engine::Transform::from_xyz(0, 0, 2.0f).looking_at({0, 0, 0}, {0, 1, 0}),
                          engine::GlobalTransform{}, c, render::Hdr{}, render::Tonemapping::None);
    if (fxaa) app.world().insert(camera, render::FxaaSettings{});
  }
  render::Image shoot(const std::string& name) {
    for (int i = 0; i < 3; ++i) app.update(50ms);
    auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
    EXPECT_TRUE(img) << img.error().chain();
    return img ? std::move(*img) : render::Image{};
  }
  void toggle() {
    app.world().resource_mut<engine::Messages<game::ConsoleCommand>>()->write({game::ConsoleCommand::Lut{}});
  }
};

// A 2-texel table of `look` at the corners; affine looks stay exact under
// trilinear filtering.
template <class Look>
std::string table_with(Look&& look) {
  std::string t = "LUT_3D_SIZE 2\n";
  for (int k = 0; k < 8; ++k) {
    const glm::vec3 c = look(glm::vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1));
    t += fmt::format("{} {} {}\n", c.x, c.y, c.z);
  }
  return t;
}

std::string table_of(bool invert) {
  return table_with([&](glm::vec3 c) { return invert ? glm::vec3(1.0f) - c : c; });
}

int largest_difference(const render::Image& a, const render::Image& b, bool inverted) {
  int worst = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const auto p = a.pixel_rgba8(x, y), q = b.pixel_rgba8(x, y);
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs((inverted ? 255 - p[i] : p[i]) - q[i]));
    }
  return worst;
}

// With FXAA the grading comes after it: the graded picture is the ungraded
// one through the table.
TEST(LutRender, TheTablesGradeThePictureAndTheSwitchLeavesItAlone) {
  for (bool fxaa : {false, true}) {
    for (bool invert : {false, true}) {
      const std::string name = fmt::format("lut-{}{}", invert ? "inverted" : "identity", fxaa ? "-fxaa" : "");
      SCOPED_TRACE(name);
      GradedScene s(table_of(invert), fxaa);
      ASSERT_TRUE(s.app.world().contains_resource<lut_grading::LutImages>());
      const render::Image graded = s.shoot(name);
      s.toggle();
      const render::Image raw = s.shoot(name + "-off");
      ASSERT_EQ(graded.width, raw.width);
      EXPECT_LE(largest_difference(raw, graded, invert), 1);
      // The squares are there to grade: the raw picture is not one colour.
      EXPECT_GT(largest_difference(raw, raw, true), 200);
    }
  }
}

// The weights every camera carries, set by the test after the plugin's own.
struct WantedGrading {
  lut_grading::LutGrading value;
};
void force_grading(engine::Res<WantedGrading> wanted, engine::Query<engine::Mut<lut_grading::LutGrading>> graded) {
  for (auto g : graded) *g = wanted->value;
}

// With three different tables, each mix of weights gives the full blend's
// picture (night, day by the daylight, space by the altitude), whichever
// tables the pass leaves out.
TEST(LutRender, EachMixOfWeightsGivesTheFullBlend) {
  const auto identity = [](glm::vec3 c) { return c; };
  const auto inverted = [](glm::vec3 c) { return glm::vec3(1.0f) - c; };
  const auto rotated = [](glm::vec3 c) { return glm::vec3(c.z, c.x, c.y); };
  GradedScene s(table_with(identity), table_with(inverted), table_with(rotated));
  s.app.insert_resource(WantedGrading{});
  s.app.add_systems(engine::PostUpdate, engine::system<force_grading>());
  // Switched off until the cases set their weights.
  const render::Image raw = s.shoot("lut-blend-off");
  const struct {
    float daylight, altitude;
  } cases[] = {{1, 0}, {0, 0}, {0.3f, 0}, {0, 0.6f}, {1, 0.6f}, {0.3f, 0.6f}, {0.3f, 1}};
  for (const auto& c : cases) {
    const std::string name = fmt::format("lut-blend-day{}-alt{}", c.daylight, c.altitude);
    SCOPED_TRACE(name);
    s.app.world().resource_mut<WantedGrading>()->value = {c.altitude, 1.0f, c.daylight, 0.0f};
    const render::Image graded = s.shoot(name);
    ASSERT_EQ(graded.width, raw.width);
    int worst = 0;
    for (std::uint32_t y = 0; y < raw.height; ++y)
      for (std::uint32_t x = 0; x < raw.width; ++x) {
        const auto p = raw.pixel_rgba8(x, y), q = graded.pixel_rgba8(x, y);
        const glm::vec3 v = glm::vec3(p[0], p[1], p[2]) / 255.0f;
        const glm::vec3 ground = glm::mix(inverted(v), identity(v), c.daylight);
        const glm::vec3 want = glm::mix(ground, rotated(v), c.altitude) * 255.0f;
        for (int i = 0; i < 3; ++i) worst = std::max(worst, static_cast<int>(std::lround(std::abs(want[i] - q[i]))));
      }
    EXPECT_LE(worst, 2);
  }
}

// The atmosphere pass alone over a grey HDR scene, the camera's value set by
// the test.
render::Image atmosphere(const camera::AtmosphereFx& fx, bool pass, const std::string& name) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {128, 72}});
  if (pass) {
    render::add_render_pass(app, "atmosphere_fx", post_fx::atmosphere_pass())
        .after(render::CorePass::Transparent)
        .before(render::CorePass::Bloom);
  }
  render::Camera3d c;
  c.clear_color = {0.2f, 0.2f, 0.2f, 1.0f};
  app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, c, render::Hdr{}, render::Tonemapping::None, fx);
  for (int i = 0; i < 2; ++i) app.update(50ms);
  auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
  EXPECT_TRUE(img) << img.error().chain();
  return img ? std::move(*img) : render::Image{};
}

TEST(AtmosphereRender, NothingWithoutIntensityAGlowAboutTheSunWithIt) {
  camera::AtmosphereFx fx;
  fx.sun = {0.25f, 0.5f, 0.0f, 0.0f};
  fx.tint = {1.0f, 0.92f, 0.75f, 0.6f};
  fx.shape = {0.52f, 2.2f, 0.95f, 1.0f};
  const render::Image none = atmosphere(fx, false, "atmosphere-none");
  const render::Image off = atmosphere(fx, true, "atmosphere-no-intensity");
  EXPECT_EQ(largest_difference(none, off, false), 0);
  fx.sun.z = 1.0f;
  const render::Image on = atmosphere(fx, true, "atmosphere-sun-left");
  const float base = kelvo::testing::luma(none, 32, 36);
  EXPECT_GT(kelvo::testing::luma(on, 32, 36), base + 20.0f) << "at the sun";
  EXPECT_GT(kelvo::testing::luma(on, 32, 36), kelvo::testing::luma(on, 60, 36)) << "fading away from it";
  EXPECT_NEAR(kelvo::testing::luma(on, 125, 36), base, 1.0f) << "beyond the glow's reach";
  const auto warm = on.pixel_rgba8(32, 36);
  EXPECT_GT(warm[0], warm[2]);
}

}  // namespace
}  // namespace sky
