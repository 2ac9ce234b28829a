// The audio layer without a device: the mixer as a function over voices, the
// spatial law, decoding, the timer, and playback on entities through the
// null output, which advances by each frame's time.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/timer.hpp"
#include "kelvo/engine/transform.hpp"

namespace engine::audio {
namespace {

using namespace std::chrono_literals;

// Relies on the default channel count being one, so the number of frames equals the number of
// samples.
std::shared_ptr<const AudioSource> mono(std::vector<float> samples) {
  auto s = std::make_shared<AudioSource>();
  s->samples = std::move(samples);
  return s;
}

// Keeps the test's own reference to the control, through which it changes volume, speed or pause
// after the voice has been copied into the mixer's list. The reference must live as long as the
// voice should play, because a voice whose control is gone is dropped by mix.
struct TestVoice {
  std::shared_ptr<VoiceControl> control = std::make_shared<VoiceControl>();
  Voice voice;
};

TestVoice voice_of(std::shared_ptr<const AudioSource> src, std::uint64_t id, bool looping) {
  TestVoice t;
  t.voice.id = id;
  // The end is counted in frames, not samples, and has to be read before src is moved away on the
  // next line.
  t.voice.end = static_cast<double>(src->frames());
  t.voice.source = std::move(src);
  t.voice.control = t.control;
  t.voice.looping = looping;
  return t;
}

// Mixer output is interleaved left, right, so every second sample starting at 0 belongs to the
// left ear.
std::vector<float> left_of(const std::vector<float>& stereo) {
  std::vector<float> out;
  for (std::size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

TEST(AudioMixer, LoopsWrapAndOneShotsEndWithAReport) {
  std::vector<float> ramp;
  for (int i = 1; i <= 10; ++i) ramp.push_back(0.1f * static_cast<float>(i));
  TestVoice loop = voice_of(mono(ramp), 1, true);
  TestVoice once = voice_of(mono(ramp), 2, false);

  std::vector<Voice> voices;
  voices.push_back(loop.voice);
  std::vector<float> out(2 * 25);
  MixReport report;
  mix(voices, out, report);
  const std::vector<float> left = left_of(out);
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_FLOAT_EQ(left[i], ramp[i % 10]) << i;
  EXPECT_TRUE(report.ended.empty());
  ASSERT_EQ(voices.size(), 1u);
  // 25 frames of a 10-frame loop wrap twice, 25 - 20 = 5. The position stays within the clip
  // instead of growing, so the next buffer continues at frame 5.
  EXPECT_DOUBLE_EQ(voices[0].position, 5.0);

  voices = {once.voice};
  // The buffer still holds the loop's output. The zeros expected from frame 10 on therefore also
  // show that mix overwrites old content rather than adding to it.
  mix(voices, out, report);
  const std::vector<float> l2 = left_of(out);
  for (std::size_t i = 0; i < l2.size(); ++i) EXPECT_FLOAT_EQ(l2[i], i < 10 ? ramp[i] : 0.0f) << i;
  EXPECT_EQ(report.ended, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(voices.empty());
  EXPECT_TRUE(once.control->finished.load());

  // A one-shot that ends exactly with the buffer is reported in that buffer.
  TestVoice exact = voice_of(mono(ramp), 3, false);
  voices = {exact.voice};
  out.assign(2 * 10, 0.0f);
  // Cleared by hand so that the comparison sees just the ids added by the next call.
  report.ended.clear();
  mix(voices, out, report);
  EXPECT_EQ(report.ended, std::vector<std::uint64_t>{3});
}

TEST(AudioMixer, HalfSpeedInterpolatesAndStereoKeepsItsSides) {
  auto stereo = std::make_shared<AudioSource>();
  stereo->channels = 2;
  stereo->samples = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
  TestVoice t = voice_of(stereo, 1, true);
  t.control->speed.store(0.5f);
  std::vector<Voice> voices{t.voice};
  std::vector<float> out(2 * 4);
  MixReport report;
  mix(voices, out, report);
  // At half speed the read positions are 0, 0.5, 1 and 1.5. Between frames (0, 1) and (1, 0) that
  // gives (0.5, 0.5), each side being interpolated with its own neighbours; reading across the
  // interleaved samples would mix left into right.
  EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.5f, 0.5f}));
}

TEST(AudioMixer, AVolumeChangeIsHeardFromTheNextBuffer) {
  // With a constant source of 1.0 every output sample equals the gain applied to it, so the
  // buffers below show the gain curve directly.
  TestVoice t = voice_of(mono(std::vector<float>(1000, 1.0f)), 1, true);
  std::vector<Voice> voices{t.voice};
  std::vector<float> out(2 * 8);
  MixReport report;
  mix(voices, out, report);
  // A new voice starts at its full volume; there is no fade-in on the first buffer.
  for (float s : out) EXPECT_FLOAT_EQ(s, 1.0f);

  t.control->volume.store(0.5f);
  mix(voices, out, report);
  // The change moves in across this buffer and holds from its end on.
  EXPECT_LT(out[0], 1.0f);
  // A straight ramp from 1.0 to 0.5 over 8 frames would give 0.9375 on the first frame. The bounds
  // allow for that but reject a jump to the new volume.
  EXPECT_GT(out[0], 0.9f);
  EXPECT_FLOAT_EQ(out[out.size() - 2], 0.5f);
  mix(voices, out, report);
  for (float s : out) EXPECT_FLOAT_EQ(s, 0.5f);

  // Muted and paused are silent; a paused voice keeps its place.
  t.control->paused.store(true);
  mix(voices, out, report);  // fades out
  // Read after the fading buffer, which still plays sound and may move the position. From here on
  // a paused voice must not advance at all.
  const double held = voices[0].position;
  mix(voices, out, report);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(voices[0].position, held);
}

TEST(AudioMixer, VoicesWithoutASinkGoUnreportedAndStoppedOnesEnd) {
  TestVoice gone = voice_of(mono(std::vector<float>(100, 1.0f)), 1, true);
  TestVoice stopped = voice_of(mono(std::vector<float>(100, 1.0f)), 2, true);
  std::vector<Voice> voices{gone.voice, stopped.voice};
  std::vector<float> out(2 * 8);
  MixReport report;
  // A first buffer at full volume gives the stopped voice a level to fade from in the next one.
  mix(voices, out, report);
  // Dropping this reference ends the voice although copies of the Voice remain, so a Voice must
  // not keep its control alive. Nobody is left to be told, hence id 1 is missing from the report.
  gone.control.reset();
  stopped.control->stop.store(true);
  mix(voices, out, report);
  // The stopped voice fades out over this buffer and is reported once.
  EXPECT_GT(out[0], 0.0f);
  EXPECT_EQ(report.ended, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(voices.empty());
}

TEST(AudioSpatial, LawPerEarFromScaledDistancesAndTheirDifference) {
  const glm::vec3 le{-4, 0, 0}, re{4, 0, 0};
  struct Row {
    const char* what;
    glm::vec3 emitter;
    float scale;
    float left, right;
  };
  // Scaled by 0.09, a source 100 ahead is 9 away and each ear lies 0.36 to the side, so the
  // squared distance is 81 + 0.1296 and the gain about 0.0123.
  const float ahead9 = 1.0f / (9.0f * 9.0f + 0.36f * 0.36f);
  // The expected gains combine two factors: the inverse square of the ear's scaled distance, held
  // at 1 within one unit, and a cut down to 0.25 for an ear that is farther by the full distance
  // between the ears. Unscaled at the right ear, the left one is 8 away, which gives 0.25 / 64.
  const Row rows[] = {
      {"between the ears", {0, 0, 0}, 0.09f, 1.0f, 1.0f},
      // Scaled, the ears are 0.72 apart: both within the unit distance.
      {"at the right ear, scale 0.09", {4, 0, 0}, 0.09f, 0.25f, 1.0f},
      {"at the left ear, scale 0.09", {-4, 0, 0}, 0.09f, 1.0f, 0.25f},
      {"at the right ear, unscaled", {4, 0, 0}, 1.0f, 0.25f / 64.0f, 1.0f},
      {"100 ahead, scale 0.09", {0, 0, -100}, 0.09f, ahead9, ahead9},
      {"within a unit after scaling", {0, 0, -10}, 0.09f, 1.0f, 1.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const EarGains g = spatial_gains(r.emitter, le, re, glm::vec3(r.scale));
    EXPECT_NEAR(g.left, r.left, 1e-6f);
    EXPECT_NEAR(g.right, r.right, 1e-6f);
  }
  // Twice as far: a quarter of the gain in each ear.
  const EarGains near = spatial_gains({0, 0, -100}, le, re, glm::vec3(0.09f));
  const EarGains far = spatial_gains({0, 0, -200}, le, re, glm::vec3(0.09f));
  // The tolerance is wider here because the ears' sideways offset does not double with the
  // distance: 81.1296 / 324.1296 is about 0.2503, not exactly a quarter.
  EXPECT_NEAR(far.left / near.left, 0.25f, 1e-3f);
  EXPECT_NEAR(far.right / near.right, 0.25f, 1e-3f);

  // The ears turn with the listener: turned round, its right ear is at -x.
  const GlobalTransform turned(Transform::from_rotation(glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0))));
  // The source at x = 4 was at the right ear; after the half turn about y the left ear is there,
  // so the two gains swap.
  const EarGains t = listener_gains(SpatialListener{}, turned, {4, 0, 0}, glm::vec3(0.09f));
  EXPECT_NEAR(t.left, 1.0f, 1e-5f);
  EXPECT_NEAR(t.right, 0.25f, 1e-5f);
}

// A 16-bit PCM WAV of the given frames.
std::vector<std::uint8_t> wav(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate) {
  std::vector<std::uint8_t> b;
  // WAV numbers are little-endian, so the lowest byte goes first.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the data chunk's header make 36, plus the samples.
  u32(36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  // Bytes per second, two per sample: 48,000 Hz mono gives 96,000. The next field is the size of
  // one frame across its channels.
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(data);
  // The cast keeps the bit pattern, so negative samples are stored in two's complement.
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return b;
}

TEST(AudioDecoding, ConvertsToTheDeviceRateAndKeepsTwoChannelsAtMost) {
  // One second at 22,050 Hz becomes one second at 48 kHz, at the same level.
  std::vector<std::int16_t> dc(22050, 16384);
  auto one = decode_audio(wav(dc, 1, 22050));
  ASSERT_TRUE(one) << one.error().chain();
  EXPECT_EQ(one->sample_rate, DEVICE_RATE);
  EXPECT_EQ(one->channels, 1);
  EXPECT_NEAR(static_cast<double>(one->frames()), 48000.0, 1.0);
  // 16384 / 32768 is 0.5. The sample is taken from the middle, away from the ends where a rate
  // converter may still be settling.
  EXPECT_NEAR(one->samples[24000], 0.5f, 1e-3f);

  // Three channels: the front pair stays.
  std::vector<std::int16_t> three;
  // The third channel is near full scale, so any of it mixed into the front pair would push the
  // results off 0.25 and -0.25.
  for (int i = 0; i < 480; ++i) three.insert(three.end(), {8192, -8192, 32767});
  auto front = decode_audio(wav(three, 3, 48000));
  ASSERT_TRUE(front) << front.error().chain();
  EXPECT_EQ(front->channels, 2);
  EXPECT_EQ(front->frames(), 480u);
  EXPECT_FLOAT_EQ(front->samples[0], 0.25f);
  EXPECT_FLOAT_EQ(front->samples[1], -0.25f);

  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd'};
  EXPECT_FALSE(decode_audio(junk));
  EXPECT_FALSE(decode_audio({}));
}

// A FLAC stream of nothing but its STREAMINFO block: mono, 16-bit, no frames,
// at the given rate (42 bytes; the fuzzer's reproducer claimed 1 Hz).
std::vector<std::uint8_t> bare_flac(std::uint32_t rate) {
  std::vector<std::uint8_t> b{'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
  // The format stores channels and bits per sample minus one: mono adds nothing to the sum and 16
  // bits appear as 15. The low 36 bits, the total sample count, stay 0, which means unknown.
  const std::uint64_t packed = std::uint64_t{rate} << 44 | std::uint64_t{15} << 36;  // rate, 1 channel, 16 bits
  // Highest byte first, since FLAC headers are big-endian, unlike the WAV fields above.
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(packed >> (8 * i)));
  b.resize(b.size() + 16);  // MD5
  return b;
}

TEST(AudioDecoding, RatesTheConverterCannotTakeAreRefusedBeforeAnyBufferIsSized) {
  // At 1 or 2 Hz the conversion buffer was sized for 48,000 / rate output
  // frames per input frame: 1.5 GB for a 42-byte file.
  for (std::uint32_t rate : {1u, 2u, 187u}) {
    auto flac = decode_audio(bare_flac(rate));
    ASSERT_FALSE(flac) << rate;
    EXPECT_EQ(flac.error().message(), fmt::format("sample rate {} Hz outside 188 to 384000 Hz", rate));
  }
  // The lowest accepted rate succeeds even with no audio frames, so the refusals above come from
  // the rate and not from the empty stream.
  EXPECT_TRUE(decode_audio(bare_flac(188)));

  // 48,000 / 256 is 187.5, rounded up to 188. For a device at 100 Hz the upper end is 100 * 256 =
  // 25,600, while at 48,000 Hz it stops at 384,000, far below 256 times the rate.
  EXPECT_EQ(accepted_rates(48000).lowest, 188u);
  EXPECT_EQ(accepted_rates(48000).highest, 384000u);
  EXPECT_EQ(accepted_rates(100).highest, 25600u);
  // Each end of the range still converts to the right length.
  struct Case {
    std::uint32_t rate;
    bool accepted;
  } cases[] = {{187, false}, {188, true}, {384000, true}, {384001, false}};
  for (const Case& c : cases) {
    auto got = decode_audio(wav(std::vector<std::int16_t>(c.rate / 10, 8192), 1, c.rate));
    ASSERT_EQ(got.has_value(), c.accepted) << c.rate;
    if (got) {
      // The frame count is cut to a whole number: at 188 Hz a tenth of a second becomes 18 frames,
      // about 0.0957 s, which the tolerance has to cover.
      EXPECT_NEAR(got->duration_secs(), 0.1, 0.01) << c.rate;
    }
  }
}

TEST(EngineTimer, PeriodsInNanosecondsAndRepeatingTicks) {
  Timer t = Timer::from_seconds(0.18f, TimerMode::Repeating);
  // The float nearest to 0.18 is about 0.180000007, and the conversion keeps that error in whole
  // nanoseconds.
  EXPECT_EQ(t.duration(), 180'000'007ns);
  EXPECT_FALSE(t.finished());

  t.tick(100ms);
  EXPECT_FALSE(t.just_finished());
  t.tick(100ms);  // 200 ms: crossed once, 19,999,993 ns carried
  EXPECT_TRUE(t.just_finished());
  EXPECT_EQ(t.elapsed(), 19'999'993ns);
  t.tick(1ms);
  EXPECT_FALSE(t.just_finished());
  // 20,999,993 ns were carried in, so 420,999,993 ns hold two periods of 180,000,007 ns and leave
  // 60,999,979 ns.
  t.tick(std::chrono::duration<double>(0.4));  // a long frame crosses twice
  EXPECT_EQ(t.times_finished_this_tick(), 2u);

  t.pause();
  t.tick(1s);
  // A paused tick adds no time, but it still clears the finishes counted by the tick before it.
  EXPECT_FALSE(t.just_finished());

  Timer once = Timer::from_seconds(0.5f, TimerMode::Once);
  once.tick(400ms).tick(200ms);
  EXPECT_TRUE(once.just_finished());
  // 400 + 200 ms is cut to the 500 ms duration: a one-time timer carries nothing over. It then
  // stays finished, while just_finished holds for the crossing tick alone.
  EXPECT_EQ(once.elapsed(), 500ms);
  once.tick(1s);
  EXPECT_TRUE(once.finished());
  EXPECT_FALSE(once.just_finished());
}

// An asset source whose reads wait until the test opens the gate.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::uint8_t> bytes;
};

class GateReader final : public AssetReader {
 public:
  explicit GateReader(std::shared_ptr<Gate> g) : g_(std::move(g)) {}
  ReaderResult<std::unique_ptr<Reader>> read(const std::filesystem::path&) const override {
    std::unique_lock lock(g_->m);
    // Blocks the loading thread. The predicate lets a read through when the gate is already open
    // and sends it back to waiting after a spurious wakeup.
    g_->cv.wait(lock, [&] { return g_->open; });
    return std::make_unique<VecReader>(g_->bytes);
  }
  // Does not wait for the gate, so the side file lookup is answered at once and only the sound
  // itself is held back.
  ReaderResult<std::unique_ptr<Reader>> read_meta(const std::filesystem::path& p) const override {
    return kelvo::fail(path_not_found(p));
  }
  ReaderResult<std::vector<std::filesystem::path>> read_directory(const std::filesystem::path& p) const override {
    return kelvo::fail(path_not_found(p));
  }
  bool is_directory(const std::filesystem::path&) const override { return false; }

 private:
  std::shared_ptr<Gate> g_;
};

class NullOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_->bytes = wav(std::vector<std::int16_t>(4800, 8192), 1, 48000);  // 0.1 s
    // The source has to be registered before the plugins are added. The builder captures its own
    // shared reference, so readers can use the gate independently of the fixture's member.
    register_asset_source(app_, "gate", AssetSourceBuilder{[g = gate_] { return std::make_unique<GateReader>(g); }});
    app_.add_plugins(HeadlessPlugins{}, AudioPlugin{AudioBackend::Null});
  }
  // Runs before app_ is destroyed. A test that stops early may leave a read waiting at the gate,
  // and shutting down could then wait for that thread forever.
  void TearDown() override {
    std::lock_guard lock(gate_->m);
    gate_->open = true;
    gate_->cv.notify_all();
  }
  World& world() { return app_.world(); }
  // Puts a constant mono sound straight into the store, so it is available without a load. At the
  // device rate 0.5 s is half of DEVICE_RATE in frames.
  Handle<AudioSource> add_seconds(double seconds) {
    std::vector<float> s(static_cast<std::size_t>(seconds * DEVICE_RATE), 0.5f);
    return world().resource_mut<Assets<AudioSource>>()->add(AudioSource{DEVICE_RATE, 1, std::move(s)});
  }
  std::size_t voices() { return world().resource<AudioOutput>()->voice_count(); }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  App app_;
};

TEST_F(NullOutput, ADespawnSoundsEntityIsGoneAfterItsLength) {
  ASSERT_EQ(world().resource<AudioOutput>()->backend(), AudioBackend::Null);
  const Entity e = world().spawn(AudioPlayer{add_seconds(0.5)}, PlaybackSettings::despawn());
  app_.update(100ms);  // starts at the end of this frame
  ASSERT_TRUE(world().has<AudioSink>(e));
  // The frame that started the sound does not count as playback, so these four frames bring it to
  // 400 ms and the entity must still be there.
  for (int frame = 1; frame < 5; ++frame) {
    app_.update(100ms);
    ASSERT_TRUE(world().is_alive(e)) << "after " << frame * 100 << " ms of playback";
  }
  app_.update(100ms);  // 500 ms played
  EXPECT_FALSE(world().is_alive(e));
  EXPECT_EQ(voices(), 0u);
}

TEST_F(NullOutput, ModesAtTheEndAndDespawningStopsTheSound) {
  const Entity once = world().spawn(AudioPlayer{add_seconds(0.1)}, PlaybackSettings::once());
  const Entity removed = world().spawn(AudioPlayer{add_seconds(0.1)}, PlaybackSettings::remove());
  const Entity looped = world().spawn(AudioPlayer{add_seconds(0.1)}, PlaybackSettings::loop());
  app_.update(10ms);
  // The 0.1 s sounds are long over after these 500 ms, and the loop has gone round five times.
  for (int i = 0; i < 5; ++i) app_.update(100ms);
  ASSERT_TRUE(world().has<AudioSink>(once));
  // A sound played once keeps its sink, now empty; remove mode takes the player and sink off but
  // leaves the entity alive.
  EXPECT_TRUE(world().get<AudioSink>(once)->empty());
  EXPECT_TRUE(world().is_alive(removed));
  EXPECT_FALSE(world().has<AudioPlayer>(removed));
  EXPECT_FALSE(world().has<AudioSink>(removed));
  ASSERT_TRUE(world().has<AudioSink>(looped));
  EXPECT_FALSE(world().get<AudioSink>(looped)->empty());
  EXPECT_EQ(voices(), 1u);

  // Nothing stops the sound explicitly. Losing the entity takes its sink away, and the voice must
  // be gone after the next frame.
  world().despawn(looped);
  app_.update(100ms);
  EXPECT_EQ(voices(), 0u);
}

TEST_F(NullOutput, ASinkAppearsOnlyOnceTheSoundHasLoaded) {
  auto& server = *world().resource_untracked<AssetServer>();
  const Handle<AudioSource> slow = server.load<AudioSource>("gate://slow.wav");
  const Entity e = world().spawn(AudioPlayer{slow}, PlaybackSettings::despawn());
  // Half a second passes, five times the sound's length, so time spent loading must not be counted
  // as playback.
  for (int i = 0; i < 5; ++i) {
    app_.update(100ms);
    ASSERT_FALSE(world().has<AudioSink>(e));
  }
  {
    // The flag is set under the mutex so that a reader between its check and its wait cannot miss
    // the notification, which is sent after the lock is released.
    std::lock_guard lock(gate_->m);
    gate_->open = true;
  }
  gate_->cv.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!world().has<AudioSink>(e) && std::chrono::steady_clock::now() < deadline) {
    app_.update(1ms);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(world().has<AudioSink>(e));
  EXPECT_EQ(voices(), 1u);
  // This frame covers the full 0.1 s of the sound; the extra millisecond leaves room for the end
  // to be noticed.
  app_.update(100ms);
  app_.update(1ms);
  EXPECT_FALSE(world().is_alive(e));
}

TEST_F(NullOutput, AFailedLoadPlaysAsSilence) {
  auto& server = *world().resource_untracked<AssetServer>();
  const Handle<AudioSource> missing = server.load<AudioSource>("nowhere/missing.wav");
  const Entity despawned = world().spawn(AudioPlayer{missing}, PlaybackSettings::despawn());
  const Entity kept = world().spawn(AudioPlayer{missing}, PlaybackSettings::loop());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (server.load_state(missing) != LoadState::Failed && std::chrono::steady_clock::now() < deadline) {
    app_.update(1ms);
    std::this_thread::sleep_for(1ms);
  }
  // Failure may be published in the last frame of the loop, so playback gets one more to react to
  // it.
  app_.update(1ms);
  EXPECT_FALSE(world().is_alive(despawned));
  // Even a looping sound counts as over when its load failed: the entity gets a sink, but an empty
  // one with no voice behind it.
  ASSERT_TRUE(world().has<AudioSink>(kept));
  EXPECT_TRUE(world().get<AudioSink>(kept)->empty());
  EXPECT_EQ(voices(), 0u);
}

TEST_F(NullOutput, SpatialVoicesFollowTheFirstListener) {
  PlaybackSettings spatial = PlaybackSettings::loop();
  spatial.spatial = true;
  spatial.spatial_scale = glm::vec3(0.09f);
  const Entity e = world().spawn(AudioPlayer{add_seconds(1.0)}, spatial, Transform::from_xyz(4, 0, 0));
  app_.update(10ms);
  // No listener: silent.
  ASSERT_TRUE(world().has<AudioSink>(e));
  // The source sits where the right ear would be, the loudest case for that ear, so a gain of 0
  // here comes from the missing listener and not from distance.
  EXPECT_EQ(world().get<AudioSink>(e)->control()->gain_right.load(), 0.0f);

  world().spawn(SpatialListener{}, Transform{});
  // Two frames let the new listener's global transform be computed and then used for the gains,
  // whichever of the two runs first within a frame.
  app_.update(10ms);
  app_.update(10ms);
  const auto& c = *world().get<AudioSink>(e)->control();
  // The same numbers as the table row for the right ear at scale 0.09, now reached through
  // entities and their transforms.
  EXPECT_NEAR(c.gain_left.load(), 0.25f, 1e-5f);
  EXPECT_NEAR(c.gain_right.load(), 1.0f, 1e-5f);
}

}  // namespace
}  // namespace engine::audio
