// The sound of the world end to end: `kelvo-dawn --sp` with SDL's disk driver
// as the device. Low over the land near the start the ground is heard (its
// layers over the music); from the camera's starting distance only the music
// plays, at its floor, so the recording is quieter but not silent. Both
// recordings (as WAV files), their levels over time and the picture of the
// place are kept beside the build for a listen and a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 48000;
constexpr std::uintmax_t BYTES_PER_SECOND = RATE * 2 * sizeof(float);
// Recorded before the test looks: the start, a few seconds of listening.
constexpr std::uintmax_t SECONDS = 12;

struct Recording {
  std::vector<float> samples;  // interleaved left, right
  // The root mean square of each half second.
  std::vector<double> levels() const {
    std::vector<double> out;
    const std::size_t window = RATE;  // half a second of stereo frames
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
      double sum = 0.0;
      for (std::size_t i = at; i < at + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
      out.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    return out;
  }
  // The mean level from `from` seconds on.
  double level_from(double from) const {
    const std::vector<double> l = levels();
    const auto first = static_cast<std::size_t>(from * 2.0);
    if (first >= l.size()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = first; i < l.size(); ++i) sum += l[i];
    return sum / static_cast<double>(l.size() - first);
  }
};

Recording read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Recording r;
  r.samples.resize(bytes.size() / sizeof(float));
  std::memcpy(r.samples.data(), bytes.data(), r.samples.size() * sizeof(float));
  return r;
}

// 16-bit PCM stereo, for any player.
void write_wav(const fs::path& path, const Recording& r) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<std::uint32_t>(r.samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(RATE);
  u32(RATE * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (float s : r.samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

void write_levels(const fs::path& path, const Recording& r) {
  std::ofstream out(path);
  const std::vector<double> l = r.levels();
  for (std::size_t i = 0; i < l.size(); ++i) out << i * 0.5 << "s\t" << l[i] << "\n";
}

struct Heard {
  Recording recording;
  kelvo::testing::GameResult result;
};

// One run of the game with the device recording into `name`.raw, until it has
// recorded SECONDS seconds (and, when asked, taken its picture).
Heard listen(const std::string& name, std::map<std::string, std::optional<std::string>> env, bool picture) {
  kelvo::testing::TempDir out("ambient-sound");
  const fs::path raw = out / (name + ".raw");
  env["SDL_AUDIODRIVER"] = "disk";
  env["SDL_DISKAUDIOFILE"] = raw.string();
  kelvo::testing::GameRun game({.args = {"--sp"}, .env = env});
  EXPECT_TRUE(game.ready()) << game.ready().error().chain();
  Heard h;
  if (!game.ready()) return h;
  h.result = game.run([&](const kelvo::testing::GameRun& g) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(raw, ec);
    return !ec && size >= SECONDS * BYTES_PER_SECOND && (!picture || g.screenshot_complete());
  });
  h.recording = read_raw(raw);
  const fs::path keep(KELVO_BINARY_DIR);
  write_wav(keep / ("ambient_" + name + ".wav"), h.recording);
  write_levels(keep / ("ambient_" + name + "_levels.txt"), h.recording);
  std::ofstream(keep / ("ambient_" + name + "_stderr.log")) << h.result.log;
  std::error_code ec;
  if (!h.result.screenshot.empty())
    fs::copy_file(h.result.screenshot, keep / ("ambient_" + name + ".png"), fs::copy_options::overwrite_existing, ec);
  return h;
}

TEST(AmbientSound, TheGroundIsHeardLowAndOnlyTheMusicFromAfar) {
  // 300 units over the land north-west of the start.
  const Heard low = listen("low", {{"KELVO_START", "42.6,12.3,300"}, {"KELVO_AUTOSHOT", "4"}}, true);
  ASSERT_TRUE(low.result.done) << low.result.log;
  EXPECT_TRUE(low.result.log.contains("audio: driver disk")) << low.result.log;
  // The start's own distance, kept there: the founding's view would
  // otherwise come down over the territory.
  const Heard high = listen("high", {{"KELVO_START", "42.5,11.8,20000"}}, false);
  ASSERT_TRUE(high.result.done) << high.result.log;

  // After the first seconds (tiles arriving, the fades coming in).
  const double near = low.recording.level_from(6.0);
  const double far = high.recording.level_from(6.0);
  EXPECT_GT(near, 0.01) << "the ground is heard";
  EXPECT_GT(far, 0.002) << "the music plays at its floor";
  EXPECT_GT(near, 2.0 * far) << "from afar only the music is left";
  for (const Heard* h : {&low, &high}) {
    ASSERT_TRUE(h->result.status) << "the game did not end when asked";
    EXPECT_EQ(h->result.exit_code(), 0) << *h->result.status << "\n" << h->result.log;
  }
}

}  // namespace
