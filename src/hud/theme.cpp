/*
 * Paints the UI skins pixel by pixel on the CPU and hands them to the rest of the program as image
 * handles with slice settings. init_skins drives it: it makes sure the image store exists, then
 * Skins::build runs paint_skin once per spec and stores the results. paint_skin turns each pixel
 * into a distance from a roughened outline, and that distance picks transparency, rim, shade or
 * plain paper. All irregularity comes from value_noise with fixed seeds, so no state is kept
 * between calls. The backdrop functions are independent of the skins and only assemble UI
 * components.
 */
#include "hud/theme.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/base/mix.hpp"
#include "kelvo/engine/asset.hpp"

namespace hud {

namespace theme {

namespace {

struct Rgb {
  float r, g, b;
};

// These are already sRGB-encoded values: they are mixed as they stand and written to an sRGB image
// without conversion.
constexpr Rgb INK{0.34f, 0.24f, 0.14f};
constexpr Rgb RIM_LIGHT{0.55f, 0.40f, 0.24f};
constexpr Rgb HIGHLIGHT{1.00f, 0.97f, 0.88f};
constexpr Rgb PAPER_DARK{0.91f, 0.83f, 0.66f};
constexpr Rgb PAPER_LIGHT{0.96f, 0.91f, 0.78f};
constexpr Rgb STAIN{0.80f, 0.69f, 0.50f};

float lerp(float a, float b, float t) { return a + (b - a) * t; }
Rgb lerp(Rgb a, Rgb b, float t) { return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)}; }

// Float to signed 64-bit with saturation (NaN gives 0), as a lattice index.
std::int64_t lattice(float f) {
  if (std::isnan(f)) return 0;
  // The bound is 2^63, the first float past the int64 range; casting such a value would be
  // undefined behaviour, so both ends are caught before the cast.
  if (f >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Packs the low 32 bits of each index into one key, so negative indices wrap and the pattern
// repeats every 2^32 cells. The mask on j keeps a negative j from overwriting i's half.
float corner(float i, float j, std::uint64_t seed) {
  const auto hi = static_cast<std::uint64_t>(lattice(i));
  const auto lo = static_cast<std::uint64_t>(lattice(j)) & 0xffff'ffffULL;
  return static_cast<float>(kelvo::unit_f64(kelvo::splitmix(((hi << 32) | lo) ^ seed)));
}

}  // namespace

// For example, 0.96 at brightness 0.72 is 0.6912, times 255 is 176.26, stored as 176.
std::uint8_t colour_byte(float c, float brightness) {
  const float v = std::clamp(c * brightness, 0.0f, 1.0f) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
}

float value_noise(float u, float v, std::uint64_t seed) {
  const float i = std::floor(u), j = std::floor(v);
  const float fu = u - i, fv = v - j;
  const float su = fu * fu * (3.0f - 2.0f * fu);
  const float sv = fv * fv * (3.0f - 2.0f * fv);
  const float top = lerp(corner(i, j, seed), corner(i + 1.0f, j, seed), su);
  const float bottom = lerp(corner(i, j + 1.0f, seed), corner(i + 1.0f, j + 1.0f, seed), su);
  return lerp(top, bottom, sv);
}

engine::render::Image paint_skin(const SkinSpec& s) {
  const std::uint32_t n = s.size;
  engine::render::Image img = engine::render::Image::blank(n, n, engine::render::ImageFormat::Rgba8UnormSrgb);
  const float h = static_cast<float>(n) * 0.5f;
  // Half the side of the inner square that the radius is added to, leaving a one-pixel margin at
  // the image edge. PANEL gives 32 - 1 - 13 = 18.
  const float e = h - 1.0f - s.radius;
  const bool frameless = s.rim <= 0.0f && s.radius <= 0.0f;
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float px = static_cast<float>(x) + 0.5f - h;
      const float py = static_cast<float>(y) + 0.5f - h;
      float d, a;
      if (frameless) {
        // A huge distance fails both band tests below, so a frameless skin is opaque paper
        // everywhere and never divides by its zero rim or shade.
        d = std::numeric_limits<float>::max();
        a = 1.0f;
      } else {
        const float dx = std::fabs(px) - e, dy = std::fabs(py) - e;
        const float mx = std::max(dx, 0.0f), my = std::max(dy, 0.0f);
        const float box = std::min(std::max(dx, dy), 0.0f) + std::sqrt(mx * mx + my * my);
        const float edge = value_noise(px * 0.35f, py * 0.35f, 0x9E37);
        // Rounded-box distance with its sign turned, so d grows inwards from the outline; the
        // noise moves that outline by up to roughness pixels either way.
        d = -(box - s.radius + (edge - 0.5f) * 2.0f * s.roughness);
        // Alpha ramps over the outermost pixel to smooth the edge: d = 0.5 gives 127.
        a = std::clamp(d, 0.0f, 1.0f);
        if (d <= 0.0f) continue;
      }
      // Rows grow downwards, hence the minus: 1 straight above the centre, -1 straight below. The
      // floor on the length matters for odd sizes, whose middle pixel sits exactly at the centre.
      const float up = -py / std::max(std::sqrt(px * px + py * py), 0.001f);
      Rgb c;
      if (d < s.rim) {
        const float w = std::clamp(d / s.rim, 0.0f, 1.0f);
        c = lerp(INK, RIM_LIGHT, w);
        // At most one of these two mixes has any effect. With light at 1 the top is highlighted
        // and the bottom inked; -1 swaps them, which makes a button look pressed.
        c = lerp(c, HIGHLIGHT, std::max(s.light * up, 0.0f) * 0.55f);
        c = lerp(c, INK, std::max(-s.light * up, 0.0f) * 0.5f);
      } else {
        const float g = s.grain;
        // The weights sum to 1, so t stays a valid mix factor. The first layer varies three times
        // faster in y than in x, giving horizontal streaks.
        const float t = 0.55f * value_noise(px * 0.9f * g, py * 2.7f * g, 0x51ED) +
                        0.45f * value_noise(px * 3.1f * g, py * 3.1f * g, 0xB5C1);
        c = lerp(PAPER_DARK, PAPER_LIGHT, t);
        // Only noise above 0.55 stains, and the mix stays below 0.225.
        const float o = std::max(value_noise(px * 0.11f * g, py * 0.11f * g, 0x2F1D) - 0.55f, 0.0f) * 0.5f;
        c = lerp(c, STAIN, o);
        if (d < s.rim + s.shade) {
          // Falls from 1 at the rim to 0 at the band's inner end. In PANEL, d = 6 gives k = 0.5,
          // so the ink mix at the side is 0.25 * 0.42 * 0.55, about 0.058.
          const float k = 1.0f - (d - s.rim) / s.shade;
          const float sh = k * k * 0.42f * (0.55f + 0.45f * std::max(up, 0.0f));
          c = lerp(c, INK, sh);
        }
      }
      std::uint8_t* p = img.data.data() + (std::size_t{y} * n + x) * 4;
      p[0] = colour_byte(c.r, s.brightness);
      p[1] = colour_byte(c.g, s.brightness);
      p[2] = colour_byte(c.b, s.brightness);
      p[3] = static_cast<std::uint8_t>(std::trunc(std::clamp(a * 255.0f, 0.0f, 255.0f)));
    }
  }
  return img;
}

ScreenBackdrop screen_backdrop() {
  namespace ui = engine::ui;
  ui::Node node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .top = ui::px(0),
                .width = ui::percent(100), .height = ui::percent(100)};
  ui::RadialGradient g;
  g.shape = ui::RadialGradient::Shape::Ellipse;
  g.stops = {
      {ui::Color::srgba(0.20f, 0.13f, 0.06f, 0.00f), ui::percent(38), 0.5f},
      {ui::Color::srgba(0.18f, 0.12f, 0.05f, 0.28f), ui::percent(72), 0.5f},
      {ui::Color::srgba(0.12f, 0.07f, 0.03f, 0.62f), ui::percent(100), 0.5f},
  };
  return {node, ui::BackgroundGradient{ui::Gradient{std::move(g)}}, ui::Pickable::ignore()};
}

engine::Entity spawn_screen_backdrop(engine::ChildSpawner& builder) {
  // Unpacks the tuple so that each component reaches spawn as its own argument.
  return std::apply([&](auto&&... c) { return builder.spawn(std::move(c)...).id(); }, screen_backdrop());
}

}  // namespace theme

namespace {

engine::ui::TextureSlicer slicer(float border) {
  auto s = engine::ui::TextureSlicer::uniform(border, engine::ui::SliceScaleMode::tile(1.0f),
                                              engine::ui::SliceScaleMode::stretch());
  s.max_corner_scale = 1.0f;
  return s;
}

}  // namespace

Skins Skins::build(engine::World& world) {
  auto* images = world.resource_mut<engine::Assets<engine::render::Image>>();
  Skins s;
  s.panel = images->add(theme::paint_skin(theme::PANEL));
  s.button = images->add(theme::paint_skin(theme::BUTTON));
  s.button_pressed = images->add(theme::paint_skin(theme::BUTTON_PRESSED));
  s.page = images->add(theme::paint_skin(theme::PAGE));
  // Each border exceeds its skin's radius plus the one-pixel margin (13 + 1 and 9 + 1), so the
  // rounded corners stay out of the tiled sides.
  s.panel_slice = slicer(15.0f);
  s.button_slice = slicer(11.0f);
  return s;
}

void init_skins(engine::App& app) {
  engine::World& w = app.world();
  if (w.contains_resource<Skins>()) return;
  // Must precede build, which uses the image store's pointer unchecked.
  app.init_asset<engine::render::Image>();
  w.insert_resource(Skins::build(w));
}

}  // namespace hud
