#pragma once
// Pointing at a building: every frame the building whose model lies under
// the pointer (the nearest of its meshes in view; terrain, trees and other
// meshes neither block nor count, so a building behind a hill is still
// found) goes into `HoveredBuilding`, and a small panel beside the pointer
// names its kind and what it stores. The grass sown on a building's yard is
// ground to the player, who reads it as a field of its own: only a farm's
// plants are the farm.

#include <optional>
#include <string>

#include "buildings/registry.hpp"
#include "game/site_wait.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/camera_math.hpp"

namespace game::buildings {

// Marker of the one popover entity.
struct BuildingPopover {};

// Start-up: the hidden popover, on the panel skin.
void setup_building_popover(engine::Res<hud::Skins> skins, engine::Commands commands);

// The kinds whose plants are what they are: the six farms. The other kinds
// are their models; what grows on their ground is ground.
bool grows_its_field(protocol::BuildingKind kind);

// Whether a mesh names the building above it: one of its composite's parts
// (its models) or, for a farm, anything of it; a mesh of no building does not.
bool names_building(const engine::World& world, engine::Entity mesh);

// The id of the building of the nearest mesh in view along the ray that names one.
std::optional<std::uint64_t> building_along(const engine::World& world, const engine::render::Ray& ray);

// The kind's name and a line per stock entry, in stock order
// ("Warehouse\nWood: 12\nStone: 3"); an empty store's "(empty)"; a site's
// materials still missing ("House · under construction\nMissing Wood: 20");
// what a field or another working building yields ("Cereal Field\nYields
// Wheat, Straw"). An own site that nobody builds while the stores hold some
// of what it lacks (`wait`, game/site_wait.hpp) says so last.
std::string popover_text(const protocol::BuildingRecord& record, const game::SiteWait* wait = nullptr);

// Every frame (it casts against the world's meshes); no ray is cast while no
// building is known.
void hover_building(engine::World& world);

}  // namespace game::buildings
