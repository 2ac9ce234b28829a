#pragma once
// A ribbon ring lying on the terrain: a closed band of a given width around a
// centre direction, its middle line `radius` units from the centre along the
// surface, floating 0.5 above the ground (above sea level over water), with
// four openings where walls leave room for gates.

#include <glm/vec3.hpp>

#include "kelvo/engine/render/mesh.hpp"
#include "planet/heights.hpp"

namespace borders {

// One segment per 0.8 units of circumference, never fewer than this ...
inline constexpr unsigned RING_MIN_SEGMENTS = 64;
// ... nor more, however large the territory.
inline constexpr unsigned RING_MAX_SEGMENTS = 4096;

unsigned ring_segments(double radius);

// Positions in world coordinates; vertex 2i the inner and 2i + 1 the outer
// edge of column i (n + 1 columns, the last where the first is). With `gaps`
// the segments whose start angle lies within 3 / radius radians of
// `gap_offset + j * pi / 2` are left out; their vertices stay.
engine::render::Mesh ring_ribbon_mesh(const glm::dvec3& centre, double radius, float width,
                                      const planet::TerrainHeights& heights, bool gaps, float gap_offset);

}  // namespace borders
