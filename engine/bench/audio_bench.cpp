// The mixer against a plain copy of the same samples, timed in one run: one
// second of 48 kHz stereo out of the game's busiest mix (ten ambient loops,
// three music tracks fading, eight spatial one-shots). "ratio" is mix time
// over copy time; "x_realtime" is how many seconds of sound one second of
// mixing makes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "kelvo/engine/audio/mixer.hpp"

using namespace engine::audio;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr std::size_t BUFFER = 1024;
constexpr std::size_t SECOND = DEVICE_RATE;

std::shared_ptr<const AudioSource> tone(double seconds_long, std::uint16_t channels, double hz) {
  auto s = std::make_shared<AudioSource>();
  s->channels = channels;
  const auto frames = static_cast<std::size_t>(seconds_long * DEVICE_RATE);
  s->samples.resize(frames * channels);
  for (std::size_t i = 0; i < s->samples.size(); ++i)
    s->samples[i] = 0.3f * static_cast<float>(std::sin(hz * static_cast<double>(i / channels) / DEVICE_RATE * 6.283));
  return s;
}

struct Mix {
  std::vector<std::shared_ptr<VoiceControl>> controls;
  std::vector<Voice> voices;
  void add(std::shared_ptr<const AudioSource> src, bool looping, float left, float right) {
    auto c = std::make_shared<VoiceControl>();
    c->gain_left.store(left);
    c->gain_right.store(right);
    Voice v;
    v.id = voices.size() + 1;
    v.end = static_cast<double>(src->frames());
    v.source = std::move(src);
    v.control = c;
    v.looping = looping;
    controls.push_back(std::move(c));
    voices.push_back(std::move(v));
  }
};

void BM_MixOneSecond(benchmark::State& state) {
  Mix scene;
  for (int i = 0; i < 10; ++i) scene.add(tone(4.0 + i, 1, 200.0 + 50.0 * i), true, 1.0f, 1.0f);
  for (int i = 0; i < 3; ++i) scene.add(tone(16.0, 2, 330.0 + 20.0 * i), true, 1.0f, 1.0f);
  for (int i = 0; i < 8; ++i) scene.add(tone(1.0, 1, 900.0 + 100.0 * i), false, 0.25f + 0.05f * i, 1.0f - 0.05f * i);
  const std::size_t read = [&] {
    std::size_t n = 0;
    for (const Voice& v : scene.voices) n += SECOND * v.source->channels;
    return n;
  }();
  std::vector<float> out(2 * BUFFER);
  std::vector<float> copy_src(read), copy_dst(read);
  for (std::size_t i = 0; i < read; ++i) copy_src[i] = static_cast<float>(i & 1023);
  MixReport report;
  double mixed = 0, copied = 0;
  for (auto _ : state) {
    std::vector<Voice> voices = scene.voices;  // each second starts the same
    // The music fades: its volumes change every buffer.
    auto t0 = Clock::now();
    for (std::size_t done = 0; done < SECOND; done += BUFFER) {
      for (int m = 0; m < 3; ++m) scene.controls[10 + m]->volume.store(static_cast<float>(done) / SECOND);
      report.ended.clear();
      const std::size_t n = std::min(BUFFER, SECOND - done);
      mix(voices, std::span<float>(out.data(), 2 * n), report);
      benchmark::DoNotOptimize(out.data());
    }
    auto t1 = Clock::now();
    std::memcpy(copy_dst.data(), copy_src.data(), read * sizeof(float));
    benchmark::DoNotOptimize(copy_dst.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    mixed += seconds(t0, t1);
    copied += seconds(t1, t2);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["mix_ms"] = mixed * 1e3 / n;
  state.counters["copy_ms"] = copied * 1e3 / n;
  state.counters["ratio"] = mixed / copied;
  state.counters["x_realtime"] = n / mixed;
}
BENCHMARK(BM_MixOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
