/*
 * Follows one press of `command` from press to release and turns a short click into a single
 * message for the whole selection. `RightClick` carries the pointer travel between frames. On
 * release `order_move` asks `villager_job` for work if a villager is selected, and otherwise, or
 * when no work is found, picks a ground point to walk to. The outcome is a job, a walk or a
 * refusal, and a refusal sends nothing to the server.
 */
#include "units/orders.hpp"

#include <cmath>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "game/site_wait.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "units/picking.hpp"

namespace game::units {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::units");

using input::InputAction;

std::string villagers(std::size_t n) { return fmt::format("{} {}", n, n == 1 ? "villager" : "villagers"); }

// A click that gives no order: what the log and the player are told.
struct Refusal {
  std::string_view log;
  // This text reaches the player as an `OrderNotice`; the other one goes to the log.
  std::string_view notice;
};
constexpr Refusal NOBODY{"nessuna unità selezionata", "Select villagers first: drag over them, then right-click"};
constexpr Refusal SKY{"niente sotto il puntatore", "Nothing there to work at or walk to"};
constexpr Refusal FAR_VEIN{"vena fuori dal territorio",
                           "That vein lies outside your territory: villagers do not go there"};
constexpr Refusal FAR_TREE{"albero fuori dal territorio",
                           "That tree lies outside your territory: villagers do not go there"};

// The job a click gives a selection with a villager, by what lies under the
// pointer, with its notice; a refusal when what lies there is out of the
// villagers' reach; neither when nothing there takes villagers.
struct Choice {
  // At most one of `job` and `refused` is set. With both empty `order_move` treats the click as a
  // walk.
  std::optional<protocol::JobTarget> job;
  std::string notice;
  std::optional<Refusal> refused;
};
// Tries the building, then the vein, then the tree, and the first that decides ends the search.
// `n` counts the whole selection and goes to the log, `workers` just the villagers and goes to the
// notice: five units with three villagers log 5 but read "3 villagers".
Choice villager_job(std::size_t n, std::size_t workers, const Session& session, std::optional<std::uint64_t> building,
                    const buildings::BuildingRegistry* registry, std::optional<std::uint64_t> vein,
                    const veins::VeinRegistry* vein_records,
                    const std::function<std::optional<PickedTree>()>& tree_under_pointer) {
  // Only where the client knows the territory does it tell what lies beyond.
  auto beyond = [&](const glm::dvec3& dir) { return in_own_territory(session, dir) == false; };
  if (building && registry) {
    const auto it = registry->records.find(*building);
    // A building without a record or with another owner does not end the search; the vein and the
    // tree are still tried.
    if (it != registry->records.end() && is_own(it->second.owner, session)) {
      const protocol::BuildingRecord& b = it->second;
      const std::string_view name = protocol::building_info(b.kind).name;
      if (b.completed && protocol::building_worker_slots(b.kind) != 0) {
        logger->info("assegno {} addetti a {}", n, protocol::building_kind_name(b.kind));
        return {protocol::JobTarget{protocol::JobTarget::Staff{b.id, 0}},
                fmt::format("Work at the {} \u00b7 {}", name, villagers(workers))};
      }
      if (!b.completed) {
        logger->info("assegno Building a {} unità (cantiere cliccato)", n);
        return {protocol::JobTarget{protocol::JobTarget::Construction{b.id}},
                fmt::format("Building the {} \u00b7 {}", name, villagers(workers))};
      }
      // A completed building without worker slots: what else is there decides.
    }
  }
  if (vein) {
    if (vein_records) {
      const auto v = vein_records->veins.find(protocol::VeinId{*vein});
      // The territory test needs the position from the vein's record. Without a registry or a
      // record the job is still proposed, and the server has the last word.
      if (v != vein_records->veins.end() && beyond(v->second.pos)) return {std::nullopt, {}, FAR_VEIN};
    }
    logger->info("assegno Mining a {} unità", n);
    return {protocol::JobTarget{protocol::JobTarget::Mining{*vein}}, fmt::format("Mining \u00b7 {}", villagers(workers))};
  }
  // The tree pick casts against meshes: only when nothing cheaper matched.
  if (const std::optional<PickedTree> tree = tree_under_pointer()) {
    // Refuses instead of returning an empty choice, which would send the villagers walking to the
    // very place they keep away from.
    if (beyond(tree->dir)) return {std::nullopt, {}, FAR_TREE};
    logger->info("assegno Wood Cutting a {} unità (albero cliccato)", n);
    return {protocol::JobTarget{protocol::JobTarget::WoodCutting{tree->id}},
            fmt::format("Wood Cutting \u00b7 {}", villagers(workers))};
  }
  // Nothing here takes villagers, so the caller falls back to a walk.
  return {};
}

}  // namespace

// Works over several frames: the press stores the pointer, held frames add up the travel, and the
// release checks the gesture and gives the order. The steps are tested in this order, so a press
// and release within one frame still count as a click.
void order_move(engine::Res<engine::ui::PointerOverUi> over_ui,
                std::optional<engine::Res<buildings::PlacementMode>> placement, engine::Res<input::InputState> input,
                camera::PointerWindows windows, camera::PointerCameras cameras,
                engine::Res<planet::TerrainHeights> heights, engine::ResMut<RightClick> click,
                engine::Query<const Unit&, engine::With<Selected>> selected,
                std::optional<engine::Res<veins::HoveredVein>> hovered_vein,
                std::optional<engine::Res<buildings::HoveredBuilding>> hovered_building,
                std::optional<engine::Res<buildings::BuildingRegistry>> buildings,
                std::optional<engine::Res<veins::VeinRegistry>> veins, engine::Res<Session> session,
                engine::ResMut<net::NetBridge> bridge, engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks,
                engine::MessageWriter<OrderNotice> notices, engine::render::MeshRayCast rays) {
  // While a building is placed `command` cancels the placement.
  if (placement) return;
  const input::InputState& in = *input;
  if (in.is_just_pressed(InputAction::command)) {
    if (over_ui->value) {
      // Clearing the pointer leaves the press untracked, so it gives no order even if it is
      // released over the world.
      click.set_if_neq(RightClick{});
      return;
    }
    *click = RightClick{in.pointer, 0.0f};
  }
  // A frame without a pointer adds nothing and keeps the last known position, so the next one
  // measures from there. A step of 3 px across and 4 px down adds 5.
  if (in.is_pressed(InputAction::command) && in.pointer && click.read().last_pointer) {
    const glm::vec2 d = *in.pointer - *click.read().last_pointer;
    RightClick& c = *click;
    c.travelled += std::sqrt(d.x * d.x + d.y * d.y);
    c.last_pointer = in.pointer;
  }
  if (!in.is_just_released(InputAction::command)) return;
  // Copied before the reset, so the state is clean for the next press whichever way the function
  // returns.
  const RightClick gesture = click.read();
  click.set_if_neq(RightClick{});
  // Summed along the way: out and back again is a drag.
  if (gesture.travelled >= CLICK_PIXELS || !gesture.last_pointer) return;

  auto refuse = [&](const Refusal& r) {
    logger->info("nessun ordine: {}", r.log);
    notices.write(OrderNotice{std::string(r.notice)});
  };
  std::vector<std::uint64_t> ids;
  std::size_t workers = 0;
  for (const Unit& u : selected) {
    ids.push_back(u.record.id);
    workers += u.record.kind == protocol::UnitKind::Villager ? 1 : 0;
  }
  // Without a pointer at the release there is no place to order to, so this ends without a notice,
  // even for an empty selection.
  if (!in.pointer) return;
  if (ids.empty()) return refuse(NOBODY);
  const glm::vec2 p = *in.pointer;

  Choice choice;
  // A selection without villagers skips the search, so for it a click on a vein or a tree is a
  // walk.
  if (workers > 0) {
    choice = villager_job(
        ids.size(), workers, *session, hovered_building ? (*hovered_building)->id : std::nullopt,
        buildings ? &buildings->get() : nullptr,
        hovered_vein && (*hovered_vein)->id ? std::optional((*hovered_vein)->id->value) : std::nullopt,
        veins ? &veins->get() : nullptr, [&] { return pick_tree(rays, p, windows, cameras); });
  }
  if (choice.refused) return refuse(*choice.refused);
  // Taken now because `ids` is moved into the message below, while the log and the voice still
  // need the count.
  const std::size_t n = ids.size();
  // Sending only queues a command for the network thread.
  net::NetBridge& link = bridge.bypass_change_detection();
  if (choice.job) {
    // The whole selection is assigned, including units that are not villagers.
    link.send(protocol::ClientMsg{protocol::ClientMsg::AssignUnits{std::move(ids), std::move(*choice.job)}});
    notices.write(OrderNotice{std::move(choice.notice)});
  } else {
    // The ground is picked only when there is no job, so a work click needs no hit on the ground.
    const std::optional<glm::dvec3> ground = pick_ground_dir(p, windows, cameras, heights_of(*heights));
    // Off the planet: the sky takes no orders.
    if (!ground) return refuse(SKY);
    logger->info("ordine di movimento: {} unità", n);
    link.send(protocol::ClientMsg{protocol::ClientMsg::MoveUnits{std::move(ids), *ground}});
  }
  // Both kinds of order come here; the refusals have returned before, so they stay without a
  // voice.
  barks.write({n, ambient_audio::sfx::VoiceSfx::Moving});
}

}  // namespace game::units
