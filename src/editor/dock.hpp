#pragma once
// The editor's dock: a binary split tree of tab leaves, drawn with ImGui.
// Debian's ImGui is not the docking branch, so the tree, its splitters, its
// tab drags and its floating windows are ours. Nothing is saved: every start
// shows the default layout, and a closed tab stays closed for the run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace composite_editor {

enum class EditorTab : std::uint8_t { Viewport = 0, Hierarchy = 1, Inspector = 2, Models = 3, Gallery = 4, World = 5 };

// The tab's title; ImGui also derives the tab body's identity from it, so a
// body's scroll and open sections follow the tab wherever it is moved.
const char* tab_title(EditorTab tab);

// A leaf (no children) holds tabs; a split holds exactly two children.
struct DockNode {
  std::vector<EditorTab> tabs;
  std::size_t active = 0;
  bool horizontal = true;  // split: children side by side (else top and bottom)
  float fraction = 0.5f;   // split: the first child's share (left or top)
  std::vector<DockNode> children;
  std::uint32_t uid = 0;    // identity of the leaf's tab bar within ImGui
  bool select_active = true;  // tell ImGui which tab is active on the next draw

  bool leaf() const { return children.empty(); }
  friend bool operator==(const DockNode&, const DockNode&) = default;
};

enum class DockZone : std::uint8_t { Left, Right, Top, Bottom, Centre };

struct DockRect {
  std::array<float, 2> min{};
  std::array<float, 2> max{};
  float width() const { return max[0] - min[0]; }
  float height() const { return max[1] - min[1]; }
  bool contains(float x, float y) const { return x >= min[0] && x < max[0] && y >= min[1] && y < max[1]; }
  friend bool operator==(const DockRect&, const DockRect&) = default;
};

struct LeafRect {
  const DockNode* leaf = nullptr;
  DockRect rect;
};

struct FloatingDock {
  std::uint32_t id = 0;
  DockNode root;
  std::array<float, 2> pos{};
  std::array<float, 2> size{360.0f, 280.0f};
};

// What the dock asks of its owner for each tab it shows.
class TabViewer {
 public:
  virtual ~TabViewer() = default;
  // Whether the tab body gets the panel background; the Viewport has none,
  // so the 3-D scene behind the interface shows through it.
  virtual bool background(EditorTab tab) const { return tab != EditorTab::Viewport; }
  // Draws the tab body into the current ImGui child window.
  virtual void content(EditorTab tab) = 0;
};

inline constexpr float SPLITTER_WIDTH = 4.0f;

struct Dock {
  DockNode root;
  std::vector<FloatingDock> floating;
  std::optional<EditorTab> dragging;  // a tab pulled out of its bar
  std::uint32_t next_uid = 1;

  // Hierarchy on the left, the Viewport over Gallery, Models and World in the
  // centre, the Inspector on the right.
  static Dock default_layout();

  // Splits `leaf` so that a new leaf with `tabs` sits on `zone`'s side and
  // takes `share` of the space; Centre adds the tabs to the leaf instead.
  void split(DockNode& leaf, DockZone zone, float share, std::vector<EditorTab> tabs);
  // Removes the tab wherever it is; a leaf left empty gives its place to its
  // sibling, and a floating window left empty goes away. False when absent.
  bool remove(EditorTab tab);
  // Moves a tab onto `target`'s zone, or into a new floating window at `at`
  // when there is no target. `target` must be a leaf of this dock.
  void move(EditorTab tab, DockNode* target, DockZone zone, std::array<float, 2> at = {});

  DockNode* find(EditorTab tab);
  bool contains(EditorTab tab) { return find(tab) != nullptr; }
};

// The leaves of a tree laid out in `area`, splitters `gap` wide, in drawing order.
std::vector<LeafRect> layout_leaves(const DockNode& root, const DockRect& area, float gap = SPLITTER_WIDTH);
// The zone of a leaf under a point: the middle half of each side is Centre.
DockZone drop_zone(const DockRect& leaf, float x, float y);
// The part of a leaf a drop on `zone` would fill.
DockRect zone_rect(const DockRect& leaf, DockZone zone);

// Draws the dock into `area` (screen points) of the current ImGui window,
// which must draw no background of its own; floating windows come after it.
void show_dock(Dock& dock, const DockRect& area, TabViewer& viewer);

}  // namespace composite_editor
