/*
 * Tests the graphics settings in two steps: first the plain functions that turn presets, hardware
 * and quality levels into values, then the plugin inside an app that is stepped one frame at a
 * time. The plugin tests change `net::Settings`, insert an adapter or send a console command, call
 * `app.update`, and then look at the messages, the log, the settings file or the camera's
 * components. Both fixtures point the configuration directory at a temporary one and start without
 * a forced preset, so the outcome does not hang on the user's environment. `GraphicsApp` has
 * already run one frame when a test begins, `GraphicsCamera` has run none.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "graphics/plugin.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace graphics {
namespace {

using P = GraphicsPreset;

TEST(Presets, ApplyAndDetect) {
  GraphicsConfig g;
  detect_preset(g);
  EXPECT_EQ(g.preset, P::Medium);  // the default record is the Medium column
  for (P p : {P::Potato, P::Low, P::Medium, P::High, P::Ultra}) {
    GraphicsConfig c;
    c.display_mode = DisplayMode::Fullscreen;
    c.ui_scale = 1.7f;
    apply_preset(c, p);
    EXPECT_EQ(c.preset, p);
    EXPECT_EQ(c.display_mode, DisplayMode::Fullscreen);  // display fields untouched
    EXPECT_EQ(c.ui_scale, 1.7f);
    // Wiping the label makes `detect_preset` find the preset from the values alone; with the label
    // left in place, a detection that did nothing would pass too.
    c.preset = P::Custom;
    detect_preset(c);
    EXPECT_EQ(c.preset, p);
  }
  GraphicsConfig high;
  apply_preset(high, P::High);
  EXPECT_EQ(high.shadows, 3);
  EXPECT_EQ(high.aa, AntiAliasing::Taa);
  GraphicsConfig low;
  apply_preset(low, P::Low);
  EXPECT_EQ(low.sky_detail, 0);
  EXPECT_FALSE(low.bloom);
  EXPECT_TRUE(low.rain);

  // Applying Custom sets the label and leaves the values as they were, here the defaults, which is
  // why detection then calls them Medium.
  GraphicsConfig custom;
  apply_preset(custom, P::Custom);
  EXPECT_EQ(custom.preset, P::Custom);
  detect_preset(custom);
  EXPECT_EQ(custom.preset, P::Medium);

  GraphicsConfig knob;
  knob.bloom = false;
  detect_preset(knob);
  EXPECT_EQ(knob.preset, P::Custom);
  knob.bloom = true;
  detect_preset(knob);
  EXPECT_EQ(knob.preset, P::Medium);
  // A shadow level of 3 is High's own value, but the rest is still Medium: a preset is recognised
  // only when its whole column matches.
  knob.shadows = 3;
  detect_preset(knob);
  EXPECT_EQ(knob.preset, P::Custom);
}

TEST(Presets, NamesAndOverride) {
  // Names are trimmed and matched without regard to case, and "MED" is a short form. Custom is no
  // name a user can ask for, so it gives none, as an empty name does.
  EXPECT_EQ(parse_preset_name("  Ultra "), P::Ultra);
  EXPECT_EQ(parse_preset_name("MED"), P::Medium);
  EXPECT_EQ(parse_preset_name("custom"), std::nullopt);
  EXPECT_EQ(parse_preset_name(""), std::nullopt);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string_view> env;
    std::optional<P> expected;
  };
  // The rows fix the precedence: a valid environment value beats the argument (high against low
  // gives Low), a flag without a value falls through to the environment, and of two flags the
  // first counts. An unknown name gives no override.
  const Case cases[] = {
      {{"--preset", "high"}, std::nullopt, P::High},
      {{"--preset=high"}, "low", P::Low},
      {{"--preset"}, "potato", P::Potato},
      {{"--preset", "fast"}, std::nullopt, std::nullopt},
      {{"--preset", "low", "--preset", "ultra"}, std::nullopt, P::Low},
      {{"--sp"}, " Ultra ", P::Ultra},
      {{}, "custom", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(preset_override(c.args, c.env), c.expected);
}

TEST(Hardware, ClassifyGpu) {
  struct Case {
    const char* name;
    const char* kind;
    float ram;
    std::uint64_t cores;
    P expected;
  };
  // The name and kind set the best preset the adapter can get, and memory and cores can only lower
  // it. The RTX 4090 rows show this: Ultra with 25 GB and 8 cores, High with 16 GB, then Medium,
  // Low and Potato with 6, 4 and 2 cores. Those last three have 0 GB, which does not count as
  // little memory, while 4 GB brings even 16 cores down to Potato. An empty name gives Medium at
  // best.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "cpu", 24, 16, P::Potato},
      {"Apple M2 Max", "integratedgpu", 64, 12, P::High},
      {"Apple M1 Ultra", "integratedgpu", 64, 12, P::High},
      {"Apple M3 Pro", "integratedgpu", 64, 12, P::Medium},
      {"Apple", "discretegpu", 64, 12, P::Medium},
      {"Intel(R) UHD Graphics 770", "integratedgpu", 64, 12, P::Potato},
      {"Intel(R) HD Graphics 620", "integratedgpu", 64, 12, P::Potato},
      {"AMD Radeon(TM) Graphics", "integratedgpu", 64, 12, P::Low},
      {"NVIDIA GeForce RTX 4070", "discretegpu", 64, 12, P::Ultra},
      {"NVIDIA GeForce RTX 3060", "discretegpu", 64, 12, P::High},
      {"AMD Radeon RX 6900 XT", "discretegpu", 64, 12, P::Ultra},
      {"AMD Radeon RX 6600", "discretegpu", 64, 12, P::High},
      {"Intel Arc A770 Graphics", "discretegpu", 64, 12, P::High},
      {"Intel(R) Arc(TM) A770", "discretegpu", 64, 12, P::Medium},
      {"NVIDIA GeForce GTX 970", "discretegpu", 64, 12, P::Medium},
      {"NVIDIA GeForce RTX 4090", "discretegpu", 16, 12, P::High},
      {"NVIDIA GeForce RTX 4090", "discretegpu", 25, 8, P::Ultra},
      {"NVIDIA GeForce RTX 4090", "discretegpu", 0, 6, P::Medium},
      {"NVIDIA GeForce RTX 4090", "discretegpu", 0, 4, P::Low},
      {"NVIDIA GeForce RTX 4090", "discretegpu", 0, 2, P::Potato},
      {"", "", 64, 16, P::Medium},
      {"", "", 4, 16, P::Potato},
  };
  for (const Case& c : cases) {
    HwInfo hw;
    hw.adapter_name = c.name;
    hw.device_type = c.kind;
    hw.ram_gb = c.ram;
    hw.cpu_cores = c.cores;
    EXPECT_EQ(classify_gpu(hw), c.expected) << c.name << " " << c.ram << " " << c.cores;
  }
  // The software renderer is told by its strings, and the kind "cpu" found here is what the first
  // row above needs to end at Potato.
  EXPECT_EQ(adapter_kind("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa"), "cpu");
  // Empty strings are printed as question marks, and the memory is rounded to whole gigabytes,
  // 15.6 to 16.
  HwInfo blank;
  blank.cpu_cores = 8;
  blank.ram_gb = 15.6f;
  EXPECT_EQ(blank.summary(), "? (?, ?) \u00b7 8 core \u00b7 16 GB RAM");
}

TEST(Apply, ShadowTablesAndModes) {
  // The distance does not grow in step with the second argument: 5 still gives 150, and 1000 gives
  // no more than 520. The first cascade ends at a share of that distance, 0.3 at level 1 (45 of
  // 150) and 0.22 at level 4 (114.4 of 520). Level 9 uses the 0.22 share as well (66 of 300).
  const ShadowSetup a = shadow_setup(1, 5.0f);
  EXPECT_FLOAT_EQ(a.cascades.maximum_distance, 150.0f);
  EXPECT_FLOAT_EQ(a.cascades.first_cascade_far_bound, 45.0f);
  EXPECT_EQ(a.map_size, 1024);
  const ShadowSetup b = shadow_setup(4, 1000.0f);
  EXPECT_FLOAT_EQ(b.cascades.maximum_distance, 520.0f);
  EXPECT_FLOAT_EQ(b.cascades.first_cascade_far_bound, 114.4f);
  const ShadowSetup c = shadow_setup(9, 30.0f);
  EXPECT_FLOAT_EQ(c.cascades.maximum_distance, 300.0f);
  EXPECT_FLOAT_EQ(c.cascades.first_cascade_far_bound, 66.0f);
  EXPECT_FLOAT_EQ(c.depth_bias, 0.05f);

  using engine::window::VideoMode;
  const std::vector<VideoMode> modes{{{1920, 1080}, 60000, 32}, {{1920, 1080}, 144000, 32}, {{1920, 1080}, 60000, 24},
                                     {{1280, 720}, 60000, 32}};
  // Three modes have this size, and the one with the highest refresh rate is taken, not the first
  // in the list.
  EXPECT_EQ(fullscreen_mode(modes, net::Resolution{1920, 1080})->refresh_rate_millihertz, 144000u);
  // A size that no mode has gives none rather than the nearest mode, and so does asking for no
  // size.
  EXPECT_FALSE(fullscreen_mode(modes, net::Resolution{1000, 1000}));
  EXPECT_FALSE(fullscreen_mode(modes, std::nullopt));

  EXPECT_EQ(terrain_quality(3), 1.4f);
  EXPECT_EQ(water_quality(1), 0.55f);
  EXPECT_EQ(cloud_quality(200), 16.0f);
}

// The plugin in a headless app: one message per frame of changes, with the
// terrain flag when foliage or terrain moved, and the console preset.
class GraphicsApp : public ::testing::Test {
 protected:
  // The settings are inserted before the plugin is added. The one update at the end gets the
  // start-up work and its log lines out of the way, so each test counts messages from an empty
  // `seen`.
  void SetUp() override {
    app.insert_resource(net::Settings{});
    app.add_plugins(GraphicsPlugin{});
    // The tests look at `seen` right after the update that made a change, so this reader has to
    // get the message within the frame in which it was sent.
    app.add_systems(engine::Update,
                    engine::system([this](engine::MessageReader<GraphicsChanged> r) {
                      for (const auto& m : r.read()) seen.push_back(m);
                    }));
    app.update(std::chrono::milliseconds(16));
  }
  net::Settings& settings() { return *app.world().resource_mut<net::Settings>(); }

  // The order of these members matters: `config` reads the path of `dir` while it is built, and
  // `log` has to exist before the app starts, since a test checks the start-up lines. Destruction
  // runs the other way, so `app` goes before the directory and the environment values it was run
  // with.
  kelvo::testing::TempDir dir;
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  kelvo::testing::ScopedEnv preset{"KELVO_PRESET", std::nullopt};
  kelvo::testing::LogCapture log{"kelvo_game::plugins::graphics"};
  engine::App app;
  std::vector<GraphicsChanged> seen;
};

TEST_F(GraphicsApp, OneMessagePerFrameOfChanges) {
  EXPECT_TRUE(seen.empty());
  // Two settings changed in one frame give one message, and neither of them touches the terrain.
  settings().graphics.ui_scale = 1.3f;
  settings().graphics.vsync = false;
  app.update(std::chrono::milliseconds(16));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].rebuild_terrain);
  settings().graphics.terrain = 4;
  settings().graphics.foliage = 0;
  settings().graphics.bloom = false;
  app.update(std::chrono::milliseconds(16));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].rebuild_terrain);
  // A frame without changes must add no message.
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(GraphicsApp, ConsolePresetSavesAndAppliesInTheSameFrame) {
  app.world().send(game::ConsoleCommand{game::ConsoleCommand::Preset{static_cast<std::uint8_t>(P::Ultra)}});
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(settings().graphics.preset, P::Ultra);
  ASSERT_EQ(seen.size(), 1u);
  // Ultra differs from the default Medium in foliage or terrain, hence the flag.
  EXPECT_TRUE(seen[0].rebuild_terrain);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kelvo/kelvo-game/settings.json"));
  // The same preset again: saved and logged, but nothing changed.
  app.world().send(game::ConsoleCommand{game::ConsoleCommand::Preset{static_cast<std::uint8_t>(P::Ultra)}});
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(GraphicsApp, FirstRunPicksTheHardwarePresetOnceTheAdapterIsKnown) {
  // At start, whether an adapter is ever found: the hardware as far as it is
  // known, and the preset in effect.
  const HwInfo& hw = *app.world().resource<HwInfo>();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  // The core count and memory belong to the machine that runs the test, so the expected line is
  // built from `HwInfo`; the adapter's fields are still unknown.
  EXPECT_EQ(lines[0], fmt::format("info [gfx] hardware: ? (?, ?) \u00b7 {} core \u00b7 {:.0f} GB RAM", hw.cpu_cores,
                                  hw.ram_gb));
  EXPECT_EQ(lines[1], "info [gfx] preset attivo: Medium (res Native, Windowed)");
  // With the first run pending but no adapter, the choice has to wait: the preset stays as it is
  // and nothing is logged.
  settings().first_run = true;
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(settings().graphics.preset, P::Medium);  // no adapter yet
  EXPECT_EQ(log.lines().size(), 2u) << log.text();
  // Inserted by hand, because this fixture adds no render plugin. A "cpu" adapter ends at Potato
  // however strong the test machine is, so the result is the same everywhere.
  app.insert_resource(AdapterInfo{"llvmpipe (LLVM 15.0.6, 256 bits)", "cpu", "OpenGL"});
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(settings().graphics.preset, P::Potato);
  EXPECT_EQ(app.world().resource<HwInfo>()->backend, "OpenGL");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "kelvo/kelvo-game/settings.json"));
  // Then once each: the adapter and the choice.
  lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.text();
  // Only the start of the line is compared, as the cores and memory after it vary with the
  // machine.
  EXPECT_NE(lines[2].find("[gfx] GPU: llvmpipe (LLVM 15.0.6, 256 bits) (cpu, OpenGL) \u00b7 "), std::string::npos);
  EXPECT_NE(lines[3].find("[gfx] primo avvio: preset scelto per questo hardware → Potato"), std::string::npos);
  // One more frame shows that neither line is repeated.
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(GraphicsApp, ForcedPresetWinsAndIsNotSaved) {
  // Set after the fixture's first frame, so the variable must still be read when the preset is
  // chosen. The adapter alone would give Potato, so High can only come from the variable.
  preset.set("high");
  settings().first_run = true;
  app.insert_resource(AdapterInfo{"llvmpipe", "cpu", "OpenGL"});
  app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(settings().graphics.preset, P::High);
  // The forced preset holds for this run and must not replace what the user has saved.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kelvo/kelvo-game/settings.json"));
}

// The camera's anti-aliasing and ambient occlusion as the settings ask, with
// the companions the renderer adds to them, through changes of method.
class GraphicsCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    app.insert_resource(net::Settings{});
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::render::RenderPlugin{}, GraphicsPlugin{});
    camera = app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Camera3d{});
  }
  // Both settings change before a single update, so the camera's components have to be right after
  // one frame.
  void apply(AntiAliasing aa, std::uint8_t ssao) {
    auto& g = app.world().resource_mut<net::Settings>()->graphics;
    g.aa = aa;
    g.ssao = ssao;
    app.update(std::chrono::milliseconds(16));
  }
  template <class C>
  bool has() {
    return app.world().has<C>(camera);
  }

  kelvo::testing::TempDir dir;
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  kelvo::testing::ScopedEnv preset{"KELVO_PRESET", std::nullopt};
  engine::App app;
  engine::Entity camera;
};

TEST_F(GraphicsCamera, AntiAliasingAndAmbientOcclusionFollowTheSettings) {
  using namespace engine::render;
  using Q = AmbientOcclusionQuality;
  // The rows share one camera, so their order is part of the test: each row also checks that what
  // the row before had added is gone, such as the jitter when Taa gives way to Fxaa. An occlusion
  // level of 0 means none, and 9 is treated like the highest, 4.
  struct Case {
    AntiAliasing aa;
    std::uint8_t ssao;
    bool fxaa, taa;
    std::optional<Q> quality;
  } cases[] = {{AntiAliasing::Taa, 3, false, true, Q::High},  {AntiAliasing::Fxaa, 2, true, false, Q::Medium},
               {AntiAliasing::Off, 0, false, false, {}},      {AntiAliasing::Taa, 4, false, true, Q::Ultra},
               {AntiAliasing::Fxaa, 9, true, false, Q::Ultra}, {AntiAliasing::Off, 1, false, false, Q::Low}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("aa {} ssao {}", static_cast<int>(c.aa), c.ssao));
    apply(c.aa, c.ssao);
    EXPECT_EQ(has<FxaaSettings>(), c.fxaa);
    EXPECT_EQ(has<TemporalAntiAliasing>(), c.taa);
    EXPECT_EQ(has<TemporalJitter>(), c.taa);
    EXPECT_EQ(has<MipBias>(), c.taa);
    EXPECT_EQ(has<MotionVectorPrepass>(), c.taa);
    // Two features need the depth prepass, so it may go only when both are off: the row with Off
    // and 1 keeps it for the occlusion alone.
    EXPECT_EQ(has<DepthPrepass>(), c.taa || c.quality.has_value());
    EXPECT_EQ(has<NormalPrepass>(), c.quality.has_value());
    const auto* ssao = app.world().get<ScreenSpaceAmbientOcclusion>(camera);
    ASSERT_EQ(ssao != nullptr, c.quality.has_value());
    if (ssao) {
      EXPECT_EQ(ssao->quality, *c.quality);
      EXPECT_FLOAT_EQ(ssao->constant_object_thickness, 0.6f);
    }
  }
}

// Leaving temporal anti-aliasing takes its depth prepass away, and the
// ambient occlusion inserted after it in the same frame brings it back.
TEST_F(GraphicsCamera, FromTemporalToFxaaTheOcclusionKeepsItsPrepasses) {
  using namespace engine::render;
  apply(AntiAliasing::Taa, 3);
  ASSERT_TRUE(has<TemporalAntiAliasing>());
  // The occlusion level stays at 3, so the occlusion has to regain its depth prepass although its
  // own setting did not change.
  apply(AntiAliasing::Fxaa, 3);
  EXPECT_TRUE(has<FxaaSettings>());
  EXPECT_FALSE(has<TemporalAntiAliasing>());
  EXPECT_FALSE(has<MotionVectorPrepass>());
  EXPECT_TRUE(has<ScreenSpaceAmbientOcclusion>());
  EXPECT_TRUE(has<DepthPrepass>());
  EXPECT_TRUE(has<NormalPrepass>());
  // The view handed to the renderer in that same update must agree with the components.
  const auto& views = app.world().resource<ExtractedFrame>()->frame.views;
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0].fxaa);
  EXPECT_FALSE(views[0].taa);
  EXPECT_TRUE(views[0].ssao);
  EXPECT_TRUE(views[0].normal_prepass);
}

}  // namespace
}  // namespace graphics
