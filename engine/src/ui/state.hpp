#pragma once
// The UI's own bookkeeping between frames (not part of the public API).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/layout.hpp"
#include "kelvo/engine/ui/stack.hpp"
#include "kelvo/engine/ui/text.hpp"
#include "kelvo/engine/world.hpp"

namespace engine::ui::detail {

// What a node hands down to its children: where their layout locations start,
// what they may show in, and whether they can show at all.
struct ChildFrame {
  glm::vec2 origin{0.0f};
  Rect clip;
  bool visible = true;
  bool displayed = true;
  bool operator==(const ChildFrame&) const = default;
};

struct NodeEntry {
  Entity entity;
  LayoutTree::NodeId id = LayoutTree::NONE;
  std::uint64_t created = 0;  // first seen, for the order of roots
  // The text as last shaped; reshaped only when one of these differs.
  std::string text;
  float text_size = -1.0f;
  FontId font = DEFAULT_FONT;
  std::uint32_t font_generation = 0;
  TextLanguage language = TextLanguage::English;
  std::shared_ptr<TextMeasure> measure;
  // Glyphs placed for the width they were last wrapped to.
  float placed_width = -1.0f;
  std::vector<PlacedGlyph> glyphs;
  glm::vec2 block{0.0f};

  // The node as last placed: valid once `placed`. A node is placed again
  // when it is marked, or when its parent hands its children another frame.
  bool placed = false;
  bool marked = false;        // something of its own changed
  bool marked_below = false;  // something in its subtree did
  Rect rect;                  // border box in the window, whole pixels
  Rect clip;
  bool visible = false;
  ChildFrame frame;
  std::int32_t z = 0;
  std::optional<std::int32_t> global_z;
  std::uint64_t image = 0;  // the image it waits for or shows
  bool image_missing = false;
  PickNode pick;

  // Its own quads, and where they sit in the whole list (in drawing order):
  // how many there were when the list was put together.
  DrawList quads;
  std::uint32_t order = 0;
  std::uint32_t first_quad = 0, quad_count = 0, first_stop = 0, stop_count = 0;
};

struct UiState {
  LayoutTree tree;
  std::unordered_map<std::uint64_t, NodeEntry> entries;  // by entity bits
  std::vector<NodeEntry*> by_id;                          // by layout node id
  std::uint64_t next_created = 0;
  std::vector<Entity> roots;
  Viewport viewport;
  Tick last_tick = 0;
  std::uint64_t removed_cursor = 0, text_removed_cursor = 0;
  std::uint32_t default_font_generation = 0;
  // Removal logs of the watched components: where each was read to.
  std::map<TypeKey, std::uint64_t> removal_seen;
  bool drawn_once = false;
  // Images nodes wanted that were not loaded yet.
  std::unordered_set<std::uint64_t> missing_images;
  std::uint64_t image_event_cursor = 0;

  // Every node in drawing order; picking and the draw list follow it.
  std::vector<NodeEntry*> order;
  bool order_stale = true;
  DrawList scratch;  // a node's quads while they are drawn

  // Last frame's drawing order, for picking (nodes that cannot be picked
  // have an empty rectangle).
  std::vector<Entity> pick_entities;
  std::vector<PickNode> pick;

  // Entities with an interaction pressed by each pointer, while it is held.
  std::map<PointerId, std::vector<Entity>> pressed;
  bool pad_was_pressed = false;
  bool keep_pointer_over_ui = true;
};

}  // namespace engine::ui::detail
