/*
 * Holds the world data shared by the whole process and hands it to chunk builds as one bundle. The
 * tree catalogue is fixed by its first setter, while the vein index can be swapped at any time,
 * with readers holding on to the one they loaded. Vein queries go through buckets of directions,
 * so only veins near the asked point are measured.
 */
#include "planet/world_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "kelvo/core/sphere.hpp"
#include "planet/chunk.hpp"

#include "kelvo/core/cube.hpp"

namespace planet {

namespace {

// The first value wins and later ones are dropped. It is never freed, so a pointer from get()
// stays valid; before any set it is null. The release store and acquire load let other threads see
// a complete object.
template <class T>
struct SetOnce {
  std::once_flag once;
  std::atomic<const T*> value{nullptr};
  void set(T v) {
    std::call_once(once, [&] { value.store(new T(std::move(v)), std::memory_order_release); });
  }
  const T* get() const { return value.load(std::memory_order_acquire); }
};

SetOnce<TreeCatalogue>& catalogue_slot() {
  static SetOnce<TreeCatalogue> s;
  return s;
}
std::atomic<std::shared_ptr<const VeinIndex>>& vein_slot() {
  static std::atomic<std::shared_ptr<const VeinIndex>> s;
  return s;
}

constexpr double VEIN_STEP = 16.0 / RADIUS;
}  // namespace

void set_tree_catalogue(TreeCatalogue catalogue) { catalogue_slot().set(std::move(catalogue)); }
const TreeCatalogue* tree_catalogue() { return catalogue_slot().get(); }

std::uint64_t vein_bucket_key(const glm::dvec3& dir) {
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  return cube::pack_key(f.face, cube::cell_index(f.u, VEIN_BUCKETS), cube::cell_index(f.v, VEIN_BUCKETS));
}

void set_vein_index(std::shared_ptr<const VeinIndex> index) { vein_slot().store(std::move(index)); }
std::shared_ptr<const VeinIndex> vein_index() { return vein_slot().load(); }

bool vein_near(const VeinIndex* index, const glm::dvec3& dir) {
  if (index == nullptr) return false;
  const glm::dvec3 p = sphere::normalise(dir);
  // Picks an axis well away from p, since the cross product with a nearly parallel one would
  // shrink towards zero.
  const glm::dvec3 h = std::fabs(p.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 e1 = sphere::normalise(sphere::cross(p, h));
  const glm::dvec3 e2 = sphere::cross(p, e1);
  // At most 49 distinct buckets, in the order first met.
  std::array<std::uint64_t, 49> seen{};
  std::size_t n = 0;
  for (int a = -3; a <= 3; ++a) {
    for (int b = -3; b <= 3; ++b) {
      const std::uint64_t key = vein_bucket_key(
          sphere::normalise(p + (static_cast<double>(a) * e1 + static_cast<double>(b) * e2) * VEIN_STEP));
      // Compares only the n entries filled so far; the rest are still zero.
      if (std::find(seen.begin(), seen.begin() + n, key) != seen.begin() + n) continue;
      seen[n++] = key;
      auto it = index->buckets.find(key);
      if (it == index->buckets.end()) continue;
      for (std::uint32_t v : it->second) {
        if (v < index->dirs.size() && sphere::angle(p, index->dirs[v]) * RADIUS < 2.6) return true;
      }
    }
  }
  return false;
}

// The temporary shared pointer lives until the call returns, so a swap cannot free the index
// during the search.
bool vein_near(const glm::dvec3& dir) { return vein_near(vein_index().get(), dir); }

const atlas::Atlas& atlas_sampler() {
  static const atlas::Atlas a("assets/atlas");
  return a;
}

BuildWorld BuildWorld::process() {
  BuildWorld w;
  w.rivers_from_process = true;
  w.trees = tree_catalogue();
  w.felled = &FELLED_TREES;
  w.cleared = &CLEARED_TREES;
  // Holds a reference for the bundle's lifetime, so one build sees one index throughout.
  w.veins = vein_index();
  w.atlas = &atlas_sampler();
  w.seed = game::world_seed();
  return w;
}

}  // namespace planet
