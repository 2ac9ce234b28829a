#include "planet/world_data.hpp"

#include <mutex>

#include "kelvo/core/cube.hpp"

namespace planet {

namespace {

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
SetOnce<VeinIndex>& vein_slot() {
  static SetOnce<VeinIndex> s;
  return s;
}
}  // namespace

void set_tree_catalogue(TreeCatalogue catalogue) { catalogue_slot().set(std::move(catalogue)); }
const TreeCatalogue* tree_catalogue() { return catalogue_slot().get(); }

FelledCells& felled_cells() {
  static FelledCells f;
  return f;
}

std::uint64_t vein_bucket_key(const glm::dvec3& dir) {
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  return cube::pack_key(f.face, cube::cell_index(f.u, VEIN_BUCKETS), cube::cell_index(f.v, VEIN_BUCKETS));
}

void set_vein_index(VeinIndex index) { vein_slot().set(std::move(index)); }
const VeinIndex* vein_index() { return vein_slot().get(); }

const atlas::Atlas& atlas_sampler() {
  static const atlas::Atlas a("assets/atlas");
  return a;
}

BuildWorld BuildWorld::process() {
  BuildWorld w;
  w.rivers_from_process = true;
  w.trees = tree_catalogue();
  w.felled = &felled_cells();
  w.veins = vein_index();
  w.atlas = &atlas_sampler();
  w.seed = game::world_seed();
  return w;
}

}  // namespace planet
