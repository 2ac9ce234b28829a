/*
 * Lays out, draws and edits a binary tree of tab leaves, plus floating windows that hold trees of
 * their own. In a frame show_dock walks the main tree and then the floating ones; drawing changes
 * splitter fractions, active tabs and tab order in place, but merely notes requests to close,
 * float or drag a tab. follow_drag then uses the leaf rectangles gathered on the way to find a
 * drop target, and the queued requests come last. That order matters because leaves are held by
 * pointer, and a split, a removal or a new window can relocate nodes.
 */
#include "editor/dock.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

namespace composite_editor {
namespace {

// Stands in for a tab while it moves, so the source leaf is found by value
// after the target has been split.
constexpr auto MOVING = static_cast<EditorTab>(0xff);

// Searches depth first and stops at the first leaf holding the tab. The collapse of an emptied
// leaf happens in its parent's call, so a root that is itself a leaf stays behind empty and the
// caller has to deal with it.
bool remove_from(DockNode& n, EditorTab tab) {
  if (n.leaf()) {
    const auto it = std::find(n.tabs.begin(), n.tabs.end(), tab);
    if (it == n.tabs.end()) return false;
    const auto at = static_cast<std::size_t>(it - n.tabs.begin());
    n.tabs.erase(it);
    // Keeps the same tab active when one before it goes: with three tabs and active 2, removing
    // index 0 gives active 1. Removing the active last tab leaves 2 out of range, and the next
    // line pulls it back to 1.
    if (at < n.active) --n.active;
    if (n.active >= n.tabs.size()) n.active = n.tabs.empty() ? 0 : n.tabs.size() - 1;
    n.select_active = true;
    return true;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (!remove_from(n.children[i], tab)) continue;
    if (n.children[i].leaf() && n.children[i].tabs.empty()) {
      // The sibling is moved out to a local first: it lives inside n.children, which the
      // assignment to n replaces.
      DockNode keep = std::move(n.children[1 - i]);
      n = std::move(keep);
    }
    return true;
  }
  return false;
}

// The pointer leads into the tree's own vectors, so it holds until the next split or removal.
DockNode* find_in(DockNode& n, EditorTab tab) {
  if (n.leaf()) return std::find(n.tabs.begin(), n.tabs.end(), tab) != n.tabs.end() ? &n : nullptr;
  for (DockNode& c : n.children) {
    if (DockNode* hit = find_in(c, tab)) return hit;
  }
  return nullptr;
}

// A split's two children's rectangles, the splitter between them.
std::pair<DockRect, DockRect> split_rects(const DockNode& n, const DockRect& r, float gap) {
  const int axis = n.horizontal ? 0 : 1;
  const float cut = r.min[axis] + (r.max[axis] - r.min[axis]) * n.fraction;
  DockRect first = r;
  DockRect second = r;
  // With a range of 0 to 400, fraction 0.25 and gap 4 the cut is 100, giving 0 to 98 and 102 to
  // 400. In a range narrower than the gap the clamps make the children empty instead of inverted.
  first.max[axis] = std::max(r.min[axis], cut - gap * 0.5f);
  second.min[axis] = std::min(r.max[axis], cut + gap * 0.5f);
  return {first, second};
}

void lay(const DockNode& n, const DockRect& r, float gap, std::vector<LeafRect>& out) {
  if (n.leaf()) {
    out.push_back({&n, r});
    return;
  }
  const auto [first, second] = split_rects(n, r, gap);
  lay(n.children[0], first, gap, out);
  lay(n.children[1], second, gap, out);
}

ImVec2 v(const std::array<float, 2>& p) { return {p[0], p[1]}; }

// One drawing of the dock: where the leaves went, and what the user asked
// for, applied once everything is drawn so no node moves under the drawing.
struct DockFrame {
  Dock& dock;
  TabViewer& viewer;
  // In drawing order, which follow_drag relies on to pick the topmost leaf. The pointers go stale
  // at the first change to the tree's shape.
  std::vector<std::pair<DockNode*, DockRect>> leaves;
  std::vector<EditorTab> closed;
  std::vector<EditorTab> floated;
  std::optional<EditorTab> pulled;
};

void draw_splitter(DockNode& n, const DockRect& r) {
  const int axis = n.horizontal ? 0 : 1;
  const float extent = r.max[axis] - r.min[axis];
  const float cut = r.min[axis] + extent * n.fraction;
  DockRect bar = r;
  bar.min[axis] = cut - SPLITTER_WIDTH * 0.5f;
  bar.max[axis] = cut + SPLITTER_WIDTH * 0.5f;
  // ImGui asserts on an invisible button of zero size, so a bar with no area is skipped.
  if (bar.width() <= 0.0f || bar.height() <= 0.0f) return;
  ImGui::PushID(&n);
  ImGui::SetCursorScreenPos(v(bar.min));
  ImGui::InvisibleButton("##splitter", ImVec2(bar.width(), bar.height()));
  const bool active = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  if (active || hovered) ImGui::SetMouseCursor(n.horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  if (active && extent > 0.0f) {
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    // The pointer's movement becomes a share of the whole extent: 8 points over 800 add 0.01. The
    // clamp leaves both children at least a twentieth, so the splitter can be dragged back.
    n.fraction = std::clamp(n.fraction + (n.horizontal ? delta.x : delta.y) / extent, 0.05f, 0.95f);
  }
  const ImGuiCol colour = active ? ImGuiCol_SeparatorActive : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator;
  ImGui::GetWindowDrawList()->AddRectFilled(v(bar.min), v(bar.max), ImGui::GetColorU32(colour));
  ImGui::PopID();
}

void draw_tab_bar(DockFrame& f, DockNode& n, const DockRect& bar) {
  // The uid, unlike the node's address, moves along with the leaf when the tree is rearranged, so
  // the bar keeps its ImGui state.
  ImGui::PushID(static_cast<int>(n.uid));
  ImGui::SetCursorScreenPos(v(bar.min));
  ImGui::GetWindowDrawList()->AddRectFilled(v(bar.min), v(bar.max), ImGui::GetColorU32(ImGuiCol_TitleBg));
  ImGui::BeginChild("##bar", ImVec2(bar.width(), bar.height()), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_FittingPolicyScroll)) {
    for (std::size_t i = 0; i < n.tabs.size(); ++i) {
      const EditorTab tab = n.tabs[i];
      bool open = true;
      // Our model says which tab is active; ImGui is told so every frame.
      const ImGuiTabItemFlags flags = i == n.active ? ImGuiTabItemFlags_SetSelected : 0;
      const bool shown = ImGui::BeginTabItem(tab_title(tab), &open, flags);
      // Set before draw_leaf reads n.active, so the clicked tab's body appears in this same frame.
      if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) n.active = i;
      if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        // Out of the bar by more than half its height, or past the leaf's
        // sides: the tab leaves its bar and follows the pointer.
        const ImVec2 m = ImGui::GetIO().MousePos;
        // For a bar 20 points high the margin is 10, which lets the pointer wobble a little while
        // tabs are reordered within the bar.
        const float margin = bar.height() * 0.5f;
        if (m.y < bar.min[1] - margin || m.y > bar.max[1] + margin || m.x < bar.min[0] || m.x > bar.max[0])
          f.pulled = tab;
      }
      if (shown) ImGui::EndTabItem();
      // One menu per tab: the identity holds the tab, or every tab would open the first one's.
      ImGui::PushID(static_cast<int>(tab));
      if (ImGui::BeginPopupContextItem("##tabmenu")) {
        if (ImGui::MenuItem("Close")) f.closed.push_back(tab);
        if (ImGui::MenuItem("Float")) f.floated.push_back(tab);
        ImGui::EndPopup();
      }
      ImGui::PopID();
      // Closing through the tab's cross is queued like the menu entry; erasing here would shift
      // the indices of the running loop.
      if (!open) f.closed.push_back(tab);
    }
    // Keep the order the user dragged the tabs into.
    if (const ImGuiTabBar* b = ImGui::GetCurrentContext()->CurrentTabBar) {
      // Gives a tab's position in ImGui's own list, matched by the ID made from its title. This
      // has to run before EndTabBar, while the bar and its ID scope are still current. A tab ImGui
      // doesn't list ranks last.
      auto order = [&](EditorTab t) {
        const ImGuiID id = ImGui::GetID(tab_title(t));
        for (int k = 0; k < b->Tabs.Size; ++k) {
          if (b->Tabs[k].ID == id) return k;
        }
        return b->Tabs.Size;
      };
      // The active tab is remembered by value because the sort changes its index; afterwards it is
      // looked up again. The Viewport is a filler for an empty leaf and isn't used then.
      const EditorTab active = n.tabs.empty() ? EditorTab::Viewport : n.tabs[n.active];
      std::stable_sort(n.tabs.begin(), n.tabs.end(), [&](EditorTab a, EditorTab c) { return order(a) < order(c); });
      if (!n.tabs.empty()) n.active = static_cast<std::size_t>(std::find(n.tabs.begin(), n.tabs.end(), active) - n.tabs.begin());
    }
    ImGui::EndTabBar();
  }
  ImGui::EndChild();
  ImGui::PopID();
}

// Records the leaf even when it has no tabs, so an empty one can still take a drop. The bar gets
// one frame height or whatever the leaf has, and the body takes the rest.
void draw_leaf(DockFrame& f, DockNode& n, const DockRect& r) {
  f.leaves.emplace_back(&n, r);
  const float bar_h = std::min(ImGui::GetFrameHeight(), r.height());
  DockRect bar = r;
  bar.max[1] = r.min[1] + bar_h;
  if (bar.width() > 0.0f && bar_h > 0.0f) draw_tab_bar(f, n, bar);
  DockRect body = r;
  body.min[1] = bar.max[1];
  if (n.tabs.empty() || body.width() <= 0.0f || body.height() <= 0.0f) return;
  const EditorTab tab = n.tabs[n.active];
  const bool background = f.viewer.background(tab);
  if (background) ImGui::GetWindowDrawList()->AddRectFilled(v(body.min), v(body.max), ImGui::GetColorU32(ImGuiCol_WindowBg));
  ImGui::SetCursorScreenPos(v(body.min));
  // Bodies with a background are padded and can scroll. Those without let what lies behind show
  // through and ignore the mouse wheel.
  const ImGuiWindowFlags flags = background ? ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding
                                            : ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                                  ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::BeginChild(tab_title(tab), ImVec2(body.width(), body.height()), false, flags)) f.viewer.content(tab);
  // ImGui wants EndChild whatever BeginChild returned, so it stands outside the condition.
  ImGui::EndChild();
}

void draw_node(DockFrame& f, DockNode& n, const DockRect& r) {
  if (n.leaf()) {
    draw_leaf(f, n, r);
    return;
  }
  const auto [first, second] = split_rects(n, r, SPLITTER_WIDTH);
  draw_node(f, n.children[0], first);
  draw_node(f, n.children[1], second);
  // Uses the same rectangle as the children, so the bar fills the gap split_rects left. A fraction
  // changed by dragging shows in the layout from the next frame.
  draw_splitter(n, r);
}

void draw_floating(DockFrame& f, FloatingDock& w) {
  char label[48];
  // ImGui takes the window's identity from "###" onwards, so the title can follow the active tab
  // without making a new window. A root that is split has an empty title. The longest result is 9
  // letters, 12 for the suffix, 10 digits and the terminator: 32 of the 48 bytes.
  std::snprintf(label, sizeof label, "%s###dockfloat%u", w.root.leaf() && !w.root.tabs.empty() ? tab_title(w.root.tabs[w.root.active]) : "",
                w.id);
  ImGui::SetNextWindowPos(v(w.pos), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(v(w.size), ImGuiCond_Appearing);
  if (ImGui::Begin(label, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    const ImVec2 at = ImGui::GetWindowPos();
    const ImVec2 lo = ImGui::GetWindowContentRegionMin();
    const ImVec2 hi = ImGui::GetWindowContentRegionMax();
    draw_node(f, w.root, DockRect{{at.x + lo.x, at.y + lo.y}, {at.x + hi.x, at.y + hi.y}});
  }
  // The stored place is applied only when the window appears; from then on ImGui moves it, and
  // this copies the result back.
  w.pos = {ImGui::GetWindowPos().x, ImGui::GetWindowPos().y};
  w.size = {ImGui::GetWindowSize().x, ImGui::GetWindowSize().y};
  ImGui::End();
}

// Carries a drag across frames through dock.dragging: starts it when a tab was pulled, draws the
// preview while the button is held, and moves the tab on release. It must run before the queued
// requests, since the gathered leaf pointers have to be valid for the move.
void follow_drag(DockFrame& f) {
  Dock& dock = f.dock;
  if (f.pulled && !dock.dragging) dock.dragging = f.pulled;
  if (!dock.dragging) return;
  const EditorTab tab = *dock.dragging;
  // The tab can have been closed since the drag began; the drag is then dropped.
  if (!dock.contains(tab)) {
    dock.dragging.reset();
    return;
  }
  const ImVec2 m = ImGui::GetIO().MousePos;
  // Floating windows are drawn after the main tree, so the last leaf under
  // the pointer is the one on top.
  const std::pair<DockNode*, DockRect>* hit = nullptr;
  for (const auto& leaf : f.leaves) {
    if (leaf.second.contains(m.x, m.y)) hit = &leaf;
  }
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  const ImU32 fill = ImGui::GetColorU32(ImGuiCol_DragDropTarget, 0.35f);
  DockZone zone = DockZone::Centre;
  if (hit) {
    zone = drop_zone(hit->second, m.x, m.y);
    const DockRect preview = zone_rect(hit->second, zone);
    fg->AddRectFilled(v(preview.min), v(preview.max), fill);
  } else {
    // With no leaf under the pointer the preview is 360 by 280 points, a new floating window's
    // default size, with its corner where the move below places it.
    fg->AddRectFilled(ImVec2(m.x - 20.0f, m.y - 10.0f), ImVec2(m.x + 340.0f, m.y + 270.0f), fill);
  }
  fg->AddText(ImVec2(m.x + 12.0f, m.y + 4.0f), ImGui::GetColorU32(ImGuiCol_Text), tab_title(tab));
  if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
  dock.dragging.reset();
  dock.move(tab, hit ? hit->first : nullptr, zone, {m.x - 20.0f, m.y - 10.0f});
}

}  // namespace

const char* tab_title(EditorTab tab) {
  switch (tab) {
    case EditorTab::Viewport: return "Viewport";
    case EditorTab::Hierarchy: return "Hierarchy";
    case EditorTab::Inspector: return "Inspector";
    case EditorTab::Models: return "Models";
    case EditorTab::Gallery: return "Gallery";
    case EditorTab::World: return "World";
  }
  return "?";
}

Dock Dock::default_layout() {
  Dock d;
  d.root.tabs = {EditorTab::Viewport};
  d.root.uid = d.next_uid++;
  d.split(d.root, DockZone::Right, 0.78f, {EditorTab::Inspector});
  // The Viewport's leaf is looked up again because the split before moved it into a child. The
  // fraction belongs to the first child: 0.78 leaves the Inspector 22% of the width, and 0.22 of
  // the remaining 78% gives the Hierarchy about 17%.
  d.split(*d.find(EditorTab::Viewport), DockZone::Left, 0.22f, {EditorTab::Hierarchy});
  d.split(*d.find(EditorTab::Viewport), DockZone::Bottom, 0.68f, {EditorTab::Gallery, EditorTab::Models, EditorTab::World});
  return d;
}

// The fraction is stored as the first child's share, whichever side the new leaf is on. The given
// node turns into the split and its former content moves to a child, so a pointer to the leaf now
// means the split. The old leaf takes its uid along, while the new one draws a fresh uid.
void Dock::split(DockNode& leaf, DockZone zone, float fraction, std::vector<EditorTab> tabs) {
  if (zone == DockZone::Centre) {
    leaf.tabs.insert(leaf.tabs.end(), tabs.begin(), tabs.end());
    if (!leaf.tabs.empty()) leaf.active = leaf.tabs.size() - 1;
    leaf.select_active = true;
    return;
  }
  DockNode fresh;
  fresh.tabs = std::move(tabs);
  fresh.uid = next_uid++;
  DockNode old = std::move(leaf);
  leaf = DockNode{};
  leaf.horizontal = zone == DockZone::Left || zone == DockZone::Right;
  leaf.fraction = fraction;
  const bool fresh_first = zone == DockZone::Left || zone == DockZone::Top;
  leaf.children.push_back(fresh_first ? std::move(fresh) : std::move(old));
  leaf.children.push_back(fresh_first ? std::move(old) : std::move(fresh));
}

bool Dock::remove(EditorTab tab) {
  if (remove_from(root, tab)) return true;
  for (auto it = floating.begin(); it != floating.end(); ++it) {
    if (!remove_from(it->root, tab)) continue;
    // The erase invalidates the iterator, which the return right after makes harmless.
    if (it->root.leaf() && it->root.tabs.empty()) floating.erase(it);
    return true;
  }
  return false;
}

// Marks the old place, inserts the tab at the new one, then removes the mark. Removing first could
// collapse the tree and relocate the target. Dropping a leaf's sole tab on its own left edge
// splits it into the tab and a leaf with the mark; removing the mark collapses that back to one
// leaf.
void Dock::move(EditorTab tab, DockNode* target, DockZone zone, std::array<float, 2> at) {
  DockNode* source = find(tab);
  if (!source || (target == source && zone == DockZone::Centre)) return;
  *std::find(source->tabs.begin(), source->tabs.end(), tab) = MOVING;
  if (target) {
    split(*target, zone, 0.5f, {tab});
  } else {
    FloatingDock w;
    w.id = next_uid++;
    w.root.tabs = {tab};
    w.root.uid = next_uid++;
    w.pos = at;
    // This may relocate the floating windows and with them the source leaf, so the source pointer
    // isn't used again.
    floating.push_back(std::move(w));
  }
  remove(MOVING);
}

DockNode* Dock::find(EditorTab tab) {
  if (DockNode* hit = find_in(root, tab)) return hit;
  for (FloatingDock& w : floating) {
    if (DockNode* hit = find_in(w.root, tab)) return hit;
  }
  return nullptr;
}

std::vector<LeafRect> layout_leaves(const DockNode& root, const DockRect& area, float gap) {
  std::vector<LeafRect> out;
  lay(root, area, gap, out);
  return out;
}

// Compares distances to the four edges as shares of the leaf's size, not in points. In a leaf of
// 400 by 200, the point 60, 100 is 0.15 from the left and gives Left; at 100, 100 the nearest is
// exactly 0.25, which is Centre. On a tie the earlier entry wins, so a corner can go to Left
// before Top. A side without length counts as its middle.
DockZone drop_zone(const DockRect& leaf, float x, float y) {
  const float rx = leaf.width() > 0.0f ? (x - leaf.min[0]) / leaf.width() : 0.5f;
  const float ry = leaf.height() > 0.0f ? (y - leaf.min[1]) / leaf.height() : 0.5f;
  const std::array<std::pair<float, DockZone>, 4> edges{{{rx, DockZone::Left},
                                                          {1.0f - rx, DockZone::Right},
                                                          {ry, DockZone::Top},
                                                          {1.0f - ry, DockZone::Bottom}}};
  const auto nearest = std::min_element(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return nearest->first >= 0.25f ? DockZone::Centre : nearest->second;
}

// Half the leaf for an edge zone, matching the 0.5 that move passes to split; the splitter's gap
// is not taken off.
DockRect zone_rect(const DockRect& leaf, DockZone zone) {
  DockRect r = leaf;
  const float mx = (leaf.min[0] + leaf.max[0]) * 0.5f;
  const float my = (leaf.min[1] + leaf.max[1]) * 0.5f;
  switch (zone) {
    case DockZone::Left: r.max[0] = mx; break;
    case DockZone::Right: r.min[0] = mx; break;
    case DockZone::Top: r.max[1] = my; break;
    case DockZone::Bottom: r.min[1] = my; break;
    case DockZone::Centre: break;
  }
  return r;
}

void show_dock(Dock& dock, const DockRect& area, TabViewer& viewer) {
  DockFrame f{dock, viewer, {}, {}, {}, {}};
  draw_node(f, dock.root, area);
  for (FloatingDock& w : dock.floating) draw_floating(f, w);
  follow_drag(f);
  // Tab changes by value, after the drop: no node pointer is used past here.
  const ImVec2 m = ImGui::GetIO().MousePos;
  // Floating runs before closing, so a tab queued for both ends up closed. A tab queued twice for
  // closing is not found the second time and nothing happens.
  for (EditorTab t : f.floated) dock.move(t, nullptr, DockZone::Centre, {m.x, m.y});
  for (EditorTab t : f.closed) dock.remove(t);
}

}  // namespace composite_editor
