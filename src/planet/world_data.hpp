#pragma once
// Process-wide world data the chunk builds read besides the atlas: the tree
// model catalogue (set once the tree models are loaded), the felled tree cells
// (filled from the server's cuts), the tree cells the buildings' sites clear,
// the ore-vein index (set once the veins are generated) and the world seed
// (the server's, once the client joins). Each is set by its own subsystem and
// only read here; `BuildWorld` gathers them for one build, so tests can hand a
// build their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "game_state/state.hpp"
#include "kelvo/core/atlas.hpp"
#include "rivers/river_index.hpp"

namespace planet {

struct TreeModelFlags {
  bool thin = false;   // evergreen: keeps its model in winter
  bool large = false;  // a large live model takes a large dead one in winter
};

// The tree models as the chunk builds choose them, by model index.
struct TreeCatalogue {
  std::vector<TreeModelFlags> models;
  std::vector<std::uint16_t> common;      // living, neither flag
  std::vector<std::uint16_t> large;       // living, large
  std::vector<std::uint16_t> thin;        // living, thin
  std::vector<std::uint16_t> dead;        // dead, not large
  std::vector<std::uint16_t> large_dead;  // dead, large
};

// Set once; later calls are ignored. Set it only once the model meshes exist:
// a build that places trees before then has its layer dropped, and that chunk
// shows no forest until it is built again.
void set_tree_catalogue(TreeCatalogue catalogue);
const TreeCatalogue* tree_catalogue();

// The ids of the trees felled, by the server or by "/treepick" (their cells:
// face << 48 | column << 24 | row on the 16,384 grid), for the whole process.
// Builds hold the read lock while they place trees.
struct FelledTrees {
  std::shared_mutex mutex;
  std::unordered_set<std::uint64_t> keys;
};
inline FelledTrees FELLED_TREES;
// The cells of the trees under the sites of the buildings that clear their
// ground (the farms, the town hall, walls and towers, the pier), in the same
// form: the terrain shows no tree there, felled or not. Builds hold its read
// lock too.
inline FelledTrees CLEARED_TREES;

// Every ore vein's direction, and the veins by bucket (face << 48 | column <<
// 24 | row, 626 buckets per face edge), indices into `dirs` ascending.
struct VeinIndex {
  std::vector<glm::dvec3> dirs;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> buckets;
};
inline constexpr std::uint32_t VEIN_BUCKETS = 626;
// The bucket of a direction; u or v of exactly 1 falls into the last one.
std::uint64_t vein_bucket_key(const glm::dvec3& dir);
// The index of the world being played, none until the client has generated
// its veins. Joining a world of another seed replaces it whole: a build that
// took the old one keeps it, unchanged, until it ends.
void set_vein_index(std::shared_ptr<const VeinIndex> index);
std::shared_ptr<const VeinIndex> vein_index();
// Whether a vein of the index lies less than 2.6 game units (along the
// surface) from a direction: the veins of the buckets under a 7 x 7 stencil
// 16 units apart around it. False without an index.
bool vein_near(const VeinIndex* index, const glm::dvec3& dir);
// The same over the index of this moment.
bool vein_near(const glm::dvec3& dir);

// The atlas samplers of the tree step, over "assets/atlas".
const atlas::Atlas& atlas_sampler();

// What one chunk build reads of the world.
struct BuildWorld {
  std::shared_ptr<const rivers::ClientRiverIndex> rivers;  // none: no river steps
  const TreeCatalogue* trees = nullptr;                    // none: no trees
  FelledTrees* felled = nullptr;
  FelledTrees* cleared = nullptr;
  std::shared_ptr<const VeinIndex> veins;
  const atlas::Atlas* atlas = nullptr;
  std::uint64_t seed = game::DEFAULT_WORLD_SEED;
  // The process-wide river data, taken by the build itself: its first reader
  // loads it, and that should be a build task rather than the frame.
  bool rivers_from_process = false;

  // The process-wide values of this moment.
  static BuildWorld process();
};

}  // namespace planet
