#include "kelvo/engine/ui/plugin.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/scale.hpp"
#include "kelvo/engine/window/window.hpp"
#include "pass.hpp"
#include "state.hpp"

namespace engine::ui {

using detail::ChildFrame;
using detail::NodeEntry;
using detail::UiState;

// The two steps of the UI's frame (registered by the plugin).
void ui_layout(World& w);
void ui_focus(std::optional<Res<input::InputSnapshot>> snap, std::optional<Res<VirtualPointer>> pad,
              Query<const window::Window&, With<window::PrimaryWindow>> windows, std::optional<Res<UiViewport>> fallback,
              ResMut<UiState> state, Query<Entity, With<Node>> nodes, Query<const Parent&> parents,
              Query<Entity, Mut<Interaction>> interactions, Query<Entity, With<Button>, Without<Interaction>> bare,
              ResMut<HoverMap> hover_map, ResMut<PointerOverUi> pointer_over_ui, Commands commands);

namespace {

// The window the UI lives in: its physical size and its scale factor.
Viewport window_viewport(World& w) {
  for (const window::Window& win : w.query<const window::Window&, With<window::PrimaryWindow>>()) {
    if (win.physical_size.x == 0 || win.physical_size.y == 0) break;
    const float factor = win.resolution.x > 0 ? static_cast<float>(win.physical_size.x) / static_cast<float>(win.resolution.x)
                                              : 1.0f;
    return {glm::vec2(win.physical_size), factor};
  }
  if (const UiViewport* v = w.resource<UiViewport>()) return {v->size, v->scale_factor};
  return {{1280.0f, 720.0f}, 1.0f};
}

// Holders that lost component T, in a log that lives two frames.
template <class T>
const MessageQueue<Entity>& removal_log(World& w) {
  return w.removed_log<T>();
}

// Nodes whose T was changed or added since the tick, and entities that lost
// their T since the last call.
template <class T>
void changed_or_removed(World& w, UiState& st, Tick since, std::vector<Entity>& out) {
  for (Entity e : w.query_since<Entity, With<Node>, Changed<T>>(since)) out.push_back(e);
  const MessageQueue<Entity>& removed = removal_log<T>(w);
  std::uint64_t& seen = st.removal_seen[type_key<T>()];
  if (seen < removed.start_seq()) seen = removed.start_seq();
  for (; seen < removed.end_seq(); ++seen) out.push_back(removed.at(seen));
}

const char* language_tag(TextLanguage l) { return l == TextLanguage::Italian ? "it" : "en"; }

// Whether a node is visible, given its own setting and its parent's.
bool visible_under(const Visibility* v, bool parent_visible) {
  if (!v) return parent_visible;
  switch (*v) {
    case Visibility::Visible: return true;
    case Visibility::Hidden: return false;
    case Visibility::Inherited: return parent_visible;
  }
  return parent_visible;
}

// Where a text block sits in its content box: as a single flex item would.
glm::vec2 text_offset(const Node& n, glm::vec2 content, glm::vec2 block) {
  const bool row = n.flex_direction == FlexDirection::Row;
  const float main_free = (row ? content.x : content.y) - (row ? block.x : block.y);
  const float cross_free = (row ? content.y : content.x) - (row ? block.y : block.x);
  float main = 0.0f, cross = 0.0f;
  switch (n.justify_content) {
    case JustifyContent::Start:
    case JustifyContent::SpaceBetween: break;
    case JustifyContent::End: main = main_free; break;
    case JustifyContent::Center:
    case JustifyContent::SpaceAround:
    case JustifyContent::SpaceEvenly: main = main_free / 2; break;
  }
  switch (n.align_items) {
    case AlignItems::Stretch:
    case AlignItems::Start: break;
    case AlignItems::End: cross = cross_free; break;
    case AlignItems::Center: cross = cross_free / 2; break;
  }
  return row ? glm::vec2(main, cross) : glm::vec2(cross, main);
}

// A node's own quads: background and border, gradients, image, text.
void draw_node(World& w, UiFonts& fonts, NodeEntry& n, const Node& style, const Layout& l,
               float scale_factor, const Assets<render::Image>* images, DrawList& out) {
  const Entity e = n.entity;
  const glm::vec2 size = n.rect.size();
  const BorderRadius* br = w.get<BorderRadius>(e);
  const glm::vec4 radius = br ? resolve_radius(*br, size, scale_factor) : glm::vec4(0.0f);
  const BackgroundColor* bg = w.get<BackgroundColor>(e);
  const BorderColor* bc = w.get<BorderColor>(e);
  if (bg || bc) {
    out.rect(n.rect, n.clip, bg ? bg->color : TRANSPARENT, bc ? bc->color : TRANSPARENT,
             {l.border.left, l.border.top, l.border.right, l.border.bottom}, radius);
  }
  if (const BackgroundGradient* g = w.get<BackgroundGradient>(e)) {
    for (const Gradient& gr : g->gradients) out.gradient(n.rect, n.clip, gr, radius, scale_factor);
  }
  if (const ImageNode* img = w.get<ImageNode>(e); img && img->image.valid()) {
    n.image = img->image.id().value;
    const render::Image* data = images ? images->get(img->image) : nullptr;
    if (!data) {
      n.image_missing = true;
    } else if (data->width > 0 && data->height > 0) {
      out.image(n.rect, n.clip, n.image, {static_cast<float>(data->width), static_cast<float>(data->height)}, img->color,
                img->image_mode, scale_factor);
    }
  }
  if (n.measure) {
    const glm::vec2 content = glm::max(glm::vec2(0.0f), l.size - glm::vec2(l.padding.horizontal() + l.border.horizontal(),
                                                                         l.padding.vertical() + l.border.vertical()));
    if (n.placed_width != content.x) {
      const WrappedText wrapped = wrap(*n.measure->text(), content.x + 0.01f);
      n.glyphs = fonts.library().place(*n.measure->text(), wrapped);
      n.block = wrapped.size;
      n.placed_width = content.x;
    }
    const TextColor* tc = w.get<TextColor>(e);
    const glm::vec2 origin = glm::round(n.rect.min + glm::vec2(l.border.left + l.padding.left, l.border.top + l.padding.top) +
                                        text_offset(style, content, n.block));
    out.glyphs(origin, n.clip, n.glyphs, tc ? tc->color : WHITE);
  }
}

// The drawing order of every node, each node's place in it, and the stack
// indices of their ComputedNodes.
void order_nodes(World& w, UiState& st) {
  std::vector<NodeEntry*> nodes;
  std::vector<StackNode> stack;
  std::vector<std::uint32_t> roots;
  nodes.reserve(st.entries.size());
  stack.reserve(st.entries.size());
  auto add = [&](auto&& self, NodeEntry& n) -> std::uint32_t {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(&n);
    stack.emplace_back();
    stack[index].z = n.z;
    stack[index].global_z = n.global_z;
    for (LayoutTree::NodeId c : st.tree.children(n.id)) {
      const std::uint32_t child = self(self, *st.by_id[c]);
      stack[index].children.push_back(child);
    }
    return index;
  };
  for (Entity r : st.roots) roots.push_back(add(add, st.entries.at(r.to_bits())));
  const std::vector<std::uint32_t> order = stack_order(stack, roots);
  st.order.clear();
  st.order.reserve(order.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    NodeEntry& n = *nodes[order[i]];
    n.order = i;
    st.order.push_back(&n);
    if (const ComputedNode* c = w.get<ComputedNode>(n.entity); c && c->stack_index != i)
      w.get_mut<ComputedNode>(n.entity)->stack_index = i;
  }
  st.order_stale = false;
}

}  // namespace

std::string Clipboard::text() const { return system_ ? window::clipboard_text() : local_; }

void Clipboard::set_text(std::string text) {
  if (system_) {
    window::set_clipboard_text(text);
  } else {
    local_ = std::move(text);
  }
}

void UiPlugin::build(App& app) {
  app.init_resource<UiScale>();
  app.init_resource<HoverMap>();
  app.init_resource<PointerOverUi>();
  app.init_resource<VirtualPointer>();
  app.init_resource<TextCapture>();
  app.init_resource<UiFonts>();
  app.init_resource<UiDrawData>();
  app.init_resource<UiStats>();
  const auto* backend = app.world().resource<window::WindowBackend>();
  app.init_resource<Clipboard>(backend && backend->context);
  app.init_resource<UiState>();
  app.init_asset<render::Image>();
  app.world().resource_untracked<UiState>()->keep_pointer_over_ui = pointer_over_ui;
  add_ui_pass(app);
  app.add_systems(PreUpdate, system<ui_focus>().in_set(UiSystems::Focus));
  app.add_systems(PostUpdate, system<ui_layout>().in_set(UiSystems::Layout));
}

namespace {

// What one run of ui_layout carries from step to step.
struct LayoutFrame {
  LayoutFrame(World& w, UiState& st, Viewport vp)
      : w(w), st(st), fonts(*w.resource_untracked<UiFonts>()), stats(*w.resource_untracked<UiStats>()),
        since(st.last_tick), vp(vp) {}

  World& w;
  UiState& st;
  UiFonts& fonts;
  UiStats& stats;
  Tick since;
  Viewport vp;
  bool viewport_changed = false;
  bool structure = false;             // nodes came, went or moved in the hierarchy
  std::vector<Entity> touched;        // nodes to place again
  std::vector<Entity> to_sync;        // nodes whose UI children to read again
  std::vector<Entity> fresh;          // nodes seen for the first time
  const Assets<render::Image>* images = nullptr;
  std::vector<NodeEntry*> placed, redrawn;
};

NodeEntry* find_entry(UiState& st, Entity e) {
  auto it = st.entries.find(e.to_bits());
  return it == st.entries.end() ? nullptr : &it->second;
}

// Nodes that went away.
void remove_gone_nodes(LayoutFrame& f) {
  UiState& st = f.st;
  const MessageQueue<Entity>& removed = removal_log<Node>(f.w);
  if (st.removed_cursor < removed.start_seq()) st.removed_cursor = removed.start_seq();
  for (; st.removed_cursor < removed.end_seq(); ++st.removed_cursor) {
    const Entity e = removed.at(st.removed_cursor);
    if (f.w.has<Node>(e)) continue;
    auto it = st.entries.find(e.to_bits());
    if (it == st.entries.end()) continue;
    const NodeEntry& n = it->second;
    if (const auto parent = st.tree.parent(n.id); parent != LayoutTree::NONE) f.to_sync.push_back(st.by_id[parent]->entity);
    // Its children become roots, unless they went with it.
    for (LayoutTree::NodeId c : st.tree.children(n.id)) f.touched.push_back(st.by_id[c]->entity);
    st.by_id[n.id] = nullptr;
    st.tree.remove(n.id);
    st.entries.erase(it);
    f.structure = true;
  }
}

// New and changed styles.
void sync_styles(LayoutFrame& f) {
  UiState& st = f.st;
  for (auto [e, node] : f.w.query_since<Entity, const Node&, Changed<Node>>(f.since)) {
    auto [it, added] = st.entries.try_emplace(e.to_bits());
    NodeEntry& n = it->second;
    if (added) {
      n.entity = e;
      n.id = st.tree.add(node);
      if (st.by_id.size() <= n.id) st.by_id.resize(n.id + 1, nullptr);
      st.by_id[n.id] = &n;
      f.fresh.push_back(e);
      f.touched.push_back(e);
      f.to_sync.push_back(e);
      if (const auto parent = f.w.parent_of(e)) f.to_sync.push_back(*parent);
      f.structure = true;
    } else if (st.tree.set_style(n.id, node)) {
      f.touched.push_back(e);
    }
  }
  // Nodes first seen together are numbered in the order they were spawned
  // (their ids count up), not in the order the query met their tables, so
  // that roots created later are drawn above earlier ones.
  std::vector<Entity> by_spawn = f.fresh;
  std::sort(by_spawn.begin(), by_spawn.end(), [](Entity a, Entity b) { return a.index < b.index; });
  for (Entity e : by_spawn) st.entries.at(e.to_bits()).created = st.next_created++;
}

// A node's text, shaped again only when the string, font, size or language differs.
void shape_text(LayoutFrame& f, Entity e, NodeEntry& entry) {
  UiState& st = f.st;
  const Text* text = f.w.get<Text>(e);
  if (!text) {
    if (entry.measure) {
      entry.measure.reset();
      entry.text.clear();
      entry.glyphs.clear();
      entry.placed_width = -1.0f;
      st.tree.set_measure(entry.id, nullptr);
      f.touched.push_back(e);
    }
    return;
  }
  const TextFont* tf = f.w.get<TextFont>(e);
  const TextFont font = tf ? *tf : TextFont{};
  const FontId font_id = font.font.value_or(DEFAULT_FONT);
  const std::uint32_t generation = f.fonts.library().generation(font_id);
  const float size = font.font_size * f.vp.scale_factor;
  if (entry.measure && entry.text == text->value && entry.text_size == size && entry.font == font_id &&
      entry.font_generation == generation && entry.language == font.language)
    return;
  entry.text = text->value;
  entry.text_size = size;
  entry.font = font_id;
  entry.font_generation = generation;
  entry.language = font.language;
  entry.measure =
      std::make_shared<TextMeasure>(f.fonts.library().shape(font_id, size, text->value, language_tag(font.language)));
  entry.placed_width = -1.0f;
  ++f.stats.texts_shaped;
  st.tree.set_measure(entry.id, entry.measure);
  f.touched.push_back(e);
}

// Every text when the scale or the default font changed, else the new nodes'
// and those whose text or font changed or went.
void shape_texts(LayoutFrame& f) {
  UiState& st = f.st;
  const std::uint32_t default_generation = f.fonts.library().generation(DEFAULT_FONT);
  if (f.viewport_changed || default_generation != st.default_font_generation) {
    st.default_font_generation = default_generation;
    for (auto& [bits, entry] : st.entries) shape_text(f, entry.entity, entry);
    return;
  }
  std::vector<Entity> texts = f.fresh;
  for (Entity e : f.w.query_since<Entity, With<Node>, Or<Changed<Text>, Changed<TextFont>>>(f.since)) texts.push_back(e);
  const MessageQueue<Entity>& gone = removal_log<Text>(f.w);
  if (st.text_removed_cursor < gone.start_seq()) st.text_removed_cursor = gone.start_seq();
  for (; st.text_removed_cursor < gone.end_seq(); ++st.text_removed_cursor) texts.push_back(gone.at(st.text_removed_cursor));
  for (Entity e : texts) {
    if (NodeEntry* n = find_entry(st, e)) shape_text(f, e, *n);
  }
}

// Hierarchy: the UI children of nodes whose children changed, and the
// roots (nodes without a UI parent) in the order they appeared.
// (A node that moves changes its old and new parents' children.)
void sync_hierarchy(LayoutFrame& f) {
  UiState& st = f.st;
  changed_or_removed<Children>(f.w, st, f.since, f.to_sync);
  std::vector<LayoutTree::NodeId> kids;
  for (Entity e : f.to_sync) {
    NodeEntry* n = find_entry(st, e);
    if (!n) continue;
    kids.clear();
    for (Entity c : f.w.children_of(e)) {
      if (NodeEntry* child = find_entry(st, c)) kids.push_back(child->id);
    }
    const auto current = st.tree.children(n->id);
    if (std::equal(current.begin(), current.end(), kids.begin(), kids.end())) continue;
    for (LayoutTree::NodeId c : current) f.touched.push_back(st.by_id[c]->entity);
    st.tree.set_children(n->id, kids);
    for (LayoutTree::NodeId c : kids) f.touched.push_back(st.by_id[c]->entity);
    f.structure = true;
  }
  if (!f.structure) return;
  std::vector<std::pair<std::uint64_t, Entity>> roots;
  for (const auto& [bits, n] : st.entries)
    if (st.tree.parent(n.id) == LayoutTree::NONE) roots.emplace_back(n.created, n.entity);
  std::sort(roots.begin(), roots.end());
  st.roots.clear();
  for (const auto& r : roots) st.roots.push_back(r.second);
  st.order_stale = true;
}

// The layout of every root; the nodes it gave another value are placed again.
void lay_out_roots(LayoutFrame& f) {
  UiState& st = f.st;
  st.tree.reset_counters();
  for (Entity r : st.roots) st.tree.compute_root(find_entry(st, r)->id, f.vp);
  f.stats.nodes_laid_out += st.tree.layouts_computed();
  for (LayoutTree::NodeId id : st.tree.take_changed()) f.touched.push_back(st.by_id[id]->entity);
}

// Anything else that shows.
void gather_visual_changes(LayoutFrame& f) {
  UiState& st = f.st;
  World& w = f.w;
  changed_or_removed<BackgroundColor>(w, st, f.since, f.touched);
  changed_or_removed<BorderColor>(w, st, f.since, f.touched);
  changed_or_removed<BorderRadius>(w, st, f.since, f.touched);
  changed_or_removed<BackgroundGradient>(w, st, f.since, f.touched);
  changed_or_removed<ImageNode>(w, st, f.since, f.touched);
  changed_or_removed<TextColor>(w, st, f.since, f.touched);
  changed_or_removed<Visibility>(w, st, f.since, f.touched);
  changed_or_removed<ZIndex>(w, st, f.since, f.touched);
  changed_or_removed<GlobalZIndex>(w, st, f.since, f.touched);
  changed_or_removed<ScrollPosition>(w, st, f.since, f.touched);
  changed_or_removed<Pickable>(w, st, f.since, f.touched);
  // Images that arrived since, or that changed (a new size moves the slices).
  f.images = w.resource<Assets<render::Image>>();
  std::unordered_set<std::uint64_t> refreshed;
  if (f.images) {
    for (std::uint64_t id : st.missing_images)
      if (f.images->contains(AssetId<render::Image>{id})) refreshed.insert(id);
  }
  if (const auto* events = w.resource<Messages<AssetEvent<render::Image>>>()) {
    const auto& q = events->queue();
    if (st.image_event_cursor < q.start_seq()) st.image_event_cursor = q.start_seq();
    for (; st.image_event_cursor < q.end_seq(); ++st.image_event_cursor) refreshed.insert(q.at(st.image_event_cursor).id.value);
  }
  if (!refreshed.empty()) {
    for (std::uint64_t id : refreshed) st.missing_images.erase(id);
    for (auto [e, image] : w.query<Entity, const ImageNode&>())
      if (refreshed.contains(image.image.id().value)) f.touched.push_back(e);
  }
}

// A marked node marks the way to it from its root.
void mark_touched(LayoutFrame& f) {
  UiState& st = f.st;
  for (Entity e : f.touched) {
    NodeEntry* n = find_entry(st, e);
    if (!n) continue;
    n->marked = true;
    for (auto p = st.tree.parent(n->id); p != LayoutTree::NONE; p = st.tree.parent(p)) {
      NodeEntry& up = *st.by_id[p];
      if (up.marked_below) break;
      up.marked_below = true;
    }
  }
}

// Places one node in the frame its parent gives; returns whether its
// children get another frame.
bool place_node(LayoutFrame& f, NodeEntry& n, const ChildFrame& in) {
  World& w = f.w;
  UiState& st = f.st;
  const Viewport& vp = f.vp;
  const Entity e = n.entity;
  const Node& style = st.tree.style(n.id);
  // Below a node that is not displayed nothing is laid out (what the tree
  // still holds there is from before).
  static const Layout not_laid_out{};
  const Layout& l = in.displayed ? st.tree.layout(n.id) : not_laid_out;
  const glm::vec2 at = in.origin + l.location;
  const glm::vec2 a = glm::round(at), b = glm::round(at + l.size);
  ComputedNode c;
  c.position = a;
  c.size = b - a;
  c.content_size = l.content_size;
  c.border = l.border;
  c.padding = l.padding;
  c.inverse_scale_factor = 1.0f / vp.scale_factor;
  c.clip = in.clip;
  // A node under one that is not displayed is not displayed either: it
  // gets a zero size, and is neither drawn nor picked.
  const bool displayed = in.displayed && style.display != Display::None;
  if (!displayed) c.size = {};
  n.rect = {a, b};
  n.clip = in.clip;
  n.visible = displayed && visible_under(w.get<Visibility>(e), in.visible);

  const ZIndex* z = w.get<ZIndex>(e);
  const GlobalZIndex* gz = w.get<GlobalZIndex>(e);
  const std::int32_t z_value = z ? z->value : 0;
  const std::optional<std::int32_t> global_z = gz ? std::optional(gz->value) : std::nullopt;
  if (!n.placed || z_value != n.z || global_z != n.global_z) st.order_stale = true;
  n.z = z_value;
  n.global_z = global_z;

  // Written only where it changed; the drawing order comes later.
  if (const ComputedNode* old = w.get<ComputedNode>(e)) {
    c.stack_index = old->stack_index;
    if (!(*old == c)) *w.get_mut<ComputedNode>(e) = c;
  } else {
    w.insert(e, c);
  }

  ChildFrame frame{at, in.clip, false, false};
  if (displayed) {
    Rect inner = in.clip;
    if (style.overflow.clips_x()) {
      inner.min.x = std::max(inner.min.x, a.x + l.border.left);
      inner.max.x = std::min(inner.max.x, b.x - l.border.right);
    }
    if (style.overflow.clips_y()) {
      inner.min.y = std::max(inner.min.y, a.y + l.border.top);
      inner.max.y = std::min(inner.max.y, b.y - l.border.bottom);
    }
    glm::vec2 scroll{0.0f};
    if (style.overflow.x == OverflowAxis::Scroll || style.overflow.y == OverflowAxis::Scroll) {
      if (const ScrollPosition* sp = w.get<ScrollPosition>(e)) {
        const glm::vec2 most = glm::max(glm::vec2(0.0f), l.content_size - l.size);
        if (style.overflow.x == OverflowAxis::Scroll) scroll.x = std::clamp(sp->x * vp.scale_factor, 0.0f, most.x);
        if (style.overflow.y == OverflowAxis::Scroll) scroll.y = std::clamp(sp->y * vp.scale_factor, 0.0f, most.y);
      }
    }
    frame = {at - scroll, inner, n.visible, true};
  }
  const bool frame_changed = !n.placed || !(frame == n.frame);
  n.frame = frame;

  // Its own quads and its place for the pointer.
  DrawList& quads = st.scratch;
  quads.clear();
  n.image = 0;
  n.image_missing = false;
  n.pick = PickNode{{}, {}, false, false};
  if (n.visible) {
    const Pickable* pickable = w.get<Pickable>(e);
    n.pick = {n.rect, n.clip, pickable ? pickable->is_hoverable : true, pickable ? pickable->should_block_lower : true};
    draw_node(w, f.fonts, n, style, l, vp.scale_factor, f.images, quads);
  }
  if (!(quads == n.quads)) {
    std::swap(quads, n.quads);
    f.redrawn.push_back(&n);
  }
  if (n.image_missing) st.missing_images.insert(n.image);
  n.placed = true;
  f.placed.push_back(&n);
  return frame_changed;
}

// Down the marked ways only; a node whose frame moved places its children too.
void place_marked(LayoutFrame& f, NodeEntry& n, const ChildFrame& in, bool forced) {
  if (!forced && !n.marked && !n.marked_below) return;
  bool children_forced = false;
  if (forced || n.marked || !n.placed) children_forced = place_node(f, n, in);
  n.marked = n.marked_below = false;
  for (LayoutTree::NodeId c : f.st.tree.children(n.id)) place_marked(f, *f.st.by_id[c], n.frame, children_forced);
}

// Quads that keep their count and images go over their old place; otherwise
// the list is put together again in drawing order.
void patch_draw_list(LayoutFrame& f, bool everything) {
  UiState& st = f.st;
  UiDrawData& draw = *f.w.resource_untracked<UiDrawData>();
  draw.target_size = f.vp.size;
  bool rebuild = st.order_stale || everything;
  if (st.order_stale) order_nodes(f.w, st);

  std::optional<DrawListChange> change;
  if (!rebuild) {
    std::uint32_t lo = ~0u, hi = 0, stop_lo = ~0u, stop_hi = 0;
    for (NodeEntry* n : f.redrawn) {
      const auto count = static_cast<std::uint32_t>(n->quads.instances().size());
      const auto stops = static_cast<std::uint32_t>(n->quads.stops().size());
      if (!draw.list.replace(n->first_quad, n->quad_count, n->first_stop, n->stop_count, n->quads)) {
        rebuild = true;
        break;
      }
      if (count > 0) lo = std::min(lo, n->first_quad), hi = std::max(hi, n->first_quad + count);
      if (stops > 0) stop_lo = std::min(stop_lo, n->first_stop), stop_hi = std::max(stop_hi, n->first_stop + stops);
    }
    if (!rebuild) {
      change = DrawListChange{lo < hi ? lo : 0, lo < hi ? hi - lo : 0, stop_lo < stop_hi ? stop_lo : 0,
                              stop_lo < stop_hi ? stop_hi - stop_lo : 0};
      for (NodeEntry* n : f.placed) st.pick[n->order] = n->pick;
    }
  }
  if (rebuild) {
    draw.list.clear();
    st.pick.clear();
    st.pick_entities.clear();
    for (NodeEntry* n : st.order) {
      n->first_quad = static_cast<std::uint32_t>(draw.list.instances().size());
      n->first_stop = static_cast<std::uint32_t>(draw.list.stops().size());
      n->quad_count = static_cast<std::uint32_t>(n->quads.instances().size());
      n->stop_count = static_cast<std::uint32_t>(n->quads.stops().size());
      draw.list.append(n->quads);
      st.pick.push_back(n->pick);
      st.pick_entities.push_back(n->entity);
    }
  }
  if (rebuild || !f.redrawn.empty()) {
    draw.change = rebuild ? std::nullopt : change;
    ++draw.version;
    ++f.stats.draw_lists_built;
  }
}

}  // namespace

// Exclusive: it reads a dozen components of each node it places, and new
// nodes get their ComputedNode in the frame they appear.
//
// Only what changed is done again: the nodes whose style, text, hierarchy or
// visuals changed since the last run, and those the layout moved, are placed
// again (window rectangle, clip, visibility, ComputedNode, their own quads);
// a node placed again hands its children another frame only when their
// origin, clip or visibility moved, and only then are they placed too. Quads
// that keep their count are written over their old place in the draw list;
// the list is put together again only when counts, images or the drawing
// order changed.
void ui_layout(World& w) {
  UiState& st = *w.resource_untracked<UiState>();
  LayoutFrame f(w, st, window_viewport(w));
  f.vp.scale_factor *= applied_scale(w.resource<UiScale>());
  f.viewport_changed = !(f.vp == st.viewport);
  st.viewport = f.vp;

  remove_gone_nodes(f);
  sync_styles(f);
  shape_texts(f);
  sync_hierarchy(f);
  lay_out_roots(f);
  gather_visual_changes(f);

  const bool everything = f.viewport_changed || !st.drawn_once;
  if (!everything && !f.structure && f.touched.empty()) {
    st.last_tick = w.change_tick();
    return;
  }
  mark_touched(f);
  const ChildFrame window_frame{{0.0f, 0.0f}, Rect{{-1e9f, -1e9f}, {1e9f, 1e9f}}, true, true};
  for (Entity r : st.roots) place_marked(f, *find_entry(st, r), window_frame, everything);
  patch_draw_list(f, everything);
  st.drawn_once = true;
  st.last_tick = w.change_tick();
}

void ui_focus(std::optional<Res<input::InputSnapshot>> snap, std::optional<Res<VirtualPointer>> pad,
              Query<const window::Window&, With<window::PrimaryWindow>> windows, std::optional<Res<UiViewport>> fallback,
              ResMut<UiState> state, Query<Entity, With<Node>> nodes, Query<const Parent&> parents,
              Query<Entity, Mut<Interaction>> interactions, Query<Entity, With<Button>, Without<Interaction>> bare,
              ResMut<HoverMap> hover_map, ResMut<PointerOverUi> pointer_over_ui, Commands commands) {
  UiState& st = state.bypass_change_detection();
  float window_factor = fallback ? (*fallback)->scale_factor : 1.0f;
  for (const window::Window& win : windows) {
    if (win.resolution.x > 0 && win.physical_size.x > 0)
      window_factor = static_cast<float>(win.physical_size.x) / static_cast<float>(win.resolution.x);
  }

  struct Pointer {
    PointerId id;
    std::optional<glm::vec2> at;
    bool held, just_pressed;
  };
  const input::InputSnapshot* s = snap ? &snap->get() : nullptr;
  const VirtualPointer* v = pad ? &pad->get() : nullptr;
  Pointer pointers[2] = {
      {PointerId::Mouse, s && s->cursor_position ? std::optional(*s->cursor_position * window_factor) : std::nullopt,
       s && s->mouse_buttons.pressed(input::MouseButton::left()),
       s && s->mouse_buttons.just_pressed(input::MouseButton::left())},
      {PointerId::Pad, v && v->position ? std::optional(*v->position * window_factor) : std::nullopt, v && v->pressed,
       v && v->pressed && !st.pad_was_pressed},
  };
  st.pad_was_pressed = v && v->pressed;

  // Buttons get their interaction state (from the next frame on).
  for (Entity e : bare) commands.entity(e).insert(Interaction::None);

  HoverMap map;
  std::vector<Entity> hovered;  // nodes with an interaction under some pointer, or over a descendant
  std::vector<Entity> fresh;    // of those, the ones a press began on in this frame
  for (Pointer& p : pointers) {
    std::vector<Entity> under;
    if (p.at) {
      for (std::uint32_t i : pick(st.pick, *p.at)) {
        const Entity e = st.pick_entities[i];
        if (nodes.get(e)) under.push_back(e);
      }
    }
    std::vector<Entity> mine;
    for (Entity e : under) {
      for (std::optional<Entity> a = e; a;) {
        if (interactions.get(*a) && std::find(mine.begin(), mine.end(), *a) == mine.end()) mine.push_back(*a);
        const Parent* up = parents.get(*a);
        a = up ? std::optional(up->entity) : std::nullopt;
      }
    }
    // A press and its release seen in the same frame still press what lies
    // under the pointer, for this one frame: at a few frames a second a quick
    // click is often both, and it counts however short it was.
    if (p.just_pressed) {
      st.pressed[p.id] = mine;
      fresh.insert(fresh.end(), mine.begin(), mine.end());
    } else if (!p.held) {
      st.pressed[p.id].clear();
    }
    hovered.insert(hovered.end(), mine.begin(), mine.end());
    if (p.at) map.pointers[p.id] = std::move(under);
  }

  for (auto [e, interaction] : interactions) {
    Interaction next = Interaction::None;
    for (const auto& [id, list] : st.pressed)
      if (std::find(list.begin(), list.end(), e) != list.end()) next = Interaction::Pressed;
    if (next == Interaction::None && std::find(hovered.begin(), hovered.end(), e) != hovered.end())
      next = Interaction::Hovered;
    // A new press is news even to a node still pressed by the click of the
    // frame before: each click is seen as a change to Pressed.
    if (next == Interaction::Pressed && std::find(fresh.begin(), fresh.end(), e) != fresh.end()) {
      *interaction = next;
    } else {
      interaction.set_if_neq(next);
    }
  }
  bool any = false;
  for (const auto& [id, list] : map.pointers) any = any || !list.empty();
  hover_map.set_if_neq(std::move(map));
  if (st.keep_pointer_over_ui) pointer_over_ui.set_if_neq(PointerOverUi{any});
}

}  // namespace engine::ui
