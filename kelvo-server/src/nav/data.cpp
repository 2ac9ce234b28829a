/*
 * Decides whether a fine cell can be walked on and guards the shared state behind that answer. The
 * blocked set is asked first, then the published fine grid; while there is no fine grid,
 * ground_walkable works it out from water, rivers and veins. Vein lookups collect buckets from a
 * stencil of points round the query, then measure real distances. Grids, graphs and tree indexes
 * are swapped as shared pointers under their own locks, so a reader holding a copy keeps it after
 * a newer one is published.
 */
#include "kelvo/server/nav/data.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cache.hpp"

namespace nav {

namespace {

constexpr double kVeinStencilStep = 0.0012556898446083817;  // 16 game units
constexpr double kVeinClearance = 2.1162179624643205;

// Numbers the buckets 0 to 625; t = 1.0 gives 626 and is clamped back, so it cannot name a bucket
// past the edge.
std::uint64_t bucket_of(double t) {
  const double f = std::floor(t * 626.0);
  const std::int64_t i = kelvo::saturating_cast<std::int64_t>(f);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(i, 0, 625));
}

// Distinct keys in first-seen order; small stencils stay in a plain array.
class KeyList {
 public:
  void add(std::uint64_t k) {
    // set_ stays empty until the 257th distinct key, when all keys so far are copied in; from then
    // on it alone decides what is new.
    if (!set_.empty()) {
      if (set_.insert(k).second) keys_.push_back(k);
      return;
    }
    if (std::find(keys_.begin(), keys_.end(), k) != keys_.end()) return;
    keys_.push_back(k);
    if (keys_.size() > 256) set_.insert(keys_.begin(), keys_.end());
  }
  const std::vector<std::uint64_t>& keys() const { return keys_; }

 private:
  std::vector<std::uint64_t> keys_;
  std::unordered_set<std::uint64_t> set_;
};

bool any_vein_within(const VeinIndex& idx, const KeyList& keys, const Vec3& p, double limit_gu) {
  for (std::uint64_t k : keys.keys()) {
    auto it = idx.buckets.find(k);
    if (it == idx.buckets.end()) continue;
    for (std::uint32_t i : it->second) {
      if (sphere::distance(p, idx.positions[i]) < limit_gu) return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t VeinIndex::bucket_key(const Vec3& dir) {
  const cube::FaceUv f = face_uv(dir);
  // Each bucket number fits in 24 bits, so u and v cannot run into each other or into the face.
  return (static_cast<std::uint64_t>(f.face) << 48) | (bucket_of(f.u) << 24) | bucket_of(f.v);
}

VeinIndex VeinIndex::build(std::vector<Vec3> positions) {
  VeinIndex idx;
  idx.positions = std::move(positions);
  for (std::size_t i = 0; i < idx.positions.size(); ++i) {
    // Buckets store indices into positions, so positions must not be reordered after the build.
    idx.buckets[bucket_key(idx.positions[i])].push_back(static_cast<std::uint32_t>(i));
  }
  return idx;
}

std::uint64_t NavData::world_fingerprint() const {
  // The first call computes the value while concurrent callers wait; a later change of atlas_dir
  // has no effect.
  std::call_once(fingerprint_once_, [this] { fingerprint_ = cache::world_data_fingerprint(atlas_dir); });
  return fingerprint_;
}

void NavData::block_cells(const std::vector<std::uint64_t>& keys) {
  std::unique_lock lock(blocked_lock);
  blocked.insert(keys.begin(), keys.end());
}

void NavData::unblock_cells(const std::vector<std::uint64_t>& keys) {
  std::unique_lock lock(blocked_lock);
  // One unblock clears a key however many block_cells calls added it; overlapping blocks are not
  // counted.
  for (std::uint64_t k : keys) blocked.erase(k);
}

std::shared_ptr<const FineGrid> NavData::fine_grid() const {
  std::shared_lock lock(fine_lock);
  return fine;
}

std::shared_ptr<const CoarseGraph> NavData::coarse_graph() const {
  std::shared_lock lock(coarse_lock);
  return coarse;
}

void NavData::publish_fine(std::shared_ptr<const FineGrid> g) {
  std::unique_lock lock(fine_lock);
  fine = std::move(g);
}

void NavData::publish_coarse(std::shared_ptr<const CoarseGraph> g) {
  std::unique_lock lock(coarse_lock);
  coarse = std::move(g);
}

std::shared_ptr<const tree_index::TreeIndex> NavData::published_trees() const {
  std::shared_lock lock(trees_lock);
  return trees;
}

void NavData::publish_trees(std::shared_ptr<const tree_index::TreeIndex> index) {
  std::unique_lock lock(trees_lock);
  trees = std::move(index);
}

bool fine_grid_ready(const NavData& nav) { return nav.fine_grid() != nullptr; }
bool coarse_graph_ready(const NavData& nav) { return nav.coarse_graph() != nullptr; }

bool ground_walkable(const NavData& nav, const NavCell& cell) {
  if (const auto tile = nav.biome_tile(BiomeTileKey{cell.u >> 8, cell.v >> 8, cell.face, 6})) {
    // A tile spans 256 fine cells and a sample 4, in rows of 65. For u = 1000, v = 520 the tile is
    // (3, 2) and idx is 58 + 65 * 2 = 188.
    const std::size_t idx = ((cell.u >> 2) & 63) + 65 * ((cell.v >> 2) & 63);
    if (idx < tile->classes.size() && tile->classes[idx] == atlas::WATER_CLASS) return false;
  }
  const Vec3 c = cell_center(cell, FINE_N);
  if (const auto* near = nav.river_near.get(); near != nullptr && !near->empty()) {
    const std::uint64_t k2048 = (static_cast<std::uint64_t>(cell.face) << 48) |
                                (static_cast<std::uint64_t>(cell.u >> 3) << 24) | (cell.v >> 3);
    const rivers::RiverIndex* idx = nav.rivers.get();
    // The set of cells 8 fine cells wide filters out most work before the distance query.
    if (idx != nullptr && near->contains(k2048) && idx->is_near(c, 0.9162179624643206, 40.0, 1.0)) return false;
  }
  const VeinIndex* veins = nav.veins.get();
  if (veins == nullptr) return true;
  const Tangent tb = tangent_basis(c);
  KeyList keys;
  for (int k = -3; k <= 3; ++k) {
    for (int j = -3; j <= 3; ++j) {
      keys.add(VeinIndex::bucket_key(sphere::step_from(c, tb, j, k, kVeinStencilStep)));
    }
  }
  return !any_vein_within(*veins, keys, c, kVeinClearance);
}

// guard_ holds blocked_lock for the life of the context, so block_cells and unblock_cells wait.
// Calling them, or the free is_walkable, on the same thread meanwhile can deadlock.
WalkContext::WalkContext(const NavData& nav) : nav_(nav), guard_(nav.blocked_lock), fine_(nav.fine_grid()) {}

bool WalkContext::is_walkable(const NavCell& c) const {
  if (!nav_.blocked.empty() && nav_.blocked.contains(c.key())) return false;
  if (fine_) return !fine_->blocked(c);
  return ground_walkable(nav_, c);
}

bool WalkContext::coarse_walkable(const NavCell& cell, std::uint32_t n) const {
  const Vec3 c = cell_center(cell, n);
  if (!is_walkable(cell_of(c, FINE_N))) return false;
  const Tangent tb = tangent_basis(c);
  // Probes sit 0.35 of a nominal cell width from the centre; one unwalkable probe fails the whole
  // cell.
  const double d = 0.35 * (M_PI / 2.0) / static_cast<double>(n);
  const Vec3 probes[4] = {sphere::step_from(c, tb, 1, 0, d), sphere::step_from(c, tb, -1, 0, d),
                          sphere::step_from(c, tb, 0, 1, d), sphere::step_from(c, tb, 0, -1, d)};
  for (const Vec3& p : probes) {
    if (!is_walkable(cell_of(p, FINE_N))) return false;
  }
  return true;
}

bool is_walkable(const NavData& nav, const NavCell& c) {
  {
    std::shared_lock lock(nav.blocked_lock);
    if (nav.blocked.contains(c.key())) return false;
  }
  // blocked_lock is already released here, but fine_lock stays held through ground_walkable, so
  // publish_fine waits for it.
  std::shared_lock lock(nav.fine_lock);
  if (nav.fine) return !nav.fine->blocked(c);
  return ground_walkable(nav, c);
}

bool in_blocked_cells(const NavData& nav, const Vec3& dir) {
  const std::uint64_t key = cell_of(normalise(dir), FINE_N).key();
  std::shared_lock lock(nav.blocked_lock);
  return nav.blocked.contains(key);
}

bool vein_near(const NavData& nav, const Vec3& p, double r) { return vein_within(nav, p, r + 2.0); }

bool vein_within_among(const NavData& nav, const Vec3& p, double r, std::span<const Vec3> around) {
  if (nav.veins.get() == nullptr) return false;
  // vein_within finds a vein within the radius when the vein's bucket is
  // one its stencil looks at, as the bucket of the stencil's middle point
  // (p itself) always is; only other buckets need the whole stencil.
  bool close = false;
  std::optional<std::uint64_t> middle;
  // The span must hold every vein that could lie within r: when none of them is close, the answer
  // is false without a stencil lookup.
  for (const Vec3& v : around) {
    if (!(sphere::distance(p, v) < r)) continue;
    close = true;
    if (!middle) {
      const Vec3 P = normalise(p);
      middle = VeinIndex::bucket_key(sphere::step_from(P, tangent_basis(P), 0.0, 0.0, kVeinStencilStep));
    }
    if (VeinIndex::bucket_key(v) == *middle) return true;
  }
  return close && vein_within(nav, p, r);
}

bool vein_within(const NavData& nav, const Vec3& p, double r) {
  const VeinIndex* veins = nav.veins.get();
  if (veins == nullptr) return false;
  const Vec3 P = normalise(p);
  const Tangent tb = tangent_basis(P);
  // At r = 40 this is ceil(2.5) + 2 = 5, an 11 by 11 stencil reaching 80 game units each way. The
  // saturating steps keep a huge r from overflowing.
  const std::int32_t f = std::max<std::int32_t>(2, kelvo::saturating_add(kelvo::saturating_cast<std::int32_t>(std::ceil(r / 16.0)), 2));
  KeyList keys;
  const std::int64_t F = f;
  for (std::int64_t i = -F; i <= F; ++i) {
    for (std::int64_t j = -F; j <= F; ++j) {
      const Vec3 q = sphere::step_from(P, tb, static_cast<double>(j), static_cast<double>(i), kVeinStencilStep);
      keys.add(VeinIndex::bucket_key(q));
    }
  }
  return any_vein_within(*veins, keys, p, r);
}

}  // namespace nav
