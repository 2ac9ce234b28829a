#pragma once
// Job sounds: the nearest eight units at work (cutting wood, mining stone,
// digging clay) within 150 world units of the camera make the sound of their
// work where they stand, a first time 0.45 s after they are first heard, then
// at their job's interval varied by up to 22 percent either way. Every 3D
// camera gets a spatial listener with ears 8 units apart; the job sounds are
// the game's only spatial sounds.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <glm/vec3.hpp>

#include "ambient_audio/catalog.hpp"
#include "ambient_audio/layers.hpp"
#include "game/unit_registry.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/system.hpp"

namespace ambient_audio::jobs {

using catalog::JobSfx;

// Resource.
struct JobSfxState {
  // By unit id: the frame-clock time (seconds) its next sound is due.
  std::unordered_map<std::uint64_t, float> next_play;
  std::uint64_t rng = 185'621'015;
};

inline constexpr float HEARING_DISTANCE = 150.0f;
inline constexpr std::size_t MAX_HEARD = 8;
inline constexpr float FIRST_WAIT = 0.45f;
inline constexpr float JITTER = 0.22f;
inline constexpr float MIN_INTERVAL = 0.2f;
inline constexpr float MIN_GAIN = 0.0001f;
inline constexpr float SPATIAL_SCALE = 0.09f;
inline constexpr glm::vec3 LEFT_EAR{-4.0f, 0.0f, 0.0f};
inline constexpr glm::vec3 RIGHT_EAR{4.0f, 0.0f, 0.0f};

// The job sound of an activity code (2 wood, 3 stone, 4 clay), if any.
std::optional<JobSfx> job_of(std::uint8_t activity);
// Seconds between a job's sounds before the jitter.
float base_interval(JobSfx job);

void attach_spatial_listener(
    engine::Commands commands,
    engine::Query<engine::Entity, engine::With<engine::render::Camera3d>, engine::Without<engine::audio::SpatialListener>>
        cameras);

// Without a unit registry (no units plugin) nobody works, and without the
// game clock the routes are read at time 0.
void tick_job_sfx(engine::Commands commands, engine::Res<engine::Time> time,
                  std::optional<engine::Res<game::GameClock>> clock, engine::Res<layers::AudioMixSettings> mix,
                  engine::Res<catalog::SoundCatalog> catalog,
                  std::optional<engine::Res<game::units::UnitRegistry>> registry,
                  engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                  engine::ResMut<JobSfxState> state);

}  // namespace ambient_audio::jobs
