#pragma once
// What the ground holds for the World: the ore veins with their changed
// amounts, the felled trees with their tile index and the trees wood cutters
// claimed.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/protocol/resource.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/tile_index.hpp"

namespace server {

// One generated ore vein as the server reads it.
struct Vein {
  Vec3 position{};
  std::uint32_t amount = 0;
  std::uint8_t kind = 0;  // 0 stone, 1 iron ore, 2 clay
};

// The generated ore veins with the amounts mining has changed: a vein's
// amount is its changed one, else its generated one. Only the changed amounts
// are saved (overlays.ksave) and sent; the generated table is the boot's.
// Veins are reached in id order.
class OreVeins {
 public:
  using Map = std::map<VeinId, Vein>;
  using Amounts = std::map<VeinId, std::uint32_t>;

  // The generated table replaces the veins; the changed amounts stay.
  void set_generated(Map veins) { veins_ = std::move(veins); }
  // One generated vein more (or again).
  void add(VeinId id, const Vein& vein) { veins_[id] = vein; }

  const Vein* find(VeinId id) const;
  const Vein& at(VeinId id) const { return veins_.at(id); }
  bool contains(VeinId id) const { return veins_.contains(id); }
  std::size_t size() const { return veins_.size(); }
  Map::const_iterator begin() const { return veins_.begin(); }
  Map::const_iterator end() const { return veins_.end(); }

  // The vein's amount now; 0 for a vein that does not exist.
  std::uint32_t amount(VeinId id) const;
  struct Take {
    std::uint32_t remaining;
    bool exhausted;
  };
  // Lowers the vein by at most `amount`; none for a vein that does not exist.
  std::optional<Take> take(VeinId id, std::uint32_t amount);
  // The amount a save holds (whether or not the vein exists yet).
  void set_amount(VeinId id, std::uint32_t amount) { amounts_[id] = amount; }
  // Back to the generated amounts (before a load's).
  void clear_amounts() { amounts_.clear(); }
  const Amounts& changed_amounts() const { return amounts_; }

 private:
  Map veins_;
  Amounts amounts_;
};

// The product of a vein kind: 0 Stone, 1 IronOre, 2 Clay; any other kind by
// kind mod 4 as Stone, IronOre, Clay, Clay.
protocol::Resource vein_product(std::uint8_t kind);

// The direction of a tree: the centre of its fine cell.
Vec3 tree_direction(TreeId tree);

// felled_trees with felled_tiles: every tree with a felling time is in the
// tile index once. A time of plus or minus infinity means gone for good.
// Trees are reached in id order.
class FelledTrees {
 public:
  using Map = std::map<TreeId, double>;

  // A felling: a tree gone for good stays so; otherwise its time becomes
  // `time`, and a tree felled for the first time joins the tile index.
  void fell(TreeId tree, double time);
  // Stores the time whatever the tree held (a loaded save, a tree that will
  // never grow again); a new tree joins the tile index.
  void set(TreeId tree, double time);
  // Forgets the tree (it has grown again); false when it was not felled.
  bool erase(TreeId tree);

  // Derives the tile index from the felled trees again (after a load).
  void rebuild_tiles();

  std::optional<double> time_of(TreeId tree) const;
  bool contains(TreeId tree) const { return times_.contains(tree); }
  std::size_t size() const { return times_.size(); }
  Map::const_iterator begin() const { return times_.begin(); }
  Map::const_iterator end() const { return times_.end(); }
  // The felled trees by tile, each with its time: a wood cutter's planning
  // reads hundreds of them under the world lock, without a look-up each.
  const TileIndex<TreeId, double>& felled_tiles() const { return tiles_; }

 private:
  Map times_;
  TileIndex<TreeId, double> tiles_;
};

// claims: the trees wood cutters have reserved, each with its holder, and
// their tile index so that a planner only looks at the claims around it.
// Trees are reached in id order.
class TreeClaims {
 public:
  using Map = std::map<TreeId, UnitId>;

  std::optional<UnitId> holder(TreeId tree) const;
  // The unit holds the tree from now on (whoever held it before).
  void claim(TreeId tree, UnitId unit);
  // Gives up the unit's claim of the tree; false when another unit (or
  // nobody) holds it.
  bool release(TreeId tree, UnitId unit);

  bool contains(TreeId tree) const { return holders_.contains(tree); }
  std::size_t size() const { return holders_.size(); }
  bool empty() const { return holders_.empty(); }
  Map::const_iterator begin() const { return holders_.begin(); }
  Map::const_iterator end() const { return holders_.end(); }
  // The claimed trees of the tiles within about radius + 32 game units.
  std::vector<TreeId> near(const Vec3& point, double radius_gu) const { return tiles_.query_around(point, radius_gu); }
  // The claimed trees of tiles from tiles_around.
  std::vector<TreeId> in_tiles(const std::vector<std::uint64_t>& keys) const { return tiles_.query_tiles(keys); }

 private:
  Map holders_;
  TileIndex<TreeId> tiles_;
};

}  // namespace server
