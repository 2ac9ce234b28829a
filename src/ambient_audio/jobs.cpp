/*
 * Places the listener on cameras and lets working units be heard. `tick_job_sfx` rebuilds its list
 * of audible units from the registry, cuts it to the nearest, drops the due times of units no
 * longer on it, and then spawns a sound for each one that is due. Between frames only
 * `JobSfxState` is kept: the due times and the random generator's state.
 */
#include "ambient_audio/jobs.hpp"

#include <algorithm>
#include <vector>

#include <glm/geometric.hpp>

#include "ambient_audio/rng.hpp"
#include "kelvo/protocol/sphere_path.hpp"

namespace ambient_audio::jobs {
namespace {

// The planet's radius: a route's angle to a distance, a direction to a place.
constexpr double RADIUS = 12742.0;

struct Candidate {
  std::uint64_t id;
  glm::vec3 pos;
  JobSfx job;
  float dist;
};

}  // namespace

std::optional<JobSfx> job_of(std::uint8_t activity) {
  switch (activity) {
    case 2: return JobSfx::ChopWood;
    case 3: return JobSfx::MineStone;
    case 4: return JobSfx::DigClay;
    default: return std::nullopt;
  }
}

float base_interval(JobSfx job) {
  switch (job) {
    case JobSfx::ChopWood: return 1.15f;
    case JobSfx::MineStone: return 1.05f;
    case JobSfx::DigClay: return 1.3f;
  }
  // Reached only by a value outside the enum, which then gets the wood interval.
  return 1.15f;
}

void attach_spatial_listener(
    engine::Commands commands,
    engine::Query<engine::Entity, engine::With<engine::render::Camera3d>, engine::Without<engine::audio::SpatialListener>>
        cameras) {
  // The query leaves out cameras that already have a listener, so running this on each update also
  // covers cameras added later.
  for (engine::Entity e : cameras) commands.entity(e).insert(engine::audio::SpatialListener{LEFT_EAR, RIGHT_EAR});
}

void tick_job_sfx(engine::Commands commands, engine::Res<engine::Time> time,
                  std::optional<engine::Res<game::GameClock>> clock, engine::Res<layers::AudioMixSettings> mix,
                  engine::Res<catalog::SoundCatalog> catalog,
                  std::optional<engine::Res<game::units::UnitRegistry>> registry,
                  engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                  engine::ResMut<JobSfxState> state) {
  // Only the first camera of the query counts as the listener, even when there are several.
  auto first = cameras.begin();
  if (first == cameras.end()) return;  // nobody listens: the due times wait
  const glm::vec3 listener = (*first).translation();
  const auto now = static_cast<float>(time->elapsed_secs());
  const double t = clock ? (*clock)->time : 0.0;

  std::vector<Candidate> candidates;
  if (registry) {
    for (const auto& [id, unit] : (*registry)->units) {
      const auto job = job_of(unit.activity.value);
      // A route without a point has no place to sound from.
      if (!job || unit.path.points.empty()) continue;
      const glm::dvec3 dir = unit.path.position_at(t, RADIUS).position;
      const glm::vec3 pos = glm::vec3(dir) * static_cast<float>(RADIUS);
      const float dist = glm::distance(pos, listener);
      if (dist <= HEARING_DISTANCE) candidates.push_back({id, pos, *job, dist});
    }
  }
  if (candidates.size() > MAX_HEARD) {
    // Stable, so units at equal distance keep the order in which the registry was walked.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.dist < b.dist; });
    candidates.resize(MAX_HEARD);
  }

  JobSfxState& s = *state;
  // Done before the volume check, so it also happens while muted. A unit that leaves the list,
  // even just pushed out by nearer ones, starts again with the first wait when it returns.
  std::erase_if(s.next_play, [&](const auto& entry) {
    return std::none_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.id == entry.first; });
  });
  const float gain = layers::effects_level(*mix);
  // Due times are left alone while muted, so units whose time has passed meanwhile sound on the
  // first update after the volume returns.
  if (gain <= MIN_GAIN) return;

  for (const Candidate& c : candidates) {
    auto due = s.next_play.find(c.id);
    if (due == s.next_play.end()) {
      s.next_play.emplace(c.id, now + FIRST_WAIT);
      continue;
    }
    if (due->second > now) continue;
    const float u = fraction_of(xorshift_step(s.rng));
    // For wood, u = 0 gives 1.15 * 0.78 = 0.897 s, u = 0.5 gives 1.15 s, and u = 1 would give
    // 1.403 s.
    const float interval = std::max(base_interval(c.job) * (((u + u) - 1.0f) * JITTER + 1.0f), MIN_INTERVAL);
    // Counted from now rather than from the old due time, so a long frame does not cause a burst
    // of catch-up sounds. Set before the list is checked, so a job without recordings also waits
    // out its interval.
    due->second = now + interval;
    auto list = catalog->jobs.find(c.job);
    if (list == catalog->jobs.end() || list->second.empty()) continue;
    const auto& sound = list->second[index_of(xorshift_step(s.rng), list->second.size())];
    engine::audio::PlaybackSettings settings = engine::audio::PlaybackSettings::despawn();
    settings.volume = gain;
    settings.spatial = true;
    settings.spatial_scale = glm::vec3(SPATIAL_SCALE);
    const engine::Transform at = engine::Transform::from_translation(c.pos);
    // The global transform is given along with the local one, so the sound has its world position
    // from the moment it is spawned.
    commands.spawn(engine::audio::AudioPlayer{sound}, settings, at, engine::GlobalTransform(at));
  }
}

}  // namespace ambient_audio::jobs
