#pragma once
// The nineteen goods of the game. The value is the wire tag and the index of
// the names; the variant name is the JSON name, the display name is what
// players read and type.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace protocol {

enum class Resource : std::uint8_t {
  Clay, Stone, IronOre, Wood, Apples, Grapes, Fish, Cheese, Wheat, Rice,
  Maize, Meat, Olives, Vegetables, Straw, Hide, Wax, Fertilizer, FishOil,
};

inline constexpr std::size_t RESOURCE_COUNT = 19;

inline constexpr std::array<std::string_view, RESOURCE_COUNT> RESOURCE_NAMES = {
    "Clay", "Stone", "IronOre", "Wood", "Apples", "Grapes", "Fish", "Cheese", "Wheat", "Rice",
    "Maize", "Meat", "Olives", "Vegetables", "Straw", "Hide", "Wax", "Fertilizer", "FishOil",
};

inline constexpr std::array<std::string_view, RESOURCE_COUNT> RESOURCE_DISPLAY_NAMES = {
    "Clay", "Stone", "Iron Ore", "Wood", "Apples", "Grapes", "Fish", "Cheese", "Wheat", "Rice",
    "Maize", "Meat", "Olives", "Vegetables", "Straw", "Hide", "Wax", "Fertilizer", "Fish Oil",
};

inline constexpr std::array<Resource, RESOURCE_COUNT> ALL_RESOURCES = {
    Resource::Clay, Resource::Stone, Resource::IronOre, Resource::Wood, Resource::Apples,
    Resource::Grapes, Resource::Fish, Resource::Cheese, Resource::Wheat, Resource::Rice,
    Resource::Maize, Resource::Meat, Resource::Olives, Resource::Vegetables, Resource::Straw,
    Resource::Hide, Resource::Wax, Resource::Fertilizer, Resource::FishOil,
};

constexpr std::string_view resource_name(Resource r) { return RESOURCE_NAMES[static_cast<std::size_t>(r)]; }
constexpr std::string_view resource_display_name(Resource r) {
  return RESOURCE_DISPLAY_NAMES[static_cast<std::size_t>(r)];
}

// Food is Apples to Vegetables; cereal is Wheat, Rice and Maize.
constexpr bool is_food(Resource r) {
  auto v = static_cast<std::uint8_t>(r);
  return v >= 4 && v <= 13;
}
constexpr bool is_cereal(Resource r) {
  auto v = static_cast<std::uint8_t>(r);
  return v >= 8 && v <= 10;
}

// A resource typed by a person: only ASCII letters and digits count, case
// ignored, compared with the display names ("Iron Ore", "iron_ore", "IRONORE").
std::optional<Resource> resource_parse(std::string_view text);

// Variant-name order: the names compared as bytes, shorter first on a common prefix.
constexpr bool compare_by_key_fn(Resource a, Resource b) { return resource_name(a) < resource_name(b); }

// Binary codec: the value as a varint. JSON: the variant name.
constexpr std::uint32_t codec_variants(Resource) { return RESOURCE_COUNT; }
constexpr std::span<const std::string_view> json_variant_names(Resource) { return RESOURCE_NAMES; }

}  // namespace protocol
