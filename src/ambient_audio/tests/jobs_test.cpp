// Job sounds: which working units are heard, when they sound (the draws are
// exact), where the sound is placed, and the listener on every camera.

#include <gtest/gtest.h>

#include "ambient_audio/jobs.hpp"
#include "ambient_audio/rng.hpp"

namespace ambient_audio::jobs {
namespace {

using namespace std::chrono_literals;
using engine::audio::AudioSource;

// Units stand on the planet's +z pole region: direction (0, 0, 1) is the
// world point (0, 0, 12742); a unit `d` units along +y from there is at the
// direction of (0, d, 12742).
constexpr float R = 12742.0f;

protocol::UnitRecord worker(std::uint64_t id, std::uint8_t activity, float along_y) {
  protocol::UnitRecord u;
  u.id = id;
  u.activity.value = activity;
  u.path = protocol::SpherePath::stationary(glm::normalize(glm::dvec3(0.0, along_y, R)));
  return u;
}

class JobApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& store = app_.world().init_resource<engine::Assets<AudioSource>>();
    catalog::SoundCatalog cat;
    for (int i = 0; i < 3; ++i) chops_.push_back(store.add(AudioSource{}));
    cat.jobs[JobSfx::ChopWood] = chops_;
    cat.jobs[JobSfx::MineStone] = {chops_[0]};
    cat.jobs[JobSfx::DigClay] = {};
    app_.insert_resource(std::move(cat));
    app_.init_resource<layers::AudioMixSettings>()
        .init_resource<JobSfxState>()
        .init_resource<game::GameClock>()
        .init_resource<game::units::UnitRegistry>();
    app_.add_systems(engine::Update, engine::group<&attach_spatial_listener, &tick_job_sfx>());
    camera_ = app_.world().spawn(engine::render::Camera3d{}, engine::GlobalTransform(engine::Transform::from_xyz(0, 0, R)));
  }
  void add(const protocol::UnitRecord& u) { registry().units[u.id] = u; }
  game::units::UnitRegistry& registry() { return *app_.world().resource_mut<game::units::UnitRegistry>(); }
  JobSfxState& state() { return *app_.world().resource_mut<JobSfxState>(); }
  // Job sounds started so far (the spawned sound entities).
  std::vector<std::tuple<engine::Handle<AudioSource>, engine::audio::PlaybackSettings, glm::vec3>> sounds() {
    std::vector<std::tuple<engine::Handle<AudioSource>, engine::audio::PlaybackSettings, glm::vec3>> out;
    for (auto [p, s, t] : app_.world().query<const engine::audio::AudioPlayer&, const engine::audio::PlaybackSettings&,
                                             const engine::GlobalTransform&>())
      out.emplace_back(p.source, s, t.translation());
    return out;
  }
  void despawn_sounds() {
    std::vector<engine::Entity> es;
    for (auto [e, p] : app_.world().query<engine::Entity, const engine::audio::AudioPlayer&>()) es.push_back(e);
    for (engine::Entity e : es) app_.world().despawn(e);
  }

  engine::App app_;
  catalog::Sounds chops_;
  engine::Entity camera_;
};

TEST_F(JobApp, TheWorkedExampleFromTheStartingState) {
  add(worker(7, 2, 100.0f));
  app_.update(10s);  // now = 10: heard, due 0.45 s later
  ASSERT_EQ(state().next_play.size(), 1u);
  EXPECT_FLOAT_EQ(state().next_play[7], 10.45f);
  EXPECT_TRUE(sounds().empty());
  while (sounds().empty() && app_.world().resource<engine::Time>()->elapsed_secs() < 11.0) app_.update(10ms);
  const auto now = static_cast<float>(app_.world().resource<engine::Time>()->elapsed_secs());
  EXPECT_GE(now, 10.45f);
  EXPECT_LT(now, 10.47f);
  // The first step: u = 0.57860392, interval 1.1897736 s.
  EXPECT_NEAR(state().next_play[7] - now, 1.1897736f, 2e-6f);
  // The second picked index 1 of three.
  const auto started = sounds();
  ASSERT_EQ(started.size(), 1u);
  const auto& [sound, settings, at] = started[0];
  EXPECT_EQ(sound, chops_[1]);
  EXPECT_EQ(settings.mode, engine::audio::PlaybackMode::Despawn);
  EXPECT_TRUE(settings.spatial);
  EXPECT_EQ(settings.spatial_scale, glm::vec3(0.09f));
  EXPECT_EQ(settings.volume, 1.0f);
  // On the sphere where the unit stands, no ground height.
  EXPECT_NEAR(glm::length(at), R, 0.01f);
  EXPECT_NEAR(glm::distance(at, glm::vec3(0, 0, R)), 100.0f, 0.1f);

  std::uint64_t x = 185'621'015;
  EXPECT_EQ(xorshift_step(x), 198'591'337'691'619'171u);
  EXPECT_EQ(xorshift_step(x), 18'079'788'314'074'845'085u);
  EXPECT_EQ(index_of(x, 2), 1u);
  EXPECT_EQ(index_of(x, 3), 1u);
  EXPECT_EQ(state().rng, x);
}

TEST_F(JobApp, HeardUpToExactlyOneHundredFiftyUnits) {
  // The camera right above the unit's place: the distance is exact in f32.
  app_.world().get_mut<engine::GlobalTransform>(camera_)->matrix[3] = glm::vec4(0, 150.0f, R, 1);
  add(worker(1, 2, 0.0f));
  app_.update(1s);
  EXPECT_TRUE(state().next_play.contains(1));
  app_.world().get_mut<engine::GlobalTransform>(camera_)->matrix[3] = glm::vec4(0, 150.01f, R, 1);
  app_.update(1s);
  EXPECT_FALSE(state().next_play.contains(1));
}

TEST_F(JobApp, TheNearestEightAreHeardAndAReturningUnitWaitsAgain) {
  for (std::uint64_t id = 1; id <= 9; ++id) add(worker(id, 2, 10.0f * static_cast<float>(id)));
  app_.update(1s);
  EXPECT_EQ(state().next_play.size(), 8u);
  EXPECT_FALSE(state().next_play.contains(9));
  app_.update(1s);  // everyone heard has sounded once
  EXPECT_EQ(sounds().size(), 8u);
  registry().units.erase(1);
  app_.update(100ms);
  ASSERT_TRUE(state().next_play.contains(9));
  EXPECT_FLOAT_EQ(state().next_play[9], 2.1f + 0.45f);
}

TEST_F(JobApp, ActivitiesTheirJobsAndAChangeOfJob) {
  add(worker(1, 5, 20.0f));  // not a job with a sound
  add(worker(2, 4, 30.0f));  // digging: no recordings, the due time still moves
  add(worker(3, 2, 40.0f));
  protocol::UnitRecord nowhere = worker(4, 2, 0.0f);
  nowhere.path.points.clear();  // no place to sound from: left out
  add(nowhere);
  app_.update(1s);
  EXPECT_FALSE(state().next_play.contains(1));
  EXPECT_FALSE(state().next_play.contains(4));
  EXPECT_EQ(state().next_play.size(), 2u);
  app_.update(1s);
  EXPECT_EQ(sounds().size(), 1u);
  EXPECT_GT(state().next_play[2], 2.0f);
  // From wood to stone while heard: the due time stays, the next sound is stone's.
  const float due = state().next_play[3];
  registry().units[3].activity.value = 3;
  app_.update(10ms);
  EXPECT_EQ(state().next_play[3], due);
  despawn_sounds();
  while (sounds().empty()) app_.update(50ms);
  EXPECT_EQ(std::get<0>(sounds()[0]), chops_[0]);
}

TEST_F(JobApp, TheEffectsLevelGatesAndScalesTheSounds) {
  add(worker(1, 2, 20.0f));
  app_.world().resource_mut<layers::AudioMixSettings>()->sfx = 0.00005f;
  app_.update(1s);
  app_.update(1s);
  EXPECT_TRUE(state().next_play.empty());
  EXPECT_TRUE(sounds().empty());
  app_.world().resource_mut<layers::AudioMixSettings>()->sfx = 0.0002f;
  app_.update(1s);
  app_.update(1s);
  ASSERT_EQ(sounds().size(), 1u);
  EXPECT_EQ(std::get<1>(sounds()[0]).volume, 0.0002f);
}

TEST_F(JobApp, NoCameraChangesNothingAndEveryCameraGetsAListener) {
  add(worker(1, 2, 20.0f));
  app_.update(1s);
  const auto before = state().next_play;
  const std::uint64_t rng = state().rng;
  app_.world().despawn(camera_);
  registry().units.clear();
  app_.update(1s);
  EXPECT_EQ(state().next_play, before);
  EXPECT_EQ(state().rng, rng);

  const engine::Entity a = app_.world().spawn(engine::render::Camera3d{}, engine::GlobalTransform{});
  const engine::Entity b = app_.world().spawn(engine::render::Camera3d{}, engine::GlobalTransform{});
  app_.update(10ms);
  for (engine::Entity c : {a, b}) {
    ASSERT_TRUE(app_.world().has<engine::audio::SpatialListener>(c));
    EXPECT_EQ(*app_.world().get<engine::audio::SpatialListener>(c),
              (engine::audio::SpatialListener{{-4, 0, 0}, {4, 0, 0}}));
  }
  // With a camera again and nobody at work, the entries go.
  EXPECT_TRUE(state().next_play.empty());
}

}  // namespace
}  // namespace ambient_audio::jobs
