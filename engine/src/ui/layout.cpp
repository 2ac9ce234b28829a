/*
 * Lays out a tree of styled boxes by flex rules and reports which boxes changed. Edits only mark
 * nodes as pending; compute_root then settles those marks from the deepest node up and lays out
 * the root through compute, which answers from each node's cache or runs compute_flex. That
 * function carries one FlexPass through a fixed chain of steps: collect items, break lines, size
 * the main axis, flex, size the cross axis, align lines, place items. Each step reads what earlier
 * ones stored. Sizing calls leave layouts alone, while performing calls write them and fill the
 * list that take_changed drains.
 */
#include "kelvo/engine/ui/layout.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <queue>

namespace engine::ui {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
using OptF = std::optional<float>;

// The flex steps think in main and cross axes, while styles and layouts use x and y. These three
// helpers convert between the two, so one body of code serves rows and columns: a row's main axis
// is x, a column's is y.
float main_of(glm::vec2 v, bool row) { return row ? v.x : v.y; }
float cross_of(glm::vec2 v, bool row) { return row ? v.y : v.x; }
glm::vec2 from_main_cross(float main, float cross, bool row) { return row ? glm::vec2(main, cross) : glm::vec2(cross, main); }

// std::clamp with the CSS rule that a minimum beats a maximum.
float clamp_size(float v, float lo, float hi) { return std::max(std::min(v, hi), lo); }

// Takes an item's margins off the room offered to it, stopping at zero. Min-content and
// max-content requests carry no length to reduce, so they pass through unchanged.
AvailableSpace shrink_by(AvailableSpace a, float amount) {
  return a.is_definite() ? AvailableSpace::definite(std::max(0.0f, a.value - amount)) : a;
}

// A child's own setting wins, otherwise the parent's align_items is translated. The result is
// never Auto, which the placing code relies on.
AlignSelf effective_align(const Node& parent, const Node& child) {
  if (child.align_self != AlignSelf::Auto) return child.align_self;
  switch (parent.align_items) {
    case AlignItems::Stretch: return AlignSelf::Stretch;
    case AlignItems::Start: return AlignSelf::Start;
    case AlignItems::End: return AlignSelf::End;
    case AlignItems::Center: return AlignSelf::Center;
  }
  return AlignSelf::Stretch;
}

}  // namespace

// The whole question a parent can ask of a node, and also the cache key. Whatever the size depends
// on must be a field here, or must clear the caches when it changes, as the viewport does.
struct LayoutTree::Inputs {
  OptF known_w, known_h;                  // border box sizes the parent has fixed
  AvailableSpace avail_w, avail_h;        // room for the margin box's inside
  OptF parent_w, parent_h;                // basis of percentages
  // Size the content, not the style width/height (an item's automatic minimum).
  bool content_w = false, content_h = false;
  // Floats are compared exactly, so inputs that differ by a rounding error count as a new question
  // and are computed again.
  bool operator==(const Inputs&) const = default;
};

struct LayoutTree::Data {
  Node style;
  std::vector<NodeId> children;
  NodeId parent = NONE;
  std::shared_ptr<Measure> measure;
  Layout layout;
  bool alive = true;

  // One answered question: the inputs and the border box size they gave.
  struct Entry {
    Inputs in;
    glm::vec2 size;
  };
  // Intrinsic sizes asked for by the parent's flex steps (a few per pass).
  // Every answer given since the cache was cleared is kept here or in
  // `performed`, unless `evicted` says one was dropped: a change can only be
  // proved not to reach the parent while all of them can be asked again.
  std::array<std::optional<Entry>, 6> sized;
  std::uint8_t next_sized = 0;
  bool evicted = false;
  // The last full layout of the subtree: valid while nothing below changed.
  std::optional<Entry> performed;
  bool pending = false;   // changed, to be settled before the next layout
  bool reported = false;  // in the changed list

  // Fills the slots in turn, as a ring. With six slots the seventh answer overwrites the first and
  // sets `evicted`, after which settle can no longer prove that a change leaves the parent
  // unaffected.
  void remember(const Entry& e) {
    auto& slot = sized[next_sized];
    if (slot) evicted = true;
    slot = e;
    next_sized = static_cast<std::uint8_t>((next_sized + 1) % sized.size());
  }
  void clear_cache() {
    sized.fill(std::nullopt);
    next_sized = 0;
    evicted = false;
    performed.reset();
  }
};

// The box of a node resolved against its containing block.
struct LayoutTree::Box {
  Edges padding, border;
  glm::vec2 pb{0.0f};
  glm::vec2 min{0.0f};
  glm::vec2 max{INF};
  OptF width, height;  // style sizes, clamped
};

LayoutTree::LayoutTree() = default;
LayoutTree::~LayoutTree() = default;

// Ids of removed nodes are handed out again, so an id kept after remove may later name a different
// node. Lists that still hold such an id are filtered through the flags of the node now living
// there.
LayoutTree::NodeId LayoutTree::add(const Node& style) {
  NodeId id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
    nodes_[id] = std::make_unique<Data>();
  } else {
    id = static_cast<NodeId>(nodes_.size());
    nodes_.push_back(std::make_unique<Data>());
  }
  nodes_[id]->style = style;
  ++live_;
  return id;
}

bool LayoutTree::contains(NodeId id) const { return id < nodes_.size() && nodes_[id] && nodes_[id]->alive; }

// Removes one node, not its subtree: the children stay alive as roots of their own. The parent has
// lost an item and is marked as pending. An id that is not in the tree is ignored.
void LayoutTree::remove(NodeId id) {
  if (!contains(id)) return;
  Data& d = *nodes_[id];
  if (d.parent != NONE && contains(d.parent)) {
    auto& siblings = nodes_[d.parent]->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    mark_pending(d.parent);
  }
  for (NodeId c : d.children)
    if (contains(c)) nodes_[c]->parent = NONE;
  // This destroys what `d` refers to, so the parent and children links have to be undone before
  // it.
  nodes_[id].reset();
  free_.push_back(id);
  --live_;
}

// Returns whether the style differs from the old one. An equal style marks nothing, so writing the
// same style every frame costs no layout.
bool LayoutTree::set_style(NodeId id, const Node& style) {
  Data& d = *nodes_[id];
  if (d.style == style) return false;
  d.style = style;
  // The parent reads a child's style (its margins, sizes, flex factors).
  mark_pending(id);
  if (d.parent != NONE) mark_pending(d.parent);
  return true;
}

const Node& LayoutTree::style(NodeId id) const { return nodes_[id]->style; }

// The ids must name live nodes, since they are dereferenced without a check. A child that belongs
// to another parent is moved: it leaves the old list and that parent is marked too. An identical
// list, in the same order, changes nothing.
void LayoutTree::set_children(NodeId id, std::span<const NodeId> children) {
  Data& d = *nodes_[id];
  if (std::equal(d.children.begin(), d.children.end(), children.begin(), children.end())) return;
  // Old children are released before the new ones are attached, so a child present in both lists
  // ends up with this parent again.
  for (NodeId c : d.children)
    if (contains(c) && nodes_[c]->parent == id) nodes_[c]->parent = NONE;
  for (NodeId c : children) {
    Data& cd = *nodes_[c];
    if (cd.parent != NONE && cd.parent != id && contains(cd.parent)) {
      auto& old = nodes_[cd.parent]->children;
      old.erase(std::remove(old.begin(), old.end(), c), old.end());
      mark_pending(cd.parent);
    }
    cd.parent = id;
  }
  d.children.assign(children.begin(), children.end());
  mark_pending(id);
}

std::span<const LayoutTree::NodeId> LayoutTree::children(NodeId id) const { return nodes_[id]->children; }
LayoutTree::NodeId LayoutTree::parent(NodeId id) const { return nodes_[id]->parent; }

void LayoutTree::set_measure(NodeId id, std::shared_ptr<Measure> measure) {
  nodes_[id]->measure = std::move(measure);
  mark_pending(id);
}

void LayoutTree::mark_dirty(NodeId id) {
  if (contains(id)) mark_pending(id);
}

// Only records the change; caches stay as they are until settle needs their old answers for
// comparison. The flag keeps a node from being queued twice.
void LayoutTree::mark_pending(NodeId id) {
  Data& d = *nodes_[id];
  if (d.pending) return;
  d.pending = true;
  pending_.push_back(id);
}

// Needed when the viewport changes: resolve reads it for scale and viewport units, yet it is not
// part of Inputs, so cached answers would still match. With every cache empty there are no old
// answers to compare, and the pending marks can go.
void LayoutTree::invalidate_all() {
  for (auto& n : nodes_) {
    if (!n) continue;
    n->clear_cache();
    n->pending = false;
  }
  pending_.clear();
}

// Changed nodes, deepest first, so that a node is settled after everything
// below it: its cache is cleared, and its old answers are asked again. Equal
// answers keep the parent's layout; the node's subtree was laid out again on
// the way, in the place the parent gave it. A differing answer (or one that
// cannot be asked again) makes the parent a changed node in turn.
void LayoutTree::settle() {
  if (pending_.empty()) return;
  using Item = std::pair<std::uint32_t, NodeId>;  // depth, node
  // The queue yields the largest pair first, so depth has to come before the id for the deepest
  // node to be taken first.
  std::priority_queue<Item> queue;
  auto depth_of = [&](NodeId id) {
    std::uint32_t depth = 0;
    for (NodeId p = nodes_[id]->parent; p != NONE; p = nodes_[p]->parent) ++depth;
    return depth;
  };
  // An id can be stale or listed twice when its node was removed and the id reused. The flag check
  // here and the one after popping make each node settle once per mark.
  for (NodeId id : pending_)
    if (contains(id) && nodes_[id]->pending) queue.emplace(depth_of(id), id);
  pending_.clear();
  while (!queue.empty()) {
    const auto [depth, id] = queue.top();
    queue.pop();
    Data& d = *nodes_[id];
    if (!d.pending) continue;
    d.pending = false;
    // Copies are taken because clear_cache wipes the originals and the calls to compute below fill
    // the cache again.
    const auto asked = d.sized;
    const auto performed = d.performed;
    const bool evicted = d.evicted;
    d.clear_cache();
    if (d.parent == NONE) continue;  // a root is laid out again by compute_root
    Data& parent = *nodes_[d.parent];
    if (parent.pending) continue;  // asks again anyway
    bool same = !evicted;
    // Example: a text that measured 80 wide is edited. If it still measures 80 for each old
    // question, the parent is left alone; if one answer is now 95, the parent is queued. A node
    // without old answers never disturbs its parent, as no result rests on it.
    for (const auto& e : asked) {
      if (!same) break;
      if (e) same = compute(id, e->in, false) == e->size;
    }
    // The full layout is repeated with the inputs the parent last gave, which refreshes the boxes
    // below this node. The location is not touched, because only the parent sets it.
    if (same && performed) same = compute(id, performed->in, true) == performed->size;
    if (!same) {
      // The flag is set directly and the parent goes into the local queue, since `pending_` has
      // already been drained. Depth is at least 1 here because the node has a parent, so the
      // subtraction cannot wrap.
      parent.pending = true;
      queue.emplace(depth - 1, d.parent);
    }
  }
}

const Layout& LayoutTree::layout(NodeId id) const { return nodes_[id]->layout; }

// Hands over the ids whose layout changed since the last call and resets their flags. Removed
// nodes are dropped, and clearing the flag at the first hit keeps a reused id from being returned
// twice.
std::vector<LayoutTree::NodeId> LayoutTree::take_changed() {
  std::vector<NodeId> out;
  out.reserve(changed_.size());
  for (NodeId id : changed_) {
    if (!contains(id) || !nodes_[id]->reported) continue;
    nodes_[id]->reported = false;
    out.push_back(id);
  }
  changed_.clear();
  return out;
}

// Layout changes go through here so that they get reported. An equal layout is no change, and a
// node that changes several times before take_changed is listed once.
void LayoutTree::set_layout(NodeId id, Data& d, const Layout& l) {
  if (d.layout == l) return;
  d.layout = l;
  if (!d.reported) {
    d.reported = true;
    changed_.push_back(id);
  }
}

void LayoutTree::set_location(NodeId id, glm::vec2 location) {
  Data& d = *nodes_[id];
  if (d.layout.location == location) return;
  Layout l = d.layout;
  l.location = location;
  set_layout(id, d, l);
}

// A node taken out of the layout (display none) has an empty box; its cache
// goes, since no parent depends on it any more. Its subtree keeps whatever it
// had: nothing reads it until the node is displayed and laid out again.
void LayoutTree::hide(NodeId id) {
  Data& d = *nodes_[id];
  d.clear_cache();
  set_layout(id, d, Layout{});
}

// Returns nothing for auto and for a percentage whose basis is unknown, so callers treat both
// alike. Only Px is multiplied by the scale factor: 10 px at a factor of 1.5 gives 15, while 50%
// of a basis of 300 gives 150.
std::optional<float> LayoutTree::resolve(Val v, std::optional<float> basis) const {
  switch (v.kind) {
    case Val::Kind::Auto: return std::nullopt;
    case Val::Kind::Px: return v.value * viewport_.scale_factor;
    case Val::Kind::Percent:
      if (!basis) return std::nullopt;
      return *basis * v.value / 100.0f;
    case Val::Kind::Vw: return viewport_.size.x * v.value / 100.0f;
    case Val::Kind::Vh: return viewport_.size.y * v.value / 100.0f;
    case Val::Kind::VMin: return std::min(viewport_.size.x, viewport_.size.y) * v.value / 100.0f;
    case Val::Kind::VMax: return std::max(viewport_.size.x, viewport_.size.y) * v.value / 100.0f;
  }
  return std::nullopt;
}

float LayoutTree::resolve_or_zero(Val v, std::optional<float> basis) const { return resolve(v, basis).value_or(0.0f); }

// Answers from the cache where it can, otherwise runs compute_flex and stores the result. With
// `perform` the layouts of the node and its subtree are brought up to date; without it only a size
// is returned and no layout is written.
glm::vec2 LayoutTree::compute(NodeId id, const Inputs& in, bool perform) {
  Data& d = *nodes_[id];
  // A full layout answers both kinds of request. The sized entries below answer only sizing
  // requests, because they were made without laying out the children.
  if (d.performed && d.performed->in == in) return d.performed->size;
  if (!perform) {
    for (const auto& e : d.sized)
      if (e && e->in == in) return e->size;
  }
  // Counts real computations, not cache hits; compute_root compares the count to tell whether it
  // had work to do.
  ++computed_;
  const glm::vec2 size = compute_flex(id, d, in, perform);
  if (perform) {
    // The old answer may still be what an ancestor's cache rests on.
    if (d.performed) d.remember(*d.performed);
    d.performed = Data::Entry{in, size};
  } else {
    d.remember(Data::Entry{in, size});
  }
  return size;
}

LayoutTree::Box LayoutTree::box_of(const Node& n, OptF cb_w, OptF cb_h) const {
  // Padding and border take percentages of the containing block's width.
  Box b;
  auto side = [&](Val v) { return std::max(0.0f, resolve_or_zero(v, cb_w)); };
  b.padding = {side(n.padding.left), side(n.padding.right), side(n.padding.top), side(n.padding.bottom)};
  b.border = {side(n.border.left), side(n.border.right), side(n.border.top), side(n.border.bottom)};
  b.pb = {b.padding.horizontal() + b.border.horizontal(), b.padding.vertical() + b.border.vertical()};
  // The minimum is raised to padding plus border, and the maximum to the minimum. A width of 10
  // with 20 of padding on each side becomes 40, and a minimum of 100 with a maximum of 50 pins the
  // width at 100.
  b.min = {std::max(resolve(n.min_width, cb_w).value_or(0.0f), b.pb.x),
           std::max(resolve(n.min_height, cb_h).value_or(0.0f), b.pb.y)};
  b.max = {std::max(resolve(n.max_width, cb_w).value_or(INF), b.min.x),
           std::max(resolve(n.max_height, cb_h).value_or(INF), b.min.y)};
  if (auto w = resolve(n.width, cb_w)) b.width = clamp_size(*w, b.min.x, b.max.x);
  if (auto h = resolve(n.height, cb_h)) b.height = clamp_size(*h, b.min.y, b.max.y);
  return b;
}

// Margins, like padding, take percentages of the containing block's width.
Edges LayoutTree::margins_of(const Node& n, OptF cb_w) const {
  return Edges{resolve_or_zero(n.margin.left, cb_w), resolve_or_zero(n.margin.right, cb_w),
               resolve_or_zero(n.margin.top, cb_w), resolve_or_zero(n.margin.bottom, cb_w)};
}

// The working state of one compute_flex call, filled step by step. It holds references to the
// node's data and style, so it must not outlive the call.
struct LayoutTree::FlexPass {
  struct Item {
    NodeId id;
    Edges margin;
    Box box;
    float margin_main = 0, margin_cross = 0, margin_main_start = 0, margin_cross_start = 0;
    OptF style_main, style_cross;
    OptF cross_known;  // the cross size the item gets before lines are sized
    AlignSelf align = AlignSelf::Stretch;
    bool stretch = false;
    // Limits on the border box. `min_main` starts as the style minimum and may be raised later by
    // ensure_auto_min, which `auto_min_done` limits to one run per item.
    float min_main = 0, max_main = INF, min_cross = 0, max_cross = INF;
    bool auto_min_main = false;
    bool auto_min_done = false;
    // `base` is the size before flexing, `hyp` is the base held within the limits, and `target` is
    // the size after flexing. Lines are broken by `hyp`, while free space is shared out starting
    // from `base`.
    float base = 0, hyp = 0, target = 0;
    bool frozen = false;
    float violation = 0;
    float hyp_cross = 0, target_cross = 0;
    // Offsets of the margin box within the container's content box; the item's own start margin is
    // added when its location is set.
    float off_main = 0, off_cross = 0;
  };
  // A half-open range of items, in the order of the children.
  struct Line {
    std::size_t begin, end;
    float cross = 0;
    float off_cross = 0;
  };

  FlexPass(NodeId id, Data& d, bool perform, const Box& box, OptF known_w, OptF known_h)
      : id(id), d(d), s(d.style), perform(perform), box(box), known_w(known_w), known_h(known_h) {}

  NodeId id;
  Data& d;
  const Node& s;
  bool perform;
  Box box;
  OptF known_w, known_h;           // the border box, where fixed
  AvailableSpace avail_iw, avail_ih;  // room for the content box
  OptF inner_w, inner_h;           // the content box, where fixed
  bool row = true, wrap = false;
  OptF inner_main, inner_cross;
  AvailableSpace avail_main, avail_cross;
  float gap_main = 0, gap_cross = 0;
  std::vector<Item> items;
  std::vector<Line> lines;
  float main_size = 0, cross_size = 0;  // the content box once the lines are known

  // A child's inputs given along the main and cross axes.
  Inputs child_inputs(OptF kmain, OptF kcross, AvailableSpace amain, AvailableSpace across, OptF pw, OptF ph) const {
    Inputs ci;
    if (row) {
      ci.known_w = kmain;
      ci.known_h = kcross;
      ci.avail_w = amain;
      ci.avail_h = across;
    } else {
      ci.known_w = kcross;
      ci.known_h = kmain;
      ci.avail_w = across;
      ci.avail_h = amain;
    }
    ci.parent_w = pw;
    ci.parent_h = ph;
    return ci;
  }
  // The container's own limits on its content box, along one axis.
  std::pair<float, float> inner_limits(bool main) const {
    auto pick = [&](glm::vec2 v) { return main ? main_of(v, row) : cross_of(v, row); };
    const float low = std::max(0.0f, pick(box.min) - pick(box.pb));
    return std::pair{low, std::max(low, pick(box.max) - pick(box.pb))};
  }
};

namespace {

// Where the first of `count` boxes starts and what lies between two of them
// once `free` space is shared out. Lines (align_content) and items
// (justify_content) share it; only items centre an overflow that the
// space-around and space-evenly modes cannot share.
struct Spacing {
  float start = 0, between = 0;
};

enum class Distribution : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };

// Returns the first offset and the step between boxes, gap included. With 60 free, 3 boxes and a
// gap of 10, space-between gives 0 and 40, space-around 10 and 30, space-evenly 15 and 25.
// Negative free space is not shared out, but End and Center still apply it, so the boxes then
// start before the edge. The count must not be zero.
Spacing distribute(Distribution mode, float free, std::size_t count, float gap, bool centre_overflow) {
  const float n = static_cast<float>(count);
  Spacing sp{0, gap};
  switch (mode) {
    case Distribution::Start: break;
    case Distribution::End: sp.start = free; break;
    case Distribution::Center: sp.start = free / 2; break;
    case Distribution::SpaceBetween:
      if (free > 0 && count > 1) sp.between += free / (n - 1);
      break;
    case Distribution::SpaceAround:
      if (free > 0) {
        sp.start = free / n / 2;
        sp.between += free / n;
      } else if (centre_overflow) {
        sp.start = free / 2;
      }
      break;
    case Distribution::SpaceEvenly:
      if (free > 0) {
        sp.start = free / (n + 1);
        sp.between += free / (n + 1);
      } else if (centre_overflow) {
        sp.start = free / 2;
      }
      break;
  }
  return sp;
}

Distribution distribution_of(JustifyContent j) {
  switch (j) {
    case JustifyContent::Start: return Distribution::Start;
    case JustifyContent::End: return Distribution::End;
    case JustifyContent::Center: return Distribution::Center;
    case JustifyContent::SpaceBetween: return Distribution::SpaceBetween;
    case JustifyContent::SpaceAround: return Distribution::SpaceAround;
    case JustifyContent::SpaceEvenly: return Distribution::SpaceEvenly;
  }
  return Distribution::Start;
}

// Stretched lines take the free space first and then start at the start.
Distribution distribution_of(AlignContent a) {
  switch (a) {
    case AlignContent::Stretch:
    case AlignContent::Start: return Distribution::Start;
    case AlignContent::End: return Distribution::End;
    case AlignContent::Center: return Distribution::Center;
    case AlignContent::SpaceBetween: return Distribution::SpaceBetween;
    case AlignContent::SpaceAround: return Distribution::SpaceAround;
    case AlignContent::SpaceEvenly: return Distribution::SpaceEvenly;
  }
  return Distribution::Start;
}

// The room inside padding and border. A fixed size wins; otherwise the offered room is capped by
// the maximum. With 300 offered, a maximum of 100 and 20 of padding and border, 80 is left. A
// max-content request becomes definite when the maximum is finite, since the content can't use
// more.
AvailableSpace inner_avail(OptF known, AvailableSpace avail, float mx, float pb) {
  if (known) return AvailableSpace::definite(std::max(0.0f, *known - pb));
  if (avail.is_definite()) return AvailableSpace::definite(std::max(0.0f, std::min(avail.value, mx) - pb));
  if (avail.kind == AvailableSpace::Kind::MaxContent && mx < INF) return AvailableSpace::definite(std::max(0.0f, mx - pb));
  return avail;
}

}  // namespace

// Sizes one node for the given inputs and, with `perform`, lays out its subtree. The steps below
// must stay in this order because each uses fields set by the ones before it.
glm::vec2 LayoutTree::compute_flex(NodeId id, Data& d, const Inputs& in, bool perform) {
  const Node& s = d.style;
  const Box box = box_of(s, in.parent_w, in.parent_h);
  // A size fixed by the parent comes first, then the node's own style size. The content flags
  // suppress the style size so that the content itself gets measured.
  const OptF known_w = in.known_w ? in.known_w : (in.content_w ? std::nullopt : box.width);
  const OptF known_h = in.known_h ? in.known_h : (in.content_h ? std::nullopt : box.height);
  // With both sizes fixed the content cannot change the answer, so a sizing request ends here
  // without visiting the children.
  if (!perform && known_w && known_h) return {*known_w, *known_h};

  FlexPass p(id, d, perform, box, known_w, known_h);
  p.avail_iw = inner_avail(known_w, in.avail_w, box.max.x, box.pb.x);
  p.avail_ih = inner_avail(known_h, in.avail_h, box.max.y, box.pb.y);
  p.inner_w = known_w ? OptF(std::max(0.0f, *known_w - box.pb.x)) : std::nullopt;
  p.inner_h = known_h ? OptF(std::max(0.0f, *known_h - box.pb.y)) : std::nullopt;

  // A leaf with content: the content decides.
  if (d.measure) {
    // A node with a measure is sized by it alone, and its children are not visited. The content
    // size passed on is not clamped, so it can exceed the box and show how much overflows.
    const glm::vec2 c = d.measure->measure(p.inner_w, p.inner_h, p.avail_iw, p.avail_ih);
    const float w = known_w ? *known_w : clamp_size(c.x + box.pb.x, box.min.x, box.max.x);
    const float h = known_h ? *known_h : clamp_size(c.y + box.pb.y, box.min.y, box.max.y);
    return finish_flex(p, {w, h}, c + box.pb);
  }

  p.row = s.flex_direction == FlexDirection::Row;
  p.wrap = s.flex_wrap == FlexWrap::Wrap;
  p.inner_main = p.row ? p.inner_w : p.inner_h;
  p.inner_cross = p.row ? p.inner_h : p.inner_w;
  p.avail_main = p.row ? p.avail_iw : p.avail_ih;
  p.avail_cross = p.row ? p.avail_ih : p.avail_iw;
  // A percentage gap resolves against the content box on its own axis and counts as zero while
  // that size is still unknown.
  p.gap_main = std::max(0.0f, resolve_or_zero(p.row ? s.column_gap : s.row_gap, p.inner_main));
  p.gap_cross = std::max(0.0f, resolve_or_zero(p.row ? s.row_gap : s.column_gap, p.inner_cross));

  collect_flex_items(p);
  break_flex_lines(p);
  size_flex_main(p);
  resolve_flexible_lengths(p);
  size_flex_cross(p);
  align_flex_lines(p);
  place_flex_items(p);

  const float w = known_w ? *known_w
                          : clamp_size((p.row ? p.main_size : p.cross_size) + box.pb.x, box.min.x, box.max.x);
  const float h = known_h ? *known_h
                          : clamp_size((p.row ? p.cross_size : p.main_size) + box.pb.y, box.min.y, box.max.y);
  if (!perform) return {w, h};
  return finish_flex(p, {w, h}, lay_out_flex_children(p, {w, h}));
}

glm::vec2 LayoutTree::finish_flex(const FlexPass& p, glm::vec2 size, glm::vec2 content) {
  if (p.perform) {
    // Starts from the current layout to keep its location, which belongs to the parent and is set
    // separately.
    Layout l = p.d.layout;
    l.size = size;
    l.padding = p.box.padding;
    l.border = p.box.border;
    l.content_size = content;
    set_layout(p.id, p.d, l);
  }
  return size;
}

// The items in flow, each with its box, margins and hypothetical main size.
void LayoutTree::collect_flex_items(FlexPass& p) {
  const bool row = p.row;
  p.items.reserve(p.d.children.size());
  for (NodeId c : p.d.children) {
    Data& cd = *nodes_[c];
    const Node& cs = cd.style;
    if (cs.display == Display::None) {
      // A sizing pass must not alter layouts, so a child is hidden only during a full one.
      if (p.perform) hide(c);
      continue;
    }
    // Absolute children take no space in the flow; lay_out_flex_children places them once the
    // container's size is final.
    if (cs.position_type == PositionType::Absolute) continue;
    FlexPass::Item it;
    it.id = c;
    it.margin = margins_of(cs, p.inner_w);
    it.box = box_of(cs, p.inner_w, p.inner_h);
    it.margin_main = row ? it.margin.horizontal() : it.margin.vertical();
    it.margin_cross = row ? it.margin.vertical() : it.margin.horizontal();
    it.margin_main_start = row ? it.margin.left : it.margin.top;
    it.margin_cross_start = row ? it.margin.top : it.margin.left;
    it.style_main = row ? it.box.width : it.box.height;
    it.style_cross = row ? it.box.height : it.box.width;
    it.min_main = main_of(it.box.min, row);
    it.max_main = main_of(it.box.max, row);
    it.min_cross = cross_of(it.box.min, row);
    it.max_cross = cross_of(it.box.max, row);
    // The automatic minimum applies only when the style sets no minimum on the main axis and the
    // item does not clip there. A clipping item may shrink below its content.
    it.auto_min_main = (row ? cs.min_width : cs.min_height).is_auto() &&
                       !(row ? cs.overflow.clips_x() : cs.overflow.clips_y());
    it.align = effective_align(p.s, cs);
    it.stretch = it.align == AlignSelf::Stretch && !it.style_cross;
    if (it.style_cross) {
      it.cross_known = it.style_cross;
    } else if (it.stretch && !p.wrap && p.inner_cross) {
      it.cross_known = clamp_size(*p.inner_cross - it.margin_cross, it.min_cross, it.max_cross);
    }

    // Flex base size: the basis, else the main size, else the content's.
    OptF basis = resolve(cs.flex_basis, p.inner_main);
    if (basis) {
      it.base = std::max(*basis, main_of(it.box.pb, row));
    } else if (it.style_main) {
      it.base = *it.style_main;
    } else {
      // A definite width of the container is deliberately not passed on as the main-axis room: the
      // base is the item's unsqueezed size, and fitting it into the container is left to the
      // shrink step.
      const AvailableSpace amain = p.avail_main.kind == AvailableSpace::Kind::MinContent
                                       ? AvailableSpace::min_content()
                                       : AvailableSpace::max_content();
      const glm::vec2 sz = compute(c,
                                   p.child_inputs(std::nullopt, it.cross_known, amain,
                                                  shrink_by(p.avail_cross, it.margin_cross), p.inner_w, p.inner_h),
                                   false);
      it.base = main_of(sz, row);
    }
    // The base is kept next to the clamped value because flexing compares them. A base of 300 with
    // a maximum of 200 gives a hypothetical size of 200.
    it.hyp = clamp_size(it.base, it.min_main, it.max_main);
    p.items.push_back(it);
  }
}

// Fills each line greedily by hypothetical sizes. With a limit of 100, a gap of 10 and three items
// of 40, two items use 90 and the third would need 140, so it starts a new line. At least one line
// is stored even without items, which later steps rely on when they read the first line or
// subtract one from the count.
void LayoutTree::break_flex_lines(FlexPass& p) const {
  const auto& items = p.items;
  // At its narrowest a wrapping container puts each item on a line of its own.
  OptF line_limit =
      p.inner_main ? p.inner_main : (p.avail_main.is_definite() ? OptF(p.avail_main.value) : std::nullopt);
  if (!line_limit && p.avail_main.kind == AvailableSpace::Kind::MinContent) line_limit = 0.0f;
  if (p.wrap && line_limit) {
    std::size_t begin = 0;
    float acc = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hyp + items[i].margin_main;
      // An item that is too wide still gets a line, because a break needs an item before it. The
      // small tolerance keeps rounding errors from wrapping items that fit exactly.
      if (i > begin && acc + p.gap_main + outer > *line_limit + 0.001f) {
        p.lines.push_back({begin, i});
        begin = i;
        acc = outer;
      } else {
        acc += (i > begin ? p.gap_main : 0.0f) + outer;
      }
    }
    p.lines.push_back({begin, items.size()});
  } else {
    p.lines.push_back({0, items.size()});
  }
}

// The container's inner main size: fixed, else its longest line's.
void LayoutTree::size_flex_main(FlexPass& p) const {
  if (p.inner_main) {
    p.main_size = *p.inner_main;
    return;
  }
  const auto [self_min_main, self_max_main] = p.inner_limits(true);
  float natural = 0;
  for (const FlexPass::Line& l : p.lines) {
    float sum = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) sum += p.items[i].hyp + p.items[i].margin_main;
    if (l.end > l.begin) sum += p.gap_main * static_cast<float>(l.end - l.begin - 1);
    natural = std::max(natural, sum);
  }
  p.main_size = natural;
  // Content wider than the offered room is held to it, so 500 of items in 300 of room gives 300
  // and the items then shrink. The container's own limits come last and can override that.
  if (p.avail_main.is_definite()) p.main_size = std::min(p.main_size, p.avail_main.value);
  p.main_size = clamp_size(p.main_size, self_min_main, self_max_main);
}

// The automatic minimum of an item: no smaller than its content allows.
void LayoutTree::ensure_auto_min(FlexPass& p, std::size_t item) {
  FlexPass::Item& it = p.items[item];
  if (!it.auto_min_main || it.auto_min_done) return;
  it.auto_min_done = true;
  Inputs ci = p.child_inputs(std::nullopt, it.cross_known, AvailableSpace::min_content(),
                             shrink_by(p.avail_cross, it.margin_cross), p.inner_w, p.inner_h);
  (p.row ? ci.content_w : ci.content_h) = true;
  const glm::vec2 sz = compute(it.id, ci, false);
  float content_min = main_of(sz, p.row);
  if (it.style_main) content_min = std::min(content_min, *it.style_main);
  it.min_main = std::min(std::max(it.min_main, content_min), it.max_main);
}

// Each line's free space shared by the grow or shrink factors, items that hit
// a limit frozen there, until a round freezes no item for good.
void LayoutTree::resolve_flexible_lengths(FlexPass& p) {
  auto& items = p.items;
  auto grow_of = [&](const FlexPass::Item& it) { return nodes_[it.id]->style.flex_grow; };
  auto shrink_of = [&](const FlexPass::Item& it) { return nodes_[it.id]->style.flex_shrink; };
  const float main_size = p.main_size;
  for (const FlexPass::Line& l : p.lines) {
    const std::size_t n = l.end - l.begin;
    if (n == 0) continue;
    const float gaps = p.gap_main * static_cast<float>(n - 1);
    float used_hyp = gaps;
    for (std::size_t i = l.begin; i < l.end; ++i) used_hyp += items[i].hyp + items[i].margin_main;
    // The direction is chosen once per line from the hypothetical sizes and kept for all rounds,
    // so a line either grows or shrinks but never does both.
    const bool growing = used_hyp < main_size;
    float initial_free = main_size - gaps;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      FlexPass::Item& it = items[i];
      it.frozen = false;
      it.target = it.hyp;
      const float factor = growing ? grow_of(it) : shrink_of(it);
      // Items that cannot move in the chosen direction are frozen at once. When growing, an item
      // with a base of 300 held to 200 by its maximum stays at 200, and the others share the rest.
      if (factor <= 0.0f || (growing && it.base > it.hyp) || (!growing && it.base < it.hyp)) it.frozen = true;
      initial_free -= (it.frozen ? it.hyp : it.base) + it.margin_main;
    }
    // A round with a nonzero total violation freezes at least one item, so the rounds are bounded
    // by the number of items.
    for (std::size_t round = 0; round <= n; ++round) {
      bool any_open = false;
      float remaining = main_size - gaps;
      float factors = 0;
      for (std::size_t i = l.begin; i < l.end; ++i) {
        FlexPass::Item& it = items[i];
        remaining -= (it.frozen ? it.target : it.base) + it.margin_main;
        if (!it.frozen) {
          any_open = true;
          factors += growing ? grow_of(it) : shrink_of(it);
        }
      }
      if (!any_open) break;
      // Factors that add up to less than 1 claim only that part of the initial free space. A
      // single item with a grow factor of 0.5 and 100 free takes 50 and leaves the rest empty.
      if (factors < 1.0f) {
        const float limited = initial_free * factors;
        if (std::abs(limited) < std::abs(remaining)) remaining = limited;
      }
      float scaled_sum = 0;
      // Shrinking is weighted by base size, so large items give up more. Bases of 300 and 100 in
      // 300 of room, both with factor 1, lose 75 and 25 and end at 225 and 75.
      if (!growing)
        for (std::size_t i = l.begin; i < l.end; ++i)
          if (!items[i].frozen) scaled_sum += shrink_of(items[i]) * items[i].base;
      float violation = 0;
      for (std::size_t i = l.begin; i < l.end; ++i) {
        FlexPass::Item& it = items[i];
        if (it.frozen) continue;
        float t = it.base;
        if (growing) {
          if (factors > 0) t = it.base + remaining * grow_of(it) / factors;
        } else if (scaled_sum > 0) {
          t = it.base + remaining * shrink_of(it) * it.base / scaled_sum;
        }
        // Has to come before the clamp, because it may raise `min_main`. If the minimum turns out
        // to be 250 for a target of 225, the item is frozen at 250 and the next round takes the
        // missing 25 from the others.
        if (t < it.base) ensure_auto_min(p, i);
        const float clamped = clamp_size(t, it.min_main, it.max_main);
        it.violation = clamped - t;
        violation += it.violation;
        it.target = clamped;
      }
      // A positive total freezes the items held at their minimum, a negative
      // one those held at their maximum, none all of them.
      for (std::size_t i = l.begin; i < l.end; ++i) {
        FlexPass::Item& it = items[i];
        if (it.frozen) continue;
        if (violation == 0.0f || (violation > 0.0f && it.violation > 0.0f) ||
            (violation < 0.0f && it.violation < 0.0f))
          it.frozen = true;
      }
      if (violation == 0.0f) break;
    }
  }
}

// Cross sizes of items and lines, and the container's inner cross size.
void LayoutTree::size_flex_cross(FlexPass& p) {
  for (FlexPass::Item& it : p.items) {
    // Measures each item at its final main size, since a text's height depends on the width it was
    // given. Items whose cross size is already known get that size back.
    const glm::vec2 sz = compute(it.id,
                                 p.child_inputs(it.target, it.cross_known, AvailableSpace::definite(it.target),
                                                shrink_by(p.avail_cross, it.margin_cross), p.inner_w, p.inner_h),
                                 false);
    it.hyp_cross = clamp_size(cross_of(sz, p.row), it.min_cross, it.max_cross);
  }
  for (FlexPass::Line& l : p.lines) {
    // A line is as thick as its largest item, margins included.
    for (std::size_t i = l.begin; i < l.end; ++i)
      l.cross = std::max(l.cross, p.items[i].hyp_cross + p.items[i].margin_cross);
  }
  if (p.inner_cross) {
    p.cross_size = *p.inner_cross;
    return;
  }
  const auto [self_min_cross, self_max_cross] = p.inner_limits(false);
  p.cross_size = p.gap_cross * static_cast<float>(p.lines.size() - 1);
  for (const FlexPass::Line& l : p.lines) p.cross_size += l.cross;
  p.cross_size = clamp_size(p.cross_size, self_min_cross, self_max_cross);
}

// A single line fills the container; wrapped lines share its free space.
void LayoutTree::align_flex_lines(FlexPass& p) const {
  auto& lines = p.lines;
  if (!p.wrap) {
    // The line takes the container's cross size even if its items are larger; they then overflow
    // it instead of stretching it.
    lines[0].cross = p.cross_size;
    return;
  }
  float free = p.cross_size - p.gap_cross * static_cast<float>(lines.size() - 1);
  for (const FlexPass::Line& l : lines) free -= l.cross;
  // With a cross size of 200, a gap of 20 and lines of 50 and 30, 100 is free and the lines become
  // 100 and 80. `free` keeps its old value afterwards, which does no harm because Stretch maps to
  // Start and that mode ignores it.
  if (p.s.align_content == AlignContent::Stretch && free > 0) {
    const float n = static_cast<float>(lines.size());
    for (FlexPass::Line& l : lines) l.cross += free / n;
  }
  const Spacing sp = distribute(distribution_of(p.s.align_content), free, lines.size(), p.gap_cross, false);
  float pos = sp.start;
  for (FlexPass::Line& l : lines) {
    l.off_cross = pos;
    pos += l.cross + sp.between;
  }
}

// Final cross sizes and positions within each line.
void LayoutTree::place_flex_items(FlexPass& p) const {
  auto& items = p.items;
  for (const FlexPass::Line& l : p.lines) {
    const std::size_t n = l.end - l.begin;
    if (n == 0) continue;
    // Gaps count as used space here and come back through `between`, which starts from the gap.
    float used = p.gap_main * static_cast<float>(n - 1);
    for (std::size_t i = l.begin; i < l.end; ++i) {
      FlexPass::Item& it = items[i];
      used += it.target + it.margin_main;
      // Stretching still respects the item's limits. An item held to 50 by its maximum in a line
      // of 80 stays 50 and sits at the start of the line.
      it.target_cross = it.stretch ? clamp_size(l.cross - it.margin_cross, it.min_cross, it.max_cross) : it.hyp_cross;
      // May be negative for an item larger than its line; centring then lets it stick out equally
      // on both sides.
      const float free_cross = l.cross - it.target_cross - it.margin_cross;
      switch (it.align) {
        case AlignSelf::Auto:
        case AlignSelf::Stretch:
        case AlignSelf::Start: it.off_cross = l.off_cross; break;
        case AlignSelf::End: it.off_cross = l.off_cross + free_cross; break;
        case AlignSelf::Center: it.off_cross = l.off_cross + free_cross / 2; break;
      }
    }
    const Spacing sp = distribute(distribution_of(p.s.justify_content), p.main_size - used, n, p.gap_main, true);
    float pos = sp.start;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      items[i].off_main = pos;
      pos += items[i].target + items[i].margin_main + sp.between;
    }
  }
}

// Full layout of the children with the sizes now fixed; returns the content's
// extent, for scrolling.
glm::vec2 LayoutTree::lay_out_flex_children(FlexPass& p, glm::vec2 size) {
  const Box& box = p.box;
  // Percentages now resolve against the final size, even on an axis that was unknown while sizing.
  // The inputs can therefore differ from those of the sizing calls, and a child may be computed
  // again.
  const OptF final_inner_w = std::max(0.0f, size.x - box.pb.x);
  const OptF final_inner_h = std::max(0.0f, size.y - box.pb.y);
  const glm::vec2 content_origin{box.border.left + box.padding.left, box.border.top + box.padding.top};
  // Both sizes are fixed by the parent, so each child takes exactly its target size. Its location
  // is set here because compute leaves it alone.
  for (FlexPass::Item& it : p.items) {
    compute(it.id,
            p.child_inputs(it.target, it.target_cross, AvailableSpace::definite(it.target),
                           AvailableSpace::definite(it.target_cross), final_inner_w, final_inner_h),
            true);
    set_location(it.id, content_origin + from_main_cross(it.off_main + it.margin_main_start,
                                                         it.off_cross + it.margin_cross_start, p.row));
  }
  for (NodeId c : p.d.children) {
    const Node& cs = nodes_[c]->style;
    if (cs.display != Display::None && cs.position_type == PositionType::Absolute)
      place_absolute(p.id, c, size, box.border, box.padding);
  }

  // Reads the layouts written by the two loops above, so it must follow them. The extent is
  // measured from the border box's origin and starts at zero, so content reaching out to the left
  // or above adds nothing.
  glm::vec2 extent{0.0f};
  for (NodeId c : p.d.children) {
    const Data& cd = *nodes_[c];
    if (cd.style.display == Display::None) continue;
    const Edges m = margins_of(cd.style, final_inner_w);
    extent = glm::max(extent, cd.layout.location + cd.layout.size + glm::vec2(m.right, m.bottom));
  }
  return extent + glm::vec2(box.padding.right + box.border.right, box.padding.bottom + box.border.bottom);
}

// Places a child against the parent's padding box, that is, its size less the border. compute_root
// also uses it for an absolute root, with the viewport as the parent and no edges.
void LayoutTree::place_absolute(NodeId, NodeId c, glm::vec2 psize, const Edges& border, const Edges& padding) {
  Data& cd = *nodes_[c];
  const Node& cs = cd.style;
  const glm::vec2 cb{std::max(0.0f, psize.x - border.horizontal()), std::max(0.0f, psize.y - border.vertical())};
  const OptF l = resolve(cs.left, cb.x), r = resolve(cs.right, cb.x);
  const OptF t = resolve(cs.top, cb.y), b = resolve(cs.bottom, cb.y);
  const Edges m{resolve_or_zero(cs.margin.left, cb.x), resolve_or_zero(cs.margin.right, cb.x),
                resolve_or_zero(cs.margin.top, cb.x), resolve_or_zero(cs.margin.bottom, cb.x)};
  auto side = [&](Val v) { return std::max(0.0f, resolve_or_zero(v, cb.x)); };
  const glm::vec2 pb{side(cs.padding.left) + side(cs.padding.right) + side(cs.border.left) + side(cs.border.right),
                     side(cs.padding.top) + side(cs.padding.bottom) + side(cs.border.top) + side(cs.border.bottom)};
  const glm::vec2 mn{std::max(resolve(cs.min_width, cb.x).value_or(0.0f), pb.x),
                     std::max(resolve(cs.min_height, cb.y).value_or(0.0f), pb.y)};
  const glm::vec2 mx{std::max(resolve(cs.max_width, cb.x).value_or(INF), mn.x),
                     std::max(resolve(cs.max_height, cb.y).value_or(INF), mn.y)};
  OptF w = resolve(cs.width, cb.x), h = resolve(cs.height, cb.y);
  // Opposite insets fix a missing size. In a box 400 wide, left 10, right 30 and margins of 5 on
  // each side leave 350. A negative result is raised by the clamp that follows.
  if (!w && l && r) w = cb.x - *l - *r - m.horizontal();
  if (!h && t && b) h = cb.y - *t - *b - m.vertical();
  if (w) w = clamp_size(*w, mn.x, mx.x);
  if (h) h = clamp_size(*h, mn.y, mx.y);
  // Only a size still missing after the insets is taken from the content. One that is already
  // fixed is passed along, so the height can be measured for the given width.
  if (!w || !h) {
    Inputs ci;
    ci.known_w = w;
    ci.known_h = h;
    ci.avail_w = AvailableSpace::definite(std::max(0.0f, cb.x - l.value_or(0.0f) - r.value_or(0.0f) - m.horizontal()));
    ci.avail_h = AvailableSpace::definite(std::max(0.0f, cb.y - t.value_or(0.0f) - b.value_or(0.0f) - m.vertical()));
    ci.parent_w = cb.x;
    ci.parent_h = cb.y;
    const glm::vec2 sz = compute(c, ci, false);
    if (!w) w = sz.x;
    if (!h) h = sz.y;
  }
  Inputs ci;
  ci.known_w = w;
  ci.known_h = h;
  ci.avail_w = AvailableSpace::definite(*w);
  ci.avail_h = AvailableSpace::definite(*h);
  ci.parent_w = cb.x;
  ci.parent_h = cb.y;
  compute(c, ci, true);
  float x, y;
  // Left wins over right, as top does over bottom. With only right set the box is placed from the
  // far edge: right 10 and a width of 100 in a borderless parent of 400 give x = 290. With
  // neither, it starts at the corner of the parent's content box.
  if (l) {
    x = border.left + *l + m.left;
  } else if (r) {
    x = psize.x - border.right - *r - *w - m.right;
  } else {
    x = border.left + padding.left + m.left;
  }
  if (t) {
    y = border.top + *t + m.top;
  } else if (b) {
    y = psize.y - border.bottom - *b - *h - m.bottom;
  } else {
    y = border.top + padding.top + m.top;
  }
  set_location(c, {x, y});
}

// Brings the tree below `root` up to date and returns whether at least one node had to be
// computed. The root must be a live node. An unchanged tree in the same viewport is answered from
// the root's cache and returns false.
bool LayoutTree::compute_root(NodeId root, const Viewport& viewport) {
  if (viewport != viewport_) {
    // The new viewport must be stored before settle runs, because settling already resolves styles
    // against it.
    viewport_ = viewport;
    invalidate_all();
  }
  const std::uint64_t before = computed_;
  settle();
  Data& d = *nodes_[root];
  if (d.style.display == Display::None) {
    hide(root);
    return computed_ != before;
  }
  if (d.style.position_type == PositionType::Absolute) {
    place_absolute(NONE, root, viewport.size, Edges{}, Edges{});
  } else {
    const Edges m{resolve_or_zero(d.style.margin.left, viewport.size.x),
                  resolve_or_zero(d.style.margin.right, viewport.size.x),
                  resolve_or_zero(d.style.margin.top, viewport.size.x),
                  resolve_or_zero(d.style.margin.bottom, viewport.size.x)};
    // No size is fixed for the root: its own style or its content decides, with the viewport less
    // the margins as the room on offer.
    Inputs in;
    in.avail_w = AvailableSpace::definite(std::max(0.0f, viewport.size.x - m.horizontal()));
    in.avail_h = AvailableSpace::definite(std::max(0.0f, viewport.size.y - m.vertical()));
    in.parent_w = viewport.size.x;
    in.parent_h = viewport.size.y;
    compute(root, in, true);
    set_location(root, {m.left, m.top});
  }
  return computed_ != before;
}

}  // namespace engine::ui
