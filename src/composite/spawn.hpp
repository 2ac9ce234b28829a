#pragma once
// Building a composite: one root below the caller's entity, offset by the
// negated origin so the description's origin sits at the caller's entity,
// and one entity per part below its parent part, with the components of its
// kind. Everything goes through the frame's command queue; the models, their
// documents and atlas images load in the background and the tint systems
// wait for them. The buildings, the placement ghosts, the editor and the
// icon renderer all build their models this way.

#include <optional>
#include <string>
#include <string_view>

#include "composite/tint.hpp"
#include "kelvo/core/composite.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"

namespace game::composite {

// Roots have depth 0; parts deeper than this are left out with their subtrees.
inline constexpr std::size_t MAX_DEPTH = 64;

// The atlas every model part shows when its description names none.
inline constexpr std::string_view DEFAULT_ATLAS = "PolygonFantasyKingdom_Texture_01_A";

// The asset path of a part's atlas image.
std::string atlas_path(const std::optional<std::string>& texture);

// The tint wish of model part `index` of `def` under `palette`: its tints
// resolved, its model and its atlas image loading. Empty for other kinds.
TintSpec model_tint_spec(const engine::AssetServer& loader, const ::composite::CompositeDef& def, std::size_t index,
                         const std::optional<std::string>& palette);

// Spawns `def` below the spawner's entity; `palette` picks the slot colours
// (none: every slot's default).
void spawn_composite(engine::ChildSpawner& spawner, const engine::AssetServer& loader,
                     const ::composite::CompositeDef& def, const std::optional<std::string>& palette);

}  // namespace game::composite
