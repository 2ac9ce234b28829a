#pragma once
// Between the window's pixels and the UI's px. The layout multiplies every px
// by the global UI scale (on top of the window's own scale factor), so a node
// placed from window coordinates (the pointer, a world point projected into
// the window) gives its place divided by that scale; its own offsets and
// sizes stay UI px and grow with the rest of the interface.
//
//   node.left = ui::px(ui::window_to_ui(scale, pointer).x + 14);

#include <optional>

#include <glm/glm.hpp>

#include "kelvo/engine/system.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace engine::ui {

// What the layout multiplies every px by: the scale's value, 1 where it is no
// positive number or where there is no scale (a world without the UI plugin).
inline float applied_scale(const UiScale* scale) { return scale && scale->value > 0.0f ? scale->value : 1.0f; }

// A point or a length in logical window pixels, in UI px.
inline glm::vec2 window_to_ui(const UiScale* scale, glm::vec2 window_px) { return window_px / applied_scale(scale); }
inline float window_to_ui(const UiScale* scale, float window_px) { return window_px / applied_scale(scale); }
inline glm::vec2 window_to_ui(const std::optional<Res<UiScale>>& scale, glm::vec2 window_px) {
  return window_to_ui(scale ? &scale->get() : nullptr, window_px);
}
inline float window_to_ui(const std::optional<Res<UiScale>>& scale, float window_px) {
  return window_to_ui(scale ? &scale->get() : nullptr, window_px);
}
// The other way: a place in UI px (a node's centre, as `ComputedNode` gives
// it times its inverse scale factor) in logical window pixels, where a
// pointer put there finds the node.
inline glm::vec2 ui_to_window(const std::optional<Res<UiScale>>& scale, glm::vec2 ui_px) {
  return ui_px * applied_scale(scale ? &scale->get() : nullptr);
}

}  // namespace engine::ui
