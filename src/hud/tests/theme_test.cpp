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
  for (const theme::SkinSpec& style : {theme::PANEL, theme::BUTTON, theme::BUTTON_PRESSED}) {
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

namespace {

TEST(Skins, ColourBytesTruncateAndKeepWithinRange) {
  struct Case {
    float channel, brightness;
    std::uint8_t byte;
  };
  for (const Case& c : {Case{0.999f, 1.0f, 254}, Case{1.0f, 1.0f, 255}, Case{0.5f, 1.0f, 127}, Case{1.2f, 1.0f, 255},
                        Case{-0.3f, 1.0f, 0}, Case{1.0f, 0.72f, 183}, Case{2.0f, 0.72f, 255}})
    EXPECT_EQ(theme::colour_byte(c.channel, c.brightness), c.byte) << c.channel << " x " << c.brightness;
}

TEST(Skins, ValueNoiseAtLatticePointsIsTheSplitMix64OfTheCorner) {
  // At whole coordinates the smoothstep weights are 0 and the noise is the
  // corner's hash: SplitMix64's output step on (u << 32 | low 32 bits of v)
  // xor the seed, top 53 bits as a fraction. Worked by hand.
  struct Case {
    float u, v;
    std::uint64_t seed;
    float value;
  };
  for (const Case& c : {Case{0, 0, 0x9E37, 0x1.de6864p-4f}, Case{3, -2, 0x51ED, 0x1.3e258ap-1f},
                        Case{-1, 5, 0xB5C1, 0x1.22fd44p-1f}, Case{7, 7, 0, 0x1.9c354ep-1f}})
    EXPECT_EQ(theme::value_noise(c.u, c.v, c.seed), c.value) << c.u << "," << c.v;
  // Between two lattice points on a row the value lies between theirs.
  const float a = theme::value_noise(3, -2, 0x51ED), b = theme::value_noise(4, -2, 0x51ED);
  const float mid = theme::value_noise(3.5f, -2, 0x51ED);
  EXPECT_GE(mid, std::min(a, b));
  EXPECT_LE(mid, std::max(a, b));
}

TEST(Skins, ARimlessSkinWithRoundCornersIsStillShaped) {
  // Frameless needs both rim and radius at 0: with a radius alone the outline
  // stays rounded and roughened, the corners transparent.
  theme::SkinSpec style = theme::BUTTON;
  style.rim = 0.0f;
  const Image img = theme::paint_skin(style);
  EXPECT_EQ(px(img, 0, 0)[3], 0);
  EXPECT_EQ(px(img, 47, 47)[3], 0);
  EXPECT_EQ(px(img, 24, 24)[3], 255);
  // And no pixel of the outer ring is opaque, unlike the frameless page.
  for (std::uint32_t i = 0; i < 48; ++i) EXPECT_LT(px(img, i, 0)[3], 128);
}

TEST(ScreenBackdrop, CoversTheWindowOutOfTheLayoutAndIsNeverPicked) {
  namespace ui = engine::ui;
  const auto [node, background, pickable] = theme::screen_backdrop();
  EXPECT_EQ(node.position_type, ui::PositionType::Absolute);
  EXPECT_EQ(node.left, ui::px(0));
  EXPECT_EQ(node.top, ui::px(0));
  EXPECT_TRUE(node.right.is_auto());
  EXPECT_TRUE(node.bottom.is_auto());
  EXPECT_EQ(node.width, ui::percent(100));
  EXPECT_EQ(node.height, ui::percent(100));
  EXPECT_EQ(pickable, ui::Pickable::ignore());
  ASSERT_EQ(background.gradients.size(), 1u);
  const auto* radial = std::get_if<ui::RadialGradient>(&background.gradients[0]);
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->shape, ui::RadialGradient::Shape::Ellipse);
  EXPECT_EQ(radial->center_x, ui::percent(50));
  EXPECT_EQ(radial->center_y, ui::percent(50));
  // The middle is left alone; towards the corners it darkens to 62 % brown.
  ASSERT_EQ(radial->stops.size(), 3u);
  EXPECT_EQ(radial->stops[0].position, ui::percent(38));
  EXPECT_EQ(radial->stops[0].color.a, 0.0f);
  EXPECT_EQ(radial->stops[1].position, ui::percent(72));
  EXPECT_EQ(radial->stops[1].color, ui::Color::srgba(0.18f, 0.12f, 0.05f, 0.28f));
  EXPECT_EQ(radial->stops[2].position, ui::percent(100));
  EXPECT_EQ(radial->stops[2].color, ui::Color::srgba(0.12f, 0.07f, 0.03f, 0.62f));
  for (const ui::ColorStop& s : radial->stops) EXPECT_EQ(s.hint, 0.5f);
}

}  // namespace
