#pragma once
// Flexbox layout over a plain tree of nodes, independent of the ECS.
//
// Every size here is in physical pixels: style lengths are multiplied by the
// viewport's scale factor. Results are cached per node: a node whose style,
// children and content did not change, asked to lay out with the same inputs
// as last time, returns at once without visiting its subtree, so an unchanged
// tree costs one cache check per root.
//
// A change is laid out only as far as it can move anything: a changed node is
// first asked again every question its parent asked it before (its sizes for
// the inputs in its cache); when every answer is the same, the parent's
// layout still holds and only the node's own subtree is laid out again.
// Otherwise the parent is checked the same way, and so on up. The result is
// exactly that of laying the whole tree out afresh.
//
//   ui::LayoutTree tree;
//   auto root = tree.add(ui::Node{.width = ui::percent(100), .flex_direction = ui::FlexDirection::Column});
//   auto child = tree.add(ui::Node{.height = ui::px(40)});
//   tree.set_children(root, {child});
//   tree.compute_root(root, {.size = {1280, 720}, .scale_factor = 1});
//   tree.layout(child).size;  // {1280, 40}

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/ui/style.hpp"

namespace engine::ui {

struct Edges {
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
  float horizontal() const { return left + right; }
  float vertical() const { return top + bottom; }
  bool operator==(const Edges&) const = default;
};

// Space offered to a node along one axis: a definite amount, or "as narrow as
// the content allows" / "as wide as the content wants".
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0.0f;

  static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static AvailableSpace min_content() { return {Kind::MinContent, 0.0f}; }
  static AvailableSpace max_content() { return {Kind::MaxContent, 0.0f}; }
  bool is_definite() const { return kind == Kind::Definite; }
  bool operator==(const AvailableSpace&) const = default;
};

// The content of a leaf (a text): its size given what the layout knows.
class Measure {
 public:
  virtual ~Measure() = default;
  // Size of the content box in physical pixels. A known width is the exact
  // width the content gets. Otherwise the content fits the available width:
  // its widest line when it fits unwrapped, the whole width when it had to
  // wrap (as a CSS fit-content box); min-content is its widest unbreakable
  // piece, max-content its unwrapped width.
  virtual glm::vec2 measure(std::optional<float> known_width, std::optional<float> known_height,
                            AvailableSpace width, AvailableSpace height) = 0;
};

struct Viewport {
  glm::vec2 size{0.0f};      // physical pixels
  float scale_factor = 1.0f;  // physical pixels per logical pixel
  bool operator==(const Viewport&) const = default;
};

// The result for one node, unrounded.
struct Layout {
  glm::vec2 location{0.0f};      // border box corner, relative to the parent's border box
  glm::vec2 size{0.0f};          // border box
  glm::vec2 content_size{0.0f};  // children's extent plus the end padding and border
  Edges border, padding;
  bool operator==(const Layout&) const = default;
};

class LayoutTree {
 public:
  using NodeId = std::uint32_t;
  static constexpr NodeId NONE = std::numeric_limits<NodeId>::max();

  LayoutTree();
  ~LayoutTree();
  LayoutTree(const LayoutTree&) = delete;
  LayoutTree& operator=(const LayoutTree&) = delete;

  NodeId add(const Node& style = {});
  // Frees the node and detaches it from its parent; its children lose their parent.
  void remove(NodeId id);
  bool contains(NodeId id) const;
  std::size_t size() const { return live_; }

  // Returns whether the style differed (only a real change invalidates).
  bool set_style(NodeId id, const Node& style);
  const Node& style(NodeId id) const;
  // Replaces the child list (order is layout order); a child leaves its old parent.
  void set_children(NodeId id, std::span<const NodeId> children);
  void set_children(NodeId id, std::initializer_list<NodeId> children) {
    set_children(id, std::span<const NodeId>(children.begin(), children.size()));
  }
  std::span<const NodeId> children(NodeId id) const;
  NodeId parent(NodeId id) const;
  // A content measure for a leaf (null: none).
  void set_measure(NodeId id, std::shared_ptr<Measure> measure);
  // The measured content changed (a text was edited).
  void mark_dirty(NodeId id);

  // Lays out one root in the viewport: percentages of a root refer to the
  // viewport, an absolute root is placed by its insets in it. Changes waiting
  // anywhere in the tree are settled first. Returns whether anything was laid
  // out (false: every cache held).
  bool compute_root(NodeId root, const Viewport& viewport);
  const Layout& layout(NodeId id) const;

  // Nodes whose layout was given another value since the last call (each
  // once, in no particular order; removed ones left out), and forgets them.
  std::vector<NodeId> take_changed();

  // Nodes laid out (not served from a cache) since the counter was reset.
  std::uint64_t layouts_computed() const { return computed_; }
  void reset_counters() { computed_ = 0; }

  struct Inputs;
  struct Data;

 private:
  glm::vec2 compute(NodeId id, const Inputs& in, bool perform);
  // One flex layout of a node, as the steps of the flexbox algorithm over one
  // pass context: items, lines, flexible lengths, cross sizes, alignment.
  struct Box;
  struct FlexPass;
  glm::vec2 compute_flex(NodeId id, Data& d, const Inputs& in, bool perform);
  Box box_of(const Node& n, std::optional<float> cb_w, std::optional<float> cb_h) const;
  Edges margins_of(const Node& n, std::optional<float> cb_w) const;
  glm::vec2 finish_flex(const FlexPass& p, glm::vec2 size, glm::vec2 content);
  void collect_flex_items(FlexPass& p);
  void break_flex_lines(FlexPass& p) const;
  void size_flex_main(FlexPass& p) const;
  void resolve_flexible_lengths(FlexPass& p);
  void ensure_auto_min(FlexPass& p, std::size_t item);
  void size_flex_cross(FlexPass& p);
  void align_flex_lines(FlexPass& p) const;
  void place_flex_items(FlexPass& p) const;
  glm::vec2 lay_out_flex_children(FlexPass& p, glm::vec2 size);
  void place_absolute(NodeId parent, NodeId child, glm::vec2 parent_size, const Edges& border,
                      const Edges& padding);
  std::optional<float> resolve(Val v, std::optional<float> basis) const;
  float resolve_or_zero(Val v, std::optional<float> basis) const;
  void invalidate_all();
  void mark_pending(NodeId id);
  void settle();
  void hide(NodeId id);
  void set_layout(NodeId id, Data& d, const Layout& l);
  void set_location(NodeId id, glm::vec2 location);

  std::vector<std::unique_ptr<Data>> nodes_;
  std::vector<NodeId> free_;
  std::size_t live_ = 0;
  Viewport viewport_;
  std::uint64_t computed_ = 0;
  std::vector<NodeId> pending_;  // changed since the last settle
  std::vector<NodeId> changed_;  // layouts written with a new value
};

}  // namespace engine::ui
