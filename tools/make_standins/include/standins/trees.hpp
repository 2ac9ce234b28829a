#pragma once
// The tree stand-ins: where the 21 tree models and their colour atlas lie
// below an installation's assets folder, the atlas's cells and colours, and
// the files themselves, for tests that lay out worlds of their own.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace standins::trees {

inline constexpr std::string_view MODEL_DIR = "models/nature/trees";
inline constexpr std::string_view ATLAS_PATH = "textures/PolygonFantasyKingdom_Texture_01_A.png";
inline constexpr std::size_t MODEL_COUNT = 21;

// The atlas: 64 x 64 RGB in solid 16 x 16 cells, numbered row by row from the
// top left.
inline constexpr int ATLAS_SIZE = 64;
inline constexpr int ATLAS_CELLS = 4;
enum class Cell : std::uint8_t {
  White, Leaf, LeafLight, Conifer,
  Bark, DeadWood, Rock, LeafDark,
  Roof, Plaster, Stone, DarkWood,
  Thatch, Cloth, Iron, Soil,
};
std::array<std::uint8_t, 3> cell_color(Cell c);
// The atlas's pixels, RGB row by row from the top.
std::vector<std::uint8_t> atlas_pixels();

// The models' file stems in the order the game indexes them, and the .glb of
// each.
std::span<const std::string_view> model_stems();
std::vector<std::uint8_t> model_file(std::size_t index);

}  // namespace standins::trees
