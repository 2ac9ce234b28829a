/*
 * Carries placement mode from the place command to the request sent to the server. While the
 * PlacementMode resource exists, ghost_follow_cursor keeps a ghost under the pointer and writes
 * the position, verdict and fault into the mode; the plots and materials are drawn from the ghost
 * and that verdict, and place_on_click sends what the mode holds. cancel_placement ends the mode
 * by removing the resource, after which ghost_follow_cursor despawns the ghost.
 */
#include "buildings/placement.hpp"

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <vector>

#include "buildings/hint.hpp"
#include "buildings/site_rules.hpp"
#include "composite/site.hpp"
#include "composite/spawn.hpp"
#include "game_state/state.hpp"
#include "kelvo/base/log.hpp"
#include "planet/tree_points.hpp"
#include "units/picking.hpp"

namespace game::buildings {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::buildings");

using InputAction = input::InputAction;

// The kind byte of a place command, when it names a building kind.
std::optional<protocol::BuildingKind> place_kind(const ConsoleCommand& c) {
  const auto* place = c.get_if<ConsoleCommand::Place>();
  // The bound is checked before the cast, since a byte at or past BUILDING_KIND_COUNT would become
  // an enum value that names no kind.
  if (!place || place->building >= protocol::BUILDING_KIND_COUNT) return std::nullopt;
  return static_cast<protocol::BuildingKind>(place->building);
}

// Sites under construction count too, as `completed` is not looked at. That lets cancel_placement
// see the count grow as soon as the new site's record arrives, not when the building is finished.
std::size_t own_buildings(const BuildingRegistry& registry, const PlayerId& me) {
  return static_cast<std::size_t>(std::count_if(registry.records.begin(), registry.records.end(),
                                                [&](const auto& r) { return r.second.owner == me; }));
}

}  // namespace

void enter_placement_hotkey(engine::MessageReader<ConsoleCommand> commands,
                            std::optional<engine::Res<PlacementMode>> placement, engine::Commands cmd) {
  for (const ConsoleCommand& c : commands.read()) {
    const std::optional<protocol::BuildingKind> kind = place_kind(c);
    // A command that names no kind is passed over, and the search goes on to the next one.
    if (!kind) continue;
    // A second kind while placing does not switch: the mode must end first.
    if (!placement) {
      PlacementMode mode;
      mode.kind = *kind;
      cmd.insert_resource(std::move(mode));
    }
    // The rest waits for the next frame, when the mode is on.
    break;
  }
}

void ghost_follow_cursor(engine::Commands commands, std::optional<engine::ResMut<PlacementMode>> placement,
                         std::optional<engine::Res<BuildingAssets>> assets, engine::Res<engine::AssetServer> server,
                         engine::Res<input::InputState> input, camera::PointerWindows windows,
                         camera::PointerCameras cameras, engine::Res<planet::TerrainHeights> heights,
                         engine::Res<BuildingAtlas> atlas, engine::Res<BuildingRegistry> registry,
                         engine::Res<veins::VeinRegistry> veins,
                         engine::Query<engine::Entity, engine::Mut<engine::Transform>, engine::Mut<engine::Visibility>,
                                       engine::With<BuildingGhost>>
                             ghosts) {
  if (!placement || !assets) {
    // cancel_placement removes only the resource, so this is where its ghost goes.
    for (auto [e, transform, visibility] : ghosts) commands.despawn(e);
    return;
  }
  PlacementMode& mode = **placement;
  const BuildingAssets& a = **assets;
  const units::HeightAt height_at = units::heights_of(*heights);
  std::optional<glm::dvec3> dir;
  // Without a pointer, or with no ground under it, `dir` stays empty and the ghost is hidden
  // further down.
  if (input->pointer) dir = units::pick_ground_dir(*input->pointer, windows, cameras, height_at);

  const std::size_t count = ghosts.count();
  if (count == 0) {
    const auto def = a.composites.find(mode.kind);
    if (def == a.composites.end()) {
      // The assets give every kind one; a missing one is a broken start-up.
      logger->error("composite mancante per un tipo di edificio");
      return;
    }
    commands.spawn(BuildingGhost{}, engine::Transform{}, engine::Visibility::Hidden)
        .with_children([&](engine::ChildSpawner& parts) {
          composite::spawn_composite(parts, *server, def->second, std::nullopt);
        });
    // The new ghost is not in the query until the commands are applied, so this frame has no site.
    // Clearing the mode makes place_on_click refuse a click meanwhile.
    mode.pos.reset();
    mode.valid = false;
    mode.fault = {};
    return;
  }
  if (count > 1) return;
  auto [ghost, transform, visibility] = *ghosts.begin();
  // Off the globe the mode must forget its last site too, or a click there would build at the
  // place the ghost has just left.
  if (!dir) {
    visibility.set_if_neq(engine::Visibility::Hidden);
    mode.valid = false;
    mode.fault = {};
    mode.pos.reset();
    return;
  }
  // The first camera sets the heading anew each frame until rotate_ghost sets `rotated`; from then
  // on the last heading followed is the one the keys turn.
  if (!mode.rotated) {
    for (auto [camera, global, projection] : cameras) {
      mode.rotation = composite::heading_to(*dir, global.translation());
      break;
    }
  }
  transform.set_if_neq(composite::site_transform(*dir, mode.rotation, *heights, 0.0f));
  visibility.set_if_neq(engine::Visibility::Visible);

  SiteFault fault = SiteFault::None;
  // Kept apart from the fault: without an atlas nothing is judged and the fault stays None, yet
  // the site must not pass as valid.
  bool judged = false;
  if (atlas->atlas) {
    // Held as a shared pointer for the whole block, because SiteWorld gets only the raw pointer
    // and the index must outlive the judging.
    const std::shared_ptr<const rivers::ClientRiverIndex> rivers = rivers::river_index();
    planet::FelledTrees& felled = planet::FELLED_TREES;
    // SiteWorld points at the live set of felled keys, so the shared lock has to last until
    // site_fault has returned.
    const std::shared_lock lock(felled.mutex);
    const SiteWorld world{*atlas->atlas, rivers.get(), planet::tree_seed_hash(world_seed()), a.footprints, *registry,
                          *veins, &felled.keys};
    fault = site_fault(world, mode.kind, *dir);
    judged = true;
  }
  mode.valid = judged && fault == SiteFault::None;
  mode.fault = fault_text(fault);
  // The position is kept for a refused site as well; `valid` alone tells the two apart.
  mode.pos = dir;
}

engine::render::Mesh plot_sheet(const glm::mat4& part_to_world, const units::HeightAt& height_at) {
  engine::render::Mesh m;
  // Heights are found in world space, but the sheet is drawn under the part's own transform, so
  // every corner is taken back through the inverse. The matrix must therefore be invertible.
  const glm::mat4 to_part = glm::inverse(part_to_world);
  // Up is the direction from the planet's centre, the world origin, to the part. The zero as
  // fourth component keeps the translation out, and the one normal serves the whole sheet.
  const glm::vec3 up_in_part = glm::normalize(glm::vec3(to_part * glm::vec4(glm::vec3(part_to_world[3]), 0.0f)));
  for (int j = 0; j <= PLOT_STEPS; ++j) {
    for (int i = 0; i <= PLOT_STEPS; ++i) {
      // With 8 steps, i = 0, 4 and 8 give x = -0.5, 0 and 0.5. Adding the half back below gives
      // texture coordinates from 0 to 1.
      const float x = static_cast<float>(i) / PLOT_STEPS - 0.5f, z = static_cast<float>(j) / PLOT_STEPS - 0.5f;
      const glm::vec3 flat(part_to_world * glm::vec4(x, 0.0f, z, 1.0f));
      // Only the direction of the flat corner is used; its distance from the centre is replaced by
      // the ground's.
      const glm::dvec3 dir = glm::normalize(glm::dvec3(flat));
      // Ground below sea level is raised to it as well: a height of -3 counts as 0, so the sheet
      // lies on the water and not under it.
      const float h = std::max(height_at(dir).value_or(0.0f), 0.0f);
      const glm::vec3 ground = glm::vec3(dir) * (composite::PLANET_RADIUS + h + PLOT_LIFT);
      m.positions.push_back(glm::vec3(to_part * glm::vec4(ground, 1.0f)));
      m.normals.push_back(up_in_part);
      m.uv0.emplace_back(x + 0.5f, z + 0.5f);
    }
  }
  std::vector<std::uint32_t> indices;
  constexpr auto ROW = static_cast<std::uint32_t>(PLOT_STEPS + 1);
  for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(PLOT_STEPS); ++j) {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(PLOT_STEPS); ++i) {
      // Corners are numbered row by row, 9 to a row. For j = 1 and i = 2 they are a = 11, b = 12,
      // c = 20 and d = 21, giving the triangles 11, 20, 12 and 12, 20, 21.
      const std::uint32_t a = j * ROW + i, b = a + 1, c = a + ROW, d = c + 1;
      // Counter-clockwise seen from above (+Y): the face looks up.
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
  m.indices = std::move(indices);
  return m;
}

void lay_ghost_plots(engine::Res<planet::TerrainHeights> heights,
                     std::optional<engine::ResMut<engine::Assets<engine::render::Mesh>>> meshes,
                     std::optional<engine::Res<BuildingAssets>> assets,
                     engine::Query<engine::Entity, const engine::Transform&, engine::With<BuildingGhost>> ghosts,
                     engine::Query<const engine::Children&> children, engine::Query<const engine::Transform&> transforms,
                     engine::Query<engine::Entity, engine::With<composite::CompositeGround>> grounds,
                     engine::Query<engine::Mut<GhostPlot>> laid, engine::Commands commands) {
  // Without meshes (a world that draws nothing) there is no sheet to give.
  if (!assets || !meshes) return;
  const units::HeightAt height_at = units::heights_of(*heights);
  for (auto [ghost, root] : ghosts) {
    // Down the ghost's tree with each part's matrix to the world.
    std::vector<std::pair<engine::Entity, glm::mat4>> stack{{ghost, root.compute_matrix()}};
    while (!stack.empty()) {
      const auto [e, to_world] = stack.back();
      stack.pop_back();
      if (const auto c = children.get(e)) {
        for (engine::Entity child : *c) {
          const auto t = transforms.get(child);
          // A child without a Transform stands where its parent does, and its own children are
          // still reached.
          stack.emplace_back(child, t ? to_world * (*t).compute_matrix() : to_world);
        }
      }
      // Tested after the children are pushed, so that ground parts below a part of another sort
      // are found too.
      if (!grounds.contains(e)) continue;
      if (auto plot = laid.get(e)) {
        // The matrices are compared exactly: any move or turn lays the sheet again, while a ghost
        // at rest costs one comparison per ground part.
        if ((*plot).read().laid_for == to_world) continue;
        (*plot)->laid_for = to_world;
        // The mesh is rewritten behind the handle that Mesh3d shares with GhostPlot, so the drawn
        // sheet changes without a new asset for each move.
        if (engine::render::Mesh* mesh = (*meshes)->get_mut((*plot).read().mesh)) *mesh = plot_sheet(to_world, height_at);
        continue;
      }
      // First seen: the sheet in the ghost's colour of the moment, which
      // the ghost's painting keeps in step from then on.
      const engine::Handle<engine::render::Mesh> mesh = (*meshes)->add(plot_sheet(to_world, height_at));
      commands.entity(e).insert(engine::render::Mesh3d{mesh},
                                engine::render::MeshMaterial3d{(*assets)->invalid_material},
                                engine::render::NotShadowCaster{}, GhostPlot{mesh, to_world});
    }
  }
}

void apply_ghost_materials(std::optional<engine::Res<BuildingAssets>> assets,
                           std::optional<engine::Res<PlacementMode>> placement,
                           engine::Query<engine::Entity, engine::With<BuildingGhost>> ghosts,
                           engine::Query<const engine::Children&> children, MaterialParts parts,
                           engine::Commands commands) {
  if (!assets || !placement) return;
  const engine::Handle<engine::render::Material>& wanted =
      (*placement)->valid ? (*assets)->valid_material : (*assets)->invalid_material;
  // The tree is walked again each time, because the parts and the ground sheets are added after
  // the ghost and the verdict can change from frame to frame.
  for (engine::Entity ghost : ghosts) {
    paint_tree(ghost, wanted, children, parts,
               [&](engine::Entity part) { commands.entity(part).insert(engine::render::NotShadowCaster{}); });
  }
}

void rotate_ghost(engine::Res<input::InputState> input, std::optional<engine::ResMut<PlacementMode>> placement) {
  if (!placement) return;
  const bool left = input->is_just_pressed(InputAction::rotate_ghost_left);
  const bool right = input->is_just_pressed(InputAction::rotate_ghost_right);
  if (!left && !right) return;
  PlacementMode& mode = **placement;
  // Sixteen presses of 0.3927 add up to 6.283, a full turn. Both keys in one frame cancel out, but
  // still stop the ghost from following the camera.
  if (left) mode.rotation -= GHOST_TURN;
  if (right) mode.rotation += GHOST_TURN;
  mode.rotated = true;
}

void place_on_click(engine::Res<engine::ui::PointerOverUi> over_ui, engine::Res<input::InputState> input,
                    std::optional<engine::Res<PlacementMode>> placement,
                    engine::Query<const units::Unit&, engine::With<units::Selected>> selected,
                    engine::Local<PlaceClick> click, engine::ResMut<net::NetBridge> bridge) {
  PlaceClick& c = *click;
  if (!placement) {
    // The click is kept between runs, so it is cleared while no mode is on. A press that began
    // before the mode, such as one on a build button, then finds itself unarmed at its release.
    c = PlaceClick{};
    return;
  }
  const input::InputState& in = *input;
  if (in.is_just_pressed(InputAction::select)) {
    // Settled at the press, so one that begins on a panel cannot become a placement by being
    // dragged onto the globe.
    c.armed = !over_ui->value;
    c.has_pointer = in.pointer.has_value() && c.armed;
    c.last = in.pointer.value_or(glm::vec2(0.0f));
    c.travel = 0.0f;
  }
  if (in.is_pressed(InputAction::select) && in.pointer && c.has_pointer) {
    const glm::vec2 d = *in.pointer - c.last;
    // Moving 3 pixels across and 4 down adds 5; going out 6 and back 6 adds 12, though the pointer
    // ends where it began.
    c.travel += std::sqrt(d.x * d.x + d.y * d.y);
    c.last = *in.pointer;
  }
  if (!in.is_just_released(InputAction::select)) return;
  // Copied and cleared before the checks, so a refused click leaves nothing behind for the next
  // one.
  const PlaceClick gesture = c;
  c = PlaceClick{};
  const PlacementMode& mode = **placement;
  // Summed along the way: out and back again is a drag.
  if (!(gesture.travel < units::CLICK_PIXELS) || !gesture.armed || !mode.valid || !mode.pos) return;
  // The list may stay empty: other selected units are left out, and the request is sent even with
  // no builders.
  std::vector<std::uint64_t> builders;
  for (const units::Unit& u : selected) {
    if (u.record.kind == protocol::UnitKind::Villager) builders.push_back(u.record.id);
  }
  // The mode stays on after sending. cancel_placement ends it once the building is in the
  // registry, and a refusal finds the mode still there to hold its warning.
  logger->info("posa edificio {}: {} costruttori", protocol::building_kind_name(mode.kind), builders.size());
  // Sending only queues a command for the network thread.
  bridge.bypass_change_detection().send(protocol::ClientMsg{
      protocol::ClientMsg::PlaceBuilding{mode.kind, *mode.pos, mode.rotation, {}, std::move(builders)}});
}

void cancel_placement(engine::Res<input::InputState> input, engine::Res<Session> session,
                      engine::Res<BuildingRegistry> registry, std::optional<engine::Res<PlacementMode>> placement,
                      engine::Local<std::optional<std::size_t>> recorded, engine::Commands commands) {
  std::optional<std::size_t>& start = *recorded;
  if (!placement) {
    // Forgetting the count here makes the next mode start from the number of buildings owned at
    // that time.
    start.reset();
    return;
  }
  const std::optional<PlayerId>& me = session->my_id;
  // Without knowing who we are nothing is ours: neither the count nor the
  // keys end the mode.
  if (!me) return;
  const std::size_t own = own_buildings(*registry, *me);
  const auto end = [&] {
    commands.remove_resource<PlacementMode>();
    start.reset();
  };
  // The first run with a known player only records the count. Starting from 3 buildings, the mode
  // ends when a later run counts 4.
  if (!start) {
    start = own;
  } else if (own > *start) {
    // The server built what we placed: one mode places one building.
    logger->info("posa finita: il server ha posato l'edificio");
    end();
    return;
  }
  if (input->is_just_pressed(InputAction::cancel) || input->is_just_pressed(InputAction::command)) end();
}

void end_placement_on_leaving_game(engine::Query<engine::Entity, engine::With<BuildingGhost>> ghosts,
                                   engine::Query<engine::Entity, engine::With<PlacementHudText>> panels,
                                   engine::Commands commands) {
  commands.remove_resource<PlacementMode>();
  // The placement systems run only in the game, so ghost_follow_cursor cannot clear the ghost once
  // the state has changed.
  for (engine::Entity e : ghosts) commands.despawn(e);
  for (engine::Entity e : panels) commands.despawn(e);
}

engine::SystemConfigs placement_systems() {
  // One condition holds for the whole group, so an open modal freezes the mode as it is: the ghost
  // stays, and keys pressed meanwhile neither turn nor cancel it.
  return engine::group<enter_placement_hotkey, ghost_follow_cursor, lay_ghost_plots, rotate_ghost, place_on_click,
                      cancel_placement, update_placement_hud>()
      .run_if(engine::in_state(AppState::InGame) && engine::Condition(no_modal));
}

}  // namespace game::buildings
