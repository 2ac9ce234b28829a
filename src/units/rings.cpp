/*
 * Gives newly selected units a ring entity and keeps it on the ground beneath them. The first
 * system reacts to `Selected` being added or removed, the second copies positions every run. Since
 * the link lives on the ring alone, a deselection has to search all rings for its unit.
 */
#include "units/rings.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvo/engine/render/components.hpp"
#include "veins/scale.hpp"

namespace game::units {

float ring_scale(float unit_scale) {
  // The explicit test is needed because `std::max` with a NaN first argument returns the NaN. A
  // scale of 0.2 is raised to 0.35 and gives 0.77; 1.0 gives 2.2.
  const float s = std::isnan(unit_scale) ? 0.35f : std::max(unit_scale, 0.35f);
  return s * 2.2f;
}

// Expects a unit `n`. The quaternion (1 + cos, axis × sin) is twice the half-angle form before
// normalising, and the axis is Z × n = (-n.y, n.x, 0). For n = (1, 0, 0) it is (1, 0, 1, 0), a
// quarter turn about +Y.
glm::quat ring_rotation(glm::vec3 n) {
  // 1 - 2^-22: closer than that to ±Z the turn axis cannot be normalised.
  constexpr float NEAR_ONE = 0.99999976f;
  const float c = n.z;
  if (c > NEAR_ONE) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  if (c < -NEAR_ONE) return glm::quat(-4.371139e-8f, -0.0f, 1.0f, -0.0f);
  return glm::normalize(glm::quat(1.0f + c, -n.y, n.x, 0.0f));
}

void sync_selection_rings(engine::Commands commands, std::optional<engine::Res<UnitAssets>> assets,
                          engine::Query<engine::Entity, engine::With<Unit>, engine::Added<Selected>> selected,
                          engine::Query<engine::Entity, const SelectionRing&> rings,
                          engine::RemovedComponents<Selected> deselected) {
  if (!assets) return;
  for (engine::Entity unit : selected) {
    commands.spawn(SelectionRing{unit}, engine::render::Mesh3d{(*assets)->ring_mesh},
                   engine::render::MeshMaterial3d{(*assets)->ring_material}, engine::Transform{},
                   engine::render::NotShadowCaster{});
  }
  if (deselected.is_empty()) return;
  // A unit deselected and selected again since the last run (a fresh drag)
  // loses its old ring here and keeps the one queued above.
  std::vector<engine::Entity> gone;
  for (engine::Entity e : deselected.read()) gone.push_back(e);
  // Sorted for the binary search below.
  std::sort(gone.begin(), gone.end());
  for (auto [ring, link] : rings) {
    if (std::binary_search(gone.begin(), gone.end(), link.unit)) commands.despawn(ring);
  }
}

// The opposite `Without` filters keep the two queries disjoint, as one reads `Transform` and the
// other writes it.
void update_selection_rings(engine::Commands commands, engine::Res<planet::TerrainHeights> heights,
                            engine::Query<const engine::Transform&, engine::With<Unit>, engine::Without<SelectionRing>> units,
                            engine::Query<engine::Entity, const SelectionRing&, engine::Mut<engine::Transform>,
                                          engine::Without<Unit>>
                                rings) {
  const float s = ring_scale(veins::unit_scale());
  for (auto [ring, link, transform] : rings) {
    const auto unit = units.get(link.unit);
    if (!unit) {
      commands.despawn(ring);
      continue;
    }
    const glm::vec3 t = unit->translation;
    const glm::dvec3 d = glm::normalize(glm::dvec3(t));
    // The terrain's slope, not the unit's lean.
    const glm::vec3 n = heights->ground_normal(d);
    engine::Transform& r = *transform;
    // The small lift along the normal keeps the flat ring from lying exactly in the ground's
    // surface.
    r.translation = t + 0.05f * n;
    r.rotation = ring_rotation(n);
    r.scale = glm::vec3(s);
  }
}

}  // namespace game::units
