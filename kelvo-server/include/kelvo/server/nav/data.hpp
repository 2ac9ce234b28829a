#pragma once
// The server's shared navigation data: the ground knowledge of path finding
// and jobs, filled by start-up threads and read by every search.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/tree_index.hpp"
#include "kelvo/protocol/footprint.hpp"
#include "kelvo/server/nav/cell.hpp"

namespace server {
class StartSiteMemo;
}  // namespace server

namespace nav {

// A value set once by its one producer and then read without a lock; never reset.
template <class T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;
  ~SetOnce() { delete ptr_.load(std::memory_order_acquire); }

  bool is_set() const { return ptr_.load(std::memory_order_acquire) != nullptr; }
  // The value, or null while unset.
  const T* get() const { return ptr_.load(std::memory_order_acquire); }
  // Stores the value; false (and the value dropped) when already set.
  bool set(T value) {
    auto owned = std::make_unique<T>(std::move(value));
    const T* expected = nullptr;
    if (ptr_.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
      owned.release();
      return true;
    }
    return false;
  }

 private:
  std::atomic<const T*> ptr_{nullptr};
};

// Words of one face bitmap of n cells per edge.
inline constexpr std::size_t face_words(std::uint32_t n) { return static_cast<std::size_t>(n) * n / 64; }

// One bitmap per face of n x n bits; bit (u + n*v). A face whose word list is
// empty has every bit clear: faces without data cost no memory.
struct FaceBits {
  std::vector<std::uint64_t> words;

  bool bit(std::uint32_t u, std::uint32_t v, std::uint32_t n) const {
    if (words.empty()) return false;
    const std::size_t i = static_cast<std::size_t>(u) + static_cast<std::size_t>(n) * v;
    return (words[i >> 6] >> (i & 63)) & 1u;
  }
  // Allocates the words (all clear) on first write.
  void set(std::uint32_t u, std::uint32_t v, std::uint32_t n) {
    if (words.empty()) words.assign(face_words(n), 0);
    const std::size_t i = static_cast<std::size_t>(u) + static_cast<std::size_t>(n) * v;
    words[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
};

// Fine walkability: a set bit is blocked. 16384 cells per face edge.
struct FineGrid {
  std::array<FaceBits, 6> faces;
  bool blocked(const NavCell& c) const { return faces[c.face % 6].bit(c.u, c.v, FINE_N); }
};

// Coarse graph: a set bit is a node (walkable). 512 cells per face edge.
struct CoarseGraph {
  std::array<FaceBits, 6> faces;
  bool is_node(const NavCell& c) const { return faces[c.face % 6].bit(c.u, c.v, COARSE_N); }
};

// Ore-vein positions bucketed 626 per face edge.
struct VeinIndex {
  std::vector<Vec3> positions;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> buckets;

  static std::uint64_t bucket_key(const Vec3& dir);
  static VeinIndex build(std::vector<Vec3> positions);
};

// The fine-cell keys no unit may enter whatever the ground (the building
// sites and buildings), at 16384 cells per face edge.
using BlockedCells = std::unordered_set<std::uint64_t>;

// A biome tile of the atlas: tile x and y (0..63), face and level.
using BiomeTileKey = cube::ChunkKey;

struct NavData {
  std::filesystem::path atlas_dir;
  // Height and biome samples with their own locked tile caches; null when the
  // data was made without an atlas.
  std::unique_ptr<atlas::Atlas> atlas;

  // Set once by the river thread: the index first, then the near set.
  SetOnce<rivers::RiverIndex> rivers;
  SetOnce<std::unordered_set<std::uint64_t>> river_near;
  SetOnce<VeinIndex> veins;

  // Collider shapes and work spots of each building kind's composite.
  footprint::Footprints footprints;
  footprint::WorkSpots work_slots;

  // Cells no unit may enter, whatever the ground. Writers wait for searches.
  mutable std::shared_mutex blocked_lock;
  BlockedCells blocked;

  mutable std::shared_mutex fine_lock;
  std::shared_ptr<const FineGrid> fine;
  mutable std::shared_mutex coarse_lock;
  std::shared_ptr<const CoarseGraph> coarse;

  // The planet's standing trees, once built or read from the cache; until
  // then tree queries evaluate the placement rule cell by cell.
  mutable std::shared_mutex trees_lock;
  std::shared_ptr<const tree_index::TreeIndex> trees;

  std::atomic<std::uint64_t> coarse_nodes{0};
  mutable std::atomic<std::uint8_t> faces_built{0};

  // How the builds that cover the planet face by face run body(face) for the
  // six faces: unset, on six threads of their own; tests put failing
  // workers in their place (one that cannot start, one out of memory).
  std::function<void(const std::function<void(std::uint8_t)>& body)> face_workers;
  // Set once the "nav-cache" builds have ended on a failure: what they had
  // not published stays unpublished for the run, and the searches keep the
  // per-cell rule.
  std::atomic<bool> builds_failed{false};
  // Set when a read of the world data was refused by the system (a failing
  // device, a refused right) rather than finding no file: a build that went
  // on without it is published for this run but not kept in the derived-data
  // cache, where the later starts would take it for the world's.
  mutable std::atomic<bool> world_data_refused{false};
  // Whether all the world data this navigation data was built from was read
  // (or found missing), so that what is derived from it may be cached.
  bool world_data_seen() const {
    return !world_data_refused.load() && (!atlas || atlas->refused_reads() == 0);
  }

  // What the start-territory searches over this data learnt of the ground;
  // made by the first search, used only under their lock (territory.cpp).
  std::shared_ptr<server::StartSiteMemo> start_sites;

  // The level-6 biome tile, or null when it is missing or unreadable (a
  // missing tile is remembered until the cache is flushed).
  std::shared_ptr<const atlas::BiomeTile> biome_tile(const BiomeTileKey& key) const {
    return atlas ? atlas->biome_tile(key) : nullptr;
  }

  // The key of the caches derived from the world data under atlas_dir
  // (cache::world_data_fingerprint), taken once and shared by the boot work:
  // on a loose-file atlas it reads the metadata of every tile file, a good
  // part of a second on the full planet, and the world data is judged as it
  // was at boot.
  std::uint64_t world_fingerprint() const;

  void block_cells(const std::vector<std::uint64_t>& keys);
  void unblock_cells(const std::vector<std::uint64_t>& keys);

  std::shared_ptr<const FineGrid> fine_grid() const;
  std::shared_ptr<const CoarseGraph> coarse_graph() const;
  void publish_fine(std::shared_ptr<const FineGrid> g);
  void publish_coarse(std::shared_ptr<const CoarseGraph> g);
  std::shared_ptr<const tree_index::TreeIndex> published_trees() const;
  void publish_trees(std::shared_ptr<const tree_index::TreeIndex> index);

 private:
  mutable std::once_flag fingerprint_once_;
  mutable std::uint64_t fingerprint_ = 0;
};

bool fine_grid_ready(const NavData& nav);
bool coarse_graph_ready(const NavData& nav);

// Walkability from the world data alone (before the fine grid exists).
bool ground_walkable(const NavData& nav, const NavCell& cell);

// A batch of walkability tests under one read lock of the blocked-cell set.
class WalkContext {
 public:
  explicit WalkContext(const NavData& nav);
  bool is_walkable(const NavCell& fine) const;
  // A cell of n per edge: its centre's fine cell and four probes 0.35 cells away.
  bool coarse_walkable(const NavCell& cell, std::uint32_t n) const;
  const NavData& nav() const { return nav_; }

 private:
  const NavData& nav_;
  std::shared_lock<std::shared_mutex> guard_;
  std::shared_ptr<const FineGrid> fine_;
};

inline WalkContext walk_context(const NavData& nav) { return WalkContext(nav); }

bool is_walkable(const NavData& nav, const NavCell& fine);

// Whether the fine cell of a direction is one a building blocks.
bool in_blocked_cells(const NavData& nav, const Vec3& dir);

// True when a vein lies closer than radius + 2 game units; false while the
// vein slot is unset.
bool vein_near(const NavData& nav, const Vec3& p, double radius_gu);
// True when a vein lies closer than radius game units; false while the vein
// slot is unset.
bool vein_within(const NavData& nav, const Vec3& p, double radius_gu);
// vein_within for callers that already know the veins around p: `around`
// holds every position of the vein index closer than the radius to p, and
// maybe more. The same answer, mostly without laying the stencil.
bool vein_within_among(const NavData& nav, const Vec3& p, double radius_gu, std::span<const Vec3> around);

}  // namespace nav
