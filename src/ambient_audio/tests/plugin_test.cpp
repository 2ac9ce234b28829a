// The plugin's resources and their starting values, what the fixed mix's
// fields mean at the altitudes that matter, and the player's volumes.

#include <gtest/gtest.h>

#include "ambient_audio/ambient_audio.hpp"
#include "ambient_audio/catalog.hpp"
#include "ambient_audio/jobs.hpp"
#include "ambient_audio/layers.hpp"
#include "ambient_audio/mixer.hpp"
#include "ambient_audio/music.hpp"
#include "ambient_audio/probes.hpp"
#include "ambient_audio/sfx.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/testing/env.hpp"
#include "sky/clock.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace ambient_audio {
namespace {

using namespace std::chrono_literals;
using layers::AudioMixSettings;

// Checks the plugin from the outside: what it inserts into a bare app, what it leaves alone, and
// what it does once the app runs. The first two tests never update the app, so they see the
// resources before any start-up or frame system has touched them. The mix test needs no app and
// calls the level functions directly with altitudes. The last two run the plugin with the headless
// engine in a temporary working directory, one to follow the player's volumes into the mix, the
// other to show that a single frame carries probe results through to the mixer and the music.
TEST(AmbientAudioPlugin, ElevenResourcesWithTheirStartingValuesAndTheMessage) {
  engine::App app;
  app.add_plugins(AmbientAudioPlugin{});
  const engine::World& w = app.world();

  const auto* mix = w.resource<AudioMixSettings>();
  // Each lookup returns a pointer that is null when the resource is missing. ASSERT ends the test
  // there, before the pointer is followed.
  ASSERT_TRUE(mix);
  ASSERT_EQ(mix->layer_mix.size(), 10u);
  EXPECT_EQ(mix->mix_of(AmbientLayer::Birds), (layers::LayerMix{0.85f, 0.6f}));
  EXPECT_EQ(mix->mix_of(AmbientLayer::BigRiver), (layers::LayerMix{1.0f, 0.85f}));
  // With a gain at least as high as its ceiling, a layer can reach that ceiling at full input.
  // Birds get there at 0.6 / 0.85, about 0.71 of full input. A new layer with a lower gain would
  // never reach its ceiling.
  for (const auto& [layer, m] : mix->layer_mix) EXPECT_GE(m.gain, m.ceiling) << name_of(layer);
  EXPECT_EQ(mix->ambient_fade_altitude, std::make_pair(350.0, 1800.0));
  EXPECT_EQ(mix->music_fade_altitude, std::make_pair(6000.0, 22000.0));
  EXPECT_EQ(std::make_tuple(mix->master, mix->music, mix->ambient, mix->sfx, mix->music_floor),
            std::make_tuple(1.0f, 0.5f, 1.0f, 1.0f, 0.28f));

  const auto* director = w.resource<music::MusicDirector>();
  ASSERT_TRUE(director);
  EXPECT_EQ(director->fade_secs, 4.0f);
  EXPECT_FALSE(director->forced);
  EXPECT_TRUE(director->enabled);
  const auto* state = w.resource<music::MusicState>();
  ASSERT_TRUE(state);
  // The expected first draw in the music tests starts from this value, so changing it changes the
  // track picked there too.
  EXPECT_EQ(state->rng, 1'297'437'121u);
  EXPECT_FALSE(state->current);
  EXPECT_EQ(state->playlist, catalog::Playlist::Day);

  const auto* cat = w.resource<catalog::SoundCatalog>();
  ASSERT_TRUE(cat);
  // The lists are filled when the app starts up, and adding the plugin alone does not do that.
  EXPECT_TRUE(cat->layers.empty() && cat->playlists.empty() && cat->voices.empty() && cat->jobs.empty());
  const auto* probes = w.resource<probes::StereoProbes>();
  ASSERT_TRUE(probes);
  // At 0 both fades silence their bus, so nothing is heard until a probe run has written them.
  EXPECT_EQ(probes->ambient_fade, 0.0f);
  EXPECT_EQ(probes->music_fade, 0.0f);
  EXPECT_EQ(probes->right.woods + probes->left.big_river, 0.0f);
  ASSERT_TRUE(w.resource<probes::WorldContext>());
  EXPECT_EQ(w.resource<probes::WorldContext>()->daylight, 0.0f);
  const auto* tiles = w.resource<probes::ProbeTileCache>();
  ASSERT_TRUE(tiles);
  EXPECT_TRUE(tiles->tiles.empty() && tiles->pending.empty());
  EXPECT_EQ(tiles->clock, 0u);
  const auto* mixer = w.resource<mixer::AmbientMixer>();
  ASSERT_TRUE(mixer);
  EXPECT_TRUE(mixer->gains.empty() && mixer->clips.empty());
  EXPECT_EQ(mixer->rng, 171'646'471u);
  const auto* timer = w.resource<ProbeTimer>();
  ASSERT_TRUE(timer);
  // Compared to the nanosecond: a period of exactly 180 ms would fail here.
  EXPECT_EQ(timer->timer.duration(), 180'000'007ns);
  EXPECT_EQ(timer->timer.mode(), engine::TimerMode::Repeating);
  EXPECT_EQ(timer->timer.elapsed(), 0ns);
  EXPECT_FALSE(timer->timer.finished() || timer->timer.paused() || timer->started);
  const auto* voices = w.resource<sfx::VoiceSfxState>();
  ASSERT_TRUE(voices);
  EXPECT_TRUE(voices->queue.empty());
  EXPECT_EQ(voices->rng, 1'375'191'263u);
  const auto* jobs = w.resource<jobs::JobSfxState>();
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->next_play.empty());
  EXPECT_EQ(jobs->rng, 185'621'015u);

  EXPECT_TRUE(w.contains_resource<engine::Messages<sfx::PlayVoiceSfx>>());
}

TEST(AmbientAudioPlugin, AResourceInsertedBeforeKeepsItsValue) {
  engine::App app;
  AudioMixSettings quiet;
  quiet.master = 0.25f;
  // An empty table also shows that the plugin does not fill in missing layers: the whole resource
  // must come back equal, not just the master.
  quiet.layer_mix.clear();
  app.insert_resource(quiet);
  sfx::VoiceSfxState seeded;
  // A seed set beforehand must survive, so that a caller can choose the random sequence.
  seeded.rng = 42;
  app.insert_resource(seeded);
  app.add_plugins(AmbientAudioPlugin{});
  EXPECT_EQ(*app.world().resource<AudioMixSettings>(), quiet);
  EXPECT_EQ(app.world().resource<sfx::VoiceSfxState>()->rng, 42u);
}

TEST(AudioMix, WhatTheFieldsMeanAtTheAltitudesThatMatter) {
  const AudioMixSettings mix;
  struct Row {
    double altitude;
    float ambient_bus, music_fade, music_target;
  };
  // Each fade is a smooth step between its two altitudes and flat outside them. At 1075 the
  // ambience is half way from 350 to 1800, so 0.5. Music falls from 1 to its floor of 0.28: at
  // 20000 it is 0.875 of the way from 6000 to 22000, the smooth step gives 0.95703125, and 0.28 +
  // 0.72 * 0.04296875 = 0.3109375. Halved by the music bus, that is 0.15546875.
  const Row rows[] = {
      {0.0, 1.0f, 1.0f, 0.5f},         {350.0, 1.0f, 1.0f, 0.5f},       {1075.0, 0.5f, 1.0f, 0.5f},
      {1800.0, 0.0f, 1.0f, 0.5f},      {6000.0, 0.0f, 1.0f, 0.5f},      {14000.0, 0.0f, 0.64f, 0.32f},
      {20000.0, 0.0f, 0.3109375f, 0.15546875f},  // the camera's starting altitude
      {22000.0, 0.0f, 0.28f, 0.14f},   {90000.0, 0.0f, 0.28f, 0.14f},
  };
  for (const Row& r : rows) {
    // Adds the altitude to each failure message, since the checks below do not name their row.
    SCOPED_TRACE(r.altitude);
    EXPECT_NEAR(layers::ambient_bus(mix, layers::ambient_fade(mix, r.altitude)), r.ambient_bus, 1e-6f);
    const float mf = layers::music_fade(mix, r.altitude);
    EXPECT_NEAR(mf, r.music_fade, 1e-6f);
    EXPECT_NEAR(layers::music_target(mix, mf), r.music_target, 1e-6f);
  }
  EXPECT_EQ(layers::effects_level(mix), 1.0f);

  // The floor is clamped: above 1 music never fades, below 0 it goes silent.
  AudioMixSettings floor = mix;
  floor.music_floor = 1.5f;
  // 30000 lies above the fade's upper end, so the result is the clamped floor itself.
  EXPECT_EQ(layers::music_fade(floor, 30000.0), 1.0f);
  floor.music_floor = -0.5f;
  EXPECT_EQ(layers::music_fade(floor, 30000.0), 0.0f);

  // A layer without an entry: gain 1, ceiling 1.
  EXPECT_EQ(layers::layer_level(mix, AmbientLayer::Birds, 1.0f, 1.0f), 0.6f);
  // The product is 0.2125, below the ceiling of 0.6, so it passes unchanged. The line before has
  // 0.85 and is cut to 0.6.
  EXPECT_EQ(layers::layer_level(mix, AmbientLayer::Birds, 0.5f, 0.5f), 0.85f * 0.5f * 0.5f);
  AudioMixSettings bare = mix;
  bare.layer_mix.clear();
  EXPECT_EQ(layers::layer_level(bare, AmbientLayer::Birds, 0.7f, 1.0f), 0.7f);
  EXPECT_EQ(layers::layer_level(bare, AmbientLayer::Birds, 1.7f, 1.0f), 1.0f);
  // A level is held at 0 from below as well, so a negative input cannot give a negative volume.
  EXPECT_EQ(layers::layer_level(bare, AmbientLayer::Birds, -0.2f, 1.0f), 0.0f);
}

// The plugin in a running app: with settings, the player's volumes decide
// the music and effects buses. (The start-up catalog reads an empty world.)
TEST(AmbientAudioPlugin, ThePlayersVolumesReachTheMix) {
  kelvo::testing::CwdGuard cwd;
  kelvo::testing::TempDir dir("ambient-volumes");
  // The catalog looks up sound files by relative path, so an empty working directory keeps the
  // machine's own assets out of the test.
  std::filesystem::current_path(dir.path());
  engine::App app;
  app.add_plugins(engine::HeadlessPlugins{});
  app.insert_resource(net::Settings{});
  app.add_plugins(AmbientAudioPlugin{});
  app.update(10ms);
  // The settings' default volumes leave the fixed mix as it is.
  EXPECT_EQ(*app.world().resource<AudioMixSettings>(), AudioMixSettings{});

  struct Row {
    float music_volume, sfx_volume, music, sfx;
  };
  // The volumes scale the fixed mix: music by 5/6, so 0.3 gives 0.25, and effects by 1.25, so 0.4
  // gives 0.5 and 1.0 would give 1.25 but is capped at 1. The rows run in one app, and the last
  // follows a row of zeros. It can reach 1 only because each result is worked out from the fixed
  // mix and not from the previous one.
  for (const Row& r : {Row{0.3f, 0.4f, 0.25f, 0.5f}, Row{1.0f, 1.0f, 0.8333333f, 1.0f}, Row{0.0f, 0.0f, 0.0f, 0.0f},
                       Row{2.0f, -1.0f, 1.0f, 0.0f}}) {
    auto* s = app.world().resource_mut<net::Settings>();
    s->music_volume = r.music_volume;
    s->sfx_volume = r.sfx_volume;
    app.update(10ms);
    const auto* mix = app.world().resource<AudioMixSettings>();
    EXPECT_NEAR(mix->music, r.music, 1e-6f) << r.music_volume;
    EXPECT_NEAR(mix->sfx, r.sfx, 1e-6f) << r.sfx_volume;
    // The player's volumes leave the master alone, whatever the row.
    EXPECT_EQ(mix->master, 1.0f);
  }
}

// The world probes, the mixer, the director and the fades in the plugin's
// chain: in the very first frame the mixer and the director hear what that
// frame's probe run wrote (before it the fades are 0, which would silence
// both), and the probes read the game time the clock's set gave that frame.
TEST(AmbientAudioPlugin, OneFrameHearsItsOwnProbesAndGameTime) {
  kelvo::testing::CwdGuard cwd;
  kelvo::testing::TempDir dir("ambient-chain");
  std::filesystem::current_path(dir.path());
  // One day track and one rain loop are enough: each chain under test has exactly one sound it can
  // start.
  for (const char* f : {"assets/music/soundtrack_day.ogg", "assets/sounds/weather/light_rain.ogg"}) {
    std::filesystem::create_directories((dir / f).parent_path());
    ASSERT_TRUE(kelvo::write_file_atomic(dir / f, std::string_view("not decoded before it plays")));
  }
  engine::App app;
  app.add_plugins(engine::HeadlessPlugins{});
  camera::OrbitCam low;
  low.lat = 0.0;
  low.lon = 0.0;
  // A close orbit, so that both altitude fades are at their full value of 1 and the levels below
  // are easy to predict.
  low.distance = 120.0;
  app.insert_resource(low);
  sky::weather::Weather rain;
  // Rain is what gives the mixer a layer to raise. The light rain file above is its clip.
  rain.look.rain = 0.7f;
  app.insert_resource(rain);
  app.insert_resource(game::GameClock{});
  app.add_plugins(AmbientAudioPlugin{});
  // Registered after the plugin: the chain still runs after it.
  app.add_systems(engine::Update,
                  engine::system([](engine::ResMut<game::GameClock> clock) { clock->time = 43'200.0; })
                      .in_set(sky::ClockSystems::Advance));
  // A single update, on purpose: a second one would hide a wrong order, because the mixer and the
  // director could then use values left by the frame before.
  app.update(16ms);

  const engine::World& w = app.world();
  // 43,200 s is twelve hours. The daylight starts at 0, so a value of 1 means that the probes ran
  // after the clock was set.
  EXPECT_EQ(w.resource<probes::WorldContext>()->daylight, 1.0f) << "noon, this frame's time";
  EXPECT_EQ(w.resource<probes::StereoProbes>()->ambient_fade, 1.0f);
  const auto& gains = w.resource<mixer::AmbientMixer>()->gains;
  ASSERT_TRUE(gains.contains(AmbientLayer::LightRain));
  EXPECT_GT(gains.at(AmbientLayer::LightRain).first, 0.0f) << "the mixer heard this frame's fade";
  std::size_t tracks = 0;
  for (auto [e, t] : app.world().query<engine::Entity, const music::MusicTrack&>()) {
    ++tracks;
    EXPECT_FLOAT_EQ(t.target, 0.5f) << "the director heard this frame's music fade";
  }
  // This also guards the loop: with no track at all, the check of the target inside it would never
  // run and the test would pass.
  EXPECT_EQ(tracks, 1u);
  EXPECT_EQ(app.world().query<const mixer::AmbientEmitter&>().count(), 1u) << "the rain started";
}

}  // namespace
}  // namespace ambient_audio
