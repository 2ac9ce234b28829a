#pragma once
// The UI's own bookkeeping between frames (not part of the public API).

#include <cstdint>
#include <map>
#include <memory>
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

struct NodeEntry {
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
};

struct UiState {
  LayoutTree tree;
  std::unordered_map<std::uint64_t, NodeEntry> entries;  // by entity bits
  std::uint64_t next_created = 0;
  std::vector<Entity> roots;
  Viewport viewport;
  Tick last_tick = 0;
  std::uint64_t removed_cursor = 0, text_removed_cursor = 0;
  std::uint32_t default_font_generation = 0;
  // Removal logs of the watched visual components: where each was read to.
  std::map<TypeKey, std::uint64_t> removal_seen;
  bool drawn_once = false;
  // Images the draw list wanted but that were not loaded yet.
  std::vector<std::uint64_t> missing_images;
  std::unordered_set<std::uint64_t> shown_images;
  std::uint64_t image_event_cursor = 0;

  // Last frame's drawing order, for picking.
  std::vector<Entity> pick_entities;
  std::vector<PickNode> pick;

  // Entities with an interaction pressed by each pointer, while it is held.
  std::map<PointerId, std::vector<Entity>> pressed;
  bool pad_was_pressed = false;
  bool keep_pointer_over_ui = true;
};

}  // namespace engine::ui::detail
