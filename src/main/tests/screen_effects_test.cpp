// Temporal anti-aliasing and ambient occlusion end to end, at the capital
// that `kelvo-dawn --sp` founds by itself (KELVO_AUTOPLACE), the camera
// close over the test world's spawn. A new world begins at night there: the
// ambient light is most of what lights the scene.
// - `--preset high` (ambient occlusion at the high level) against a player's
//   settings of the same preset with ambient occlusion switched off: the
//   occlusion only darkens, and it darkens the creases (the foot of the town
//   hall's walls, where its tower meets it).
// - On a virtual display the player takes two screenshots of the still
//   camera a moment apart: at the high preset (temporal anti-aliasing) fewer
//   pixels change visibly between them than at the medium preset (FXAA), both
//   with the rain switched off, and the two presets' pictures differ.
// The pictures are kept beside the build for a look.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graphics/presets.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "net/settings.hpp"
#include "shot.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::Shot;
using Env = std::map<std::string, std::optional<std::string>>;

// Over the spawn (42.5N 12.5E), close enough to see the town hall's walls.
const Env kCapital{{"KELVO_AUTOPLACE", "1"}, {"KELVO_START", "42.5,12.5,60"}};

// The player's own settings file, as the settings screen saves it.
void keep_settings(const kelvo::testing::GameRun& game, const net::GraphicsConfig& graphics) {
  net::Settings s;
  s.graphics = graphics;
  net::settings::save_to(game.folder() / "config/kelvo/kelvo-game", s);
}

// How many pixels are darker, and how many lighter, in `a` than in `b` by
// more than `step` levels of luminance.
std::pair<std::size_t, std::size_t> darker_and_lighter(const engine::render::Image& a, const engine::render::Image& b,
                                                       float step) {
  std::size_t darker = 0, lighter = 0;
  for (int y = 0; y < static_cast<int>(a.height); ++y) {
    for (int x = 0; x < static_cast<int>(a.width); ++x) {
      const float d = kelvo::testing::luma(a, x, y) - kelvo::testing::luma(b, x, y);
      darker += d < -step;
      lighter += d > step;
    }
  }
  return {darker, lighter};
}

Shot capital_shot(const std::string& name, std::vector<std::string> args,
                  const std::optional<net::GraphicsConfig>& graphics = {}) {
  Env env = kCapital;
  // The high preset's world takes longer to stream in around the camera.
  env["KELVO_AUTOSHOT"] = "75";
  kelvo::testing::GameRun game({.args = std::move(args), .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  if (graphics) keep_settings(game, *graphics);
  return kelvo::testing::keep_shot(game.run([](const kelvo::testing::GameRun& g) { return g.screenshot_complete(); }),
                                   "screen_effects", name);
}

TEST(ScreenEffectsEndToEnd, AmbientOcclusionDarkensTheCapitalsCreases) {
  const Shot high = capital_shot("high", {"--sp", "--preset", "high"});
  ASSERT_TRUE(high.result.done) << high.result.log;
  EXPECT_TRUE(high.result.log.contains("KELVO_AUTOPLACE: capitale fondata al centro del territorio")) << high.result.log;
  net::GraphicsConfig no_occlusion;
  graphics::apply_preset(no_occlusion, net::GraphicsPreset::High);
  no_occlusion.ssao = 0;
  graphics::detect_preset(no_occlusion);
  const Shot plain = capital_shot("high_without_occlusion", {"--sp"}, no_occlusion);
  ASSERT_TRUE(plain.result.done) << plain.result.log;
  ASSERT_FALSE(high.picture.data.empty());
  ASSERT_EQ(high.picture.width, plain.picture.width);
  ASSERT_EQ(high.picture.height, plain.picture.height);
  // Across the whole picture the two runs also differ where the occlusion
  // has no part (the border's cycling colour, the far woods streaming in, the
  // jittered edges), both ways; so only the darkening is counted there, and
  // the wall's foot below is where the creases must show.
  const auto [darker, lighter] = darker_and_lighter(high.picture, plain.picture, 3.0f);
  EXPECT_GT(darker, 2000u) << "the creases darken";
  std::printf("with the occlusion: %zu pixels darker, %zu lighter\n", darker, lighter);
  // The foot of the town hall's front wall, in the middle of the picture.
  const auto [foot_darker, foot_lighter] = [&] {
    engine::render::Image a = high.picture, b = plain.picture;
    auto crop = [](const engine::render::Image& img) {
      engine::render::Image c = engine::render::Image::blank(160, 40);
      for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 160; ++x) {
          const auto p = img.pixel_rgba8(560 + x, 345 + y);
          std::copy(p.begin(), p.end(), c.data.begin() + (y * 160 + x) * 4);
        }
      }
      return c;
    };
    return darker_and_lighter(crop(a), crop(b), 3.0f);
  }();
  EXPECT_GT(foot_darker, 400u) << foot_lighter << " lighter";
}

// Two key screenshots of the still camera a moment apart, on a virtual
// display.
struct StillPair {
  kelvo::testing::GameResult result;
  std::optional<engine::render::Image> first, second;
};

// The player picks the preset in the settings screen and switches the rain
// off: its streaks fall anew in every frame under any anti-aliasing, and on a
// slow machine the two frames lie minutes of game time apart, the rain
// thickening between them, so they would be counted as shimmer that no
// anti-aliasing can average.
StillPair still_pair(const std::string& name, net::GraphicsPreset preset) {
  kelvo::testing::XDisplay x(1280, 720);
  EXPECT_TRUE(x.ready()) << x.ready().error().chain();
  Env env = x.game_env();
  for (const auto& [k, v] : kCapital) env[k] = v;
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  net::GraphicsConfig dry;
  graphics::apply_preset(dry, preset);
  dry.rain = false;
  graphics::detect_preset(dry);
  keep_settings(game, dry);
  const auto shot = [&](int n) { return game.folder() / fmt::format("screenshots/kelvo-{:03}.png", n); };
  game_steps::XSteps steps(x);
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    using namespace std::chrono_literals;
    switch (steps.step) {
      case 0:
        if (!g.log().contains("[stato] InGame")) return false;
        steps.act({});
        break;
      case 1:
        // The world around streams in and the history settles.
        if (std::chrono::steady_clock::now() - steps.since < 80s) return false;
        steps.act({{"key", "F12"}});
        break;
      case 2:
        if (!kelvo::testing::read_picture(shot(0))) return false;
        steps.act({{"key", "F12"}});
        break;
      default: return kelvo::testing::read_picture(shot(1)).has_value();
    }
    return !steps.failure.empty();
  });
  EXPECT_TRUE(steps.failure.empty()) << steps.failure;
  std::ofstream(fs::path(KELVO_BINARY_DIR) / fmt::format("screen_effects_still_{}_stderr.log", name)) << r.log;
  StillPair out{r, kelvo::testing::read_picture(shot(0)), kelvo::testing::read_picture(shot(1))};
  if (out.first) EXPECT_TRUE(kelvo::testing::keep_picture(*out.first, fmt::format("screen-effects-still-{}-0", name)));
  if (out.second) EXPECT_TRUE(kelvo::testing::keep_picture(*out.second, fmt::format("screen-effects-still-{}-1", name)));
  return out;
}

// Pixels of the world (left of the HUD's panels) whose luminance changed by
// more than 8 levels: what a player sees shimmer.
std::size_t shimmering(const engine::render::Image& a, const engine::render::Image& b) {
  std::size_t n = 0;
  for (int y = 0; y < static_cast<int>(a.height); ++y) {
    for (int x = 0; x < 1000; ++x) {
      n += std::abs(kelvo::testing::luma(a, x, y) - kelvo::testing::luma(b, x, y)) > 8.0f;
    }
  }
  return n;
}

TEST(ScreenEffectsEndToEnd, AtHighAStillCameraShimmersLessThanWithFxaa) {
  const StillPair high = still_pair("high", net::GraphicsPreset::High);
  ASSERT_TRUE(high.result.done) << high.result.log;
  const StillPair medium = still_pair("medium", net::GraphicsPreset::Medium);
  ASSERT_TRUE(medium.result.done) << medium.result.log;
  ASSERT_TRUE(high.first && high.second && medium.first && medium.second);
  ASSERT_EQ(high.first->width, medium.first->width);
  const std::size_t taa = shimmering(*high.first, *high.second);
  const std::size_t fxaa = shimmering(*medium.first, *medium.second);
  std::printf("shimmering pixels between two still frames: %zu at high, %zu at medium\n", taa, fxaa);
  // When the clouds barely move between the two frames, both counts are the
  // few pixels of walking villagers and there is no shimmer to compare:
  // below 300 pixels (0.03 % of the picture) either count is quiet enough.
  EXPECT_LT(taa, std::max<std::size_t>(fxaa, 300));
  EXPECT_GT(kelvo::testing::differing_pixels(*high.first, *medium.first), 500u) << "the presets draw apart";
}

}  // namespace
