#pragma once
// Unit entities: ids queued near the camera become root entities with their
// character model, at most 400 ids taken off the backlog a frame. The root
// starts at the planet centre; the movement later in the same chain stands it
// on the ground.

#include <cstddef>
#include <cstdint>

#include "kelvo/engine/app.hpp"
#include "units/assets.hpp"
#include "units/registry.hpp"

namespace game::units {

inline constexpr std::size_t SPAWNS_PER_FRAME = 400;

// The character of a unit: villagers alternate the two peasants by id,
// soldiers and scouts are kings.
const engine::Handle<engine::gltf::GltfSceneAsset>& character_scene(const UnitAssets& assets,
                                                                    const protocol::UnitRecord& record);

void drain_spawn_backlog(engine::ResMut<UnitRegistry> registry, std::optional<engine::Res<UnitAssets>> assets,
                         engine::Commands commands);

}  // namespace game::units
