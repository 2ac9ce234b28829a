// The HUD's two building icons until the icon renderer draws the real ones
// at the same paths: a wooden crate for the warehouse and a house under a red
// roof, 64 × 64 RGBA on a transparent ground.

#include <array>
#include <cstdint>
#include <cstdlib>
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
};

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
  for (auto [path, pixels] : {std::pair{WAREHOUSE, crate_pixels()}, std::pair{HOUSE, house_pixels()}}) {
    const std::vector<std::uint8_t> bytes = png(pixels);
    if (bytes.empty()) return kelvo::fail("an icon could not be encoded");
    if (auto w = write_asset(assets, path, bytes); !w) return w;
  }
  return {};
}

}  // namespace standins::icons
