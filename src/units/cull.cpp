#include "units/cull.hpp"

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace game::units {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::units");
}  // namespace

void cull_unit_rigs(engine::Local<float> debug_timer, engine::Res<engine::Time> time, engine::Res<GameClock> clock,
                    engine::Res<net::Settings> settings, engine::ResMut<UnitRegistry> registry, UnitCameras cameras,
                    engine::Query<engine::Entity, engine::With<Selected>> selected, engine::Commands commands) {
  const glm::vec3 cam = camera_position(cameras);
  const float q = entity_detail(settings->graphics.entities);
  const float spawn = SPAWN_DISTANCE * q;
  const float despawn = DESPAWN_DISTANCE * q;
  UnitRegistry& reg = *registry;
  for (const auto& [id, record] : reg.units) {
    // A route without a point has no position: it is neither near nor far.
    if (record.path.points.empty()) continue;
    // On the base sphere: no terrain lookup for units that may be far away.
    const glm::vec3 point =
        glm::vec3(record.path.position_at(clock->time, protocol::PLANET_RADIUS).position) * 12742.0f;
    const float d = glm::length(point - cam);
    if (auto e = reg.entities.find(id); e != reg.entities.end()) {
      if (d > despawn && !selected.contains(e->second)) {
        commands.despawn(e->second);
        reg.entities.erase(e);
      }
    } else if (d <= spawn) {
      reg.queue(id);
    }
  }
  if (!kelvo::env_flag("KELVO_CULL_DEBUG")) return;
  // One frame's time per run: the report comes every so many runs, not on the clock.
  *debug_timer += time->delta_secs();
  if (*debug_timer < 2.0f) return;
  *debug_timer = 0.0f;
  if (!reg.units.empty()) {
    logger->info("[cull] rig attivi {} / {} unità (backlog {})", reg.entities.size(), reg.units.size(),
                 reg.spawn_backlog.size());
  }
}

}  // namespace game::units
