/*
 * Tracks what players change on the ground: ore taken, trees felled and trees claimed by units.
 * Veins keep their starting amount and a separate entry once something is taken. Felled trees and
 * claims each pair a map with a tile index, and every change has to reach both.
 */
#include "kelvo/server/world/ground.hpp"

#include <cmath>

#include "kelvo/core/cube.hpp"

namespace server {

// Kinds repeat in fours: 5 gives 1, iron ore, and 6 gives 2, clay. Remainders 2 and 3 are both
// clay.
protocol::Resource vein_product(std::uint8_t kind) {
  switch (kind % 4) {
    case 0: return protocol::Resource::Stone;
    case 1: return protocol::Resource::IronOre;
    default: return protocol::Resource::Clay;
  }
}

Vec3 tree_direction(TreeId tree) { return cube::pixel_key_dir(tree.value); }

const Vein* OreVeins::find(VeinId id) const {
  auto it = veins_.find(id);
  return it == veins_.end() ? nullptr : &it->second;
}

std::uint32_t OreVeins::amount(VeinId id) const {
  auto v = veins_.find(id);
  if (v == veins_.end()) return 0;
  if (auto a = amounts_.find(id); a != amounts_.end()) return a->second;
  return v->second.amount;
}

// Returns what remains, not what was taken, and whether the vein is now empty. From 30, taking 12
// gives 18 and false; taking 50 gives 0 and true. The stored 0 stays, so the vein remains empty.
std::optional<OreVeins::Take> OreVeins::take(VeinId id, std::uint32_t amount) {
  auto v = veins_.find(id);
  if (v == veins_.end()) return std::nullopt;
  auto a = amounts_.find(id);
  const std::uint32_t current = a != amounts_.end() ? a->second : v->second.amount;
  if (current == 0) return Take{0, true};
  const std::uint32_t remaining = amount >= current ? 0 : current - amount;
  amounts_[id] = remaining;
  return Take{remaining, amount >= current};
}

// An infinite time marks a tree that stays down for good, and felling it again must not replace
// that with a finite one. set has no such guard.
void FelledTrees::fell(TreeId tree, double time) {
  auto it = times_.find(tree);
  if (it != times_.end()) {
    if (!std::isinf(it->second)) {
      it->second = time;
      tiles_.set_value(tree, tree_direction(tree), time);
    }
    return;
  }
  set(tree, time);
}

void FelledTrees::set(TreeId tree, double time) {
  auto [it, fresh] = times_.insert_or_assign(tree, time);
  // A tree already indexed only gets a new value, so it has one tile entry.
  if (fresh) {
    tiles_.insert(tree, tree_direction(tree), time);
  } else {
    tiles_.set_value(tree, tree_direction(tree), time);
  }
}

bool FelledTrees::erase(TreeId tree) {
  if (times_.erase(tree) == 0) return false;
  tiles_.remove(tree, tree_direction(tree));
  return true;
}

void FelledTrees::rebuild_tiles() {
  tiles_.clear();
  for (const auto& [id, t] : times_) tiles_.insert(id, tree_direction(id), t);
}

std::optional<double> FelledTrees::time_of(TreeId tree) const {
  auto it = times_.find(tree);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

std::optional<UnitId> TreeClaims::holder(TreeId tree) const {
  auto it = holders_.find(tree);
  if (it == holders_.end()) return std::nullopt;
  return it->second;
}

// The latest claim wins and the former holder is not told. The tile entry belongs to the tree, not
// the unit, so a change of holder leaves it alone.
void TreeClaims::claim(TreeId tree, UnitId unit) {
  auto [it, fresh] = holders_.insert_or_assign(tree, unit);
  if (fresh) tiles_.insert(tree, tree_direction(tree));
}

bool TreeClaims::release(TreeId tree, UnitId unit) {
  auto it = holders_.find(tree);
  // A late release from a former holder must not drop the claim of the unit that took over.
  if (it == holders_.end() || it->second != unit) return false;
  holders_.erase(it);
  tiles_.remove(tree, tree_direction(tree));
  return true;
}

}  // namespace server
