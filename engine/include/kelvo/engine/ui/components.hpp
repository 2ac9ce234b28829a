#pragma once
// UI nodes as entities. An entity with a `Node` is a UI node; its UI children
// are its hierarchy children that are nodes too, in child order. A node
// without a UI parent is a root, laid out in the window on its own.
//
//   Entity button = commands.spawn(
//       ui::Node{.width = ui::px(78), .height = ui::px(78), .justify_content = ui::JustifyContent::Center},
//       ui::Button{}, ui::Interaction::None,
//       ui::ImageNode{skins.button, ui::WHITE, ui::ImageMode::sliced(skins.button_slice)});
//   commands.spawn(ui::Node{}, ui::Text{"Stop"}, ui::TextFont{.font_size = 12},
//                  ui::TextColor{ui::Color::srgb(0.24f, 0.16f, 0.09f)}, Parent{button});
//
// The layout system (PostUpdate) writes `ComputedNode`; the focus system
// (PreUpdate, `UiSystems::Focus`) writes `Interaction`, `HoverMap` and
// `PointerOverUi` from the pointers over last frame's layout.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/ui/color.hpp"
#include "kelvo/engine/ui/draw.hpp"
#include "kelvo/engine/ui/style.hpp"
#include "kelvo/engine/ui/text.hpp"
#include "kelvo/engine/ui/visual.hpp"
#include "kelvo/engine/world.hpp"

namespace engine::ui {

// The node's box after layout, in physical pixels.
struct ComputedNode {
  glm::vec2 position{0.0f};      // border box top-left in the window
  glm::vec2 size{0.0f};          // border box
  glm::vec2 content_size{0.0f};  // what scrolls: children's extent plus end padding and border
  Edges border, padding;
  float inverse_scale_factor = 1.0f;  // logical pixels per physical pixel
  Rect clip;                          // what the node's ancestors let show
  std::uint32_t stack_index = 0;      // drawing order among all nodes

  glm::vec2 center() const { return position + size * 0.5f; }
  Rect rect() const { return {position, position + size}; }
  bool operator==(const ComputedNode&) const = default;
};

struct BackgroundColor {
  Color color = TRANSPARENT;
  bool operator==(const BackgroundColor&) const = default;
};

// The colour of the border ring (widths from `Node::border`).
struct BorderColor {
  Color color = TRANSPARENT;
  bool operator==(const BorderColor&) const = default;
};

// Gradients drawn over the background colour, first one first.
struct BackgroundGradient {
  std::vector<Gradient> gradients;
  BackgroundGradient() = default;
  BackgroundGradient(Gradient g) { gradients.push_back(std::move(g)); }
  bool operator==(const BackgroundGradient&) const = default;
};

// An image over the node's border box, drawn above the background and below
// the text. Until the image is loaded the node shows none.
struct ImageNode {
  Handle<render::Image> image;
  Color color = WHITE;  // tint; components above 1 brighten
  ImageMode image_mode{};
  bool operator==(const ImageNode&) const = default;
};

enum class TextLanguage : std::uint8_t { English, Italian };

// A text leaf: measured for the layout, wrapped to the node's width, broken at
// line feeds. Placed in the content box as a single flex item would be.
struct Text {
  std::string value;
  Text() = default;
  Text(std::string v) : value(std::move(v)) {}
  Text(const char* v) : value(v) {}
  bool operator==(const Text&) const = default;
};

struct TextFont {
  float font_size = 20.0f;  // logical pixels per em
  std::optional<FontId> font = std::nullopt;  // none: the default font
  TextLanguage language = TextLanguage::English;
  bool operator==(const TextFont&) const = default;
};

struct TextColor {
  Color color = WHITE;
  bool operator==(const TextColor&) const = default;
};

// Order among siblings (higher above); `GlobalZIndex` lifts a node and its
// subtree out of its parent into the top level.
struct ZIndex {
  std::int32_t value = 0;
  bool operator==(const ZIndex&) const = default;
};
struct GlobalZIndex {
  std::int32_t value = 0;
  bool operator==(const GlobalZIndex&) const = default;
};

// Scroll offset of a node with scrolling overflow, logical pixels (0: start).
// The children move by it, held within the content size.
struct ScrollPosition {
  float x = 0.0f, y = 0.0f;
  bool operator==(const ScrollPosition&) const = default;
};

// Whether the node takes part in pointer picking. Both false: "ignored",
// neither hovered nor hiding what lies below.
struct Pickable {
  bool should_block_lower = true;
  bool is_hoverable = true;
  static constexpr Pickable ignore() { return {false, false}; }
  bool operator==(const Pickable&) const = default;
};

// A pressable node; the focus system gives it an `Interaction` if it has none.
struct Button {};

// The pointer's state on a node: hovered while a pointer is over it or one of
// its descendants, pressed from the press (of the left mouse button or the
// pad pointer) until the release.
enum class Interaction : std::uint8_t { None, Hovered, Pressed };

enum class PointerId : std::uint8_t { Mouse, Pad };

// Nodes under each pointer, topmost first, from the last focus step.
struct HoverMap {
  std::map<PointerId, std::vector<Entity>> pointers;
  bool operator==(const HoverMap&) const = default;
};

// True while some pointer hovers a UI node. Written only when it changes.
struct PointerOverUi {
  bool value = false;
  bool operator==(const PointerOverUi&) const = default;
};

// The pad's on-screen pointer, moved by pad navigation: its place in window
// coordinates (as the mouse cursor) and whether its press is held.
struct VirtualPointer {
  std::optional<glm::vec2> position;
  bool pressed = false;
};

// The global UI scale (1: normal size), on top of the window's scale factor.
struct UiScale {
  float value = 1.0f;
};

// Set while a text field owns the keyboard; hotkey systems ignore keys then.
// Each owner keeps its own flag: the game's fields (chat, console) and the
// immediate-mode panels, which hold it only while they want text input.
struct TextCapture {
  bool fields = false;
  bool imgui = false;
  bool active() const { return fields || imgui; }
  bool operator==(const TextCapture&) const = default;
};

// Where the UI is laid out when there is no window (tests, tools): physical size
// and the scale factor of the would-be window.
struct UiViewport {
  glm::vec2 size{1280.0f, 720.0f};
  float scale_factor = 1.0f;
};

}  // namespace engine::ui
