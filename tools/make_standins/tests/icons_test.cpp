// The HUD's stand-in icons, read back through the game's own image decoder:
// a crate and a roofed house on a transparent ground, and a picture of its
// own for each of the other build kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/icons.hpp"
#include "standins/standins.hpp"

namespace {

TEST(StandInIcons, ACrateAndAHouseOnATransparentGround) {
  kelvo::testing::TempDir dir;
  const std::string_view names[] = {"icons"};
  ASSERT_TRUE(standins::write_all(dir.path(), names));
  struct Case {
    std::string_view path;
    int x, y;  // a pixel of the picture itself
    std::uint8_t r, g, b;
  } cases[] = {
      {standins::icons::WAREHOUSE, 32, 32, 96, 60, 28},  // the crate's brace at its centre
      {standins::icons::HOUSE, 32, 12, 176, 58, 40},     // the roof under its ridge
  };
  for (const Case& c : cases) {
    auto bytes = kelvo::read_file(dir / std::string(c.path));
    ASSERT_TRUE(bytes) << c.path;
    auto image = engine::render::decode_image(*bytes);
    ASSERT_TRUE(image) << c.path;
    ASSERT_EQ(image->width, 64u);
    ASSERT_EQ(image->height, 64u);
    const auto at = [&](int x, int y) { return &image->data[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}})
      EXPECT_EQ(at(x, y)[3], 0) << c.path << " corner " << x << "," << y;
    const std::uint8_t* p = at(c.x, c.y);
    EXPECT_EQ(p[0], c.r) << c.path;
    EXPECT_EQ(p[1], c.g) << c.path;
    EXPECT_EQ(p[2], c.b) << c.path;
    EXPECT_EQ(p[3], 255) << c.path;
  }
}

TEST(StandInIcons, EachBuildKindHasAPictureOfItsOwn) {
  kelvo::testing::TempDir dir;
  const std::string_view names[] = {"icons"};
  ASSERT_TRUE(standins::write_all(dir.path(), names));
  // Where the HUD asks for them: "ui/icons/<the kind's file name>.png".
  const std::string_view kinds[] = {"warehouse", "house",           "cereal_field", "pasture",     "orchard",
                                    "olive_grove", "vegetable_garden", "vineyard",     "fishing_pier"};
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::string_view kind : kinds) {
    const std::string path = fmt::format("ui/icons/{}.png", kind);
    auto bytes = kelvo::read_file(dir / path);
    ASSERT_TRUE(bytes) << path;
    auto image = engine::render::decode_image(*bytes);
    ASSERT_TRUE(image) << path;
    ASSERT_EQ(image->width, 64u);
    EXPECT_EQ(image->data[3], 0) << path << ": a transparent ground";
    pictures.push_back(image->data);
  }
  // Pairwise, a good share of the pixels tells them apart.
  for (std::size_t i = 0; i < pictures.size(); ++i)
    for (std::size_t j = i + 1; j < pictures.size(); ++j) {
      int differing = 0;
      for (std::size_t p = 0; p < pictures[i].size(); p += 4) {
        int d = 0;
        for (std::size_t c = 0; c < 4; ++c) d += std::abs(int{pictures[i][p + c]} - int{pictures[j][p + c]});
        differing += d > 60 ? 1 : 0;
      }
      EXPECT_GT(differing, 400) << kinds[i] << " and " << kinds[j] << " look alike";
    }
}

}  // namespace
