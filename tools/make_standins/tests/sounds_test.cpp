// The stand-in sounds read back through the game's own decoder, and one of
// them played through a real SDL audio device (the disk driver, which writes
// what it plays to a file): what the family writes is what the game hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/sounds.hpp"
#include "standins/standins.hpp"

namespace {

namespace fs = std::filesystem;
using namespace standins;
using namespace std::chrono_literals;

float peak(std::span<const float> s) {
  float m = 0.0f;
  for (float x : s) m = std::max(m, std::abs(x));
  return m;
}

engine::audio::AudioSource decode_file(const fs::path& p) {
  auto bytes = kelvo::read_file(p);
  EXPECT_TRUE(bytes) << p;
  if (!bytes) return {};
  auto src = engine::audio::decode_audio(*bytes);
  EXPECT_TRUE(src) << p << ": " << (src ? "" : src.error().chain());
  return src ? std::move(*src) : engine::audio::AudioSource{};
}

TEST(StandinSounds, EveryFormatDecodesToItsLengthAtTheDeviceRate) {
  kelvo::testing::TempDir dir("standin-sounds");
  ASSERT_TRUE(write_all(dir.path(), std::vector<std::string_view>{"sounds"}));
  for (const sounds::Sound& s : sounds::all()) {
    SCOPED_TRACE(std::string(s.path));
    const std::vector<float> made = s.make();
    const engine::audio::AudioSource src = decode_file(dir / s.path);
    EXPECT_EQ(src.sample_rate, engine::audio::DEVICE_RATE);
    EXPECT_EQ(src.channels, 1);
    const double expected = static_cast<double>(made.size()) * engine::audio::DEVICE_RATE / sounds::RATE;
    EXPECT_NEAR(static_cast<double>(src.frames()), expected, 2.0);
    // Loud enough to hear, never clipped.
    EXPECT_GT(peak(src.samples), 0.2f);
    EXPECT_LE(peak(made), 0.95f);
    if (s.loops) {
      // No click where the loop joins: the step across the seam is no larger
      // than the steps inside the recording.
      std::vector<float> steps;
      for (std::size_t i = 1; i < made.size(); ++i) steps.push_back(std::abs(made[i] - made[i - 1]));
      std::sort(steps.begin(), steps.end());
      const float typical = steps[steps.size() * 99 / 100];
      EXPECT_LE(std::abs(made.front() - made.back()), typical);
    }
  }
}

TEST(StandinSounds, ARealDeviceRecordsAPlayedSoundAtItsLevelAndLength) {
  kelvo::testing::TempDir dir("standin-device");
  ASSERT_TRUE(write_all(dir / "assets", std::vector<std::string_view>{"sounds"}));
  const fs::path raw = dir / "device.raw";
  kelvo::testing::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  kelvo::testing::ScopedEnv file("SDL_DISKAUDIOFILE", raw.string());
  const char* path = "sounds/human/select1.wav";
  {
    engine::App app;
    engine::HeadlessPlugins base;
    base.set(engine::AssetPlugin{(dir / "assets").string()});
    app.add_plugins(base, engine::audio::AudioPlugin{engine::audio::AudioBackend::Device});
    ASSERT_EQ(app.world().resource<engine::audio::AudioOutput>()->backend(), engine::audio::AudioBackend::Device);
    auto& server = *app.world().resource_untracked<engine::AssetServer>();
    engine::audio::PlaybackSettings half = engine::audio::PlaybackSettings::despawn();
    half.volume = 0.5f;
    const engine::Entity e = app.world().spawn(engine::audio::AudioPlayer{server.load<engine::audio::AudioSource>(path)}, half);
    // The device plays in real time: wait for the end, and a little more.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app.world().is_alive(e) && std::chrono::steady_clock::now() < deadline) {
      app.update();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(app.world().is_alive(e));
    std::this_thread::sleep_for(100ms);
  }  // the device closes and its file is complete

  auto bytes = kelvo::read_file(raw);
  ASSERT_TRUE(bytes);
  std::vector<float> recorded(bytes->size() / sizeof(float));
  std::memcpy(recorded.data(), bytes->data(), recorded.size() * sizeof(float));
  const engine::audio::AudioSource src = decode_file(dir / "assets" / path);
  ASSERT_GT(src.frames(), 0u);

  // Line the recording up with the source at their first audible sample.
  // (The recording plays at half volume.)
  auto first = [](auto begin, auto end, std::size_t stride, float level) {
    std::size_t i = 0;
    for (auto it = begin; it < end; it += static_cast<std::ptrdiff_t>(stride), ++i)
      if (std::abs(*it) > level) return i;
    return std::size_t(-1);
  };
  const std::size_t s0 = first(src.samples.begin(), src.samples.end(), 1, 2e-3f);
  const std::size_t r0 = first(recorded.begin(), recorded.end(), 2, 1e-3f);
  ASSERT_NE(r0, std::size_t(-1)) << "nothing audible in " << recorded.size() / 2 << " recorded frames";
  ASSERT_GE(r0, s0);
  const std::size_t offset = r0 - s0;
  ASSERT_LE(2 * (offset + src.frames()), recorded.size()) << "the recording stops before the sound does";
  float worst = 0.0f;
  for (std::size_t i = 0; i < src.frames(); ++i) {
    for (int ch = 0; ch < 2; ++ch)
      worst = std::max(worst, std::abs(recorded[2 * (offset + i) + ch] - 0.5f * src.samples[i]));
  }
  EXPECT_LT(worst, 1e-4f);
  // Silence after it: a one-shot plays once.
  EXPECT_LT(peak(std::span<const float>(recorded).subspan(2 * (offset + src.frames()))), 1e-6f);
}

}  // namespace
