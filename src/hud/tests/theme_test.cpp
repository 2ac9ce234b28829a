// The painted skins: stable bytes, transparent corners, opaque paper inside,
// raised and pressed buttons lit the opposite way, a frameless opaque page.

#include <gtest/gtest.h>

#include "hud/theme.hpp"
#include "kelvo/engine/asset.hpp"

namespace {

using namespace hud;
using engine::render::Image;

std::array<std::uint8_t, 4> px(const Image& img, std::uint32_t x, std::uint32_t y) { return img.pixel_rgba8(x, y); }

TEST(Skins, FramedSkinsHaveTransparentCornersASoftEdgeAndOpaquePaperInside) {
  for (const theme::SkinStyle& style : {theme::PANEL, theme::BUTTON, theme::BUTTON_PRESSED}) {
    SCOPED_TRACE(style.size);
    const Image img = theme::paint_skin(style);
    ASSERT_EQ(img.width, style.size);
    ASSERT_EQ(img.data.size(), std::size_t{style.size} * style.size * 4);
    EXPECT_EQ(img.data, theme::paint_skin(style).data);
    const std::uint32_t n = style.size - 1;
    for (auto [x, y] : {std::pair{0u, 0u}, {n, 0u}, {0u, n}, {n, n}})
      EXPECT_EQ(px(img, x, y), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    for (std::uint32_t i = 0; i <= n; ++i)
      for (auto [x, y] : {std::pair{i, 0u}, {i, n}, {0u, i}, {n, i}}) EXPECT_LT(px(img, x, y)[3], 128) << x << "," << y;
    // The centre is paper: opaque, between the dark and light paper colours
    // (stains darken it a little).
    const auto c = px(img, style.size / 2, style.size / 2);
    EXPECT_EQ(c[3], 255);
    EXPECT_GE(c[0], static_cast<std::uint8_t>(0.80f * 255));
    EXPECT_LE(c[0], static_cast<std::uint8_t>(0.96f * 255));
  }
}

TEST(Skins, ButtonsAreLitOppositeWaysAndAlikeOutsideTheRim) {
  const Image raised = theme::paint_skin(theme::BUTTON);
  const Image pressed = theme::paint_skin(theme::BUTTON_PRESSED);
  // Centre column: the rim at the top is light on the raised button and dark
  // on the pressed one; the bottom the other way round.
  auto brightness = [](const Image& img, std::uint32_t y) {
    auto p = img.pixel_rgba8(24, y);
    return int(p[0]) + p[1] + p[2];
  };
  int top_row = -1, bottom_row = -1;
  for (std::uint32_t y = 0; y < 48 && top_row < 0; ++y)
    if (raised.pixel_rgba8(24, y)[3] == 255) top_row = static_cast<int>(y);
  for (int y = 47; y >= 0 && bottom_row < 0; --y)
    if (raised.pixel_rgba8(24, y)[3] == 255) bottom_row = y;
  ASSERT_GE(top_row, 0);
  EXPECT_GT(brightness(raised, top_row), brightness(pressed, top_row));
  EXPECT_LT(brightness(raised, bottom_row), brightness(pressed, bottom_row));
  // Deep inside (past rim and shade) the two are the same paper.
  for (std::uint32_t y = 14; y < 34; ++y)
    for (std::uint32_t x = 14; x < 34; ++x) EXPECT_EQ(raised.pixel_rgba8(x, y), pressed.pixel_rgba8(x, y));
}

TEST(Skins, ThePageIsOpaquePaperWithoutRimOrShade) {
  const Image page = theme::paint_skin(theme::PAGE);
  ASSERT_EQ(page.width, 256u);
  for (std::size_t i = 3; i < page.data.size(); i += 4) ASSERT_EQ(page.data[i], 255);
  // Darkest possible paper: the stain colour at brightness 0.72; rim ink is darker.
  for (std::size_t i = 0; i < page.data.size(); i += 4) ASSERT_GE(page.data[i], static_cast<std::uint8_t>(0.78f * 0.72f * 255));
}

TEST(Skins, BuiltIntoTheImageStoreWithTheirSlices) {
  engine::App app;
  init_skins(app);
  const Skins& s = *app.world().resource<Skins>();
  const auto& images = *app.world().resource<engine::Assets<Image>>();
  ASSERT_NE(images.get(s.panel), nullptr);
  EXPECT_EQ(images.get(s.panel)->width, 64u);
  EXPECT_EQ(images.get(s.button_pressed)->width, 48u);
  EXPECT_EQ(images.get(s.page)->width, 256u);
  EXPECT_EQ(s.panel_slice.left, 15.0f);
  EXPECT_EQ(s.button_slice.bottom, 11.0f);
  EXPECT_EQ(s.button_slice.sides_scale_mode, engine::ui::SliceScaleMode::tile(1.0f));
  EXPECT_EQ(s.button_slice.center_scale_mode, engine::ui::SliceScaleMode::stretch());
  EXPECT_EQ(s.button_slice.max_corner_scale, 1.0f);
}

}  // namespace
