// The music director and its fades: the playlist it wants, the track it
// draws, the volume it hands the track, the cross-fades, the silence, and
// tracks that have no sink yet.

#include <gtest/gtest.h>

#include "ambient_audio/music.hpp"
#include "ambient_audio/rng.hpp"

namespace ambient_audio::music {
namespace {

using namespace std::chrono_literals;
using engine::audio::AudioSink;
using engine::audio::AudioSource;

// Checks the music director in two stages. First the choice of playlist is called as a plain
// function on hand-built state, with no app. Then the fixture runs the director and the fade
// system chained in a small app, where the tests set daylight, altitude fade, mix and forced
// playlist between updates and read back the track entities and the volume in their sinks. Nothing
// in that app starts playback or writes the probes, so a track has a sink only after give_sink,
// and inputs hold until a test changes them. The frame arithmetic rests on this step: a
// four-second fade moves 1/240 per frame.
constexpr auto FRAME = std::chrono::duration<double>(1.0 / 60.0);

TEST(MusicPlaylist, WhatTheDirectorWants) {
  engine::Assets<AudioSource> store;
  catalog::SoundCatalog full, no_night, no_war;
  for (Playlist p : {Playlist::Day, Playlist::Night, Playlist::War}) full.playlists[p].push_back(store.add(AudioSource{}));
  no_night = full;
  no_night.playlists[Playlist::Night].clear();
  no_war = full;
  // Erased here, merely emptied for the night above: a missing list and an empty one must both
  // count as unusable.
  no_war.playlists.erase(Playlist::War);
  MusicState idle;
  MusicState night_playing;
  // Any entity will do. The choice gets no world to look it up in, so what counts is that current
  // is set.
  night_playing.current = engine::Entity{};
  night_playing.playlist = Playlist::Night;
  MusicState war_playing = night_playing;
  war_playing.playlist = Playlist::War;
  MusicDirector free_choice;
  MusicDirector war;
  war.forced = Playlist::War;
  struct Row {
    const char* what;
    const MusicDirector* director;
    const MusicState* state;
    const catalog::SoundCatalog* catalog;
    float daylight;
    Playlist wanted;
  };
  // The threshold is inclusive: 0.45 is still day. A playing night track outranks the daylight, a
  // playing war track does not, and a forced list outranks both. The last row shows that a forced
  // list without music falls back to day, even though a night track is playing and it is dark.
  const Row rows[] = {
      {"daylight 0.45 is day", &free_choice, &idle, &full, 0.45f, Playlist::Day},
      {"0.4499 is night", &free_choice, &idle, &full, 0.4499f, Playlist::Night},
      {"no night music: day", &free_choice, &idle, &no_night, 0.1f, Playlist::Day},
      {"a night track keeps playing by day", &free_choice, &night_playing, &full, 1.0f, Playlist::Night},
      {"a war track gives way to the daylight", &free_choice, &war_playing, &full, 1.0f, Playlist::Day},
      {"forced", &war, &night_playing, &full, 1.0f, Playlist::War},
      {"forced but empty: day", &war, &night_playing, &no_war, 0.0f, Playlist::Day},
  };
  for (const Row& r : rows) EXPECT_EQ(wanted_playlist(*r.director, *r.state, *r.catalog, r.daylight), r.wanted) << r.what;
}

// The two systems in their chain; the test gives the tracks their sinks
// (playback starting) when it wants them.
class Music : public ::testing::Test {
 protected:
  void SetUp() override { start(2, 1); }
  // Builds a fresh app with the given number of day and night clips. SetUp has already made one,
  // so a test that calls this again drops that app, and entities or references taken from it must
  // not be used afterwards. A count of 0 leaves the playlist without an entry, and list() would
  // then throw for it.
  void start(std::size_t day, std::size_t night) {
    app_ = std::make_unique<engine::App>();
    auto& store = app_->world().init_resource<engine::Assets<AudioSource>>();
    catalog::SoundCatalog cat;
    for (std::size_t i = 0; i < day; ++i) cat.playlists[Playlist::Day].push_back(store.add(AudioSource{}));
    for (std::size_t i = 0; i < night; ++i) cat.playlists[Playlist::Night].push_back(store.add(AudioSource{}));
    cat.playlists[Playlist::War] = {};
    app_->insert_resource(std::move(cat));
    app_->init_resource<layers::AudioMixSettings>()
        .init_resource<MusicDirector>()
        .init_resource<MusicState>()
        .init_resource<probes::WorldContext>();
    // Both fades start at 1, as near the ground. Left at 0, the music target would be 0 and no
    // track would start.
    app_->insert_resource(probes::StereoProbes{{}, {}, 1.0f, 1.0f});
    daylight(1.0f);
    // The order matters: the fades run after the director in the same update, so a new track has
    // made its first step, 1/240, by the time update() returns.
    app_->add_systems(engine::Update, engine::chain<&tick_music_director, &apply_music_fades>());
  }
  engine::World& world() { return app_->world(); }
  void update(std::chrono::duration<double> dt = FRAME) { app_->update(dt); }
  void daylight(float d) { world().resource_mut<probes::WorldContext>()->daylight = d; }
  void music_fade(float f) { world().resource_mut<probes::StereoProbes>()->music_fade = f; }
  MusicState& state() { return *world().resource_mut<MusicState>(); }
  MusicDirector& director() { return *world().resource_mut<MusicDirector>(); }
  const catalog::Sounds& list(Playlist p) { return world().resource<catalog::SoundCatalog>()->playlists.at(p); }

  struct Track {
    engine::Entity entity;
    MusicTrack track;
    engine::Handle<AudioSource> clip;
    engine::audio::PlaybackSettings settings;
  };
  // Returns copies, so a result does not change with later updates. Take a new one after each
  // update whose effect is to be read.
  std::vector<Track> tracks() {
    std::vector<Track> out;
    for (auto [e, t, player, settings] : world().query<engine::Entity, const MusicTrack&, const engine::audio::AudioPlayer&,
                                                       const engine::audio::PlaybackSettings&>())
      out.push_back({e, t, player.source, settings});
    // Query order is not something to rely on. Sorted by entity, the older track comes first in
    // these tests, which is what lets them use now[0] and now[1].
    std::sort(out.begin(), out.end(), [](const Track& a, const Track& b) { return a.entity < b.entity; });
    return out;
  }
  // Playback begins: a sink whose volume the test reads.
  std::shared_ptr<engine::audio::VoiceControl> give_sink(engine::Entity e) {
    auto control = std::make_shared<engine::audio::VoiceControl>();
    // Starts at 0, so a level read later was written by the fade system. The test shares ownership
    // of the control and can still read it once the track is gone.
    control->volume = 0.0f;
    world().insert(e, AudioSink(control, 1));
    return control;
  }

  std::unique_ptr<engine::App> app_;
};

TEST_F(Music, TheTargetIsTheMusicBusAtTheAltitudeFade) {
  // The music bus is 0.5 with the master at 1, so a fade of 0.28 gives 0.5 * 0.28 = 0.14.
  for (auto [fade, target] : {std::pair{1.0f, 0.5f}, {0.28f, 0.14f}, {0.64f, 0.32f}}) {
    start(2, 1);
    music_fade(fade);
    update();
    ASSERT_EQ(tracks().size(), 1u) << fade;
    EXPECT_FLOAT_EQ(tracks()[0].track.target, target) << fade;
    EXPECT_EQ(state().current, tracks()[0].entity);
    const auto s = tracks()[0].settings;
    EXPECT_EQ(s.mode, engine::audio::PlaybackMode::Loop);
    // The track is spawned silent, so nothing is heard at full volume before the fade first sets
    // the sink.
    EXPECT_EQ(s.volume, 0.0f);
    EXPECT_FALSE(s.spatial || s.paused || s.muted);
    // The target follows the fade while the track plays on.
    music_fade(1.0f);
    update();
    EXPECT_FLOAT_EQ(tracks()[0].track.target, 0.5f);
    EXPECT_EQ(tracks().size(), 1u);
  }
}

TEST_F(Music, AFourSecondFadeInTakes241FramesAtSixtyAFrame) {
  update();
  const engine::Entity e = tracks()[0].entity;
  const auto sink = give_sink(e);
  // The spawn frame advanced it once already.
  for (int frame = 2; frame <= 120; ++frame) update();
  // 120 steps of 1/240 make half the fade, and half of the target 0.5 is 0.25.
  EXPECT_NEAR(sink->volume.load(), 0.25f, 1e-4f);
  EXPECT_LT(tracks()[0].track.progress, 0.5f);
  int frame = 120;
  while (tracks()[0].track.progress < 1.0f) {
    update();
    ++frame;
  }
  // One more than 4 s * 60: after 240 steps the sum is still just under 1, as it was just under
  // 0.5 at frame 120. The last step is capped at 1, which is why the volume can be compared
  // exactly.
  EXPECT_EQ(frame, 241);
  EXPECT_EQ(sink->volume.load(), 0.5f);
  // From then on the volume follows the target at once.
  music_fade(0.28f);
  update();
  EXPECT_FLOAT_EQ(sink->volume.load(), 0.14f);
}

TEST_F(Music, AFadeLastsAtLeastAFiftiethOfASecondEvenWhenShorterIsAsked) {
  director().fade_secs = 0.01f;
  update(10ms);
  const auto sink = give_sink(tracks()[0].entity);
  // 10 ms of a 50 ms fade is 0.2. Had the 0.01 s been taken as asked, this one update would have
  // finished it.
  EXPECT_NEAR(tracks()[0].track.progress, 0.2f, 1e-6f);
  update(10ms);
  EXPECT_NEAR(sink->volume.load(), 0.5f * 0.4f, 1e-6f);
  for (int i = 0; i < 3; ++i) update(10ms);
  EXPECT_GT(tracks()[0].track.progress, 0.999f) << "0.05 s in all";
}

TEST_F(Music, TheFirstDrawFromTheStartingState) {
  for (auto [count, index] : {std::pair<std::size_t, std::size_t>{3, 2}, {5, 0}}) {
    start(count, 1);
    update();
    ASSERT_EQ(tracks().size(), 1u);
    // The drawn number below leaves 2 when divided by 3 and 0 when divided by 5, which are the two
    // indices expected here.
    EXPECT_EQ(tracks()[0].clip, list(Playlist::Day)[index]) << count;
    // The same for both counts: one draw moves the generator on, and the length of the list
    // affects only the index.
    EXPECT_EQ(state().rng, 1'401'583'751'060'237'090u);
    EXPECT_EQ(state().playlist, Playlist::Day);
  }
}

TEST_F(Music, NightWithoutNightMusicPlaysDayAndSaysSo) {
  start(2, 0);
  daylight(0.1f);
  update();
  ASSERT_EQ(tracks().size(), 1u);
  EXPECT_EQ(state().playlist, Playlist::Day);
  // The index is worked out with the director's own helper over the two day clips, so the draw is
  // made from the fallback list and not from the empty night one.
  EXPECT_EQ(tracks()[0].clip, list(Playlist::Day)[index_of(1'401'583'751'060'237'090u, 2)]);
}

TEST_F(Music, ADayTrackPlaysThroughTheNight) {
  update();
  const engine::Entity first = tracks()[0].entity;
  daylight(0.0f);
  // The track is kept although the daylight now asks for night: an unforced director does not cut
  // off a day track.
  for (int i = 0; i < 10; ++i) update();
  ASSERT_EQ(tracks().size(), 1u);
  EXPECT_EQ(tracks()[0].entity, first);
  EXPECT_EQ(state().playlist, Playlist::Day);
}

TEST_F(Music, AForcedPlaylistCrossFades) {
  update();
  const engine::Entity day = tracks()[0].entity;
  const auto day_sink = give_sink(day);
  for (int i = 0; i < 300; ++i) update();  // faded in
  ASSERT_EQ(day_sink->volume.load(), 0.5f);

  director().forced = Playlist::Night;
  // One update does it all: the day track is marked as stopping, the night track is spawned and
  // becomes current, and both fades make their first step.
  update();
  auto now = tracks();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].entity, day);
  EXPECT_TRUE(now[0].track.stopping);
  EXPECT_EQ(now[1].clip, list(Playlist::Night)[0]);
  EXPECT_FALSE(now[1].track.stopping);
  EXPECT_EQ(state().current, now[1].entity);
  EXPECT_EQ(state().playlist, Playlist::Night);
  const auto night_sink = give_sink(now[1].entity);
  // Half way: each at half its volume.
  for (int i = 0; i < 119; ++i) update();
  // The frame of the change plus 119 more is 120 of 240 steps. The day track is at 0.5 * (1 -
  // 0.5), the night track at 0.5 * 0.5.
  EXPECT_NEAR(day_sink->volume.load(), 0.25f, 1e-3f);
  EXPECT_NEAR(night_sink->volume.load(), 0.25f, 1e-3f);
  // A second change within the fade: the fading track starts its fade-out
  // again from its full volume.
  director().forced = Playlist::Day;
  update();
  now = tracks();
  ASSERT_EQ(now.size(), 3u);
  // The day track was down to 0.25. The new change sets its progress back to 0, and one step later
  // it is at 0.5 * 239/240, about 0.498.
  EXPECT_NEAR(day_sink->volume.load(), 0.5f * (1.0f - 1.0f / 240.0f), 1e-4f);
  EXPECT_TRUE(now[1].track.stopping);
  EXPECT_NEAR(now[1].track.progress, 1.0f / 240.0f, 1e-6f);
  // With the frame of the change this makes 241 steps, the number a whole fade needs. At 240 the
  // old tracks could still be there.
  for (int i = 0; i < 240; ++i) update();
  now = tracks();
  ASSERT_EQ(now.size(), 1u) << "the faded-out tracks are gone";
  EXPECT_EQ(state().current, now[0].entity);
}

TEST_F(Music, SilenceStopsEveryTrackAndTheNextSoundStartsAfresh) {
  update();
  const engine::Entity faded_in = tracks()[0].entity;
  const auto sink = give_sink(faded_in);
  for (int i = 0; i < 300; ++i) update();
  // The bus at 0 (or music turned off): no track is current, none starts.
  world().resource_mut<layers::AudioMixSettings>()->master = 0.0f;
  update();
  // A track that had faded in goes at once, without a fade.
  EXPECT_TRUE(tracks().empty());
  // Clearing current is what lets the director choose anew later. A day track still held as
  // current would keep the day list in the dark.
  EXPECT_FALSE(state().current);
  for (int i = 0; i < 5; ++i) update();
  EXPECT_TRUE(tracks().empty());

  world().resource_mut<layers::AudioMixSettings>()->master = 1.0f;
  daylight(0.2f);
  update();
  ASSERT_EQ(tracks().size(), 1u);
  EXPECT_EQ(state().playlist, Playlist::Night) << "the daylight decides again";

  // Disabled while fading in: it turns round from where it is.
  const auto night = give_sink(tracks()[0].entity);
  for (int i = 0; i < 59; ++i) update();  // a quarter in
  director().enabled = false;
  update();
  ASSERT_EQ(tracks().size(), 1u);
  EXPECT_TRUE(tracks()[0].track.stopping);
  // Going silent keeps the progress, unlike a change of playlist, which resets it. The 60 steps
  // made so far and this one give 61/240, and a stopping track plays at one minus its progress:
  // 0.5 * (1 - 61/240), about 0.373. For the same reason the fully faded-in track above, already
  // at progress 1, was removed at once.
  EXPECT_NEAR(night->volume.load(), 0.5f * (1.0f - 61.0f / 240.0f), 1e-3f);
  EXPECT_FALSE(state().current);
}

TEST_F(Music, AStoppingTrackWithoutASinkStays) {
  update();  // never given a sink: its file is still loading
  director().forced = Playlist::Night;
  for (int i = 0; i < 600; ++i) update();
  auto now = tracks();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_TRUE(now[0].track.stopping);
  // Progress stops at exactly 1 however long the wait. A finished fade alone does not remove a
  // track; it must have a sink as well.
  EXPECT_EQ(now[0].track.progress, 1.0f);
  // Once it plays, the next pass removes it.
  give_sink(now[0].entity);
  update();
  EXPECT_EQ(tracks().size(), 1u);
}

TEST_F(Music, NoMusicAtAllStartsNothingAndKeepsTrying) {
  start(0, 0);
  daylight(0.0f);
  update();
  EXPECT_TRUE(tracks().empty());
  EXPECT_FALSE(state().current);
  EXPECT_EQ(state().playlist, Playlist::Day) << "night is not usable";
  // Still the starting value: an empty list uses up no random number, so the first track to play
  // later is the same as if music had been there from the start.
  EXPECT_EQ(state().rng, 1'297'437'121u) << "nothing to draw from";
}

}  // namespace
}  // namespace ambient_audio::music
