/*
 * Turns console commands and an environment variable into requests on the network bridge, plays
 * punches on selected rigs and reports unit statistics. No unit is created here: the spawning
 * functions send an admin request, and `auto_troops` looks in the unit registry on later runs for
 * units to march. Its local state carries it from the spawn request to the march order, so each is
 * sent once.
 */
#include "units/debug.hpp"

#include <charconv>

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/kinds.hpp"

namespace game::units {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::units");

}  // namespace

// One leading plus is dropped, then the whole rest must parse: "+12" gives 12, while "12a" stops
// at the letter and gives 50. "0" is a valid count and stays 0.
std::uint32_t troop_count(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return DEFAULT_TROOPS;
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars takes no sign of its own, so "+-1" and "++1" fail here too.
  if (error != std::errc{} || end != value.data() + value.size()) return DEFAULT_TROOPS;
  return n;
}

// `flat` gets shorter towards the axis, so it is divided by its length to keep the step equal at
// every latitude. From (0, 0, 1) it is (1, 0, 0), and the result is about (0.00039, 0, 1).
std::optional<glm::dvec3> march_target(const glm::dvec3& e) {
  // (0, 1, 0) x e: east, tangent to the sphere, undefined on the axis.
  const glm::dvec3 flat(e.z, 0.0, -e.x);
  const double len = sphere::length(flat);
  // Written as a negation so that a NaN length is turned away along with zero; infinity needs its
  // own test.
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  return sphere::normalise_or_zero(e + flat / len * MARCH_OFFSET);
}

void spawn_debug_troops(engine::MessageReader<ConsoleCommand> commands, engine::ResMut<net::NetBridge> bridge) {
  for (const ConsoleCommand& c : commands.read()) {
    const ConsoleCommand::SpawnAt* spawn = c.get_if<ConsoleCommand::SpawnAt>();
    if (!spawn) continue;
    // Checked before the cast, so an unknown number never becomes a `UnitKind`; later commands are
    // still handled.
    if (spawn->kind >= protocol::UNIT_KIND_COUNT) {
      logger->warn("spawn ignorato: tipo di unità {} sconosciuto", spawn->kind);
      continue;
    }
    const auto kind = static_cast<protocol::UnitKind>(spawn->kind);
    logger->info("spawn di {} {}", spawn->count, protocol::unit_kind_name(kind));
    // The server decides whether the player may.
    bridge.bypass_change_detection().send(protocol::ClientMsg{
        protocol::ClientMsg::Admin{protocol::AdminCommand{protocol::AdminCommand::Spawn{kind, spawn->at, spawn->count}}}});
  }
}

void trigger_punch(engine::MessageReader<ConsoleCommand> commands, engine::Res<engine::Time> time,
                   std::optional<engine::Res<UnitAssets>> assets,
                   engine::Query<const RigPlayer&, engine::Mut<AnimState>, engine::With<Selected>> selected,
                   engine::Query<engine::Mut<engine::animation::AnimationPlayer>> players) {
  // One punch a frame: what follows the first stays unread until the next.
  bool punch = false;
  for (const ConsoleCommand& c : commands.read()) {
    if (c.get_if<ConsoleCommand::Punch>()) {
      punch = true;
      break;
    }
  }
  // The command has been read by now, so a punch that comes before the assets is dropped, not
  // played late.
  if (!punch || !assets) return;
  const engine::animation::AnimationNodeIndex node = (*assets)->fight_punching_node;
  const float until = static_cast<float>(time->elapsed_secs()) + PUNCH_SECONDS;
  for (auto [rig, anim] : selected) {
    auto player = players.get(rig.player);
    // Without a player no clip starts, so `punch_until` must keep its old value too.
    if (!player) continue;
    (*player)->start(node).replay().set_weight(1.0f);
    anim->punch_until = until;
  }
}

void auto_troops(engine::Local<AutoTroops> state, engine::Res<engine::Time> time, engine::Res<Session> session,
                 engine::Res<UnitRegistry> registry, engine::ResMut<net::NetBridge> bridge) {
  AutoTroops& s = *state;
  if (s.stage >= 2) return;
  const std::optional<std::string> value = kelvo::env_var("KELVO_AUTOTROOPS");
  if (!value || !session->my_id) return;
  const std::uint32_t count = troop_count(*value);
  // The first own unit that stands somewhere: a record without a point has
  // no end to march from.
  const protocol::UnitRecord* first = nullptr;
  std::vector<std::uint64_t> own;
  for (const auto& [id, record] : registry->units) {
    if (!is_own(record.owner, *session)) continue;
    own.push_back(id);
    if (!first && !record.path.points.empty()) first = &record;
  }
  // The stage is left as it is, so the next run looks again.
  if (!first) return;
  const float now = static_cast<float>(time->elapsed_secs());
  net::NetBridge& link = bridge.bypass_change_detection();
  if (s.stage == 0) {
    logger->info("KELVO_AUTOTROOPS: spawn {} soldati", count);
    link.send(protocol::ClientMsg{protocol::ClientMsg::Admin{protocol::AdminCommand{
        protocol::AdminCommand::Spawn{protocol::UnitKind::Soldier, first->path.end_direction(), count}}}});
    s.stage = 1;
    s.requested_at = now;
    return;
  }
  // A request at 3.0 s lets the march go on the first run after 11.0 s. `own` is gathered anew on
  // each run, so it holds whatever own units the registry has by then, with or without a point.
  if (!(now - s.requested_at > MARCH_DELAY)) return;
  // A target that is not a number never leaves the client: the march waits
  // for a first unit off the axis.
  const std::optional<glm::dvec3> target = march_target(first->path.end_direction());
  if (!target) return;
  // Logged before the send, because that moves `own` out and its size would be lost.
  logger->info("KELVO_AUTOTROOPS: ordine di marcia per {} unità", own.size());
  link.send(protocol::ClientMsg{protocol::ClientMsg::MoveUnits{std::move(own), *target}});
  s.stage = 2;
}

void measure_units(engine::Diagnostics diagnostics, engine::Res<UnitRegistry> registry, engine::Res<UnitsDiag> diag) {
  const UnitRegistry& reg = *registry;
  diagnostics.add_measurement(diag->paths.count, [&] { return static_cast<double>(reg.units.size()); });
  diagnostics.add_measurement(diag->paths.ram, [&] {
    // An estimate from the two counts alone: 1,000 records and 200 entities give 137,600, however
    // long the paths are.
    return static_cast<double>(136 * reg.units.size() + 8 * reg.entities.size());
  });
  diagnostics.add_measurement(diag->paths.vram, [] { return 0.0; });
}

}  // namespace game::units
