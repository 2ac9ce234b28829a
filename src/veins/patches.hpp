#pragma once
// A vein on screen: a patch entity with a few rocks about the vein's point,
// as many as its ore left calls for. Where each rock lies, how large it is,
// how it is turned and which model it shows follow from the vein id alone
// (SplitMix64 steps with a fixed salt), so every client draws a vein the same
// way, a smaller patch shows the first rocks of the full one, and a patch
// built again shows the same rocks. The rocks stand on the loaded terrain,
// placed again every frame so they follow its level of detail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "game/vein_assets.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "planet/heights.hpp"

namespace game::veins {

// On each patch entity (identity transform: its rocks are placed in planet
// space).
struct VeinPatch {
  VeinId id;
};

// On each rock entity, a child of its patch; fixed at spawn.
struct VeinRock {
  glm::dvec3 dir{0.0, 1.0, 0.0};  // unit, from the planet centre
  float scale = 1.0f;
  float yaw = 0.0f;  // about the ground normal, [0, 2 pi)
  VeinKind kind = VeinKind::Stone;
};

inline constexpr std::size_t PATCHES_PER_FRAME = 8;  // queue entries a run, skipped ones included
inline constexpr std::uint64_t LAYOUT_SALT = 0xC0CC5EED;

// The rocks of a patch for the amount left: the share of the generated
// amount (0 taken as 1) of the full count, rounded up, at least 1 and at
// most the full count.
std::uint32_t patch_rock_count(std::uint32_t current, std::uint32_t generated, std::uint8_t full);

// The radius of the disc the rocks lie in: it grows with the full count, not
// with the rocks shown, so a mined vein keeps its footprint.
float patch_radius(std::uint8_t full, float rock_scale);

// One rock of a layout.
struct RockPlacement {
  glm::dvec3 dir;
  float scale = 0.0f;
  float yaw = 0.0f;
  std::size_t model = 0;  // index into the model list
  bool operator==(const RockPlacement&) const = default;
};
// The first `count` rocks of the vein's layout about `dir` (any length),
// scaled by `rock_scale`, choosing among `models` models (at least 1).
std::vector<RockPlacement> rock_layout(VeinId id, const glm::dvec3& dir, std::uint8_t full, std::uint32_t count,
                                       float rock_scale, std::size_t models);

// Every frame: at most 8 ids from the front of the spawn queue, each given a
// patch with its rocks unless it has one, is exhausted, unknown or empty.
// Waits, the queue untouched, until the assets exist.
void drain_vein_spawn(engine::ResMut<VeinRegistry> registry, std::optional<engine::Res<VeinAssets>> assets,
                      engine::Commands commands);

// Where a rock stands: on the ground at its direction (heights below the sea
// count as 0, unloaded ground as the bare sphere), its +Y along the terrain
// normal, its -Z along its turn from the normal's reference tangent, scaled.
engine::Transform rock_transform(const VeinRock& rock, const planet::TerrainHeights& heights);

// Every frame: every rock's transform.
void place_vein_rocks(engine::Res<planet::TerrainHeights> heights,
                      engine::Query<const VeinRock&, engine::Mut<engine::Transform>> rocks);

}  // namespace game::veins
