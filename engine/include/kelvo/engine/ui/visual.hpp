#pragma once
// What a node shows besides its children: corner radii, how an image fills
// the node, and colour gradients.

#include <cstdint>
#include <numbers>
#include <variant>
#include <vector>

#include "kelvo/engine/ui/color.hpp"
#include "kelvo/engine/ui/style.hpp"

namespace engine::ui {

// Per-corner radii of the border box; percentages are of the node's shorter side.
struct BorderRadius {
  Val top_left = ui::px(0), top_right = ui::px(0), bottom_right = ui::px(0), bottom_left = ui::px(0);

  static constexpr BorderRadius all(Val v) { return {v, v, v, v}; }
  static constexpr BorderRadius px(float v) { return all(ui::px(v)); }
  constexpr bool operator==(const BorderRadius&) const = default;
};

// How one part of a nine-slice grows: stretched, or repeated once it would be
// drawn larger than `stretch_value` times its size in the image (the last
// repeat is cut off).
struct SliceScaleMode {
  enum class Kind : std::uint8_t { Stretch, Tile } kind = Kind::Stretch;
  float stretch_value = 1.0f;

  static constexpr SliceScaleMode stretch() { return {}; }
  static constexpr SliceScaleMode tile(float stretch_value = 1.0f) { return {Kind::Tile, stretch_value}; }
  constexpr bool operator==(const SliceScaleMode&) const = default;
};

// A nine-slice: borders in image pixels (one image pixel is one logical
// pixel). Corners are drawn at their size, shrunk (never grown beyond
// `max_corner_scale`) when the node is smaller than two borders.
struct TextureSlicer {
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
  SliceScaleMode center_scale_mode = SliceScaleMode::stretch();
  SliceScaleMode sides_scale_mode = SliceScaleMode::stretch();
  float max_corner_scale = 1.0f;

  static constexpr TextureSlicer uniform(float border, SliceScaleMode sides, SliceScaleMode center) {
    return {border, border, border, border, center, sides, 1.0f};
  }
  constexpr bool operator==(const TextureSlicer&) const = default;
};

// How an image fills the node's border box.
struct ImageMode {
  enum class Kind : std::uint8_t { Stretch, Sliced, Tiled } kind = Kind::Stretch;
  TextureSlicer slicer{};
  // Tiled: which axes repeat (the others stretch), and when.
  bool tile_x = true, tile_y = true;
  float stretch_value = 1.0f;

  static constexpr ImageMode stretch() { return {}; }
  static constexpr ImageMode sliced(TextureSlicer s) { return {Kind::Sliced, s}; }
  static constexpr ImageMode tiled(bool x, bool y, float stretch_value = 1.0f) {
    return {Kind::Tiled, {}, x, y, stretch_value};
  }
  constexpr bool operator==(const ImageMode&) const = default;
};

// A gradient colour stop. Position along the gradient ray (auto: spread
// evenly between its neighbours); the hint is where between this stop and the
// next the colour is half-way (0.5: evenly).
struct ColorStop {
  Color color;
  Val position = AUTO;
  float hint = 0.5f;
  bool operator==(const ColorStop&) const = default;
};

// Towards `angle` radians, clockwise from "to top" (π/2: left to right).
struct LinearGradient {
  float angle = std::numbers::pi_v<float>;  // top to bottom
  std::vector<ColorStop> stops;
  bool operator==(const LinearGradient&) const = default;
};

// Centred at `center` (percentages of the node's size), its ending shape
// through the farthest corner.
struct RadialGradient {
  enum class Shape : std::uint8_t { Ellipse, Circle } shape = Shape::Ellipse;
  Val center_x = percent(50), center_y = percent(50);
  std::vector<ColorStop> stops;
  bool operator==(const RadialGradient&) const = default;
};

using Gradient = std::variant<LinearGradient, RadialGradient>;

}  // namespace engine::ui
