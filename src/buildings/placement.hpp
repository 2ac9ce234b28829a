#pragma once
// Placing a new building: "/place" (and the interface's build buttons, which
// issue the same console command) switches placement mode on; a ghost of the
// kind follows the pointer on the globe, facing the camera until the player
// turns it, and the site rules judge the ground under it every frame; a
// short click on a valid site asks the server to build there with the
// selected villagers as builders. The mode ends when the server reports a new
// building of ours (one mode places one building) or on cancel. The client
// only proposes: a refusal comes back as the mode's warning.

#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>

#include "buildings/construction.hpp"
#include "buildings/hint.hpp"
#include "camera/pointer.hpp"
#include "composite/components.hpp"
#include "game/building_assets.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/vein_assets.hpp"
#include "game_state/console_command.hpp"
#include "game_state/placement_mode.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"
#include "planet/heights.hpp"
#include "units/registry.hpp"
#include "units/picking.hpp"
#include "units/selection.hpp"

namespace game::buildings {

// Marks the root of the placement ghost; its descendants are the kind's
// composite parts.
struct BuildingGhost {};

// A ghost's ground part (a field's plot, a yard) drawn as a sheet on the
// terrain under it, so that the player sees the ground the building takes,
// not only its shed beside the pointer. The sheet is the part's own mesh,
// rebuilt when the part moves; the ghost's colours paint it like the rest.
struct GhostPlot {
  engine::Handle<engine::render::Mesh> mesh;
  glm::mat4 laid_for{0.0f};  // the part-to-world matrix the sheet was laid for
};

// Quads along each side of a sheet, and its height over the ground.
inline constexpr int PLOT_STEPS = 8;
inline constexpr float PLOT_LIFT = 0.12f;

// The sheet of a ground part whose unit square (x and z from -0.5 to 0.5, in
// the part's own space) maps to the world by `part_to_world`: a grid of
// PLOT_STEPS x PLOT_STEPS quads facing up, each corner on the ground under it
// (sea level where no height is known) plus PLOT_LIFT, given in the part's
// space.
engine::render::Mesh plot_sheet(const glm::mat4& part_to_world, const units::HeightAt& height_at);

// One key turn of the ghost.
inline constexpr float GHOST_TURN = 0.39269909f;

// The press of `select` being followed while placing.
struct PlaceClick {
  bool armed = false;        // the press began off the interface
  bool has_pointer = false;  // the pointer was there at the last sample
  glm::vec2 last{0.0f};
  float travel = 0.0f;  // pixels along the way since the press
};

// The first place command with a kind switches the mode on; later ones wait
// for the next frame, where a mode already on uses them up.
void enter_placement_hotkey(engine::MessageReader<ConsoleCommand> commands,
                            std::optional<engine::Res<PlacementMode>> placement, engine::Commands cmd);

// Spawns the ghost (hidden) in the mode's first frame; from the next one
// stands it on the ground under the pointer and judges the site there.
void ghost_follow_cursor(engine::Commands commands, std::optional<engine::ResMut<PlacementMode>> placement,
                         std::optional<engine::Res<BuildingAssets>> assets, engine::Res<engine::AssetServer> server,
                         engine::Res<input::InputState> input, camera::PointerWindows windows,
                         camera::PointerCameras cameras, engine::Res<planet::TerrainHeights> heights,
                         engine::Res<BuildingAtlas> atlas, engine::Res<BuildingRegistry> registry,
                         engine::Res<veins::VeinRegistry> veins,
                         engine::Query<engine::Entity, engine::Mut<engine::Transform>, engine::Mut<engine::Visibility>,
                                       engine::With<BuildingGhost>>
                             ghosts);

// Every frame, in every state: the ghost's parts in the see-through green
// of a valid site or the red of a refused one (the site judged last frame),
// casting no shadow.
void apply_ghost_materials(std::optional<engine::Res<BuildingAssets>> assets,
                           std::optional<engine::Res<PlacementMode>> placement,
                           engine::Query<engine::Entity, engine::With<BuildingGhost>> ghosts,
                           engine::Query<const engine::Children&> children, MaterialParts parts,
                           engine::Commands commands);

// Gives every ground part of the ghost its sheet and lays it again on the
// terrain wherever the ghost moves.
void lay_ghost_plots(engine::Res<planet::TerrainHeights> heights,
                     std::optional<engine::ResMut<engine::Assets<engine::render::Mesh>>> meshes,
                     std::optional<engine::Res<BuildingAssets>> assets,
                     engine::Query<engine::Entity, const engine::Transform&, engine::With<BuildingGhost>> ghosts,
                     engine::Query<const engine::Children&> children, engine::Query<const engine::Transform&> transforms,
                     engine::Query<engine::Entity, engine::With<composite::CompositeGround>> grounds,
                     engine::Query<engine::Mut<GhostPlot>> laid, engine::Commands commands);

// The two rotation keys turn the ghost by GHOST_TURN each and stop it from
// following the camera for the rest of the mode.
void rotate_ghost(engine::Res<input::InputState> input, std::optional<engine::ResMut<PlacementMode>> placement);

// A short click of `select` begun off the interface, on a valid site, sends
// the placement with the selected villagers as builders.
void place_on_click(engine::Res<engine::ui::PointerOverUi> over_ui, engine::Res<input::InputState> input,
                    std::optional<engine::Res<PlacementMode>> placement,
                    engine::Query<const units::Unit&, engine::With<units::Selected>> selected,
                    engine::Local<PlaceClick> click, engine::ResMut<net::NetBridge> bridge);

// Ends the mode when our building count grows past the count at its start,
// or on `cancel` or `command`.
void cancel_placement(engine::Res<input::InputState> input, engine::Res<Session> session,
                      engine::Res<BuildingRegistry> registry, std::optional<engine::Res<PlacementMode>> placement,
                      engine::Local<std::optional<std::size_t>> recorded, engine::Commands commands);

// On leaving the game (back to the menus, a lost connection): the mode
// ends with its ghost and its hint panel, so neither shows over the menus
// and the next game does not begin placing the last one's building. A modal
// window still only pauses the mode.
void end_placement_on_leaving_game(engine::Query<engine::Entity, engine::With<BuildingGhost>> ghosts,
                                   engine::Query<engine::Entity, engine::With<PlacementHudText>> panels,
                                   engine::Commands commands);

// The placement systems as one group, in-game with no modal open: the last
// link of the buildings chain.
engine::SystemConfigs placement_systems();

}  // namespace game::buildings
