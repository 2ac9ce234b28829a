/*
 * Decides which cells of the tree grid carry a tree in a chunk, and finds the cells around a
 * point. Each cell owns a chain of random states that starts from its key and the world seed; the
 * first state decides whether a tree stands, the later ones place it, turn it, choose its models
 * and size it. Because no state passes from one cell to another, rejecting a cell leaves all
 * others as they were. Candidates go through set lookups first, then atlas, river and vein
 * queries, and only survivors are placed on the chunk's vertex grid.
 */
#include "planet/tree_points.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <unordered_set>
#include <vector>

#include <glm/geometric.hpp>

#include "kelvo/base/log.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/core/sphere.hpp"
#include "planet/tiles.hpp"

namespace planet {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::planet");

std::uint64_t next(std::uint64_t o) { return kelvo::mix_finalize(o + kelvo::GOLDEN_GAMMA); }

// Maps r in [0, 1) evenly onto the list: 0.55 with five entries gives entry 2. An empty list
// yields model 0, and the clamp covers an r of exactly 1.
std::uint16_t pick(const std::vector<std::uint16_t>& list, double r) {
  if (list.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::floor(r * static_cast<double>(list.size())));
  return list[std::min(list.size() - 1, i)];
}

// A zero vector divides to NaN, which the finite test turns back into zero; callers can then test
// the length instead of carrying NaN into a tree's frame.
glm::vec3 normalise_or_zero(const glm::vec3& v) {
  const glm::vec3 n = v / glm::length(v);
  return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : glm::vec3(0.0f);
}

}  // namespace

std::uint64_t tree_seed_hash(std::uint64_t world_seed) { return next(world_seed ^ 0x77eeull); }

std::uint64_t tree_cell_state(std::uint64_t cell_key, std::uint64_t seed_hash) {
  return next(next(cell_key ^ seed_hash) | 1);
}

// The ranges need not be contiguous: class 4 gives Large for 0.5, Thin for 0.7 and Common again
// for 0.9. Classes without a case get Common.
TreeGroup tree_group(std::uint8_t biome, double r) {
  switch (biome) {
    case 1: return r >= 0.85 ? TreeGroup::Common : TreeGroup::Thin;
    case 2: return r < 0.55 ? TreeGroup::Common : (r < 0.8 ? TreeGroup::Large : TreeGroup::Thin);
    case 3: return r < 0.75 ? TreeGroup::Common : TreeGroup::Large;
    case 4:
      if (r < 0.4 || r >= 0.85) return TreeGroup::Common;
      return r < 0.6 ? TreeGroup::Large : TreeGroup::Thin;
    case 5: return r < 0.9 ? TreeGroup::Common : TreeGroup::Large;
    default: return TreeGroup::Common;
  }
}

std::optional<TreeLayerData> place_trees(const ChunkKey& key, const TreeInputs& in, std::span<const glm::vec3> pos,
                                         std::span<const glm::vec3> dir, const BuildWorld& world) {
  if (key.level < 8) return std::nullopt;
  const glm::dvec3 centre = cube::cell_center_dir(key);
  const float edge = static_cast<float>(chunk_arc(key.level));
  // The chunk's edge length is taken off the distance to its centre, so a chunk whose centre is
  // out of range but whose near part may be inside is still worked through. Each tree is tested by
  // itself later.
  if (in.tree_range < glm::length(glm::vec3(centre * RADIUS) - in.eye) - edge) return std::nullopt;
  if (!world.trees || !world.atlas) return std::nullopt;
  const TreeCatalogue& cat = *world.trees;

  // Both sets stay locked for reading until the function returns, so felling or clearing cannot
  // change them halfway through a chunk. Either may be absent.
  std::shared_lock<std::shared_mutex> felled_lock, cleared_lock;
  if (world.felled) felled_lock = std::shared_lock(world.felled->mutex);
  if (world.cleared) cleared_lock = std::shared_lock(world.cleared->mutex);
  const std::uint64_t seed0 = tree_seed_hash(world.seed);
  // The seasons are mirrored south of the equator, so -1 there means deep winter.
  const float season = centre.y < 0.0 ? -in.season : in.season;

  const double s = std::ldexp(1.0, -static_cast<int>(key.level));
  const double u_lo = key.x * s, u_hi = u_lo + s, v_lo = key.y * s, v_hi = v_lo + s;
  const auto row0 = static_cast<std::uint32_t>(std::floor(v_lo * TREE_GRID));
  const auto row1 = static_cast<std::uint32_t>(std::ceil(v_hi * TREE_GRID));
  const auto col0 = static_cast<std::uint32_t>(std::floor(u_lo * TREE_GRID));
  const auto col1 = static_cast<std::uint32_t>(std::ceil(u_hi * TREE_GRID));
  // Vertex steps per tree cell: a level 8 chunk spans 64 cells and gives 1, a level 10 chunk spans
  // 16 and gives 4.
  const double per_cell = std::max(64.0 / ((u_hi - u_lo) * TREE_GRID), 1.0);
  const float range2 = in.tree_range * in.tree_range;

  auto P = [&](std::size_t c, std::size_t r) { return pos[c + 65 * r]; };
  std::vector<TreePoint> points;
  for (std::uint32_t row = row0; row < row1; ++row) {
    for (std::uint32_t col = col0; col < col1; ++col) {
      const double cu = (col + 0.5) / TREE_GRID, cv = (row + 0.5) / TREE_GRID;
      // Rounding the rows and columns outwards can take in cells of the next chunk. The half-open
      // test on the centre gives each cell to one chunk of a level, so no tree is doubled along a
      // border.
      if (!(v_lo <= cv && cv < v_hi && u_lo <= cu && cu < u_hi)) continue;
      const double gr = (cv - v_lo) / s * 64.0, gc = (cu - u_lo) / s * 64.0;
      const std::size_t nc = std::min<std::size_t>(static_cast<std::size_t>(std::llround(gc)), 64);
      const std::size_t nr = std::min<std::size_t>(static_cast<std::size_t>(std::llround(gr)), 64);

      const std::uint64_t cell = cube::pack_key(key.face, col, row);
      if (world.felled && world.felled->keys.contains(cell)) continue;
      if (world.cleared && world.cleared->keys.contains(cell)) continue;
      const glm::dvec3 p = face_dir(key.face, cu, cv);
      const auto [cls, weight] = atlas::sample_biome(*world.atlas, p);
      // The negated comparisons also reject NaN, here and in the tests below.
      if (!(weight > 0.02f)) continue;
      if (cls == WATER_CLASS || cls == NO_DATA_CLASS) continue;
      const auto height = atlas::sample_height(*world.atlas, p);
      if (!height || !(*height >= 1.0f)) continue;
      if (!(atlas::slope_at(*world.atlas, p) <= 0.55f)) continue;
      // A weight of 0.5 gives 0.3, so the tree stands when the cell's first draw is at most 0.3.
      const double prob = std::min(static_cast<double>(weight) * 0.6, 0.95);
      const std::uint64_t o2 = tree_cell_state(cell, seed0);
      if (!(prob >= kelvo::unit_f64(o2))) continue;
      if (world.rivers && rivers::nearest_river(*world.rivers, p)) continue;
      if (vein_near(world.veins.get(), p)) continue;

      const std::uint64_t o3 = next(o2), o4 = next(o3);
      // Moves the tree up to 0.4 of a cell from the centre on each axis, 1.6 vertex steps at level
      // 10. The clamp keeps it on the chunk's own vertices; the order of the draws must stay, or
      // existing trees would move.
      const double gr2 = std::clamp(gr + (kelvo::unit_f64(o4) - 0.5) * 0.8 * per_cell, 0.0, 64.0);
      const double gc2 = std::clamp(gc + (kelvo::unit_f64(o3) - 0.5) * 0.8 * per_cell, 0.0, 64.0);
      const std::size_t c0 = static_cast<std::size_t>(std::floor(gc2)), r0 = static_cast<std::size_t>(std::floor(gr2));
      const std::size_t c1 = std::min<std::size_t>(c0 + 1, 64), r1 = std::min<std::size_t>(r0 + 1, 64);
      const auto fx = static_cast<float>(gc2 - static_cast<double>(c0)), fy = static_cast<float>(gr2 - static_cast<double>(r0));
      const glm::vec3 position =
          (1.0f - fy) * ((1.0f - fx) * P(c0, r0) + fx * P(c1, r0)) + fy * ((1.0f - fx) * P(c0, r1) + fx * P(c1, r1));
      const glm::vec3 to_eye = position - in.eye;
      if (glm::dot(to_eye, to_eye) > range2) continue;

      const glm::vec3 up = normalise_or_zero(dir[nc + 65 * nr]);
      // The direction along a grid row, from the vertices on both sides of the nearest one, or
      // from one side only at columns 0 and 64. Removing its part along `up` lays it in the ground
      // plane, and the yaw then turns it about `up`.
      const glm::vec3 d = P(std::min<std::size_t>(nc, 63) + 1, nr) - P(nc == 0 ? 0 : nc - 1, nr);
      glm::vec3 east = normalise_or_zero(d - glm::dot(d, up) * up);
      if (glm::dot(east, east) < 1e-6f) east = normalise_or_zero(glm::cross(up, glm::vec3(1.0f, 0.0f, 0.0f)));
      const std::uint64_t o5 = next(o4);
      const auto yaw = static_cast<float>(kelvo::unit_f64(o5) * 6.283185307179586);
      const glm::vec3 facing = std::cos(yaw) * east + std::sin(yaw) * glm::cross(up, east);

      const std::uint64_t o6 = next(o5);
      const double r = kelvo::unit_f64(o6);
      const TreeGroup group = tree_group(cls, r);
      // Group and model share the draw r: for class 2, 0.6 selects Large and then entry 6 of a
      // list of ten.
      const std::vector<std::uint16_t>& list =
          group == TreeGroup::Large ? cat.large : (group == TreeGroup::Thin ? cat.thin : cat.common);
      const std::uint16_t model = pick(list, r);
      const TreeModelFlags flags = model < cat.models.size() ? cat.models[model] : TreeModelFlags{};
      const std::uint64_t o7 = next(o6);
      const std::uint16_t winter = pick(flags.large ? cat.large_dead : cat.dead, kelvo::unit_f64(o7));
      const std::uint64_t o8 = next(o7);
      // The factor runs from 2.25 to 3.75 before `tree_scale`.
      const float scale = static_cast<float>((1.0 + (2.0 * kelvo::unit_f64(o8) - 1.0) * 0.25) * 3.0) * in.tree_scale;

      points.push_back(TreePoint{cell, position, up, glm::vec4(facing, scale), model, winter,
                                 static_cast<std::uint8_t>(flags.thin ? 1 : 0)});
      // Cells are visited row by row, so when the cap is reached the trees kept are those of the
      // lowest rows.
      if (points.size() >= in.tree_cap) break;
    }
    if (points.size() >= in.tree_cap) break;
  }
  if (points.empty()) return std::nullopt;
  static std::once_flag first;
  std::call_once(first, [&] {
    logger->info("[alberi] primo chunk con vegetazione: {} alberi (livello {})", points.size(), key.level);
  });
  return TreeLayerData{std::move(points), season > 0.5f};
}

std::vector<std::uint64_t> tree_cells_within(const glm::dvec3& dir, double radius) {
  std::vector<std::uint64_t> out;
  // Refuses NaN as well as negative radii.
  if (!(radius >= 0.0)) return out;
  const glm::dvec3 u = sphere::normalise(dir);
  const sphere::LocalFrame frame = sphere::local_frame(u);
  // Samples half a cell apart (at a face's centre; cells shrink to about 0.7
  // of that towards its corners): every cell whose centre lies in the disc
  // holds one of them.
  constexpr double STEP = std::numbers::pi / 2.0 / TREE_GRID / 2.0;
  const double reach = radius / RADIUS;
  // The extra step covers the rim: a reach of 4 steps gives n = 5 and 121 samples.
  const int n = static_cast<int>(std::ceil(reach / STEP)) + 1;
  std::unordered_set<std::uint64_t> seen;
  for (int i = -n; i <= n; ++i) {
    for (int j = -n; j <= n; ++j) {
      const cube::FaceUv f = cube::dir_to_face_uv(sphere::step_from(u, frame, i, j, STEP));
      const std::uint64_t key = cube::pack_key(f.face, cube::cell_index(f.u, TREE_GRID), cube::cell_index(f.v, TREE_GRID));
      // Neighbouring samples often hit the same cell; without this check it would be listed more
      // than once.
      if (!seen.insert(key).second) continue;
      if (sphere::angle(u, cube::pixel_key_dir(key)) <= reach) out.push_back(key);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace planet
