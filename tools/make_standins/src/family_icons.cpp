// The HUD's building icons until the icon renderer draws the real ones at
// the same paths: one picture a kind, each in its own shape and colours, so
// that the build row tells them apart; 64 × 64 RGBA on a transparent ground.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <stb_image_write.h>

#include "kelvo/base/error.hpp"
#include "standins/icons.hpp"
#include "standins/standins.hpp"

namespace standins::icons {

namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba WOOD{164, 112, 58, 255};
constexpr Rgba WOOD_DARK{96, 60, 28, 255};
constexpr Rgba WALL{226, 206, 160, 255};
constexpr Rgba ROOF{176, 58, 40, 255};
constexpr Rgba DOOR{92, 58, 30, 255};
constexpr Rgba SOIL{120, 84, 50, 255};
constexpr Rgba SOIL_DARK{82, 56, 34, 255};
constexpr Rgba WHEAT{232, 196, 74, 255};
constexpr Rgba GRASS{104, 166, 70, 255};
constexpr Rgba GRASS_DARK{70, 120, 48, 255};
constexpr Rgba FENCE{240, 232, 214, 255};
constexpr Rgba LEAVES{60, 138, 58, 255};
constexpr Rgba APPLE{214, 40, 36, 255};
constexpr Rgba OLIVE_LEAVES{142, 160, 110, 255};
constexpr Rgba OLIVE{70, 84, 40, 255};
constexpr Rgba CABBAGE{122, 196, 92, 255};
constexpr Rgba GRAPE{110, 50, 140, 255};
constexpr Rgba VINE_LEAF{84, 150, 60, 255};
constexpr Rgba WATER{58, 120, 196, 255};
constexpr Rgba WATER_LIGHT{120, 176, 228, 255};

struct Canvas {
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(SIZE * SIZE * 4, 0);
  void set(int x, int y, const Rgba& c) {
    if (x < 0 || y < 0 || x >= SIZE || y >= SIZE) return;
    std::copy(c.begin(), c.end(), px.begin() + (y * SIZE + x) * 4);
  }
  void rect(int x0, int y0, int x1, int y1, const Rgba& c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }
  void disc(int cx, int cy, int r, const Rgba& c) {
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, c);
  }
};

// A tree of the orchards: a trunk under a round crown.
Canvas tree(const Rgba& crown) {
  Canvas c;
  c.rect(29, 36, 35, 58, WOOD_DARK);
  c.disc(32, 26, 20, crown);
  return c;
}

}  // namespace

std::vector<std::uint8_t> crate_pixels() {
  Canvas c;
  c.rect(10, 10, 54, 54, WOOD_DARK);
  c.rect(13, 13, 51, 51, WOOD);
  // Plank seams, then the diagonal brace of a crate's face.
  for (int y : {22, 32, 42}) c.rect(13, y, 51, y + 1, WOOD_DARK);
  for (int i = 13; i < 51; ++i)
    for (int w = -2; w <= 2; ++w) c.set(i + w, i, WOOD_DARK);
  return c.px;
}

std::vector<std::uint8_t> house_pixels() {
  Canvas c;
  c.rect(16, 32, 48, 56, WALL);
  c.rect(28, 42, 36, 56, DOOR);
  // The roof: a triangle from the eaves (y 34) to the ridge (y 8), wider than the walls.
  for (int y = 8; y < 34; ++y) {
    const int half = (y - 8) * 22 / 26;
    c.rect(32 - half, y, 32 + half + 1, y + 1, ROOF);
  }
  return c.px;
}

std::vector<std::uint8_t> field_pixels() {
  Canvas c;
  c.rect(6, 14, 58, 54, SOIL);
  // Rows of ripe wheat across the furrows.
  for (int x = 10; x < 56; x += 8) c.rect(x, 16, x + 4, 52, WHEAT);
  return c.px;
}

std::vector<std::uint8_t> pasture_pixels() {
  Canvas c;
  c.rect(4, 20, 60, 58, GRASS);
  for (int x = 8; x < 60; x += 12) c.rect(x, 48, x + 3, 54, GRASS_DARK);
  // A fence: posts and two rails.
  for (int x : {6, 22, 38, 54}) c.rect(x, 10, x + 4, 40, FENCE);
  for (int y : {16, 28}) c.rect(6, y, 58, y + 3, FENCE);
  return c.px;
}

std::vector<std::uint8_t> orchard_pixels() {
  Canvas c = tree(LEAVES);
  for (auto [x, y] : {std::pair{22, 20}, std::pair{38, 18}, std::pair{30, 32}, std::pair{42, 30}, std::pair{20, 32}})
    c.disc(x, y, 4, APPLE);
  return c.px;
}

std::vector<std::uint8_t> olive_pixels() {
  Canvas c = tree(OLIVE_LEAVES);
  for (auto [x, y] : {std::pair{22, 22}, std::pair{36, 16}, std::pair{30, 32}, std::pair{42, 28}})
    c.rect(x - 2, y - 1, x + 2, y + 2, OLIVE);
  return c.px;
}

std::vector<std::uint8_t> garden_pixels() {
  Canvas c;
  c.rect(4, 8, 60, 58, SOIL_DARK);
  // Three rows of round cabbages.
  for (int y : {17, 33, 49})
    for (int x : {14, 32, 50}) c.disc(x, y, 7, CABBAGE);
  return c.px;
}

std::vector<std::uint8_t> vineyard_pixels() {
  Canvas c;
  c.rect(30, 4, 34, 14, WOOD_DARK);
  c.disc(20, 14, 8, VINE_LEAF);
  c.disc(44, 14, 8, VINE_LEAF);
  // A bunch of grapes hanging from the stem, narrowing to its tip.
  for (int row = 0; row < 5; ++row) {
    const int n = 5 - row, y = 20 + row * 8;
    for (int i = 0; i < n; ++i) c.disc(32 - (n - 1) * 4 + i * 8, y, 4, GRAPE);
  }
  return c.px;
}

std::vector<std::uint8_t> pier_pixels() {
  Canvas c;
  c.rect(2, 30, 62, 60, WATER);
  for (int y : {38, 48, 56}) c.rect(6, y, 26, y + 2, WATER_LIGHT);
  // A deck of planks reaching out over the water on its posts.
  c.rect(26, 6, 46, 50, WOOD);
  for (int y = 10; y < 50; y += 6) c.rect(26, y, 46, y + 1, WOOD_DARK);
  for (int x : {24, 44}) c.rect(x, 30, x + 4, 60, WOOD_DARK);
  return c.px;
}

std::span<const Icon> all() {
  static const Icon ICONS[] = {
      {WAREHOUSE, crate_pixels},
      {HOUSE, house_pixels},
      {"ui/icons/cereal_field.png", field_pixels},
      {"ui/icons/pasture.png", pasture_pixels},
      {"ui/icons/orchard.png", orchard_pixels},
      {"ui/icons/olive_grove.png", olive_pixels},
      {"ui/icons/vegetable_garden.png", garden_pixels},
      {"ui/icons/vineyard.png", vineyard_pixels},
      {"ui/icons/fishing_pier.png", pier_pixels},
  };
  return ICONS;
}

std::vector<std::uint8_t> png(const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> bytes;
  auto collect = [](void* out, void* data, int size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(out);
    const auto* b = static_cast<const std::uint8_t*>(data);
    v->insert(v->end(), b, b + size);
  };
  if (!stbi_write_png_to_func(collect, &bytes, SIZE, SIZE, 4, pixels.data(), SIZE * 4)) bytes.clear();
  return bytes;
}

kelvo::Result<void> write(const std::filesystem::path& assets) {
  for (const Icon& icon : all()) {
    const std::vector<std::uint8_t> bytes = png(icon.pixels());
    const std::string_view path = icon.path;
    if (bytes.empty()) return kelvo::fail("an icon could not be encoded");
    if (auto w = write_asset(assets, path, bytes); !w) return w;
  }
  return {};
}

}  // namespace standins::icons
