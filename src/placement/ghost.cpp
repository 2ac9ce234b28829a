/*
 * Keeps one translucent town hall under the pointer while a capital is being founded and shows by
 * its colour whether the ground there counts as land. The systems talk through the `GhostState`
 * resource: `ensure_ghost` creates it with both materials, `ghost_follow_cursor` writes the
 * direction, the yaw and the land flag, `rotate_ghost` takes the yaw over for the player, and
 * `apply_ghost_materials` turns the flag into a tint. Until that resource exists the last three do
 * nothing, so creation has to come first. `despawn_ghost_and_marker` drops the resource with the
 * entities, which makes the next founding start afresh.
 */
#include "placement/ghost.hpp"

#include "buildings/assets.hpp"
#include "composite/site.hpp"
#include "composite/spawn.hpp"
#include "kelvo/base/log.hpp"
#include "units/picking.hpp"

namespace game::placement {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::placement");
}  // namespace

engine::render::Material ghost_material(glm::vec4 srgb_alpha, glm::vec3 emissive) {
  // The buildings' see-through material, unlit so the ghost reads the same
  // by night, and with both faces so its open sides do not vanish.
  engine::render::Material m = buildings::translucent_material(srgb_alpha, emissive);
  m.standard.unlit = true;
  m.standard.cull_mode = engine::render::CullMode::None;
  m.standard.double_sided = false;
  m.standard.fog_enabled = true;
  return m;
}
engine::render::Material ghost_land_material() {
  return ghost_material({0.35f, 1.0f, 0.55f, 0.45f}, {0.1f, 0.6f, 0.2f});
}
engine::render::Material ghost_water_material() {
  return ghost_material({1.0f, 0.25f, 0.2f, 0.45f}, {0.7f, 0.08f, 0.05f});
}

void ensure_ghost(std::optional<engine::Res<buildings::BuildingAssets>> assets, engine::Res<engine::AssetServer> server,
                  std::optional<engine::Res<GhostState>> state,
                  engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                  engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  // Without the building models nothing is created; the next run tries again.
  if (!assets) return;
  // The state and the entity are checked separately: a state already present keeps its yaw and
  // material handles, and the two materials are not added again on every run.
  if (!state) {
    commands.insert_resource(GhostState{.dir = std::nullopt,
                                        .valid_material = materials->add(ghost_land_material()),
                                        .invalid_material = materials->add(ghost_water_material())});
  }
  // Holds the number of ghosts to one, which `ghost_follow_cursor` relies on when it asks for a
  // single match.
  if (!ghosts.is_empty()) return;
  const auto def = (*assets)->composites.find(protocol::BuildingKind::TownHall);
  // Hidden at first because the default transform sits at the origin, the planet's centre, until
  // the follow system gives it a site.
  commands.spawn(TownHallGhost{}, engine::Transform{}, engine::Visibility::Hidden, engine::Name("town hall ghost"))
      .with_children([&](engine::ChildSpawner& c) {
        // With no town hall among the composites the root stays without parts, yet it still counts
        // as the ghost and is not spawned again.
        if (def != (*assets)->composites.end()) composite::spawn_composite(c, *server, def->second, std::nullopt);
      });
  logger->info("ghost del town hall creato (fondazione)");
}

void ghost_follow_cursor(engine::Res<input::InputState> input, engine::Res<planet::TerrainHeights> heights,
                         std::optional<engine::ResMut<GhostState>> state, camera::PointerWindows windows,
                         camera::PointerCameras cameras,
                         engine::Query<engine::Mut<engine::Transform>, engine::Mut<engine::Visibility>,
                                       engine::With<TownHallGhost>>
                             ghosts) {
  if (!state) return;
  auto ghost = ghosts.single();
  if (!ghost) return;  // none, or several: which one would follow is unclear
  auto& [transform, visibility] = *ghost;
  GhostState& s = **state;
  const auto height_at = units::heights_of(*heights);
  // No pointer position means no pick at all. Either way an empty direction hides the ghost and
  // clears `dir`, while `yaw` and `rotated` survive, so a heading the player chose is still there
  // when the pointer comes back.
  const std::optional<glm::dvec3> d =
      input->pointer ? units::pick_ground_dir(*input->pointer, windows, cameras, height_at) : std::nullopt;
  if (!d) {
    visibility.set_if_neq(engine::Visibility::Hidden);
    s.dir.reset();
    return;
  }
  // Until a rotation key is used the yaw is worked out again on each run, so the ghost keeps
  // facing the first camera of the query. With no camera the last yaw stays.
  if (!s.rotated) {
    for (auto [camera, global, projection] : cameras) {
      s.yaw = composite::heading_to(*d, global.translation());
      break;
    }
  }
  transform.set_if_neq(composite::site_transform(*d, s.yaw, *heights, 0.0f));
  visibility.set_if_neq(engine::Visibility::Visible);
  const std::optional<float> h = heights->height_at(*d);
  // An unknown height counts as land, so terrain that has not loaded does not turn the ghost red.
  // A height of 5 is land, exactly 0 is water.
  s.on_land = !h || *h > 0.0f;
  s.dir = d;
}

void rotate_ghost(engine::Res<input::InputState> input, std::optional<engine::ResMut<GhostState>> state) {
  if (!state) return;
  // Reacts to the press, not to holding: one press is one turn of pi / 8, so sixteen presses make
  // a full circle.
  const bool left = input->is_just_pressed(input::InputAction::rotate_ghost_left);
  const bool right = input->is_just_pressed(input::InputAction::rotate_ghost_right);
  if (!left && !right) return;
  GhostState& s = **state;
  if (left) s.yaw -= GHOST_TURN;
  if (right) s.yaw += GHOST_TURN;
  // Stops `ghost_follow_cursor` from overwriting the yaw with the camera heading. Set even when
  // both keys land in the same frame and their turns cancel out.
  s.rotated = true;
}

void apply_ghost_materials(std::optional<engine::Res<GhostState>> state,
                           engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                           engine::Query<const engine::Children&> children, buildings::MaterialParts parts,
                           engine::Commands commands) {
  if (!state) return;
  // Only the handle is switched; both materials were made once in `ensure_ghost` and are shared by
  // the whole tree.
  const engine::Handle<engine::render::Material>& wanted =
      (*state)->on_land ? (*state)->valid_material : (*state)->invalid_material;
  for (engine::Entity ghost : ghosts) {
    buildings::paint_tree(ghost, wanted, children, parts,
                          [&](engine::Entity part) { commands.entity(part).insert(engine::render::NotShadowCaster{}); });
  }
}

void despawn_ghost_and_marker(engine::Query<engine::Entity, engine::With<TownHallGhost>> ghosts,
                              engine::Query<engine::Entity, engine::With<CapitalMarker>> markers,
                              engine::Commands commands) {
  for (engine::Entity e : ghosts) commands.despawn(e);
  for (engine::Entity e : markers) commands.despawn(e);
  // Takes the stored yaw and the `rotated` flag with it, so the next ghost faces the camera again.
  commands.remove_resource<GhostState>();
}

}  // namespace game::placement
