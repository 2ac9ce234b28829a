/*
 * Answers where a building may stand by testing one direction on the planet against the atlas, the
 * river index, the building records and the vein registry, and returns the first rule broken.
 * `site_fault` starts with lookups at the point itself, then searches the surroundings for trees,
 * buildings and veins. Trees have no list to read: whether a grid cell holds one is worked out
 * again from its key and the seed hash, and that test calls the vein search as well. Everything is
 * read through `SiteWorld`, and no result is kept from one call to the next.
 */
#include "buildings/site_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "kelvo/core/cube.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/core/sphere.hpp"
#include "planet/tiles.hpp"
#include "planet/tree_points.hpp"
#include "veins/registry.hpp"

namespace game::buildings {

namespace {

// The vein rule samples its cells 16 units apart.
constexpr double VEIN_STEP_UNITS = 16.0;
constexpr double TREE_MAX_SLOPE = 0.55;
// No tree stands nearer an ore vein than this.
constexpr double TREE_VEIN_CLEARANCE = 2.6;

// Both directions are brought to unit length first, so stored positions of any other length
// compare correctly.
double dist(const glm::dvec3& a, const glm::dvec3& b) {
  return sphere::distance(sphere::normalise(a), sphere::normalise(b));
}

// Declared ahead because `tree_in_cell` needs it before its definition below.
bool vein_within(const SiteWorld& world, const glm::dvec3& u, const sphere::LocalFrame& frame, double reach);

// Works from the cell's key and the world alone, so the same cell gives the same answer on each
// call. The felled set comes first: it spares a cut cell all the atlas reads.
bool tree_in_cell(const SiteWorld& world, std::uint64_t key) {
  if (world.felled && world.felled->contains(key)) return false;
  const glm::dvec3 c = cube::pixel_key_dir(key);
  const auto [cls, weight] = atlas::sample_biome(world.atlas, c);
  // The negated comparison also turns away a NaN; the height, slope and draw tests below are
  // written the same way.
  if (!(weight > 0.02f)) return false;
  if (cls == planet::WATER_CLASS || cls == planet::NO_DATA_CLASS) return false;
  const std::optional<float> height = atlas::sample_height(world.atlas, c);
  if (!height || !(*height >= 1.0f)) return false;
  if (!(atlas::slope_at(world.atlas, c) <= TREE_MAX_SLOPE)) return false;
  const double r = kelvo::unit_f64(planet::tree_cell_state(key, world.tree_seed_hash));
  // The biome's weight sets the odds: at weight 0.5 a draw up to 0.30 keeps the tree. The 0.95 cap
  // takes over only above a weight of about 1.58.
  if (!(r <= std::min(0.6 * static_cast<double>(weight), 0.95))) return false;
  if (world.rivers && rivers::nearest_river(*world.rivers, c)) return false;
  // The woods keep off the ore veins, as the planet places them.
  return !vein_within(world, c, sphere::local_frame(c), TREE_VEIN_CLEARANCE);
}

bool trees_block(const SiteWorld& world, const glm::dvec3& u, double radius) {
  // The cells the server's tree query reads, by the cube's edges and corners
  // as in a face's middle, so that the ghost and the server agree.
  const double rt = radius + TREE_CLEARANCE;
  for (const cube::CellWindow& w : cube::cells_over_cap(u, rt / 12742.0, planet::TREE_GRID)) {
    // Both window bounds are inclusive.
    for (std::uint32_t b = w.v0; b <= w.v1; ++b) {
      for (std::uint32_t a = w.u0; a <= w.u1; ++a) {
        const std::uint64_t key = cube::pack_key(w.face, a, b);
        // A window can hold cells outside the circle, so each is measured, and before the costlier
        // tree test. A tree exactly at `rt` still blocks: a radius of 3 is held back up to 3.6.
        if (dist(cube::pixel_key_dir(key), u) <= rt && tree_in_cell(world, key)) return true;
      }
    }
  }
  return false;
}

// Walks every record, finished or not. Reaches of 3 and 4 block below 7.3 units between centres;
// at exactly 7.3 the site passes.
bool building_blocks(const SiteWorld& world, const glm::dvec3& u, double radius) {
  for (const auto& [id, record] : world.buildings.records) {
    const double w = footprint_reach(world.footprints, record.kind);
    if (dist(record.position, u) < w + radius + BUILDING_GAP) return true;
  }
  return false;
}

// Whether a vein lies nearer than `reach` to a unit direction.
bool vein_within(const SiteWorld& world, const glm::dvec3& u, const sphere::LocalFrame& frame, double reach) {
  const veins::VeinRegistry& reg = world.veins;
  if (reg.cells.empty()) return false;
  // Samples two steps past the reach on each side. A reach of 2.6 gives m = 3, a grid of 7 by 7.
  const int m = std::max(static_cast<int>(std::ceil(reach / VEIN_STEP_UNITS)) + 2, 2);
  const std::size_t samples = static_cast<std::size_t>(2 * m + 1) * static_cast<std::size_t>(2 * m + 1);
  // Small grids search a fixed array; only wide footprints pay for a set.
  std::array<std::uint64_t, 256> small{};
  // Bounds the search to the keys stored so far; otherwise the array's zero filling would make key
  // 0 look already seen.
  std::size_t small_count = 0;
  std::unordered_set<std::uint64_t> large;
  // Neighbouring samples may fall in one cell, which needs reading once. The array holds 256 keys:
  // m = 7 takes 225 samples and fits, m = 8 takes 289 and goes to the set.
  const auto first_time = [&](std::uint64_t key) {
    if (samples > small.size()) return large.insert(key).second;
    if (std::find(small.begin(), small.begin() + small_count, key) != small.begin() + small_count) return false;
    small[small_count++] = key;
    return true;
  };
  for (int i = -m; i <= m; ++i) {
    for (int j = -m; j <= m; ++j) {
      const std::uint64_t key = veins::vein_cell(sphere::step_from(u, frame, i, j, VEIN_STEP_UNITS / 12742.0));
      if (!first_time(key)) continue;
      const auto listed = reg.cells.find(key);
      if (listed == reg.cells.end()) continue;
      for (const veins::VeinId id : listed->second) {
        const auto vein = reg.veins.find(id);
        // An id listed in a cell but absent from `veins` is passed over.
        if (vein != reg.veins.end() && dist(vein->second.pos, u) < reach) return true;
      }
    }
  }
  return false;
}

}  // namespace

// With no default label, a compiler that checks enum switches can report a new fault that lacks a
// text; the last return covers values outside the enum.
std::string_view fault_text(SiteFault fault) {
  switch (fault) {
    case SiteFault::None: return {};
    case SiteFault::Water: return "the site is on water";
    case SiteFault::River: return "a river runs through the site";
    case SiteFault::Slope: return "the ground is too steep";
    case SiteFault::Trees: return "trees stand in the way";
    case SiteFault::Building: return "too close to another building";
    case SiteFault::Vein: return "too close to an ore vein";
  }
  return {};
}

// At 0 the building counts as a point, which the gaps still keep clear of its neighbours.
double footprint_reach(const footprint::Footprints& footprints, protocol::BuildingKind kind) {
  const auto it = footprints.find(kind);
  return it == footprints.end() ? 0.0 : footprint::footprint_radius(it->second);
}

// Water, river and slope are read at the centre only; `radius` enters with trees, buildings and
// veins. Ground at exactly `max_slope` is accepted.
SiteFault site_fault(const SiteWorld& world, const protocol::SiteCheck& check, double radius, const glm::dvec3& dir) {
  const glm::dvec3 u = sphere::normalise(dir);
  if (!check.on_water && atlas::sample_biome(world.atlas, u).first == planet::WATER_CLASS) return SiteFault::Water;
  if (!check.on_river && world.rivers && rivers::nearest_river(*world.rivers, u)) return SiteFault::River;
  if (atlas::slope_at(world.atlas, u) > check.max_slope) return SiteFault::Slope;
  const sphere::LocalFrame frame = sphere::local_frame(u);
  if (!check.clears_trees && trees_block(world, u, radius)) return SiteFault::Trees;
  if (building_blocks(world, u, radius)) return SiteFault::Building;
  if (vein_within(world, u, frame, radius + VEIN_CLEARANCE)) return SiteFault::Vein;
  return SiteFault::None;
}

SiteFault site_fault(const SiteWorld& world, protocol::BuildingKind kind, const glm::dvec3& dir) {
  return site_fault(world, protocol::site_check(kind), footprint_reach(world.footprints, kind), dir);
}

bool site_valid(const SiteWorld& world, protocol::BuildingKind kind, const glm::dvec3& dir) {
  return site_fault(world, kind, dir) == SiteFault::None;
}

}  // namespace game::buildings
