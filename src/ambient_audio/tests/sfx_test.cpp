// Unit voice barks: how a request becomes queued barks (the draws are exact),
// and how the queue starts them frame by frame.

#include <gtest/gtest.h>

#include "ambient_audio/rng.hpp"
#include "ambient_audio/sfx.hpp"
#include "kelvo/engine/audio/audio.hpp"

namespace ambient_audio::sfx {
namespace {

using namespace std::chrono_literals;
using engine::audio::AudioSource;

// Distinct handles (the catalog's are the asset server's; here a store's).
catalog::Sounds recordings(engine::Assets<AudioSource>& store, int n) {
  catalog::Sounds out;
  for (int i = 0; i < n; ++i) out.push_back(store.add(AudioSource{}));
  return out;
}

// The step writes the new state back and returns the same value, so a caller can use either. The
// largest input gives 1 − 2^-24, so a fraction stays below 1, which the strict upper bounds on
// delay and volume in the next test depend on.
TEST(VoiceBarks, XorshiftStepsAndFractions) {
  std::uint64_t x = 1'375'191'263;
  EXPECT_EQ(xorshift_step(x), 1'465'256'839'875'917'982u);
  EXPECT_EQ(x, 1'465'256'839'875'917'982u);
  EXPECT_EQ(xorshift_step(x), 5'956'672'003'598'129'391u);
  EXPECT_EQ(fraction_of(0xFFFF'FFFF'FFFF'FFFFu), 16777215.0f / 16777216.0f);
  // Bit 24 set alone adds nothing to the fraction.
  EXPECT_EQ(fraction_of(0x0100'0000u), 0.0f);
}

TEST(VoiceBarks, CountsCapAtFiveAndZeroIsOne) {
  engine::Assets<AudioSource> store;
  const catalog::Sounds two = recordings(store, 2);
  for (auto [count, barks] : {std::pair<std::uint64_t, std::size_t>{0, 1}, {1, 1}, {3, 3}, {5, 5}, {12, 5}}) {
    // Each row starts from a fresh state, so the queue holds the barks of one request alone.
    VoiceSfxState s;
    queue_request(s, two, {count, VoiceSfx::Select});
    EXPECT_EQ(s.queue.size(), barks) << count;
    ASSERT_FALSE(s.queue.empty());
    // The first bark is fixed at no delay and full volume; only the later ones have these two
    // drawn.
    EXPECT_EQ(s.queue[0].delay, 0.0f);
    EXPECT_EQ(s.queue[0].volume, 1.0f);
    for (std::size_t k = 1; k < s.queue.size(); ++k) {
      EXPECT_GE(s.queue[k].delay, 0.0f);
      EXPECT_LT(s.queue[k].delay, BARK_SPREAD);
      EXPECT_GE(s.queue[k].volume, BARK_MIN_VOLUME);
      EXPECT_LT(s.queue[k].volume, 1.0f);
    }
  }
}

// Pins the order of the draws as well as their results: swapping the delay and volume draws, or
// adding one, would shift every later number.
TEST(VoiceBarks, TheWorkedExampleFromTheStartingState) {
  engine::Assets<AudioSource> store;
  const catalog::Sounds ab = recordings(store, 2);
  VoiceSfxState s;
  queue_request(s, ab, {3, VoiceSfx::Select});
  ASSERT_EQ(s.queue.size(), 3u);
  EXPECT_EQ(s.queue[0].sound, ab[0]);
  EXPECT_EQ(s.queue[1].sound, ab[1]);
  EXPECT_NEAR(s.queue[1].delay, 0.059504680f, 1e-9f);
  EXPECT_NEAR(s.queue[1].volume, 0.99021161f, 1e-7f);
  // Bark 3 drew B again, the same as bark 2: the redraw gave A.
  EXPECT_EQ(s.queue[2].sound, ab[0]);
  EXPECT_NEAR(s.queue[2].delay, 0.14097792f, 1e-8f);
  EXPECT_NEAR(s.queue[2].volume, 0.84872150f, 1e-7f);
  // Eight steps in all.
  std::uint64_t x = 1'375'191'263;
  // Three picks of a recording, a delay and a volume for each of the two later barks, and one
  // redraw: 3 + 2 × 2 + 1 = 8.
  for (int i = 0; i < 8; ++i) xorshift_step(x);
  EXPECT_EQ(s.rng, x);
}

TEST(VoiceBarks, OneRecordingNeverRedrawsAndAnEmptyListDrawsNothing) {
  engine::Assets<AudioSource> store;
  const catalog::Sounds one = recordings(store, 1);
  VoiceSfxState s;
  queue_request(s, one, {4, VoiceSfx::Moving});
  ASSERT_EQ(s.queue.size(), 4u);
  for (const QueuedVoice& q : s.queue) EXPECT_EQ(q.sound, one[0]);
  std::uint64_t x = 1'375'191'263;
  // One pick for each of the four barks, then delay and volume for the three later ones, makes ten
  // steps. With a single recording a repeat can't be avoided, so no redraw is spent on it.
  for (int i = 0; i < 4 + 2 * 3; ++i) xorshift_step(x);
  EXPECT_EQ(s.rng, x);

  VoiceSfxState untouched;
  // With no recordings the request ends before any draw, so the generator keeps its starting
  // state.
  queue_request(untouched, {}, {3, VoiceSfx::Select});
  EXPECT_TRUE(untouched.queue.empty());
  EXPECT_EQ(untouched.rng, 1'375'191'263u);
}

// The two systems in their chain, with a catalog of two Select recordings
// and none for Moving.
class BarkApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& store = app_.world().init_resource<engine::Assets<AudioSource>>();
    catalog::SoundCatalog cat;
    cat.voices[VoiceSfx::Select] = recordings(store, 2);
    cat.voices[VoiceSfx::Moving] = {};
    app_.insert_resource(std::move(cat));
    app_.init_resource<layers::AudioMixSettings>().init_resource<VoiceSfxState>().add_message<PlayVoiceSfx>();
    // The chain puts queueing ahead of dispatch, so a request sent before an update can already be
    // heard in that same update.
    app_.add_systems(engine::Update, engine::chain<&queue_voice_sfx, &dispatch_voice_sfx>());
  }
  void request(std::uint64_t count, VoiceSfx voice = VoiceSfx::Select) { app_.world().send(PlayVoiceSfx{count, voice}); }
  // The barks playing: their volumes, in spawn order.
  std::vector<float> barks() {
    std::vector<std::pair<engine::Entity, float>> out;
    for (auto [e, p, s] : app_.world().query<engine::Entity, const engine::audio::AudioPlayer&,
                                              const engine::audio::PlaybackSettings&>()) {
      EXPECT_EQ(s.mode, engine::audio::PlaybackMode::Despawn);
      EXPECT_FALSE(s.spatial);
      out.emplace_back(e, s.volume);
    }
    // Sorting by entity stands in for spawn order, so the result doesn't hang on the order in
    // which the query visits them.
    std::sort(out.begin(), out.end());
    std::vector<float> v;
    for (auto& [e, vol] : out) v.push_back(vol);
    return v;
  }
  std::size_t queued() { return app_.world().resource<VoiceSfxState>()->queue.size(); }
  engine::App app_;
};

TEST_F(BarkApp, TwoRequestsInOneFrameStartBothFirstBarksThen) {
  request(2);
  request(3);
  // A frame of no length is enough for barks with zero delay. The requests queue 2 + 3 = 5 barks;
  // the two first ones start and three wait.
  app_.update(0s);
  EXPECT_EQ(barks(), (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(queued(), 3u);
  // Every later bark starts within 0.16 s.
  for (int i = 0; i < 17; ++i) app_.update(10ms);
  EXPECT_EQ(barks().size(), 5u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(BarkApp, AFrameLongerThanTheSpreadStartsEveryBark) {
  app_.update(0s);
  request(5);
  // The frame that queues the barks also counts against their delays: 200 ms exceeds the longest
  // one, so none waits for another update.
  app_.update(200ms);
  EXPECT_EQ(barks().size(), 5u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(BarkApp, TheEffectsLevelScalesTheBarksAndAnUnvoicedCueIsDropped) {
  app_.world().resource_mut<layers::AudioMixSettings>()->sfx = 0.5f;
  request(3, VoiceSfx::Moving);
  app_.update(0s);
  EXPECT_TRUE(barks().empty());
  // The dropped request drew nothing, so the next one repeats the worked example's draws.
  EXPECT_EQ(app_.world().resource<VoiceSfxState>()->rng, 1'375'191'263u);
  request(3);
  app_.update(1s);
  // At level 0.5 the worked example's volumes of 1, 0.990 and 0.849 come out near 0.5, 0.495 and
  // 0.424.
  const std::vector<float> v = barks();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 0.5f);
  for (std::size_t k = 1; k < v.size(); ++k) {
    EXPECT_GE(v[k], 0.36f);
    EXPECT_LE(v[k], 0.5f);
  }
}

}  // namespace
}  // namespace ambient_audio::sfx
