// The game's ambient sound against baselines timed in the same run.
//
// BM_ProbeRun: one gated probe run (27 tile samples, three river queries,
// the context and the fades) with every tile already in the cache, against
// 27 plain lookups into a tile's arrays; "ratio" is probe time over lookup
// time.
// BM_MixAndMusic: one frame of the ambient mixer, the music director and the
// fades with all ten layers audible and two tracks cross-fading, against an
// app update with no systems; "ratio" is the same, "extra_us" the
// difference per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "ambient_audio/mixer.hpp"
#include "ambient_audio/music.hpp"
#include "ambient_audio/probes.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ambient_audio;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Woods and a sea to the west: every rule of the probes has work to do.
std::shared_ptr<const probes::ProbeTile> tile_of(std::uint32_t x) {
  auto t = std::make_shared<probes::ProbeTile>();
  for (std::size_t i = 0; i < atlas::TILE_SAMPLES; ++i) {
    const bool sea = x < 16 && (i % atlas::TILE_EDGE) < 40;
    t->height.samples.push_back(sea ? -60 : 35);
    t->biome.classes.push_back(sea ? 12 : 3);
    t->biome.weight.push_back(static_cast<std::uint8_t>(i % 101));
  }
  return t;
}

void BM_ProbeRun(benchmark::State& state) {
  const engine::AsyncComputeTaskPool pool{engine::TaskPool::RunInline{}};
  probes::ProbeTileCache cache;
  for (std::uint32_t y = 14; y <= 18; ++y)
    for (std::uint32_t x = 14; x <= 18; ++x) cache.tiles[cube::ChunkKey{x, y, 4, 5}] = {tile_of(x), 0};
  // Rivers through the camera's cell and its neighbours.
  rivers::ClientRiverIndex index;
  for (int r = 0; r < 6; ++r) {
    rivers::ClientRiver river;
    for (int i = 0; i < 40; ++i)
      river.points.push_back(glm::normalize(glm::dvec3(-0.02 + 0.001 * i, -0.01 + 0.004 * r, 1.0)));
    river.width = r == 0 ? 60.0f : 12.0f;
    index.rivers.push_back(std::move(river));
    for (const glm::dvec3& p : index.rivers.back().points) {
      auto& ids = index.buckets[rivers::bucket_key(p)];
      if (ids.empty() || ids.back() != static_cast<std::uint32_t>(r)) ids.push_back(static_cast<std::uint32_t>(r));
    }
  }
  cache.rivers.set = std::make_shared<const rivers::ClientRiverIndex>(std::move(index));
  cache.rivers.asked = true;
  camera::OrbitCam cam;
  cam.lat = 0.0;
  cam.lon = 0.0;
  cam.distance = 300.0;
  const layers::AudioMixSettings mix;
  const sky::weather::Weather weather;
  probes::WorldContext context;
  probes::StereoProbes stereo;
  probes::probe_run(cam, 0.0, weather, mix, cache, pool, context, stereo);
  if (!cache.pending.empty()) state.SkipWithError("the cache is not warm");

  const std::shared_ptr<const probes::ProbeTile> plain = tile_of(16);
  std::mt19937 rng(7);
  std::vector<std::size_t> at(27);
  for (auto& i : at) i = rng() % atlas::TILE_SAMPLES;
  double probed = 0, looked = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    probes::probe_run(cam, 1000.0, weather, mix, cache, pool, context, stereo);
    benchmark::DoNotOptimize(stereo);
    auto t1 = Clock::now();
    float sum = 0;
    for (std::size_t i : at)
      sum += static_cast<float>(plain->height.samples[i]) + plain->biome.classes[i] + plain->biome.weight[i];
    benchmark::DoNotOptimize(sum);
    auto t2 = Clock::now();
    probed += seconds(t0, t1);
    looked += seconds(t1, t2);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["probe_us"] = probed * 1e6 / n;
  state.counters["lookups_us"] = looked * 1e6 / n;
  state.counters["ratio"] = probed / looked;
}
BENCHMARK(BM_ProbeRun);

void BM_MixAndMusic(benchmark::State& state) {
  using engine::audio::AudioSource;
  engine::App app;
  auto& store = app.world().init_resource<engine::Assets<AudioSource>>();
  catalog::SoundCatalog cat;
  for (AmbientLayer l : AMBIENT_LAYERS) cat.layers[l].push_back(store.add(AudioSource{}));
  for (catalog::Playlist p : {catalog::Playlist::Day, catalog::Playlist::Night})
    cat.playlists[p].push_back(store.add(AudioSource{}));
  app.insert_resource(std::move(cat));
  probes::WorldContext w{1.0f, 1.0f, 0.5f, 0.6f, 0.5f, 0.3f};
  app.insert_resource(w);
  app.insert_resource(probes::StereoProbes{{0.8f, 0.5f, 0.4f, 0.3f, 0.2f}, {0.6f, 0.7f, 0.2f, 0.1f, 0.3f}, 1.0f, 1.0f});
  music::MusicDirector director;
  director.fade_secs = 1e9f;  // the cross-fade lasts the whole run
  app.insert_resource(director);
  app.init_resource<layers::AudioMixSettings>().init_resource<music::MusicState>().init_resource<mixer::AmbientMixer>();
  app.add_systems(engine::Update, engine::chain<&mixer::tick_ambient_mixer, &music::tick_music_director,
                                                &music::apply_music_fades>());
  const auto frame = std::chrono::duration<double>(1.0 / 60.0);
  app.update(std::chrono::duration<double>(1.0));  // levels up, emitters and the day track spawned
  app.world().resource_mut<music::MusicDirector>()->forced = catalog::Playlist::Night;
  app.update(frame);  // the night track comes in, the day track goes out
  // Playback begins: every emitter and track gets its sink.
  std::vector<engine::Entity> playing;
  for (auto [e, p] : app.world().query<engine::Entity, const engine::audio::AudioPlayer&>()) playing.push_back(e);
  for (engine::Entity e : playing)
    app.world().insert(e, engine::audio::AudioSink(std::make_shared<engine::audio::VoiceControl>(), 1));
  app.update(frame);
  if (app.world().query<const mixer::AmbientEmitter&>().count() != 10 ||
      app.world().query<const music::MusicTrack&>().count() != 2)
    state.SkipWithError("not ten layers and a cross-fade");

  engine::App empty;
  empty.update(frame);
  double mixed = 0, bare = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    app.update(frame);
    auto t1 = Clock::now();
    empty.update(frame);
    auto t2 = Clock::now();
    mixed += seconds(t0, t1);
    bare += seconds(t1, t2);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["frame_us"] = mixed * 1e6 / n;
  state.counters["empty_us"] = bare * 1e6 / n;
  state.counters["extra_us"] = (mixed - bare) * 1e6 / n;
  state.counters["ratio"] = mixed / bare;
}
BENCHMARK(BM_MixAndMusic);

}  // namespace
