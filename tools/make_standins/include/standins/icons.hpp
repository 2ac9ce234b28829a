#pragma once
// The stand-in icons of the HUD's build buttons, one per kind a villager
// can build, each telling itself apart at a glance: a crate (the warehouse),
// a house under a red roof, a field of wheat, a fenced pasture, an apple
// tree, an olive tree, rows of cabbages, a bunch of grapes and a pier over
// water. 64 × 64 RGBA PNG files at `ui/icons/<kind's file name>.png`, where
// the icon renderer writes the real ones.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"

namespace standins::icons {

inline constexpr int SIZE = 64;
inline constexpr std::string_view WAREHOUSE = "ui/icons/warehouse.png";
inline constexpr std::string_view HOUSE = "ui/icons/house.png";

struct Icon {
  std::string_view path;
  std::vector<std::uint8_t> (*pixels)();
};

// The RGBA pixels, row by row from the top.
std::vector<std::uint8_t> crate_pixels();
std::vector<std::uint8_t> house_pixels();
std::vector<std::uint8_t> field_pixels();
std::vector<std::uint8_t> pasture_pixels();
std::vector<std::uint8_t> orchard_pixels();
std::vector<std::uint8_t> olive_pixels();
std::vector<std::uint8_t> garden_pixels();
std::vector<std::uint8_t> vineyard_pixels();
std::vector<std::uint8_t> pier_pixels();

// Every icon the family writes, the build row's order.
std::span<const Icon> all();

// The family's writer.
kelvo::Result<void> write(const std::filesystem::path& assets);

}  // namespace standins::icons
