#pragma once
// The layout style of a UI node: a flexbox subset with absolute positioning.
//
// Lengths are logical pixels (the global UI scale and the window's scale
// factor turn them into physical pixels), percentages of the parent's content
// box, or viewport units. Widths and heights size the border box (padding and
// border inside). Every default is the CSS flexbox default: relative
// position, flex display, row direction, no wrap, items stretched, grow 0,
// shrink 1, automatic sizes, zero margin/padding/border/gaps, visible overflow.
//
//   ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .right = ui::px(0),
//            .bottom = ui::px(22), .justify_content = ui::JustifyContent::Center};

#include <cstdint>

namespace engine::ui {

struct Val {
  enum class Kind : std::uint8_t { Auto, Px, Percent, Vw, Vh, VMin, VMax };
  Kind kind = Kind::Auto;
  float value = 0.0f;

  constexpr bool is_auto() const { return kind == Kind::Auto; }
  constexpr bool operator==(const Val&) const = default;
};

inline constexpr Val AUTO{};
constexpr Val px(float v) { return {Val::Kind::Px, v}; }
constexpr Val percent(float v) { return {Val::Kind::Percent, v}; }
constexpr Val vw(float v) { return {Val::Kind::Vw, v}; }
constexpr Val vh(float v) { return {Val::Kind::Vh, v}; }
constexpr Val vmin(float v) { return {Val::Kind::VMin, v}; }
constexpr Val vmax(float v) { return {Val::Kind::VMax, v}; }

// Four sides, in the order left, right, top, bottom. Auto counts as 0 here.
struct UiRect {
  Val left = px(0), right = px(0), top = px(0), bottom = px(0);

  static constexpr UiRect all(Val v) { return {v, v, v, v}; }
  static constexpr UiRect axes(Val horizontal, Val vertical) { return {horizontal, horizontal, vertical, vertical}; }
  static constexpr UiRect horizontal(Val v) { return {v, v, px(0), px(0)}; }
  static constexpr UiRect vertical(Val v) { return {px(0), px(0), v, v}; }
  static constexpr UiRect ltrb(Val l, Val t, Val r, Val b) { return {l, r, t, b}; }
  static constexpr UiRect with_left(Val v) { return {v, px(0), px(0), px(0)}; }
  static constexpr UiRect with_right(Val v) { return {px(0), v, px(0), px(0)}; }
  static constexpr UiRect with_top(Val v) { return {px(0), px(0), v, px(0)}; }
  static constexpr UiRect with_bottom(Val v) { return {px(0), px(0), px(0), v}; }
  constexpr bool operator==(const UiRect&) const = default;
};

enum class Display : std::uint8_t { Flex, None };
enum class PositionType : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : std::uint8_t { Stretch, Start, End, Center };
enum class AlignSelf : std::uint8_t { Auto, Stretch, Start, End, Center };
enum class AlignContent : std::uint8_t { Stretch, Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class OverflowAxis : std::uint8_t { Visible, Clip, Scroll };

struct Overflow {
  OverflowAxis x = OverflowAxis::Visible;
  OverflowAxis y = OverflowAxis::Visible;

  static constexpr Overflow visible() { return {}; }
  static constexpr Overflow clip() { return {OverflowAxis::Clip, OverflowAxis::Clip}; }
  static constexpr Overflow scroll_y() { return {OverflowAxis::Visible, OverflowAxis::Scroll}; }
  static constexpr Overflow scroll() { return {OverflowAxis::Scroll, OverflowAxis::Scroll}; }
  constexpr bool clips_x() const { return x != OverflowAxis::Visible; }
  constexpr bool clips_y() const { return y != OverflowAxis::Visible; }
  constexpr bool operator==(const Overflow&) const = default;
};

// The layout component of a UI entity.
struct Node {
  Display display = Display::Flex;
  PositionType position_type = PositionType::Relative;
  // Insets of an absolutely placed node from its parent's padding box.
  Val left = AUTO, right = AUTO, top = AUTO, bottom = AUTO;
  Val width = AUTO, height = AUTO;
  Val min_width = AUTO, min_height = AUTO;
  Val max_width = AUTO, max_height = AUTO;
  UiRect margin{}, padding{}, border{};
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  JustifyContent justify_content = JustifyContent::Start;
  AlignItems align_items = AlignItems::Stretch;
  AlignSelf align_self = AlignSelf::Auto;
  AlignContent align_content = AlignContent::Stretch;
  float flex_grow = 0.0f;
  float flex_shrink = 1.0f;
  Val flex_basis = AUTO;
  // Space between rows (wrapped lines of a row, items of a column) and between columns.
  Val row_gap = px(0), column_gap = px(0);
  Overflow overflow{};

  bool operator==(const Node&) const = default;
};

}  // namespace engine::ui
