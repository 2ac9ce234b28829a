// The sky's layers headless: the spheres and the rain mesh, the spawn on the
// first frame that sees one new camera, the colour model and the clock terms,
// what the update writes into the four materials byte for byte, the rain's
// place and visibility, and the console's and the settings' switches.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <optional>
#include <cstring>
#include <limits>
#include <numbers>

#include <fmt/core.h>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "graphics/changed.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/testing/env.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "materials/sky.hpp"
#include "sky/clock.hpp"
#include "sky/rain.hpp"
#include "sky/sky.hpp"
#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "net/settings.hpp"

namespace sky {
namespace {

using engine::Visibility;
using engine::render::Material;
using materials::CloudMaterial;
using materials::LimbMaterial;
using materials::RainMaterial;
using materials::SkyMaterial;
using net::AntiAliasing;

constexpr double DAY = 86'400.0;

void expect_vec_near(const glm::vec4& got, const glm::vec4& want, float tol, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

float f32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  float v = 0.0f;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

TEST(SkyMeshes, UvSpheresFollowTheirFormulaWithoutDegenerateTriangles) {
  for (auto [stacks, sectors] : {std::pair{24, 48}, std::pair{48, 96}}) {
    SCOPED_TRACE(fmt::format("{} x {}", stacks, sectors));
    const engine::render::Mesh m = uv_sphere(stacks, sectors);
    ASSERT_EQ(m.positions.size(), static_cast<std::size_t>((stacks + 1) * (sectors + 1)));
    ASSERT_EQ(m.normals.size(), m.positions.size());
    ASSERT_EQ(m.uv0.size(), m.positions.size());
    // A cell's two triangles, less the polar rows' one each.
    ASSERT_TRUE(m.indices);
    EXPECT_EQ(m.indices->size(), static_cast<std::size_t>(3 * (2 * stacks * sectors - 2 * sectors)));
    for (int i = 0; i <= stacks; i += stacks / 4) {
      for (int j = 0; j <= sectors; j += sectors / 6) {
        const std::size_t k = static_cast<std::size_t>(i * (sectors + 1) + j);
        const double theta = std::numbers::pi / 2 - i * std::numbers::pi / stacks;
        const double phi = j * 2 * std::numbers::pi / sectors;
        const glm::vec3 want(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
        EXPECT_NEAR(glm::distance(m.positions[k], want), 0.0f, 1e-6f) << i << ", " << j;
        EXPECT_EQ(m.normals[k], m.positions[k]);
        EXPECT_EQ(m.uv0[k], glm::vec2(static_cast<float>(j) / sectors, static_cast<float>(i) / stacks));
      }
    }
    EXPECT_NEAR(m.positions.front().z, 1.0f, 1e-6f);  // the poles on ±z
    EXPECT_NEAR(m.positions.back().z, -1.0f, 1e-6f);
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
      const auto [a, b, c] = m.triangle(t);
      const glm::vec3 n = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
      ASSERT_GT(glm::length(n), 1e-7f) << "triangle " << t;
    }
  }
}

TEST(SkyMeshes, TheRainMeshHoldsTwoThousandFourHundredDropsFromItsSeed) {
  const engine::render::Mesh m = rain::rain_mesh();
  ASSERT_EQ(m.positions.size(), 9600u);
  ASSERT_EQ(m.uv0.size(), 9600u);
  EXPECT_TRUE(m.normals.empty());
  EXPECT_TRUE(m.tangents.empty());
  ASSERT_TRUE(m.indices);
  ASSERT_EQ(m.indices->size(), 14400u);
  EXPECT_NEAR(m.positions[0].x, 16.498638f, 1e-5f);
  EXPECT_NEAR(m.positions[0].y, 15.194035f, 1e-5f);
  EXPECT_NEAR(m.positions[0].z, 16.158920f, 1e-5f);
  EXPECT_NEAR(m.positions[4].x, -0.598821f, 1e-5f);
  EXPECT_NEAR(m.positions[4].y, -2.257646f, 1e-5f);
  EXPECT_NEAR(m.positions[4].z, -6.879182f, 1e-5f);
  const glm::vec2 corners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (std::uint32_t q = 0; q < 2400; ++q) {
    for (std::uint32_t v = 0; v < 4; ++v) {
      ASSERT_EQ(m.positions[4 * q + v], m.positions[4 * q]) << q;
      ASSERT_EQ(m.uv0[4 * q + v], corners[v]) << q;
    }
    for (int a = 0; a < 3; ++a) {
      ASSERT_GE(m.positions[4 * q][a], -17.0f);
      ASSERT_LT(m.positions[4 * q][a], 17.0f);
    }
    const std::uint32_t b = 4 * q;
    const std::vector<std::uint32_t> want{b, b + 1, b + 2, b, b + 2, b + 3};
    ASSERT_TRUE(std::equal(want.begin(), want.end(), m.indices->begin() + 6 * q)) << q;
  }
}

TEST(SkyColours, NightDuskAndNoonFollowTheSunsElevation) {
  const weather::WeatherLook look = weather::RAIN_LOOK;  // not the default, so the look shows
  // Noon overhead: the look's own colours, the flash in the sun's w.
  const SkyColours noon = sky_colours(static_cast<float>(std::numbers::pi / 2), look, 0.6f);
  expect_vec_near(noon.zenith, glm::vec4(look.zenith, 0), 1e-6f, "noon zenith");
  expect_vec_near(noon.horizon, glm::vec4(look.horizon, 0), 1e-6f, "noon horizon");
  expect_vec_near(noon.sun_col, glm::vec4(look.sun_color, 0.6f), 1e-6f, "noon sun");
  // Deep night: the night floor and 5% of the sun.
  for (float e : {-0.13f, -0.5f, -1.5f}) {
    const SkyColours night = sky_colours(e, look, 0.0f);
    expect_vec_near(night.zenith, {0.01f, 0.02f, 0.06f, 0}, 1e-6f, "night zenith");
    expect_vec_near(night.horizon, {0.04f, 0.05f, 0.1f, 0}, 1e-6f, "night horizon");
    expect_vec_near(night.sun_col, glm::vec4(0.05f * look.sun_color, 0), 1e-6f, "night sun");
  }
  // The sun on the horizon: A ≈ 0.9446, B = 0.216, g = 1, so K ≈ 0.3778 and J ≈ 0.6612.
  const float k = 0.37784f, j = 0.66122f;
  const SkyColours dusk = sky_colours(0.0f, look, 0.0f);
  const glm::vec3 zenith = (1 - k) * (0.784f * glm::vec3(0.01f, 0.02f, 0.06f) + 0.216f * look.zenith) +
                           k * glm::vec3(0.245f, 0.1225f, 0.063f);
  const glm::vec3 horizon = (1 - j) * (0.784f * glm::vec3(0.04f, 0.05f, 0.1f) + 0.216f * look.horizon) +
                            j * glm::vec3(0.7f, 0.35f, 0.18f);
  const glm::vec3 sun = 0.216f * ((1 - j) * look.sun_color + j * glm::vec3(1.0f, 0.55f, 0.25f));
  expect_vec_near(dusk.zenith, glm::vec4(zenith, 0), 1e-4f, "dusk zenith");
  expect_vec_near(dusk.horizon, glm::vec4(horizon, 0), 1e-4f, "dusk horizon");
  expect_vec_near(dusk.sun_col, glm::vec4(sun, 0), 1e-4f, "dusk sun");
}

TEST(SkyColours, TheClimateTermsFollowTheClockAndTheSeason) {
  expect_vec_near(climate(0.0), {0.0f, -0.16421f, 0.96593f, 0.0f}, 1e-4f, "t = 0");
  const glm::vec4 winter = climate(15 * DAY);
  EXPECT_NEAR(winter.y, -0.17f, 1e-6f);
  EXPECT_NEAR(winter.z, 1.0f, 1e-6f);
  const glm::vec4 summer = climate(195 * DAY);
  EXPECT_NEAR(summer.y, 0.17f, 1e-6f);
  EXPECT_NEAR(summer.z, -1.0f, 1e-6f);
  // The drift clock and the slow phase grow with the time, in double
  // precision; a negative time wraps into the year for the season.
  EXPECT_FLOAT_EQ(climate(1e7).x, static_cast<float>(1e7 * 3.488027346134394e-6));
  EXPECT_FLOAT_EQ(climate(1e7).w, static_cast<float>(1e7 / DAY * 0.5));
  EXPECT_NEAR(climate(-345 * DAY).z, 1.0f, 1e-6f);
}

TEST(SkyParts, KelvoHideIsReadAsPlainCaseSensitiveSubstrings) {
  struct Case {
    const char* text;
    bool dome, clouds, limb;
  } cases[] = {
      {"", false, false, false},         {"clouds", false, true, false},      {"domelimb", true, false, true},
      {"water,dome", true, false, false}, {"CLOUDS Dome", false, false, false}, {"xcloudsx", false, true, false},
  };
  for (const Case& c : cases) {
    const HiddenParts h = HiddenParts::from_text(c.text);
    EXPECT_EQ(h.dome, c.dome) << c.text;
    EXPECT_EQ(h.clouds, c.clouds) << c.text;
    EXPECT_EQ(h.limb, c.limb) << c.text;
  }
}

// An app with the sky's plugin and the clock, stopped; cameras spawned by
// the test.
struct SkyScene {
  engine::App app;

  SkyScene() {
    app.insert_resource(net::Settings{});
    app.insert_resource(camera::OrbitCam{});
    app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, clock::ClockPlugin{}, SkyPlugin{});
    clock().speed = 0.0;
  }

  void step() { app.update(std::chrono::duration<double>(1.0 / 60.0)); }
  void type(game::ConsoleCommand c) {
    app.world().resource_mut<engine::Messages<game::ConsoleCommand>>()->write(std::move(c));
  }
  game::GameClock& clock() { return *app.world().resource_mut<game::GameClock>(); }
  camera::OrbitCam& cam() { return *app.world().resource_mut<camera::OrbitCam>(); }
  engine::Entity camera() {
    return app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Camera3d{});
  }
  net::GraphicsConfig& graphics() { return app.world().resource_mut<net::Settings>()->graphics; }
  const SkyHandles* handles() { return app.world().resource<SkyHandles>(); }
  const Material& material(const engine::Handle<Material>& h) {
    return *app.world().resource<engine::Assets<Material>>()->get(h);
  }
  template <class Marker>
  std::vector<engine::Entity> marked() {
    std::vector<engine::Entity> out;
    for (auto [e, m] : app.world().query<engine::Entity, engine::Has<Marker>>())
      if (m) out.push_back(e);
    return out;
  }
  template <class Marker>
  Visibility visibility() {
    const auto all = marked<Marker>();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Visibility::Inherited : *app.world().get<Visibility>(all.front());
  }
  void graphics_changed() {
    app.world().resource_mut<engine::Messages<graphics::GraphicsChanged>>()->write({});
  }
};

class Sky : public ::testing::Test, public SkyScene {};

TEST_F(Sky, ThePluginMakesItsFourKindsKnownInTheirOrder) {
  std::vector<std::string_view> kinds;
  for (const auto* d : app.world().resource<materials::MaterialRegistry>()->kinds) kinds.push_back(d->label);
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"SkyMaterial", "CloudMaterial", "LimbMaterial", "RainMaterial"}));
}

TEST_F(Sky, SpawnsOnceOnTheFirstFrameThatSeesExactlyOneNewCamera) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::nullopt);
  step();
  EXPECT_EQ(handles(), nullptr);  // no camera yet
  camera();
  camera();
  step();
  EXPECT_EQ(handles(), nullptr) << "two cameras in one frame";
  const engine::Entity cam = camera();
  step();
  ASSERT_NE(handles(), nullptr);
  camera();  // a later camera gets no sky of its own
  step();
  EXPECT_EQ(marked<SkyDome>().size(), 1u);
  EXPECT_EQ(marked<CloudShell>().size(), 1u);
  EXPECT_EQ(marked<LimbShell>().size(), 1u);
  EXPECT_EQ(marked<RainRig>().size(), 1u);

  // The dome rides the camera; the shells stand at the planet's centre.
  const engine::Entity dome = marked<SkyDome>().front();
  EXPECT_EQ(app.world().parent_of(dome), cam);
  EXPECT_EQ(app.world().get<engine::Transform>(dome)->scale, glm::vec3(90000.0f));
  EXPECT_EQ(app.world().get<engine::Transform>(marked<CloudShell>().front())->scale, glm::vec3(12842.0f));
  EXPECT_EQ(app.world().get<engine::Transform>(marked<LimbShell>().front())->scale, glm::vec3(12892.0f));
  EXPECT_EQ(app.world().get<engine::Transform>(marked<CloudShell>().front())->translation, glm::vec3(0.0f));
  for (engine::Entity e : {dome, marked<CloudShell>().front(), marked<LimbShell>().front(), marked<RainRig>().front()})
    EXPECT_TRUE(app.world().has<engine::render::NotShadowCaster>(e));
  EXPECT_EQ(visibility<SkyDome>(), Visibility::Visible);
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Visible);
  EXPECT_EQ(visibility<LimbShell>(), Visibility::Visible);
  EXPECT_EQ(visibility<RainRig>(), Visibility::Hidden);

  // The creation values of the limb and the rain, as far as no frame has
  // rewritten them: the update writes every frame, so look at the kinds.
  EXPECT_TRUE(materials::is_instance<SkyMaterial>(material(handles()->sky_material)));
  EXPECT_TRUE(materials::is_instance<CloudMaterial>(material(handles()->cloud_material)));
  EXPECT_TRUE(materials::is_instance<LimbMaterial>(material(handles()->limb_material)));
  EXPECT_TRUE(materials::is_instance<RainMaterial>(material(handles()->rain_material)));
}

TEST(SkySpawn, TheSettingsAndKelvoHideDecideTheQualityKnobsAndTheClouds) {
  struct Case {
    const char* hide;
    std::uint8_t clouds, sky_detail;
    AntiAliasing aa;
    glm::vec4 cloud_quality, sky_quality;
    Visibility shell, dome;
  } cases[] = {
      {"clouds", 2, 2, AntiAliasing::Fxaa, {9, 0, 0, 0}, {1, 0, 0, 0}, Visibility::Hidden, Visibility::Visible},
      {"", 0, 1, AntiAliasing::Taa, {0, 1, 0, 0}, {0, 0, 0, 0}, Visibility::Hidden, Visibility::Visible},
      {"", 4, 0, AntiAliasing::Taa, {16, 1, 0, 0}, {0, 0, 0, 0}, Visibility::Visible, Visibility::Visible},
      {"dome", 1, 3, AntiAliasing::Off, {6, 0, 0, 0}, {1, 0, 0, 0}, Visibility::Visible, Visibility::Hidden},
      {"", 7, 9, AntiAliasing::Fxaa, {16, 0, 0, 0}, {1, 0, 0, 0}, Visibility::Visible, Visibility::Visible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("hide '{}', clouds {}, sky {}", c.hide, c.clouds, c.sky_detail));
    SkyScene s;
    kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string(c.hide));
    s.graphics().clouds = c.clouds;
    s.graphics().sky_detail = c.sky_detail;
    s.graphics().aa = c.aa;
    s.camera();
    s.step();
    ASSERT_NE(s.handles(), nullptr);
    EXPECT_EQ(materials::vec4_at(s.material(s.handles()->cloud_material), materials::binding<&CloudMaterial::quality>()),
              c.cloud_quality);
    EXPECT_EQ(materials::vec4_at(s.material(s.handles()->sky_material), materials::binding<&SkyMaterial::quality>()),
              c.sky_quality);
    EXPECT_EQ(s.visibility<CloudShell>(), c.shell);
    EXPECT_EQ(s.visibility<SkyDome>(), c.dome);
    EXPECT_EQ(s.visibility<LimbShell>(), Visibility::Visible);
  }
}

TEST_F(Sky, AGraphicsChangeRewritesTheKnobsAndShowsTheCloudsAgain) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("clouds"));
  camera();
  step();
  ASSERT_EQ(visibility<CloudShell>(), Visibility::Hidden);
  graphics().clouds = 3;
  graphics().aa = AntiAliasing::Taa;
  graphics().sky_detail = 0;
  graphics_changed();
  step();
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Visible) << "a change ignores KELVO_HIDE";
  EXPECT_EQ(materials::vec4_at(material(handles()->cloud_material), materials::binding<&CloudMaterial::quality>()),
            glm::vec4(12, 1, 0, 0));
  const Material& sky = material(handles()->sky_material);
  EXPECT_EQ(materials::vec4_at(sky, materials::binding<&SkyMaterial::quality>()), glm::vec4(0, 0, 0, 0));
  // Quality 0 takes the shader's cheap variant.
  EXPECT_NE(std::find(sky.shaders.defines.begin(), sky.shaders.defines.end(), "CHEAP_QUALITY"), sky.shaders.defines.end());
  graphics().clouds = 0;
  graphics_changed();
  step();
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Hidden);
}

TEST_F(Sky, SkyCommandsToggleTheirLayerAndAGraphicsChangeHasTheLastWord) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::string("dome"));
  using Cmd = game::ConsoleCommand;
  type(Cmd{Cmd::Sky{1}});  // before the sky exists: nothing to switch
  step();
  camera();
  step();
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Visible);
  // A command for the dome shows the dome KELVO_HIDE hid.
  type(Cmd{Cmd::Sky{0}});
  step();
  EXPECT_EQ(visibility<SkyDome>(), Visibility::Visible);
  // Two for the clouds in one frame leave them as they were; one hides them.
  type(Cmd{Cmd::Sky{1}});
  type(Cmd{Cmd::Sky{1}});
  step();
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Visible);
  type(Cmd{Cmd::Sky{1}});
  type(Cmd{Cmd::Sky{2}});
  step();
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Hidden);
  EXPECT_EQ(visibility<LimbShell>(), Visibility::Hidden);
  // An inherited visibility counts as shown.
  *app.world().get_mut<Visibility>(marked<LimbShell>().front()) = Visibility::Inherited;
  type(Cmd{Cmd::Sky{2}});
  step();
  EXPECT_EQ(visibility<LimbShell>(), Visibility::Hidden);
  // A command and a graphics change in one frame: the change runs last.
  type(Cmd{Cmd::Sky{1}});
  type(Cmd{Cmd::Sky{1}});
  graphics_changed();
  step();
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Visible);
  // Other commands reach nobody here; the rain never answers to "/sky".
  type(Cmd{Cmd::Lut{}});
  type(Cmd{Cmd::Sky{3}});
  step();
  EXPECT_EQ(visibility<RainRig>(), Visibility::Hidden);
  EXPECT_EQ(visibility<CloudShell>(), Visibility::Visible);
}

TEST_F(Sky, TheUpdateWritesTheFourMaterialsEveryFrame) {
  kelvo::testing::ScopedEnv hide("KELVO_HIDE", std::nullopt);
  clock().time = 0.0;
  auto& w = *app.world().resource_mut<weather::Weather>();
  w.zones[0] = weather::WeatherZone{0.0f, 1.0f, 0.0f, 0.8f};
  w.flash = 0.25f;
  w.look = weather::STORM_LOOK;
  w.intensity = 0.0f;  // the field is the weather's own business; only the look is read
  app.world().resource_mut<game::Wind>()->direction = {3.0f, 0.0f, 4.0f};
  camera();
  step();
  ASSERT_NE(handles(), nullptr);
  // The weather systems are not here: the values stand as set.
  const Material& sky = material(handles()->sky_material);
  const auto cells = materials::block(sky, materials::binding<&SkyMaterial::cells>());
  ASSERT_EQ(cells.size(), 64u);
  const float zone[] = {0.0f, 1.0f, 0.0f, 0.8f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f32_at(cells, 4 * i), zone[i]) << i;
  for (std::size_t i = 16; i < 64; ++i) EXPECT_EQ(cells[i], 0u) << i;
  // At game time 0 the sun stands south of the equator's plane.
  const glm::vec4 sun(0.0f, -0.3932f, -0.9195f, 0.0f);
  expect_vec_near(materials::vec4_at(sky, materials::binding<&SkyMaterial::sun_dir>()), sun, 1e-4f, "sky sun_dir");
  expect_vec_near(materials::vec4_at(material(handles()->limb_material), materials::binding<&LimbMaterial::sun>()),
                  sun, 1e-4f, "limb sun");
  const Material& cloud = material(handles()->cloud_material);
  expect_vec_near(materials::vec4_at(cloud, materials::binding<&CloudMaterial::sun>()), sun + glm::vec4(0, 0, 0, 0.25f),
                  1e-4f, "cloud sun");
  EXPECT_TRUE(std::ranges::equal(materials::block(cloud, materials::binding<&CloudMaterial::cells>()), cells));
  EXPECT_EQ(materials::vec4_at(cloud, materials::binding<&CloudMaterial::climate>()), climate(0.0));
  EXPECT_EQ(materials::vec4_at(sky, materials::binding<&SkyMaterial::climate>()), climate(0.0));
  // Midnight at the camera's point: the night floor, the flash in the sun's w.
  expect_vec_near(materials::vec4_at(sky, materials::binding<&SkyMaterial::zenith>()), {0.01f, 0.02f, 0.06f, 0.0f},
                  1e-6f, "zenith");
  EXPECT_EQ(materials::vec4_at(sky, materials::binding<&SkyMaterial::sun_col>()).w, 0.25f);
  const Material& rain = material(handles()->rain_material);
  EXPECT_EQ(materials::vec4_at(rain, materials::binding<&RainMaterial::rain>()), glm::vec4(1.0f, 0.72f, 26.0f, 0.55f));
  EXPECT_EQ(materials::vec4_at(rain, materials::binding<&RainMaterial::wind>()), glm::vec4(0.6f, 0.0f, 0.8f, 0.0f));
  // Written again every frame: the next frame's look and flash are there.
  app.world().resource_mut<weather::Weather>()->flash = 0.0f;
  app.world().resource_mut<weather::Weather>()->look = weather::CLEAR_LOOK;
  step();
  EXPECT_EQ(materials::vec4_at(material(handles()->sky_material), materials::binding<&SkyMaterial::sun_col>()).w, 0.0f);
  EXPECT_EQ(materials::vec4_at(material(handles()->cloud_material), materials::binding<&CloudMaterial::sun>()).w, 0.0f);
  EXPECT_EQ(materials::vec4_at(material(handles()->rain_material), materials::binding<&RainMaterial::rain>()),
            glm::vec4(0.0f, 0.12f, 26.0f, 0.55f));
}

TEST(SkyBlocks, TheRainBlocksAsTheShaderReadsThem) {
  // The creation value, byte for byte.
  const Material m = materials::material(RainMaterial{});
  const auto rain = materials::block(m, materials::binding<&RainMaterial::rain>());
  ASSERT_EQ(rain.size(), 16u);
  EXPECT_EQ(f32_at(rain, 0), 0.0f);
  EXPECT_EQ(f32_at(rain, 4), 0.0f);
  EXPECT_EQ(f32_at(rain, 8), 26.0f);
  EXPECT_EQ(f32_at(rain, 12), 0.55f);
  EXPECT_EQ(materials::vec4_at(m, materials::binding<&RainMaterial::wind>()), glm::vec4(1.0f, 0.0f, 0.35f, 0.0f));
  EXPECT_EQ(rain::rain_block(weather::CLEAR_LOOK), glm::vec4(0.0f, 0.12f, 26.0f, 0.55f));
  EXPECT_EQ(rain::wind_block({0, 0, 0}), glm::vec4(0.0f));
  EXPECT_EQ(rain::wind_block({NAN, 0, 1}), glm::vec4(0.0f));
  EXPECT_EQ(rain::wind_block({3, 0, 4}), glm::vec4(0.6f, 0.0f, 0.8f, 0.0f));
}

// The shaders' sum over the zones ends at the first slot that adds nothing:
// every zone that adds something stands before it, in the server's order.
TEST(SkyBlocks, TheZonesThatAddSomethingComeFirstInTheirOrder) {
  using Z = weather::WeatherZone;
  const Z a{1, 0, 0, 0.5f}, b{0, 1, 0, -0.3f}, c{0, 0, 1, 0.002f}, faint{0, 0, 1, 0.001f}, faint_below{1, 0, 0, -0.001f};
  auto cell = [](const Z& z) { return glm::vec4(z.x, z.y, z.z, z.level); };
  struct Case {
    const char* name;
    std::array<Z, 4> zones;
    std::vector<Z> want;
  } cases[] = {
      {"none", {}, {}},
      {"all four", {a, b, c, a}, {a, b, c, a}},
      {"behind empty slots", {Z{}, Z{}, b, a}, {b, a}},
      {"gaps between", {a, Z{}, b, Z{}}, {a, b}},
      {"too faint to add anything", {faint, a, faint_below, c}, {a, c}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    weather::Weather w;
    w.zones = t.zones;
    materials::WeatherCells want{};
    for (std::size_t i = 0; i < t.want.size(); ++i) want[i] = cell(t.want[i]);
    EXPECT_EQ(cells(w), want);
  }
}

// The server's zones are outside input: what reaches the sky and cloud
// shaders is always a number, and a zone the weather at the camera leaves
// out (a centre that is no direction) is left out of the shaders too.
TEST(SkyBlocks, NoZoneThatIsNoNumberReachesTheShaders) {
  using Z = weather::WeatherZone;
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const Z good{0, 1, 0, 0.4f};
  struct Case {
    const char* name;
    Z zone;
    std::optional<glm::vec4> cell;  // what the zone's slot holds, none: it is left out
  } cases[] = {
      {"a centre of no number", {nan, 0, 1, 0.5f}, std::nullopt},
      {"an infinite centre", {inf, 0, 0, 0.5f}, std::nullopt},
      {"a centre infinite below", {0, -inf, 0, -0.5f}, std::nullopt},
      {"a strength of no number", {1, 0, 0, nan}, std::nullopt},
      {"an infinite strength", {1, 0, 0, inf}, glm::vec4(1, 0, 0, ZONE_LEVEL_LIMIT)},
      {"an infinite negative strength", {1, 0, 0, -inf}, glm::vec4(1, 0, 0, -ZONE_LEVEL_LIMIT)},
      {"the largest finite strength", {0, 0, 1, std::numeric_limits<float>::max()}, glm::vec4(0, 0, 1, ZONE_LEVEL_LIMIT)},
      {"an ordinary zone", {0, 0, 1, 0.7f}, glm::vec4(0, 0, 1, 0.7f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    weather::Weather w;
    w.zones = {c.zone, good, Z{}, Z{}};
    const materials::WeatherCells got = cells(w);
    materials::WeatherCells want{};
    std::size_t n = 0;
    if (c.cell) want[n++] = *c.cell;
    want[n] = glm::vec4(0, 1, 0, 0.4f);
    EXPECT_EQ(got, want);
    // Four such zones over one point still add up to a number.
    float sum = 0.0f;
    for (const glm::vec4& cell : got) {
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(cell[i]));
      sum += 4.0f * cell.w;
    }
    EXPECT_TRUE(std::isfinite(sum));
  }
}

TEST(Rain, ShowsOnlyWhenAllowedRainingAndLow) {
  struct Case {
    bool setting;
    float rain;
    double altitude;
    bool shown;
  } cases[] = {
      {true, 0.65f, 120.0, true},  {true, 0.02f, 120.0, false}, {true, 0.0201f, 120.0, true},
      {true, 1.0f, 300.0, false},  {true, 1.0f, 299.9, true},   {false, 1.0f, 50.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rain::rain_visible(c.setting, c.rain, c.altitude), c.shown) << c.rain << " at " << c.altitude;
}

TEST_F(Sky, TheRainFollowsTheEyeAndShowsWhenItRainsBelowThreeHundred) {
  camera();
  cam().distance = cam().target_distance = 120.0;
  auto& w = *app.world().resource_mut<weather::Weather>();
  w.look = weather::RAIN_LOOK;
  step();
  const engine::Entity rig = marked<RainRig>().front();
  EXPECT_EQ(app.world().get<engine::Transform>(rig)->translation, glm::vec3(camera::camera_position(cam())));
  EXPECT_EQ(visibility<RainRig>(), Visibility::Visible);
  // An unchanged state is not written again.
  const auto before = app.world().component_ticks<Visibility>(rig)->changed;
  step();
  EXPECT_EQ(app.world().component_ticks<Visibility>(rig)->changed, before);
  graphics().rain = false;
  cam().distance = cam().target_distance = 200.0;
  step();
  EXPECT_EQ(visibility<RainRig>(), Visibility::Hidden);
  EXPECT_EQ(app.world().get<engine::Transform>(rig)->translation, glm::vec3(camera::camera_position(cam())));
}

TEST_F(Sky, TheShellsCullTheFacesTheEyeCannotSeeAsItCrossesThem) {
  using engine::render::CullMode;
  const engine::Entity cam = camera();
  step();
  ASSERT_NE(handles(), nullptr);
  // The eye's distance from the centre: below both shells, either side of
  // each, far above both (the start view), and back down.
  const struct {
    float r;
    CullMode clouds, limb;
  } cases[] = {
      {12'800.0f, CullMode::Front, CullMode::Front}, {12'841.0f, CullMode::Front, CullMode::Front},
      {12'843.0f, CullMode::Back, CullMode::Front},  {12'891.0f, CullMode::Back, CullMode::Front},
      {12'893.0f, CullMode::Back, CullMode::Back},   {32'742.0f, CullMode::Back, CullMode::Back},
      {12'000.0f, CullMode::Front, CullMode::Front},
  };
  const glm::vec3 way = glm::normalize(glm::vec3(0.3f, 0.8f, -0.52f));
  for (const auto& c : cases) {
    // The camera moves in this frame's update: the shells follow at once.
    app.world().get_mut<engine::Transform>(cam)->translation = way * c.r;
    step();
    EXPECT_EQ(material(handles()->cloud_material).standard.cull_mode, c.clouds) << c.r;
    EXPECT_EQ(material(handles()->limb_material).standard.cull_mode, c.limb) << c.r;
    EXPECT_EQ(material(handles()->sky_material).standard.cull_mode, CullMode::None) << "the dome keeps both";
  }
}

// The limb adds light only where the air in view has the sun above -0.3 in
// cosine; the air in view reaches from below the eye to where its horizon
// meets the air's floor (0.2165 rad from 300 units up, 0.097 from 60).
TEST(LimbLight, NothingOnlyWhenAllTheAirInViewLiesPastTheDusksEnd) {
  const glm::vec3 up = glm::normalize(glm::vec3(0.3f, 0.8f, -0.52f));
  const glm::vec3 side = glm::normalize(glm::cross(up, glm::vec3(0.0f, 0.0f, 1.0f)));
  // The sun `angle` radians from overhead.
  const auto sun_at = [&](double angle) {
    return glm::vec3(std::cos(angle) * glm::dvec3(up) + std::sin(angle) * glm::dvec3(side));
  };
  const double dusk_end = std::acos(-0.3);
  const struct {
    double height, angle;
    bool nothing;
  } cases[] = {
      {300.0, 0.0, false},                      // noon overhead
      {300.0, dusk_end, false},                 // the dusk's end under the eye, not yet over the horizon
      {300.0, dusk_end + 0.2165 - 0.005, false},  // the far air still catches the dusk
      {300.0, dusk_end + 0.2165 + 0.02, true},
      {300.0, std::numbers::pi, true},          // midnight
      {60.0, dusk_end + 0.097 + 0.02, true},    // lower, the air in view is nearer
      {3000.0, dusk_end + 0.2165 + 0.02, false},  // higher, it reaches farther round the planet
      {-10.0, std::numbers::pi, false},         // at the air's floor or below it: always drawn
  };
  for (const auto& c : cases) {
    const glm::vec3 eye = glm::vec3(glm::dvec3(up) * (AIR_FLOOR_RADIUS + c.height));
    EXPECT_EQ(limb_lights_nothing(eye, sun_at(c.angle)), c.nothing) << c.height << " up, sun " << c.angle;
  }
  EXPECT_FALSE(limb_lights_nothing(glm::vec3(up) * 13'000.0f, glm::vec3(0.0f))) << "no sun direction";
}

// The sun's cosine at the point the limb's shader shades for the ray `d`
// from `eye` (its own steps, in double), or none where it draws nothing.
std::optional<double> limb_shading_light(glm::dvec3 eye, glm::dvec3 d, glm::dvec3 sun) {
  d = glm::normalize(d);
  auto sphere = [&](double radius, double& s0, double& s1) {
    const double b = glm::dot(eye, d), c = glm::dot(eye, eye) - radius * radius, disc = b * b - c;
    if (disc < 0.0) return false;
    s0 = -b - std::sqrt(disc);
    s1 = -b + std::sqrt(disc);
    return true;
  };
  double s0 = 0, s1 = 0, g0 = 0, g1 = 0;
  if (!sphere(LIMB_RADIUS, s0, s1) || s1 <= 0.0) return std::nullopt;
  const double t0 = std::max(s0, 0.0);
  double t1 = s1;
  if (sphere(AIR_FLOOR_RADIUS, g0, g1) && g0 > 0.0) t1 = std::min(t1, g0);
  if (!(t1 > t0)) return std::nullopt;
  const glm::dvec3 p = eye + d * std::clamp(-glm::dot(eye, d), t0, t1);
  return glm::dot(glm::normalize(p), glm::normalize(sun));
}

// A camera `height` over `up`, turned `heading` round from `ahead` and
// pitched `pitch` up from level, 45° high, drawing a 16:9 window.
struct LimbView {
  glm::dvec3 up, ahead;
  double height, heading, pitch;

  glm::dvec3 eye() const { return up * (AIR_FLOOR_RADIUS + height); }
  engine::GlobalTransform camera() const {
    const glm::dvec3 east = glm::cross(ahead, up);
    const glm::dvec3 level = std::cos(heading) * ahead + std::sin(heading) * east;
    const glm::dvec3 forward = std::cos(pitch) * level + std::sin(pitch) * up;
    const glm::vec3 e(eye());
    const glm::vec3 above = std::abs(std::cos(pitch)) < 1e-3 ? glm::vec3(level) : glm::vec3(up);
    return engine::GlobalTransform(engine::Transform::from_translation(e).looking_at(e + glm::vec3(forward), above));
  }
  // The most light the shader finds over a fine grid of the picture's rays.
  std::optional<double> brightest(glm::dvec3 sun) const {
    const engine::GlobalTransform g = camera();
    const double y = std::tan(0.785398 / 2.0), x = y * 16.0 / 9.0;
    std::optional<double> most;
    for (int j = 0; j <= 36; ++j)
      for (int i = 0; i <= 64; ++i) {
        const glm::dvec3 d = glm::dmat3(glm::mat3(g.matrix)) * glm::dvec3(x * (i / 32.0 - 1.0), y * (j / 18.0 - 1.0), -1.0);
        if (const auto l = limb_shading_light(eye(), d, sun)) most = std::max(most.value_or(-1.0), *l);
      }
    return most;
  }
  bool nothing(glm::dvec3 sun) const {
    return limb_lights_nothing(glm::vec3(eye()), glm::vec3(sun),
                               view_corners(camera(), engine::render::PerspectiveProjection{}, 16.0f / 9.0f));
  }
};

// In a camera's picture only the air its rays cross counts: a little past
// the dusk's end under the eye the dusk still lies within the horizon (the
// whole horizon's answer is "lit"), yet a camera turned from it sees none.
TEST(LimbLight, InAPictureOnlyTheAirItsRaysCrossCounts) {
  const glm::dvec3 up = glm::normalize(glm::dvec3(0.3, 0.8, -0.52));
  const glm::dvec3 ahead = glm::normalize(glm::cross(up, glm::dvec3(0.0, 0.0, 1.0)));
  // The sun `angle` radians from overhead, towards `ahead`.
  const auto sun_at = [&](double angle) { return std::cos(angle) * up + std::sin(angle) * ahead; };
  const double dusk_end = std::acos(-0.3), pi = std::numbers::pi, down = -0.7;  // 40° under level
  const struct {
    const char* what;
    double height, angle, heading, pitch;
    bool nothing;
  } cases[] = {
      {"noon", 300.0, 0.0, pi, down, false},
      {"dusk under the eye", 300.0, dusk_end - 0.05, pi, down, false},
      {"just past it, turned from the sun", 300.0, dusk_end + 0.05, pi, down, true},
      {"just past it, looking level from the sun", 300.0, dusk_end + 0.05, pi, 0.0, true},
      {"just past it, facing the sun", 300.0, dusk_end + 0.05, 0.0, down, false},
      {"just past it, facing the sun from within the air", 60.0, dusk_end + 0.05, 0.0, down, true},
      {"looking straight down", 300.0, dusk_end + 0.06, 0.0, -pi / 2, true},
      {"looking straight up from within the air", 60.0, dusk_end - 0.02, 0.0, pi / 2, false},
      {"midnight, facing the sun's side", 300.0, pi, 0.0, 0.0, true},
      {"at the air's floor", -10.0, pi, 0.0, down, false},
  };
  for (const auto& c : cases) {
    const LimbView v{up, ahead, c.height, c.heading, c.pitch};
    const glm::dvec3 sun = sun_at(c.angle);
    EXPECT_EQ(v.nothing(sun), c.nothing) << c.what;
    if (c.height > 0.0) {
      const auto seen = v.brightest(sun);
      ASSERT_TRUE(seen) << c.what;
      EXPECT_EQ(*seen <= -0.3, c.nothing) << c.what << ": the brightest ray's light " << *seen;
    }
  }
  const std::array<glm::vec3, 4> none{};
  EXPECT_FALSE(limb_lights_nothing(glm::vec3(up * 13'042.0), glm::vec3(-up), none)) << "a picture of no rays";

  // Wherever the bound leaves the limb out, no ray of the picture finds light.
  int dark = 0;
  for (double height : {60.0, 300.0, 3000.0})
    for (double angle = dusk_end - 0.1; angle <= pi; angle += 0.06)
      for (int h = 0; h < 8; ++h)
        for (double pitch : {-1.55, -0.7, -0.2, 0.0, 0.4, 1.55}) {
          const LimbView v{up, ahead, height, h * pi / 4.0, pitch};
          const glm::dvec3 sun = sun_at(angle);
          if (!v.nothing(sun)) continue;
          ++dark;
          if (const auto seen = v.brightest(sun))
            ASSERT_LE(*seen, -0.3) << height << " up, sun " << angle << ", heading " << h << ", pitch " << pitch;
        }
  EXPECT_GT(dark, 0);
}

TEST_F(Sky, TheLimbLeavesEveryLayerByNightAndComesBackAtDawnKeepingItsSwitch) {
  const engine::Entity cam = camera();
  step();
  const auto limbs = marked<LimbShell>();
  ASSERT_EQ(limbs.size(), 1u);
  const engine::Entity limb = limbs.front();
  // The eye 300 units over the point under the sun, then over its antipode.
  const glm::vec3 sun = sun::sun_direction(clock().time);
  auto eye_over = [&](glm::vec3 dir) {
    app.world().get_mut<engine::Transform>(cam)->translation = glm::normalize(dir) * 13'042.0f;
    step();
    step();  // the commands of the frame apply at its end
  };
  eye_over(sun);
  EXPECT_EQ(app.world().get<engine::render::RenderLayers>(limb), nullptr) << "by day on the default layer";
  eye_over(-sun);
  const auto* layers = app.world().get<engine::render::RenderLayers>(limb);
  ASSERT_NE(layers, nullptr) << "by night on no layer";
  EXPECT_EQ(*layers, engine::render::RenderLayers::none());
  EXPECT_EQ(*app.world().get<Visibility>(limb), Visibility::Visible) << "its visibility is the switch's";
  eye_over(sun);
  EXPECT_EQ(app.world().get<engine::render::RenderLayers>(limb), nullptr) << "back at dawn";
}

}  // namespace
}  // namespace sky
