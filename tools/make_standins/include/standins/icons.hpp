#pragma once
// The stand-in icons of the HUD's build buttons: a crate (the warehouse) and
// a house with a roof (every other building), 64 × 64 RGBA PNG files below
// `ui/icons/`.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"

namespace standins::icons {

inline constexpr int SIZE = 64;
inline constexpr std::string_view WAREHOUSE = "ui/icons/warehouse.png";
inline constexpr std::string_view HOUSE = "ui/icons/house.png";

// The RGBA pixels, row by row from the top.
std::vector<std::uint8_t> crate_pixels();
std::vector<std::uint8_t> house_pixels();

// The family's writer.
kelvo::Result<void> write(const std::filesystem::path& assets);

}  // namespace standins::icons
