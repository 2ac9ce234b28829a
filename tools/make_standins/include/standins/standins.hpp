#pragma once
// The stand-in art of the sample world: plain but recognisable models, clips,
// sounds, icons and colour tables written below an installation's assets
// folder, one family per source file. The game has no art of its own; every
// feature that needs files adds its family here.

#include <filesystem>
#include <span>
#include <string_view>

#include "kelvo/base/error.hpp"

namespace standins {

struct Family {
  std::string_view name;
  // Writes the family's files below `assets` (creating folders as needed).
  kelvo::Result<void> (*write)(const std::filesystem::path& assets);
};

// Every family, in the order they are written.
std::span<const Family> families();

// Writes every family (or only those named in `only`, when it is not empty).
kelvo::Result<void> write_all(const std::filesystem::path& assets, std::span<const std::string_view> only = {});

// The plain figure and block that stand in for the units', veins' and
// buildings' models until those features bring their own; the game's
// stand-in content loads them from these paths.
inline constexpr std::string_view STAND_IN_FIGURE = "models/standin/figure.glb";
inline constexpr std::string_view STAND_IN_BLOCK = "models/standin/block.glb";
kelvo::Result<void> write_stand_in_figure(const std::filesystem::path& assets);
kelvo::Result<void> write_stand_in_block(const std::filesystem::path& assets);

// Writes bytes to `assets / relative`, creating its folders, through a
// temporary file and a rename.
kelvo::Result<void> write_asset(const std::filesystem::path& assets, std::string_view relative,
                                std::span<const std::uint8_t> bytes);

}  // namespace standins
