#pragma once
// Where a chunk's land lies, far tighter than a box about it: a patch of the
// sphere tilted against the axes fills its box with empty space, and the box
// of the patch under the camera reaches up towards the eye. The frame asks
// two things of it: how near an eye comes to the land (the ground detail's
// reach) and how far the land strays from a direction (the fog of war's
// discs).

#include <optional>
#include <span>

#include <glm/vec3.hpp>

namespace planet {

// Every point of the chunk's triangles, not only its vertices, lies within
// the cone of half-angle `cone` about `axis` (a unit direction from the
// planet's centre), at least `inner` from the centre and at most `outer`.
// Planet-centred coordinates, as the build lays out the vertices (a chunk's
// entity stays at the origin).
struct ChunkShell {
  glm::dvec3 axis{0.0, 0.0, 1.0};
  double cone = 0.0;  // radians; pi where the land spans too wide an arc for a cone to hold it
  double inner = 0.0;
  double outer = 0.0;
  bool operator==(const ChunkShell&) const = default;
};

// The shell of a mesh's positions; nothing for no position or one that is
// not a finite point off the centre.
std::optional<ChunkShell> shell_of(std::span<const glm::vec3> positions);

// No point of the shell lies nearer `eye` than this (a little less, for the
// rounding of the vertices on their way to the rasteriser).
double nearest_distance(const ChunkShell& s, const glm::dvec3& eye);

// The angles from the unit direction `dir` to the shell's nearest and
// farthest directions.
double nearest_angle(const ChunkShell& s, const glm::dvec3& dir);
double farthest_angle(const ChunkShell& s, const glm::dvec3& dir);

}  // namespace planet
