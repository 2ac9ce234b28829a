#pragma once
// How a building under construction looks: its whole model in one see-through
// amber (from the first frame its parts exist until it is finished, when the
// building is spawned anew with its own materials), and over sites near the
// camera that have received part of their materials a small bar whose fill
// grows with the share delivered. Recolouring swaps material handles to the
// shared materials of `BuildingAssets` and writes a handle only where it
// differs, so a painted tree changes nothing and the renderer re-prepares
// nothing; the placement ghost is painted with the same walk.

#include <functional>
#include <optional>

#include "buildings/registry.hpp"
#include "camera/pointer.hpp"
#include "game/building_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "planet/heights.hpp"

namespace game::buildings {

using MaterialParts = engine::Query<engine::Mut<engine::render::MeshMaterial3d>>;

// Every entity of the tree under `root` (the root included) that carries a
// material is given `wanted`, unless it already shows that asset;
// `replaced` hears of each one changed (the ghost drops its shadow there).
void paint_tree(engine::Entity root, const engine::Handle<engine::render::Material>& wanted,
                const engine::Query<const engine::Children&>& children, MaterialParts& parts,
                const std::function<void(engine::Entity)>& replaced = {});

void tint_construction(std::optional<engine::Res<BuildingAssets>> assets,
                       engine::Query<engine::Entity, const Building&> buildings,
                       engine::Query<const engine::Children&> children, MaterialParts parts);

// The bar's root: the building whose construction it shows. It is a
// top-level node placed each frame, under every panel of the interface; the
// building holds no link back.
struct BuildBar {
  std::uint64_t building = 0;
};
// Its fill, the bar's child.
struct BuildBarFill {};

// Camera to the site's ground point (which sites get a bar) and to the point
// above it the bar hangs from (whether it shows).
inline constexpr float BAR_RANGE = 260.0f;
inline constexpr float BAR_LIFT = 3.6f;
inline constexpr float BAR_WIDTH = 64.0f;

// On a 200 ms timer: bars for the unfinished sites near the camera that have
// received something, none for the others.
void sync_build_bars(engine::Commands commands,
                     engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                     engine::Query<engine::Entity, const BuildBar&> bars, engine::Res<planet::TerrainHeights> heights,
                     engine::Res<BuildingRegistry> registry);

// Every frame: each bar over its site with its fill, hidden (not despawned)
// while its building is gone, out of range or off the view.
void update_build_bars(camera::PointerWindows windows, camera::PointerCameras cameras,
                       engine::Query<const BuildBar&, engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>,
                                     const engine::Children*>
                           bars,
                       engine::Query<engine::Mut<engine::ui::Node>, engine::With<BuildBarFill>, engine::Without<BuildBar>>
                           fills,
                       engine::Res<planet::TerrainHeights> heights, engine::Res<BuildingRegistry> registry,
                       std::optional<engine::Res<engine::ui::UiScale>> ui_scale);

}  // namespace game::buildings
