#pragma once
// The level-of-detail walk over the six face quadtrees, once a frame: cull
// chunks beyond the horizon, split a chunk when the camera is near enough and
// all four children can be drawn, and list the chunks to draw, the chunks
// wanted but not ready and the ready chunks passed.

#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "planet/chunk.hpp"
#include "planet/resources.hpp"

namespace planet {

struct LodWalk {
  std::vector<ChunkKey> draw;
  std::vector<ChunkKey> build;
  std::vector<ChunkKey> visited_ready;
  const ChunkStore* store = nullptr;
  const PlanetConfig* config = nullptr;
  const std::unordered_set<ChunkKey, ChunkKeyHash>* previous_draw = nullptr;
  double split_scale = 4.0;  // chunk arcs, before hysteresis and fall-off
  double near_falloff = 0.0;
  double falloff_radius = 120.0;
  glm::dvec3 eye{0.0};
  glm::dvec3 eye_dir{0.0};
  double horizon = 0.0;

  // The parameters of a camera at `eye` (planet-centred) and `distance` from
  // its focus.
  void set_camera(const glm::dvec3& eye, double distance);
};

void select_chunks(LodWalk& walk, const ChunkKey& key);
bool should_split(const LodWalk& walk, const ChunkKey& key);
bool child_covered(const LodWalk& walk, const ChunkKey& key);

// The six roots, face 0 to 5.
void walk_planet(LodWalk& walk);

}  // namespace planet
