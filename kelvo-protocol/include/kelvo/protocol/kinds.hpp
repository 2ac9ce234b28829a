#pragma once
// Building and unit kinds, and the fixed catalogue that names and describes
// each building kind. The value is the wire tag; the variant name is the JSON
// name (keys of the balance record's `buildings` and `speeds`).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace protocol {

enum class BuildingKind : std::uint8_t {
  Warehouse, House, TownHall, WallSegment, WatchTower, CerealField,
  Pasture, Orchard, OliveGrove, VegetableGarden, Vineyard, FishingPier,
};
inline constexpr std::size_t BUILDING_KIND_COUNT = 12;

inline constexpr std::array<BuildingKind, BUILDING_KIND_COUNT> ALL_BUILDING_KINDS = {
    BuildingKind::Warehouse, BuildingKind::House, BuildingKind::TownHall, BuildingKind::WallSegment,
    BuildingKind::WatchTower, BuildingKind::CerealField, BuildingKind::Pasture, BuildingKind::Orchard,
    BuildingKind::OliveGrove, BuildingKind::VegetableGarden, BuildingKind::Vineyard, BuildingKind::FishingPier,
};

inline constexpr std::array<std::string_view, BUILDING_KIND_COUNT> BUILDING_KIND_NAMES = {
    "Warehouse", "House", "TownHall", "WallSegment", "WatchTower", "CerealField",
    "Pasture", "Orchard", "OliveGrove", "VegetableGarden", "Vineyard", "FishingPier",
};

// The name of the kind's composite file (without ".json").
inline constexpr std::array<std::string_view, BUILDING_KIND_COUNT> BUILDING_FILE_NAMES = {
    "warehouse", "house", "town_hall", "wall_segment", "watch_tower", "cereal_field",
    "pasture", "orchard", "olive_grove", "vegetable_garden", "vineyard", "fishing_pier",
};

constexpr std::string_view building_kind_name(BuildingKind k) { return BUILDING_KIND_NAMES[static_cast<std::size_t>(k)]; }
constexpr std::string_view building_file_name(BuildingKind k) { return BUILDING_FILE_NAMES[static_cast<std::size_t>(k)]; }

// One catalogue entry: what players read about a kind.
struct BuildingInfo {
  std::string_view name;
  std::string_view description;
  bool stores_goods;
};

// The catalogue entry of a kind (constant data).
const BuildingInfo& building_info(BuildingKind kind);

// Where a kind may be placed: the steepest ground (in the units of
// atlas::slope_at), whether it may stand on water or on a river, and whether
// placing it clears the trees of its site (else a tree there refuses it).
struct SiteCheck {
  float max_slope;
  bool on_water;
  bool on_river;
  bool clears_trees;
};

inline constexpr std::array<SiteCheck, BUILDING_KIND_COUNT> SITE_CHECKS = {{
    {0.45f, false, false, false},  // Warehouse
    {0.45f, false, false, false},  // House
    {0.35f, false, false, true},   // TownHall
    {0.40f, false, false, true},   // WallSegment
    {0.40f, false, false, true},   // WatchTower
    {0.25f, false, false, true},   // CerealField
    {0.40f, false, false, true},   // Pasture
    {0.32f, false, false, true},   // Orchard
    {0.38f, false, false, true},   // OliveGrove
    {0.35f, false, false, true},   // VegetableGarden
    {0.38f, false, false, true},   // Vineyard
    {0.30f, true, true, true},     // FishingPier
}};

constexpr const SiteCheck& site_check(BuildingKind k) { return SITE_CHECKS[static_cast<std::size_t>(k)]; }

enum class UnitKind : std::uint8_t { Soldier, Villager, Scout };
inline constexpr std::size_t UNIT_KIND_COUNT = 3;
inline constexpr std::array<UnitKind, UNIT_KIND_COUNT> ALL_UNIT_KINDS = {UnitKind::Soldier, UnitKind::Villager,
                                                                         UnitKind::Scout};
inline constexpr std::array<std::string_view, UNIT_KIND_COUNT> UNIT_KIND_NAMES = {"Soldier", "Villager", "Scout"};
constexpr std::string_view unit_kind_name(UnitKind k) { return UNIT_KIND_NAMES[static_cast<std::size_t>(k)]; }

constexpr std::uint32_t codec_variants(BuildingKind) { return BUILDING_KIND_COUNT; }
constexpr std::uint32_t codec_variants(UnitKind) { return UNIT_KIND_COUNT; }
constexpr std::span<const std::string_view> json_variant_names(BuildingKind) { return BUILDING_KIND_NAMES; }
constexpr std::span<const std::string_view> json_variant_names(UnitKind) { return UNIT_KIND_NAMES; }

}  // namespace protocol
