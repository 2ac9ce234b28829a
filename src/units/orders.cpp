#include "units/orders.hpp"

#include <cmath>
#include <functional>
#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "units/picking.hpp"

namespace game::units {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::units");

using input::InputAction;

// The job a click gives a selection with a villager, by what lies under the
// pointer; none when nothing there takes villagers.
std::optional<protocol::JobTarget> villager_job(
    std::size_t n, const Session& session, std::optional<std::uint64_t> building,
    const buildings::BuildingRegistry* registry, std::optional<std::uint64_t> vein,
    const std::function<std::optional<std::uint64_t>()>& tree_under_pointer) {
  if (building && registry) {
    const auto it = registry->records.find(*building);
    if (it != registry->records.end() && is_own(it->second.owner, session)) {
      const protocol::BuildingRecord& b = it->second;
      if (b.completed && protocol::building_worker_slots(b.kind) != 0) {
        logger->info("assegno {} addetti a {}", n, protocol::building_kind_name(b.kind));
        return protocol::JobTarget{protocol::JobTarget::Staff{b.id, 0}};
      }
      if (!b.completed) {
        logger->info("assegno Building a {} unità (cantiere cliccato)", n);
        return protocol::JobTarget{protocol::JobTarget::Construction{b.id}};
      }
      // A completed building without worker slots: what else is there decides.
    }
  }
  if (vein) {
    logger->info("assegno Mining a {} unità", n);
    return protocol::JobTarget{protocol::JobTarget::Mining{*vein}};
  }
  // The tree pick casts against meshes: only when nothing cheaper matched.
  if (const std::optional<std::uint64_t> tree = tree_under_pointer()) {
    logger->info("assegno Wood Cutting a {} unità (albero cliccato)", n);
    return protocol::JobTarget{protocol::JobTarget::WoodCutting{tree}};
  }
  return std::nullopt;
}

}  // namespace

void order_move(engine::Res<engine::ui::PointerOverUi> over_ui,
                std::optional<engine::Res<buildings::PlacementMode>> placement, engine::Res<input::InputState> input,
                camera::PointerWindows windows, camera::PointerCameras cameras,
                engine::Res<planet::TerrainHeights> heights, engine::ResMut<RightClick> click,
                engine::Query<const Unit&, engine::With<Selected>> selected,
                std::optional<engine::Res<veins::HoveredVein>> hovered_vein,
                std::optional<engine::Res<buildings::HoveredBuilding>> hovered_building,
                std::optional<engine::Res<buildings::BuildingRegistry>> buildings, engine::Res<Session> session,
                engine::ResMut<net::NetBridge> bridge, engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks,
                engine::render::MeshRayCast rays) {
  // While a building is placed `command` cancels the placement.
  if (placement) return;
  const input::InputState& in = *input;
  if (in.is_just_pressed(InputAction::command)) {
    if (over_ui->value) {
      click.set_if_neq(RightClick{});
      return;
    }
    *click = RightClick{in.pointer, 0.0f};
  }
  if (in.is_pressed(InputAction::command) && in.pointer && click.read().last_pointer) {
    const glm::vec2 d = *in.pointer - *click.read().last_pointer;
    RightClick& c = *click;
    c.travelled += std::sqrt(d.x * d.x + d.y * d.y);
    c.last_pointer = in.pointer;
  }
  if (!in.is_just_released(InputAction::command)) return;
  const RightClick gesture = click.read();
  click.set_if_neq(RightClick{});
  // Summed along the way: out and back again is a drag.
  if (gesture.travelled >= CLICK_PIXELS || !gesture.last_pointer) return;

  std::vector<std::uint64_t> ids;
  bool villager = false;
  for (const Unit& u : selected) {
    ids.push_back(u.record.id);
    villager = villager || u.record.kind == protocol::UnitKind::Villager;
  }
  if (ids.empty() || !in.pointer) return;
  const glm::vec2 p = *in.pointer;

  std::optional<protocol::JobTarget> job;
  if (villager) {
    job = villager_job(
        ids.size(), *session, hovered_building ? (*hovered_building)->id : std::nullopt,
        buildings ? &buildings->get() : nullptr,
        hovered_vein && (*hovered_vein)->id ? std::optional((*hovered_vein)->id->value) : std::nullopt,
        [&] { return pick_under_cursor(rays, p, windows, cameras); });
  }
  const std::size_t n = ids.size();
  // Sending only queues a command for the network thread.
  net::NetBridge& link = bridge.bypass_change_detection();
  if (job) {
    link.send(protocol::ClientMsg{protocol::ClientMsg::AssignUnits{std::move(ids), std::move(*job)}});
  } else {
    const std::optional<glm::dvec3> ground = pick_ground_dir(p, windows, cameras, heights_of(*heights));
    // Off the planet: the sky takes no orders.
    if (!ground) return;
    logger->info("ordine di movimento: {} unità", n);
    link.send(protocol::ClientMsg{protocol::ClientMsg::MoveUnits{std::move(ids), *ground}});
  }
  barks.write({n, ambient_audio::sfx::VoiceSfx::Moving});
}

}  // namespace game::units
