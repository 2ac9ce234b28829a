/*
 * Chooses the chunks to draw and to build by descending the six face trees. set_camera has to run
 * before the walk, as culling and should_split read the values it derives, and store and config
 * have to be set. The lists are appended to and not cleared here. A ready parent stays drawn until
 * child_covered holds for all four children, which avoids holes while they load.
 */
#include "planet/lod.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"

namespace planet {

namespace {

double theta(const LodWalk& w, const ChunkKey& k) {
  return std::acos(std::clamp(sphere::dot(cube::cell_center_dir(k), w.eye_dir), -1.0, 1.0));
}
// The chunk's own angular reach and some slack widen the horizon, so a chunk whose centre lies
// just beyond it is kept.
double limit(const LodWalk& w, std::uint8_t level) { return HALF_PI / std::ldexp(1.0, level) * 0.75 + 0.02 + w.horizon; }
bool culled(const LodWalk& w, const ChunkKey& k) { return theta(w, k) > limit(w, k.level); }

}  // namespace

void LodWalk::set_camera(const glm::dvec3& e, double distance) {
  eye = e;
  const double len = std::max(sphere::length(e), RADIUS + 1.0);
  horizon = std::acos(RADIUS / len);
  eye_dir = e / len;
  const double t = std::clamp((distance - 40.0) / 140.0, 0.0, 1.0);
  // s runs from 0 at 40 units to 1 at 180; at 110 it is 0.5, and a factor of 4 becomes 4 * 0.725 =
  // 2.9.
  const double s = t * t * (3.0 - 2.0 * t);
  split_scale = (config ? config->lod_factor : 4.0) * (0.45 + 0.55 * s);
  near_falloff = 1.0 - s;
  falloff_radius = std::max(6.0 * distance, 120.0);
}

bool should_split(const LodWalk& w, const ChunkKey& k) {
  if (k.level < w.config->min_level) return true;
  double d = sphere::length(w.eye - cube::cell_center_dir(k) * RADIUS);
  double m = w.split_scale;
  if (w.previous_draw) {
    for (const ChunkKey& c : children(k)) {
      if (w.previous_draw->contains(c)) {
        // A chunk whose child was drawn last frame stays split a fifth farther out, so a camera
        // near the threshold does not flip between levels.
        m = w.split_scale * 1.2;
        break;
      }
    }
  }
  d = std::max(d, 1.0);
  if (w.near_falloff > 0.0) {
    const double g = std::clamp((d / w.falloff_radius - 1.0) * 0.5, 0.0, 1.0);
    m *= 1.0 - 0.45 * w.near_falloff * g;
  }
  return d < chunk_arc(k.level) * m;
}

bool child_covered(const LodWalk& w, const ChunkKey& k) {
  // A culled child needs no drawing, so it does not hold its siblings back.
  if (culled(w, k)) return true;
  if (w.store->ready(k)) return true;
  if (k.level < w.config->max_level && should_split(w, k)) {
    for (const ChunkKey& c : children(k)) {
      if (!child_covered(w, c)) return false;
    }
    return true;
  }
  return false;
}

void select_chunks(LodWalk& w, const ChunkKey& k) {
  if (culled(w, k)) return;
  const bool r = w.store->ready(k);
  (r ? w.visited_ready : w.build).push_back(k);
  if (k.level >= w.config->max_level || !should_split(w, k)) {
    if (r) w.draw.push_back(k);
    return;
  }
  const auto kids = children(k);
  bool all = true;
  for (const ChunkKey& c : kids) {
    if (!child_covered(w, c)) {
      all = false;
      break;
    }
  }
  if (all) {
    for (const ChunkKey& c : kids) select_chunks(w, c);
    return;
  }
  for (const ChunkKey& c : kids) {
    if (w.store->ready(c) || culled(w, c)) continue;
    w.build.push_back(c);
  }
  if (r) w.draw.push_back(k);
}

void walk_planet(LodWalk& w) {
  for (std::uint8_t f = 0; f < 6; ++f) select_chunks(w, ChunkKey{0, 0, f, 0});
}

}  // namespace planet
