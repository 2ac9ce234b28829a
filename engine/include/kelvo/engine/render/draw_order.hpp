#pragma once
// The order a view draws its opaque items in.
//
// Opaque items go out by rank; within a rank, grouped by program and
// material (each change of those costs state) and by mesh (a mesh's items in
// a row are one instanced call), nearest first at every level: the groups by
// their nearest item, the meshes of a group by theirs, the items of a mesh
// each by its own. A fragment hidden by one drawn before it then fails the
// early depth test instead of being shaded, which on a software renderer is
// most of what an opaque pixel costs. The order changes no picture: opaque
// items write depth and pass only in front of what is there, so only
// fragments at exactly the same depth could come out otherwise, and those
// had no order to keep (groups went by program number, meshes by address).
// The planet's chunks all sit at the world's origin, so distances are taken
// to each item's box, not to its origin.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/render/camera_math.hpp"

namespace engine::render {

// How far `eye` lies from the world-aligned box around `local` placed by
// `world_from_local` (0 inside it), and from that box's centre.
struct BoxDistance {
  float nearest = 0.0f;
  float centre = 0.0f;
};

inline BoxDistance box_distance(const Aabb& local, const glm::mat4& world_from_local, glm::vec3 eye) {
  const glm::vec3 centre = glm::vec3(world_from_local * glm::vec4(local.center, 1.0f));
  const glm::mat3 m(world_from_local);
  const glm::vec3 h = local.half_extents;
  const glm::vec3 extent = glm::abs(m[0]) * h.x + glm::abs(m[1]) * h.y + glm::abs(m[2]) * h.z;
  const glm::vec3 outside = glm::max(glm::abs(eye - centre) - extent, glm::vec3(0.0f));
  return {glm::length(outside), glm::length(eye - centre)};
}

// How far from `eye` the farthest point of that same world-aligned box lies:
// no vertex the item's transform places in its box is farther.
inline float farthest_box_distance(const Aabb& local, const glm::mat4& world_from_local, glm::vec3 eye) {
  const glm::vec3 centre = glm::vec3(world_from_local * glm::vec4(local.center, 1.0f));
  const glm::mat3 m(world_from_local);
  const glm::vec3 h = local.half_extents;
  const glm::vec3 extent = glm::abs(m[0]) * h.x + glm::abs(m[1]) * h.y + glm::abs(m[2]) * h.z;
  return glm::length(glm::abs(eye - centre) + extent);
}

// What decides an opaque item's place in the order.
struct OpaqueOrder {
  std::int32_t rank = 0;
  std::uint32_t program = 0;
  const void* material = nullptr;
  const void* mesh = nullptr;
  BoxDistance distance;
};

namespace detail {

inline bool nearer(const BoxDistance& a, const BoxDistance& b) {
  if (a.nearest != b.nearest) return a.nearest < b.nearest;
  return a.centre < b.centre;
}

inline bool same_mesh_run(const OpaqueOrder& a, const OpaqueOrder& b) {
  return a.rank == b.rank && a.program == b.program && a.material == b.material && a.mesh == b.mesh;
}

// Rank, program, material: the parts of the order that never move.
inline int compare_state(const OpaqueOrder& a, const OpaqueOrder& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.program != b.program) return a.program < b.program ? -1 : 1;
  if (a.material != b.material) return std::less<const void*>()(a.material, b.material) ? -1 : 1;
  return 0;
}

}  // namespace detail

// Sorts `items` into the order above; `key(item)` gives an item's
// OpaqueOrder. Items equal in every part keep their order.
template <class T, class Key>
void order_opaque(std::vector<T>& items, Key&& key) {
  // First each mesh's items together, nearest first.
  std::stable_sort(items.begin(), items.end(), [&](const T& x, const T& y) {
    const OpaqueOrder a = key(x), b = key(y);
    if (const int c = detail::compare_state(a, b)) return c < 0;
    if (a.mesh != b.mesh) return std::less<const void*>()(a.mesh, b.mesh);
    return detail::nearer(a.distance, b.distance);
  });
  // Each item then takes the distance of its mesh's run (its first, nearest
  // item) and of its program and material's group (the nearest of those).
  struct Placed {
    BoxDistance group, run;
    T item;
  };
  std::vector<Placed> placed;
  placed.reserve(items.size());
  // A group's distance is known only at its end, so it is written to the
  // group's items once, when the next group starts (each item once: this
  // runs every frame).
  std::size_t group_start = 0;
  BoxDistance group;
  const auto close_group = [&] {
    for (std::size_t j = group_start; j < placed.size(); ++j) placed[j].group = group;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OpaqueOrder k = key(items[i]);
    const bool new_group = i == 0 || detail::compare_state(key(placed.back().item), k) != 0;
    const bool new_run = new_group || key(placed.back().item).mesh != k.mesh;
    if (new_group) {
      close_group();
      group_start = i;
      group = k.distance;
    } else if (detail::nearer(k.distance, group)) {
      group = k.distance;
    }
    placed.push_back({{}, new_run ? k.distance : placed.back().run, std::move(items[i])});
  }
  close_group();
  // Groups nearest first within a rank, and runs nearest first within a
  // group; groups or runs as near as each other keep the first sort's order.
  std::stable_sort(placed.begin(), placed.end(), [&](const Placed& x, const Placed& y) {
    const OpaqueOrder a = key(x.item), b = key(y.item);
    if (a.rank != b.rank) return a.rank < b.rank;
    if (detail::nearer(x.group, y.group)) return true;
    if (detail::nearer(y.group, x.group)) return false;
    if (const int c = detail::compare_state(a, b)) return c < 0;
    if (detail::nearer(x.run, y.run)) return true;
    if (detail::nearer(y.run, x.run)) return false;
    return std::less<const void*>()(a.mesh, b.mesh);
  });
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = std::move(placed[i].item);
}

}  // namespace engine::render
