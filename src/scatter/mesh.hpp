#pragma once
// One scatter patch as one mesh: every plant two crossed upright cards, laid
// out from a seed alone so that the same patch always grows the same plants.
//
// Vertex attributes handed to the crop shader:
//   position  corner in the patch's local frame
//   normal    (0, 1, 0)
//   uv0       (cx + 0.5, 1 - cy): v 1 at the card's foot, 0 at its top
//   uv1       (plant random in [0, 1), the corner's height fraction)
//   tangent   (corner's horizontal offset from the root, 0): no tangent
//   colour    pale per-plant tint in rgb, the plant's height in alpha

#include <cstdint>
#include <functional>
#include <optional>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "kelvo/core/composite.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace planet {
struct TerrainHeights;
}

namespace scatter {

using composite::ScatterArea;

inline constexpr std::uint32_t MAX_PLANTS = 4000;
// Plants keep this far inside the patch's edges.
inline constexpr float EDGE_MARGIN = 0.05f;

constexpr std::uint64_t mix64(std::uint64_t x) { return kelvo::splitmix(x); }
// The hash as a float in [0, 1]: the nearest f32 of a [0, 1) double, which
// can round up to exactly 1 for the largest keys.
constexpr float unit01(std::uint64_t x) { return static_cast<float>(kelvo::unit_f64(mix64(x))); }

// Local (x, z) of an accepted plant to the local height of the ground there.
using GroundFn = std::function<float(float x, float z)>;

// Nothing for a patch without plants: no extent, no (or NaN) density, or
// every candidate in the edge margin.
std::optional<engine::render::Mesh> build_scatter_mesh(const ScatterArea& area, float aspect, std::uint64_t seed,
                                                       const GroundFn& ground);

// The height, along the patch's up axis, of the planet's ground under local
// (x, z) of a patch placed at `translation` turned by `rotation`: the terrain
// where a chunk is loaded, never below the sea-level sphere.
float terrain_ground_height(const glm::vec3& translation, const glm::quat& rotation,
                            const planet::TerrainHeights& heights, float x, float z);

}  // namespace scatter
