#pragma once
// Small deterministic helpers the chunk build shares with the weather, the
// probes and the ambient sound: a 3-D value noise, the nearest point of a
// river polyline, and the rivers near a chunk.

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "planet/chunk.hpp"
#include "rivers/river_index.hpp"

namespace planet {

// Value noise in [0, 1), smoothstep-blended between lattice hashes; at integer
// points the lattice hash itself.
float value_noise3(glm::vec3 p);
float lattice_hash(glm::vec3 p);

// The point of the segment from a to b nearest to p: its parameter t in 0..1
// and its straight distance from p.
struct SegmentPoint {
  double t = 0.0;
  double distance = 0.0;
};
SegmentPoint closest_on_segment(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b);

struct PolylineHit {
  bool found = false;
  double distance = 0.0;      // game units (chord)
  glm::dvec3 direction{0.0};  // unit direction of the segment taken
  double t = 0.0;             // position along it, 0..1
};

// The nearest segment of a polyline of unit points (scaled to the planet) to
// q, taken only when nearer than `limit` (strictly); of equal ones the first.
PolylineHit nearest_on_polyline(std::span<const glm::dvec3> points, const glm::dvec3& q, double limit);

// The rivers of `rivers::rivers_near_chunk` whose polyline passes within
// margin x E/64 + 0.75 E + 4 of the chunk's centre, E the chunk's edge.
std::vector<std::uint32_t> rivers_for_chunk(const rivers::ClientRiverIndex& data, const ChunkKey& key, double margin);

}  // namespace planet
