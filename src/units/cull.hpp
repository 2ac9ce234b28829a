#pragma once
// Which units get a rig: ten times a second, units coming within the spawn
// distance of the camera are queued for an entity and the rigs of units gone
// beyond the (larger) despawn distance are despawned, unless selected. With
// `KELVO_CULL_DEBUG` the counts go to the log every two seconds.

#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "net/settings.hpp"
#include "units/movement.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace game::units {

inline constexpr float SPAWN_DISTANCE = 1700.0f;
inline constexpr float DESPAWN_DISTANCE = 2300.0f;

void cull_unit_rigs(engine::Local<float> debug_timer, engine::Res<engine::Time> time, engine::Res<GameClock> clock,
                    engine::Res<net::Settings> settings, engine::ResMut<UnitRegistry> registry, UnitCameras cameras,
                    engine::Query<engine::Entity, engine::With<Selected>> selected, engine::Commands commands);

}  // namespace game::units
