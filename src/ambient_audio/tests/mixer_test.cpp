// The ambient layer mixer: the layers' targets, the smoothing toward their
// levels, when an emitter starts and stops, which recording it draws, and
// how its sink follows the level, on the null audio output.

#include <gtest/gtest.h>

#include "ambient_audio/mixer.hpp"
#include "ambient_audio/rng.hpp"
#include "kelvo/engine/asset.hpp"

namespace ambient_audio::mixer {
namespace {

using namespace std::chrono_literals;
using engine::audio::AudioSink;
using engine::audio::AudioSource;
using engine::audio::PlaybackSettings;
using probes::ProbeSample;
using probes::StereoProbes;
using probes::WorldContext;

// Gives both ears the same ground. `fade` is the ambient fade; the music fade stays at 1.
StereoProbes both(ProbeSample s, float fade = 1.0f) { return StereoProbes{s, s, fade, 1.0f}; }

// Calls layer_target directly, without a mixer, so there is no smoothing and no per-layer gain or
// ceiling: birds reach 0.75 here, while the mixer test further down holds them at 0.6.
TEST(AmbientLayers, TargetsOfTheWorld) {
  WorldContext day;
  day.daylight = 1.0f;
  day.summer = 1.0f;
  ProbeSample woods;
  woods.woods = 1.0f;
  struct Row {
    const char* what;
    AmbientLayer layer;
    WorldContext w;
    StereoProbes ears;
    float right, left;
  };
  WorldContext rain07 = day;
  rain07.rain = 0.7f;
  WorldContext windy = day;
  windy.wind = 1.0f;
  WorldContext storm{};
  storm.storm = 1.0f;
  storm.lightning = 1.0f;
  ProbeSample shore;
  shore.shore = 1.4f;  // clamped by SeaShore, not inside Seagulls
  ProbeSample meadow;
  meadow.meadow = 1.0f;
  // Samples in braces follow the field order of ProbeSample: woods, meadow, shore, normal river,
  // big river. So {0, 0, 0.5f, 0, 0} is half a shore, and gulls at night make 0.35 × 0.5 = 0.175
  // of it. Rows with a different sample per ear check that one side does not leak into the other.
  const Row rows[] = {
      {"birds in summer woods by day", AmbientLayer::Birds, day, both(woods), 0.75f, 0.75f},
      {"birds in the rain", AmbientLayer::Birds, rain07, both(woods), 0.75f * 0.51f, 0.75f * 0.51f},
      {"birds at night in winter", AmbientLayer::Birds, {}, both(woods), 0.35f * 0.25f * 0.75f, 0.35f * 0.25f * 0.75f},
      {"cicadas, one ear in the meadow", AmbientLayer::Cicadas, day, StereoProbes{meadow, {}, 1.0f, 1.0f}, 0.55f, 0.0f},
      {"cicadas in woods and meadow", AmbientLayer::Cicadas, day, both({1.0f, 1.0f, 0, 0, 0}), 1.0f, 1.0f},
      {"gulls by night", AmbientLayer::Seagulls, {}, both({0, 0, 0.5f, 0, 0}), 0.175f, 0.175f},
      {"gulls past a full shore", AmbientLayer::Seagulls, day, both(shore), 1.0f, 1.0f},
      {"wind in the trees", AmbientLayer::WindTrees, windy, both(woods), 0.85f, 0.85f},
      {"a calm meadow", AmbientLayer::WindTrees, day, both(meadow), 0.15f * 0.25f, 0.15f * 0.25f},
      {"rain 0.7, light", AmbientLayer::LightRain, rain07, both({}), 0.5f, 0.5f},
      {"rain 0.7, heavy", AmbientLayer::HeavyRain, rain07, both({}), 0.68359375f, 0.68359375f},
      {"thunder", AmbientLayer::Thunderstorm, storm, both({}), 1.0f, 1.0f},
      {"the shore", AmbientLayer::SeaShore, day, StereoProbes{shore, {}, 1.0f, 1.0f}, 1.0f, 0.0f},
      {"a river", AmbientLayer::NormalRiver, day, StereoProbes{{}, {0, 0, 0, 0.3f, 0}, 1.0f, 1.0f}, 0.0f, 0.3f},
      {"a big river", AmbientLayer::BigRiver, day, both({0, 0, 0, 0, 0.9f}), 0.9f, 0.9f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The pair is right first, then left, like the fields of StereoProbes.
    const auto [right, left] = layer_target(r.layer, r.w, r.ears);
    EXPECT_NEAR(right, r.right, 1e-5f);
    EXPECT_NEAR(left, r.left, 1e-5f);
  }
}

TEST(AmbientLayers, RainBands) {
  struct Row {
    float rain, light, heavy;
  };
  // Light rain is at half at 0.2 and 0.7, the middle of its rise (0.05 to 0.35) and of its fall
  // (0.55 to 0.85). Heavy rain fits a smoothstep from 0.45 to 0.85: rain 0.7 lies 0.625 of the
  // way, and 3 × 0.625² − 2 × 0.625³ = 0.68359375.
  const Row rows[] = {
      {0.0f, 0.0f, 0.0f},  {0.05f, 0.0f, 0.0f}, {0.2f, 0.5f, 0.0f},      {0.35f, 1.0f, 0.0f},
      {0.45f, 1.0f, 0.0f}, {0.55f, 1.0f, 0.15625f}, {0.7f, 0.5f, 0.68359375f}, {0.85f, 0.0f, 1.0f},
      {1.0f, 0.0f, 1.0f},
  };
  for (const Row& r : rows) {
    WorldContext w;
    w.rain = r.rain;
    // The empty ears have an ambient fade of 0 and the rain target is still not zero, so
    // layer_target leaves the fade to the mixer.
    EXPECT_NEAR(layer_target(AmbientLayer::LightRain, w, {}).first, r.light, 1e-5f) << r.rain;
    EXPECT_NEAR(layer_target(AmbientLayer::HeavyRain, w, {}).first, r.heavy, 1e-5f) << r.rain;
  }
  // From 0.35 to 0.55 the drizzle is full and the downpour at most smooth(0.25).
  for (int i = 0; i < 20; ++i) {
    // The last step is 0.54, which keeps rounding from carrying the value past 0.55, where light
    // rain begins to fall and heavy rain reaches 0.15625.
    const float rain = 0.35f + 0.01f * static_cast<float>(i);
    WorldContext w;
    w.rain = rain;
    EXPECT_EQ(layer_target(AmbientLayer::LightRain, w, {}).first, 1.0f) << rain;
    EXPECT_LE(layer_target(AmbientLayer::HeavyRain, w, {}).first, 0.15625f) << rain;
  }
}

// The mixer alone in an app, on the null output unless a test wants no
// sinks, with a catalog of `n` recordings for every layer.
class Mixer : public ::testing::Test {
 protected:
  // Replaces the app as a whole, so a test that calls this in a loop begins each round with fresh
  // levels, clips and random state. No probe system is added, which is why the values given to
  // set() stay until the next set().
  void start(bool with_audio = true, std::size_t recordings = 1) {
    app_ = std::make_unique<engine::App>();
    engine::App& app = *app_;
    if (with_audio)
      app.add_plugins(engine::HeadlessPlugins{}, engine::audio::AudioPlugin{engine::audio::AudioBackend::Null});
    auto& store = app.world().init_resource<engine::Assets<AudioSource>>();
    catalog::SoundCatalog cat;
    // All recordings have the same content but each is added separately, so comparing handles
    // tells which one was picked.
    for (AmbientLayer l : AMBIENT_LAYERS)
      for (std::size_t i = 0; i < recordings; ++i)
        cat.layers[l].push_back(store.add(AudioSource{engine::audio::DEVICE_RATE, 1, std::vector<float>(4800, 0.1f)}));
    app.insert_resource(std::move(cat));
    app.init_resource<layers::AudioMixSettings>()
        .init_resource<StereoProbes>()
        .init_resource<WorldContext>()
        .init_resource<AmbientMixer>();
    app.add_systems(engine::Update, engine::system<&tick_ambient_mixer>());
  }
  engine::World& world() { return app_->world(); }
  void update(std::chrono::duration<double> dt) { app_->update(dt); }
  AmbientMixer& mixer() { return *world().resource_mut<AmbientMixer>(); }
  catalog::Sounds& sounds(AmbientLayer l) { return world().resource_mut<catalog::SoundCatalog>()->layers[l]; }
  void set(const StereoProbes& ears, const WorldContext& w = {}) {
    *world().resource_mut<StereoProbes>() = ears;
    *world().resource_mut<WorldContext>() = w;
  }
  // Without per-layer entries a layer's level equals its target, so a test can expect 0.5 for a
  // river of 0.5. Call it after start(), which puts the default mix back.
  void plain_mix() { world().resource_mut<layers::AudioMixSettings>()->layer_mix.clear(); }

  struct Playing {
    engine::Entity entity;
    PlaybackSettings settings;
    engine::Handle<AudioSource> clip;
    // Null as long as the emitter has no sink; the query takes the sink as an optional pointer so
    // that such emitters are listed too.
    const AudioSink* sink;
  };
  // Holds one entry per layer; emplace keeps the first emitter met for a layer.
  std::map<AmbientLayer, Playing> playing() {
    std::map<AmbientLayer, Playing> out;
    for (auto [e, em, player, settings, sink] :
         world().query<engine::Entity, const AmbientEmitter&, const engine::audio::AudioPlayer&,
                       const PlaybackSettings&, const AudioSink*>())
      out.emplace(em.layer, Playing{e, settings, player.source, sink});
    return out;
  }

  std::unique_ptr<engine::App> app_;
};

TEST_F(Mixer, AFrameOfAThirdOfASecondJumpsToTheLevelsAndTheCeilingsHold) {
  start();
  WorldContext w;
  w.daylight = 1.0f;
  w.summer = 1.0f;
  set(both({1.0f, 0.0f, 0.0f, 0.0f, 0.0f}), w);
  // Levels approach their target by 2.8 × frame time. At 1/2.8 s that factor is 1, so a single
  // frame covers the whole way.
  update(std::chrono::duration<double>(1.0 / 2.8));
  // Birds: 0.75 × gain 0.85 = 0.6375, held at the ceiling of 0.6.
  EXPECT_EQ(mixer().gains[AmbientLayer::Birds], std::make_pair(0.6f, 0.6f));
  // Wind in the trees: (0.15 + 0.85 × 0) × 0.85 within its ceiling of 0.7.
  EXPECT_FLOAT_EQ(mixer().gains[AmbientLayer::WindTrees].first, 0.1275f);
  // Every layer has its pair from the first frame, the silent ones too.
  EXPECT_EQ(mixer().gains.size(), 10u);
  EXPECT_EQ(mixer().gains[AmbientLayer::BigRiver], std::make_pair(0.0f, 0.0f));
  const auto later = playing();
  ASSERT_TRUE(later.contains(AmbientLayer::Birds));
  EXPECT_TRUE(later.contains(AmbientLayer::Cicadas));
  EXPECT_TRUE(later.contains(AmbientLayer::WindTrees));
  // The context has only daylight and summer and the ground only woods, which is enough for these
  // three; the rain, water and thunder layers stay at zero and get no emitter.
  EXPECT_EQ(later.size(), 3u);
  const PlaybackSettings& s = later.at(AmbientLayer::Birds).settings;
  EXPECT_EQ(s.mode, engine::audio::PlaybackMode::Loop);
  EXPECT_FALSE(s.spatial || s.paused || s.muted || s.spatial_scale || s.start_position || s.duration);
  EXPECT_EQ(s.speed, 1.0f);
  EXPECT_FLOAT_EQ(s.volume, 0.6f);
}

TEST_F(Mixer, AtASixtiethOfASecondAFirstFrameStartsALayerFromAbout0_2571) {
  // The first frame covers 2.8 / 60 = 0.04667 of the way from zero. A shore of 0.2575 gives
  // 0.01202, just over the threshold of 0.012; 0.2565 gives 0.01197, just under it.
  for (auto [shore, starts] : {std::pair{0.26f, true}, {0.2575f, true}, {0.2565f, false}, {0.1f, false}}) {
    SCOPED_TRACE(shore);
    start();
    plain_mix();
    set(both({0, 0, shore, 0, 0}));
    update(std::chrono::duration<double>(1.0 / 60.0));
    // A frame of zero length moves no level, so what is seen afterwards was decided by the first
    // frame alone.
    update(0ms);
    EXPECT_EQ(playing().contains(AmbientLayer::SeaShore), starts);
  }
}

// With a zero frame nothing moves: the levels stay as set, and only the
// threshold decides.
TEST_F(Mixer, AudibleFrom0_012AndTheLouderEarLeads) {
  struct Row {
    std::pair<float, float> gains;
    bool audible;
    float volume;
  };
  // The volumes fit 0.825 of the louder ear plus 0.175 of the quieter one, whichever side is
  // louder: 0.4 and 0.2 give 0.33 + 0.035 = 0.365. The threshold applies to this volume and not to
  // a single ear.
  const Row rows[] = {
      {{0.012f, 0.012f}, true, 0.012f},
      {{0.0119f, 0.0119f}, false, 0.0f},
      {{0.02f, 0.0f}, true, 0.0165f},
      {{0.0f, 0.02f}, true, 0.0165f},
      {{0.4f, 0.2f}, true, 0.365f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.gains.first << ", " << r.gains.second);
    start();
    // Written straight into the mixer, since reaching such exact levels through targets would
    // depend on the smoothing.
    mixer().gains[AmbientLayer::NormalRiver] = r.gains;
    update(0ms);
    update(0ms);
    const auto now = playing();
    ASSERT_EQ(now.contains(AmbientLayer::NormalRiver), r.audible);
    if (r.audible) {
      EXPECT_FLOAT_EQ(now.at(AmbientLayer::NormalRiver).settings.volume, r.volume);
    }
  }
}

TEST_F(Mixer, HighUpEveryLayerFadesOutAndItsEmitterGoes) {
  start();
  WorldContext w;
  w.rain = 0.9f;
  w.storm = 1.0f;
  set(both({0, 0, 1.0f, 0, 0}), w);
  // Over a full second the factor would be 2.8; the tests rely on it stopping at 1, so that levels
  // land on their targets and do not overshoot.
  update(1s);
  update(0ms);
  // Light rain is missing from the four because its band has ended at 0.85. Thunder sounds from
  // the storm value alone, with lightning at 0.
  ASSERT_EQ(playing().size(), 4u);  // heavy rain, thunder, gulls at night, the shore
  ASSERT_EQ(mixer().clips.size(), 4u);

  set(both({0, 0, 1.0f, 0, 0}, 0.0f), w);
  // The ground and weather stay as loud as before and only the ambient fade is 0, so each target
  // is zero and each frame leaves 1 − k, about 0.953, of a level.
  const float k = 2.8f * (1.0f / 60.0f);
  std::map<AmbientLayer, std::pair<float, float>> before = mixer().gains;
  int frames = 0;
  // The limit of 1000 frames ends the loop even when an emitter does not go away.
  while (!playing().empty() && frames < 1000) {
    update(std::chrono::duration<double>(1.0 / 60.0));
    ++frames;
    for (auto& [layer, g] : mixer().gains) {
      EXPECT_NEAR(g.first, before[layer].first * (1.0f - k), 1e-6f) << name_of(layer);
      // Each frame is compared with the one before it, so rounding differences do not add up over
      // the run.
      before[layer] = g;
    }
    // An emitter is gone in the frame its volume drops below the threshold.
    for (const auto& [layer, p] : playing())
      EXPECT_GE(playback_volume(mixer().gains[layer]), AUDIBLE) << name_of(layer) << " after " << frames;
  }
  EXPECT_TRUE(playing().empty());
  EXPECT_TRUE(mixer().clips.empty()) << "their recordings are forgotten";
  // Fifty frames leave about 0.09 of a level, so one that starts above roughly 0.13 is still
  // audible then. A sudden cut would end the loop much sooner.
  EXPECT_GT(frames, 50);
}

TEST_F(Mixer, TheFirstDrawAndADrawAtEachReturn) {
  // The first step of the random state ends in ...155, which leaves remainder 0 when divided by 3
  // and 3 when divided by 4: hence index 0 of three recordings and index 3 of four.
  for (auto [count, index] : {std::pair<std::size_t, std::size_t>{3, 0}, {4, 3}}) {
    SCOPED_TRACE(count);
    start(true, count);
    set(both({0, 0, 0, 0.8f, 0}));
    update(1s);
    update(0ms);
    ASSERT_TRUE(playing().contains(AmbientLayer::NormalRiver));
    EXPECT_EQ(playing().at(AmbientLayer::NormalRiver).clip, sounds(AmbientLayer::NormalRiver)[index]);
    // The mixer's starting state repeated by hand; changing it there changes the expected indices
    // here as well.
    std::uint64_t x = 171'646'471;
    EXPECT_EQ(xorshift_step(x), 183'467'903'048'092'155u);
    // Only the river is audible, so exactly one step has been taken. A second audible layer would
    // draw too and break this check.
    EXPECT_EQ(mixer().rng, x);

    // Silent, then audible again: a second draw.
    set(both({}));
    // One second takes the level all the way to zero, so the emitter goes in this very frame.
    update(1s);
    EXPECT_TRUE(playing().empty());
    EXPECT_EQ(mixer().rng, x) << "falling silent draws nothing";
    set(both({0, 0, 0, 0.8f, 0}));
    update(1s);
    // The local copy takes the second step together with the mixer and then gives the index
    // expected for the new recording.
    xorshift_step(x);
    EXPECT_EQ(mixer().rng, x);
    update(0ms);
    EXPECT_EQ(playing().at(AmbientLayer::NormalRiver).clip,
              sounds(AmbientLayer::NormalRiver)[index_of(x, count)]);
  }
}

TEST_F(Mixer, ALayerWithoutRecordingsStaysSilentAndDrawsNothing) {
  start();
  // Two ways of having no recordings: the shore keeps an empty list, the big river loses its entry
  // altogether.
  sounds(AmbientLayer::SeaShore).clear();
  world().resource_mut<catalog::SoundCatalog>()->layers.erase(AmbientLayer::BigRiver);
  set(both({0, 0, 0.9f, 0, 0.9f}), WorldContext{});
  update(1s);
  update(0ms);
  const auto now = playing();
  EXPECT_FALSE(now.contains(AmbientLayer::SeaShore));
  EXPECT_FALSE(now.contains(AmbientLayer::BigRiver));
  EXPECT_GT(mixer().gains[AmbientLayer::SeaShore].first, 0.5f) << "its level is kept all the same";
  // Only the gulls drew.
  EXPECT_TRUE(now.contains(AmbientLayer::Seagulls));
  // One step for the gulls, which the same shore wakes at 0.35 × 0.9 = 0.315. A draw made for
  // either silent layer would leave the state further on.
  std::uint64_t x = 171'646'471;
  xorshift_step(x);
  EXPECT_EQ(mixer().rng, x);
}

TEST_F(Mixer, TheSinkFollowsTheLevelFromTheFrameItExists) {
  // Without the audio plugin no sink appears by itself, so the test decides in which frame
  // playback begins.
  start(/*with_audio=*/false);
  plain_mix();
  set(both({0, 0, 0, 0.5f, 0}));
  update(1s);
  update(1s);
  auto now = playing();
  ASSERT_TRUE(now.contains(AmbientLayer::NormalRiver));
  const engine::Entity e = now.at(AmbientLayer::NormalRiver).entity;
  EXPECT_FALSE(now.at(AmbientLayer::NormalRiver).sink) << "nobody plays it here";
  set(both({0, 0, 0, 0.3f, 0}));
  // Without a sink a new level has nowhere to go: the settings hold the volume of the spawn and
  // are not rewritten.
  update(1s);
  EXPECT_FLOAT_EQ(playing().at(AmbientLayer::NormalRiver).settings.volume, 0.5f) << "the spawn volume stays";

  // Playback begins: the same frame sets the level.
  auto control = std::make_shared<engine::audio::VoiceControl>();
  // The test keeps its share of the control, through which it can read the volume the mixer sets
  // on the sink.
  world().insert(e, AudioSink(control, 1));
  set(both({0, 0, 0, 0.2f, 0}));
  update(1s);
  EXPECT_FLOAT_EQ(control->volume.load(), 0.2f);

  // Removed by someone else while audible: back with the same recording.
  const engine::Handle<AudioSource> clip = playing().at(AmbientLayer::NormalRiver).clip;
  // The layer stays audible, so its chosen recording is still remembered. The new emitter takes it
  // without a draw, unlike a layer that has fallen silent and returns.
  world().despawn(e);
  const std::uint64_t rng = mixer().rng;
  update(1s);
  update(0ms);
  ASSERT_TRUE(playing().contains(AmbientLayer::NormalRiver));
  EXPECT_EQ(playing().at(AmbientLayer::NormalRiver).clip, clip);
  EXPECT_EQ(mixer().rng, rng);
}

TEST_F(Mixer, OnTheNullOutputTheEmittersPlayAtTheirLevels) {
  start();
  plain_mix();
  set(both({0, 0, 0, 0.5f, 0.25f}));
  update(1s);  // spawned
  update(1s);  // started: the sinks exist
  // The mixer needs a frame in which the sinks already exist to write the levels into them.
  update(1s);
  const auto now = playing();
  ASSERT_TRUE(now.at(AmbientLayer::NormalRiver).sink);
  // Read from the sink and not from the spawn settings, so this checks the volume that playback
  // uses.
  EXPECT_FLOAT_EQ(now.at(AmbientLayer::NormalRiver).sink->volume(), 0.5f);
  EXPECT_FLOAT_EQ(now.at(AmbientLayer::BigRiver).sink->volume(), 0.25f);
  EXPECT_FALSE(now.at(AmbientLayer::BigRiver).sink->empty()) << "looping";
}

}  // namespace
}  // namespace ambient_audio::mixer
