#pragma once
// Selection rings: every selected unit shows a flat translucent green ring on
// the terrain at its feet, tilted to the slope. One system spawns a ring when
// a unit becomes selected and despawns it when the unit is deselected; the
// next places every ring under its unit, each frame, and removes rings whose
// unit is gone. A ring names its unit; the unit holds no link back.

#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"
#include "units/assets.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace game::units {

// On ring entities only.
struct SelectionRing {
  engine::Entity unit;
};

// The ring's size for a unit model scale: never smaller than for 0.35 (a
// scale that is not a number counts as that).
float ring_scale(float unit_scale);
// The shortest turn of local +Z onto the terrain normal `n`, the half turn
// about +Y when `n` points along -Z.
glm::quat ring_rotation(glm::vec3 n);

void sync_selection_rings(engine::Commands commands, std::optional<engine::Res<UnitAssets>> assets,
                          engine::Query<engine::Entity, engine::With<Unit>, engine::Added<Selected>> selected,
                          engine::Query<engine::Entity, const SelectionRing&> rings,
                          engine::RemovedComponents<Selected> deselected);

void update_selection_rings(engine::Commands commands, engine::Res<planet::TerrainHeights> heights,
                            engine::Query<const engine::Transform&, engine::With<Unit>, engine::Without<SelectionRing>> units,
                            engine::Query<engine::Entity, const SelectionRing&, engine::Mut<engine::Transform>,
                                          engine::Without<Unit>>
                                rings);

}  // namespace game::units
