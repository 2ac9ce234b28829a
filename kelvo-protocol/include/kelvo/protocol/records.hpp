#pragma once
// The records that describe world objects to the clients: units, buildings,
// ore-vein amounts, territories, settlements and navigation cells. The unit
// and building records are also how the server keeps those objects and how it
// writes them into save files: one writer and one reader for every use.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/resource.hpp"
#include "kelvo/protocol/sphere_path.hpp"
#include "kelvo/protocol/stock.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

// What a unit is doing, 0 to 9: set by the server's job step leg by leg,
// read by the client's unit animation. 0 is a unit just given a new order.
struct UnitActivity {
  static constexpr std::uint32_t COUNT = 10;
  std::uint8_t value = 0;

  void encode(codec::Writer& w) const { w.variant(value); }
  bool codec_decode(codec::Reader& r) {
    std::uint32_t v = 0;
    if (!r.take_variant(COUNT, v)) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
  }
  friend bool operator==(const UnitActivity&, const UnitActivity&) = default;
};

struct UnitRecord {
  std::uint64_t id = 0;
  PlayerId owner{};
  UnitKind kind = UnitKind::Villager;
  // The current route, its start time and speed (written inline); a standing
  // unit has one point, where it stands.
  SpherePath path;
  UnitActivity activity;
  Stock carried;
  std::optional<JobTarget> task;
  KELVO_CODEC_FIELDS(id, owner, kind, path, activity, carried, task)
  friend bool operator==(const UnitRecord&, const UnitRecord&) = default;
};

struct BuildingRecord {
  // A settlement's id is the id of its town hall.
  std::uint64_t id = 0;
  PlayerId owner{};
  BuildingKind kind = BuildingKind::House;
  Vec3 position{};
  float heading = 0;
  // The shape points given with the placing order, unchanged.
  std::vector<Vec3> points;
  std::uint32_t health = 0;
  Stock stock;
  bool completed = false;
  // Construction materials still lacking.
  Stock missing;
  // The crop chosen for a field; it replaces the cereals among the outputs.
  std::optional<Resource> crop;
  float yield_scale = 1.0f;
  std::uint8_t level = 1;
  // The town hall that founded the player's capital.
  bool capital = false;

  // Derived on demand from the kind's parameters in a balance record (the
  // current one unless given), never stored.
  //
  // 1 when completed or when the kind costs nothing; else (cost - missing,
  // at least 0) / cost over the summed amounts.
  float construction_progress(const balance::Balance& b = balance::balance_current()) const;
  // The kind's outputs, with the crop (when chosen) in place of every cereal.
  Stock outputs(const balance::Balance& b = balance::balance_current()) const;
  // The factor on a production cycle's outputs: the kind's yield at the
  // building's latitude and the day, times max(yield_scale, 0).
  float production_rate(double day_of_year, double days_per_year) const;
  KELVO_CODEC_FIELDS(id, owner, kind, position, heading, points, health, stock, completed, missing, crop, yield_scale,
                     level, capital)
  friend bool operator==(const BuildingRecord&, const BuildingRecord&) = default;
};

struct VeinAmount {
  std::uint64_t id = 0;
  // Above 0: an emptied vein is reported as depleted instead.
  std::uint32_t amount = 0;
  KELVO_CODEC_FIELDS(id, amount)
  friend bool operator==(const VeinAmount&, const VeinAmount&) = default;
};

// The radius of every start territory the server assigns, in game units.
inline constexpr double TERRITORY_RADIUS = 140.0;

struct TerritoryEntry {
  PlayerId player{};
  Vec3 centre{};
  double radius = TERRITORY_RADIUS;
  // The sum of the player id's bytes modulo 256.
  std::uint8_t tint_seed = 0;
  KELVO_CODEC_FIELDS(player, centre, radius, tint_seed)
  friend bool operator==(const TerritoryEntry&, const TerritoryEntry&) = default;
};

std::uint8_t territory_tint_seed(const PlayerId& player);
TerritoryEntry make_territory_entry(const PlayerId& player, const Vec3& centre, double radius = TERRITORY_RADIUS);

// The alternatives carry no default member initialisers (see JobTarget).
struct SettlementView {
  // A settlement outside the receiving player's vision.
  struct Remote {
    std::uint64_t id;
    PlayerId owner;
    Vec3 centre;
    float inner_radius;  // 40.0
    float outer_radius;  // 140.0, the territory radius
    KELVO_CODEC_FIELDS(id, owner, centre, inner_radius, outer_radius)
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  // A settlement inside the player's vision, with the settlement panel's figures.
  struct Visible {
    std::uint64_t id;
    PlayerId owner;
    Vec3 centre;
    std::uint32_t population;
    std::uint32_t capacity;
    float morale;  // a fraction
    // Being simulated: the game time is before the time the server keeps it live until.
    bool live;
    // At most one entry per resource, ordered by variant name as bytes.
    Stock stock;
    std::uint32_t extra_count;
    std::uint32_t idle;
    // Production per game day, rates above 0, one per resource, largest first.
    std::vector<std::pair<Resource, float>> production;
    std::uint32_t food;
    std::uint32_t food_kinds;
    std::uint32_t starving_days;
    KELVO_CODEC_FIELDS(id, owner, centre, population, capacity, morale, live, stock, extra_count, idle, production,
                       food, food_kinds, starving_days)
    friend bool operator==(const Visible&, const Visible&) = default;
  };

  std::variant<Remote, Visible> value;

  std::uint64_t id() const {
    return std::visit([](const auto& v) { return v.id; }, value);
  }
  KELVO_CODEC_FIELDS(value)
  friend bool operator==(const SettlementView&, const SettlementView&) = default;
};

inline constexpr float SETTLEMENT_INNER_RADIUS = 40.0f;
inline constexpr float SETTLEMENT_OUTER_RADIUS = 140.0f;

// One cell of the server's navigation grid: 97 bytes on the wire.
struct NavCell {
  // Unit vectors in the order (k, i), (k+1, i), (k+1, i+1), (k, i+1).
  std::array<Vec3, 4> corners{};
  bool walkable = false;
  KELVO_CODEC_FIELDS(corners, walkable)
  friend bool operator==(const NavCell&, const NavCell&) = default;
};

// The most cells one region reply can carry within the frame limit.
inline constexpr std::size_t MAX_NAV_CELLS_PER_MSG = 10'810;

// Cells per cube-face edge of the fine and the coarse navigation grids.
inline constexpr std::uint32_t NAV_FINE_CELLS = 16'384;
inline constexpr std::uint32_t NAV_COARSE_CELLS = 512;

// Whether units may walk in cell (column k, row i) of a face.
using NavWalkable = std::function<bool(std::uint8_t face, std::uint32_t k, std::uint32_t i)>;

// The cells of a region reply: the cells of the centre's face within
// `half_width` radians of arc of the centre along both face axes, row by row
// (rows outer, columns inner). A half-width of 0 gives the one cell holding
// the centre (none on a cell border). The list stops at
// MAX_NAV_CELLS_PER_MSG cells so the reply always fits one frame.
std::vector<NavCell> nav_region_cells(const Vec3& centre, float half_width, bool fine, const NavWalkable& walkable);

}  // namespace protocol
