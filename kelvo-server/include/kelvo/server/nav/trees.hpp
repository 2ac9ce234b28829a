#pragma once
// The planet's standing trees on the server. Whether a fine cell holds a tree
// follows from a fixed rule over the atlas, the rivers, the ore veins and the
// world seed; the start-up build evaluates it for every fine cell once and
// publishes the result as the tree index (kept in the derived-data cache as
// "tree_index"). Tree queries read the index once it is published and apply
// the rule cell by cell before that: with rivers and veins loaded both give
// the same trees.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "kelvo/core/tree_index.hpp"
#include "kelvo/server/nav/data.hpp"

namespace nav {

// The seed hash of the rule: SplitMix64's output step of seed ^ 0x77ee.
std::uint64_t tree_seed_hash(std::uint64_t seed);

// The draw of a fine cell in [0, 1) from its key and the seed hash.
double tree_draw(std::uint64_t cell_key, std::uint64_t seed_hash);

// The chance that a cell of a biome weight holds a tree: 0.6 x weight (in
// f32), at most 0.95.
double tree_probability(float weight);

// The whole placement rule for one fine cell, sampling `atlas` (a missing
// tile means no tree).
bool holds_tree(const atlas::Atlas& atlas, const NavData& nav, const NavCell& cell, std::uint64_t seed_hash);

// The tree bitmap of one face (its words; empty when the face holds no tree),
// with a private atlas sampler over the directory. Stopped, it is incomplete.
std::vector<std::uint64_t> tree_occupancy_face(const std::filesystem::path& atlas_dir, const NavData& nav,
                                               std::uint64_t seed, std::uint8_t face, std::stop_token stop = {});

// The first key word of the index's cache entry: the seed with the version
// of the placement rule, so that an index an older rule placed is built anew.
std::uint64_t tree_index_cache_word(std::uint64_t seed);

// Reads the index from the cache or builds it on six threads (and caches it),
// then publishes it; does nothing once one is published. Stopped, it
// publishes and caches nothing.
void build_tree_index(NavData& nav, std::uint64_t seed, std::stop_token stop = {});

bool tree_index_ready(const NavData& nav);

// The widest tree query: the radius comes from the balance record, which an
// administrator can tune, and the scan grows with its square.
inline constexpr double MAX_TREE_QUERY_GU = 1000.0;

// The trees within `radius` game units (at most MAX_TREE_QUERY_GU) of a point,
// nearest first (tree_index::order_nearest_first), none of them in `leave_out`. Each hit carries the
// tree's key (its id) and the centre direction of its cell.
std::vector<tree_index::TreeHit> trees_near(const NavData& nav, const Vec3& centre, double radius,
                                            const std::unordered_set<std::uint64_t>& leave_out, std::uint64_t seed);

}  // namespace nav
