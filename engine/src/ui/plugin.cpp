#include "kelvo/engine/ui/plugin.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/window/window.hpp"
#include "pass.hpp"
#include "state.hpp"

namespace engine::ui {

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

// Whether any T was changed, added or removed since the tick.
template <class T>
bool component_changed(World& w, UiState& st, Tick since) {
  const MessageQueue<Entity>& removed = removal_log<T>(w);
  std::uint64_t& seen = st.removal_seen[type_key<T>()];
  if (removed.end_seq() != seen) {
    seen = removed.end_seq();
    return true;
  }
  return !w.query_since<Entity, Changed<T>>(since).is_empty();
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

// Exclusive: it walks the node tree reading a dozen components of each node
// in tree order, and new nodes get their ComputedNode in the frame they appear.
void ui_layout(World& w) {
  UiState& st = *w.resource_untracked<UiState>();
  UiFonts& fonts = *w.resource_untracked<UiFonts>();
  const Tick since = st.last_tick;

  Viewport vp = window_viewport(w);
  if (const UiScale* s = w.resource<UiScale>(); s && s->value > 0.0f) vp.scale_factor *= s->value;
  const bool viewport_changed = !(vp == st.viewport);
  st.viewport = vp;

  bool structure = false;

  // Nodes that went away.
  {
    const MessageQueue<Entity>& removed = removal_log<Node>(w);
    if (st.removed_cursor < removed.start_seq()) st.removed_cursor = removed.start_seq();
    for (; st.removed_cursor < removed.end_seq(); ++st.removed_cursor) {
      const Entity e = removed.at(st.removed_cursor);
      if (w.has<Node>(e)) continue;
      auto it = st.entries.find(e.to_bits());
      if (it == st.entries.end()) continue;
      st.tree.remove(it->second.id);
      st.entries.erase(it);
      structure = true;
    }
  }

  // New and changed styles.
  std::vector<Entity> fresh;
  for (auto [e, node] : w.query_since<Entity, const Node&, Changed<Node>>(since)) {
    auto [it, added] = st.entries.try_emplace(e.to_bits());
    if (added) {
      it->second.id = st.tree.add(node);
      it->second.created = st.next_created++;
      fresh.push_back(e);
      structure = true;
    } else {
      st.tree.set_style(it->second.id, node);
    }
  }

  // Texts: shaped again only when the string, font, size or language differs.
  auto shape = [&](Entity e, NodeEntry& entry) {
    const Text* text = w.get<Text>(e);
    if (!text) {
      if (entry.measure) {
        entry.measure.reset();
        entry.text.clear();
        entry.glyphs.clear();
        entry.placed_width = -1.0f;
        st.tree.set_measure(entry.id, nullptr);
      }
      return;
    }
    const TextFont* tf = w.get<TextFont>(e);
    const TextFont font = tf ? *tf : TextFont{};
    const FontId font_id = font.font.value_or(DEFAULT_FONT);
    const std::uint32_t generation = fonts.library().generation(font_id);
    const float size = font.font_size * vp.scale_factor;
    if (entry.measure && entry.text == text->value && entry.text_size == size && entry.font == font_id &&
        entry.font_generation == generation && entry.language == font.language)
      return;
    entry.text = text->value;
    entry.text_size = size;
    entry.font = font_id;
    entry.font_generation = generation;
    entry.language = font.language;
    entry.measure =
        std::make_shared<TextMeasure>(fonts.library().shape(font_id, size, text->value, language_tag(font.language)));
    entry.placed_width = -1.0f;
    ++w.resource_untracked<UiStats>()->texts_shaped;
    st.tree.set_measure(entry.id, entry.measure);
  };
  const std::uint32_t default_generation = fonts.library().generation(DEFAULT_FONT);
  if (viewport_changed || default_generation != st.default_font_generation) {
    st.default_font_generation = default_generation;
    for (auto& [bits, entry] : st.entries) shape(Entity::from_bits(bits), entry);
  } else {
    std::vector<Entity> touched = fresh;
    for (Entity e : w.query_since<Entity, With<Node>, Or<Changed<Text>, Changed<TextFont>>>(since)) touched.push_back(e);
    const MessageQueue<Entity>& gone = removal_log<Text>(w);
    if (st.text_removed_cursor < gone.start_seq()) st.text_removed_cursor = gone.start_seq();
    for (; st.text_removed_cursor < gone.end_seq(); ++st.text_removed_cursor) touched.push_back(gone.at(st.text_removed_cursor));
    for (Entity e : touched) {
      auto it = st.entries.find(e.to_bits());
      if (it != st.entries.end()) shape(e, it->second);
    }
  }

  // Hierarchy: each node's UI children, and the roots in the order they appeared.
  std::vector<LayoutTree::NodeId> kids;
  std::vector<std::pair<std::uint64_t, Entity>> roots;
  for (auto& [bits, entry] : st.entries) {
    const Entity e = Entity::from_bits(bits);
    kids.clear();
    for (Entity c : w.children_of(e)) {
      if (auto it = st.entries.find(c.to_bits()); it != st.entries.end()) kids.push_back(it->second.id);
    }
    const auto current = st.tree.children(entry.id);
    if (!std::equal(current.begin(), current.end(), kids.begin(), kids.end())) {
      st.tree.set_children(entry.id, kids);
      structure = true;
    }
    const std::optional<Entity> parent = w.parent_of(e);
    if (!parent || !st.entries.contains(parent->to_bits())) roots.emplace_back(entry.created, e);
  }
  std::sort(roots.begin(), roots.end());
  std::vector<Entity> root_list;
  root_list.reserve(roots.size());
  for (const auto& r : roots) root_list.push_back(r.second);
  if (root_list != st.roots) {
    st.roots = std::move(root_list);
    structure = true;
  }

  bool laid_out = false;
  st.tree.reset_counters();
  for (Entity r : st.roots) laid_out |= st.tree.compute_root(st.entries[r.to_bits()].id, vp);
  UiStats& stats = *w.resource_untracked<UiStats>();
  stats.nodes_laid_out += st.tree.layouts_computed();

  // Anything else that shows.
  bool visual = structure || laid_out || viewport_changed || !st.drawn_once;
  visual |= component_changed<BackgroundColor>(w, st, since);
  visual |= component_changed<BorderColor>(w, st, since);
  visual |= component_changed<BorderRadius>(w, st, since);
  visual |= component_changed<BackgroundGradient>(w, st, since);
  visual |= component_changed<ImageNode>(w, st, since);
  visual |= component_changed<TextColor>(w, st, since);
  visual |= component_changed<Visibility>(w, st, since);
  visual |= component_changed<ZIndex>(w, st, since);
  visual |= component_changed<GlobalZIndex>(w, st, since);
  visual |= component_changed<ScrollPosition>(w, st, since);
  visual |= component_changed<Pickable>(w, st, since);
  // Images that arrived since, or that changed while shown (a new size moves
  // the slices).
  const Assets<render::Image>* images = w.resource<Assets<render::Image>>();
  if (images) {
    for (std::uint64_t id : st.missing_images) visual = visual || images->contains(AssetId<render::Image>{id});
  }
  if (const auto* events = w.resource<Messages<AssetEvent<render::Image>>>()) {
    const auto& q = events->queue();
    if (st.image_event_cursor < q.start_seq()) st.image_event_cursor = q.start_seq();
    for (; st.image_event_cursor < q.end_seq(); ++st.image_event_cursor)
      visual = visual || st.shown_images.contains(q.at(st.image_event_cursor).id.value);
  }
  if (!visual) {
    st.last_tick = w.change_tick();
    return;
  }

  // Positions, clips and visibility, root by root.
  struct Walked {
    Entity e;
    NodeEntry* entry;
    Rect rect;
    Rect clip;
    bool visible;
  };
  std::vector<Walked> walked;
  std::vector<StackNode> stack_nodes;
  std::vector<std::uint32_t> stack_roots;
  walked.reserve(st.entries.size());
  stack_nodes.reserve(st.entries.size());
  const float inv_scale = 1.0f / vp.scale_factor;
  const Rect everything{{-1e9f, -1e9f}, {1e9f, 1e9f}};

  // A node under one that is not displayed is not displayed either: it gets a
  // zero size, and is neither drawn nor picked.
  auto walk = [&](auto&& self, Entity e, glm::vec2 origin, const Rect& clip, bool parent_visible,
                  bool parent_displayed) -> std::uint32_t {
    NodeEntry& entry = st.entries[e.to_bits()];
    const Node& style = st.tree.style(entry.id);
    const Layout& l = st.tree.layout(entry.id);
    const glm::vec2 at = origin + l.location;
    const glm::vec2 a = glm::round(at), b = glm::round(at + l.size);
    ComputedNode c;
    c.position = a;
    c.size = b - a;
    c.content_size = l.content_size;
    c.border = l.border;
    c.padding = l.padding;
    c.inverse_scale_factor = inv_scale;
    c.clip = clip;
    const auto index = static_cast<std::uint32_t>(walked.size());
    const bool displayed = parent_displayed && style.display != Display::None;
    if (!displayed) c.size = {};
    walked.push_back({e, &entry, {a, b}, clip, displayed && visible_under(w.get<Visibility>(e), parent_visible)});
    stack_nodes.emplace_back();
    if (const ZIndex* z = w.get<ZIndex>(e)) stack_nodes[index].z = z->value;
    if (const GlobalZIndex* g = w.get<GlobalZIndex>(e)) stack_nodes[index].global_z = g->value;
    // Written only where it changed; the drawing order comes later.
    if (const ComputedNode* old = w.get<ComputedNode>(e)) {
      c.stack_index = old->stack_index;
      if (!(*old == c)) *w.get_mut<ComputedNode>(e) = c;
    } else {
      w.insert(e, c);
    }
    if (!displayed) {
      for (Entity child : w.children_of(e)) {
        if (!st.entries.contains(child.to_bits())) continue;
        stack_nodes[index].children.push_back(self(self, child, at, clip, false, false));
      }
      return index;
    }

    Rect inner = clip;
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
    const bool visible = walked[index].visible;
    for (Entity child : w.children_of(e)) {
      if (!st.entries.contains(child.to_bits())) continue;
      const std::uint32_t ci = self(self, child, at - scroll, inner, visible, true);
      stack_nodes[index].children.push_back(ci);
    }
    return index;
  };
  for (Entity r : st.roots) stack_roots.push_back(walk(walk, r, {0.0f, 0.0f}, everything, true, true));

  const std::vector<std::uint32_t> order = stack_order(stack_nodes, stack_roots);

  // Drawing, in order.
  UiDrawData& draw = *w.resource_untracked<UiDrawData>();
  draw.list.clear();
  draw.target_size = vp.size;
  st.missing_images.clear();
  st.shown_images.clear();
  st.pick.clear();
  st.pick_entities.clear();
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    const Walked& n = walked[order[i]];
    if (const ComputedNode* c = w.get<ComputedNode>(n.e); c && c->stack_index != i) w.get_mut<ComputedNode>(n.e)->stack_index = i;
    if (!n.visible) continue;
    const Node& style = st.tree.style(n.entry->id);
    const Layout& l = st.tree.layout(n.entry->id);
    const Pickable* pickable = w.get<Pickable>(n.e);
    st.pick.push_back({n.rect, n.clip, pickable ? pickable->is_hoverable : true,
                       pickable ? pickable->should_block_lower : true});
    st.pick_entities.push_back(n.e);

    const glm::vec2 size = n.rect.size();
    const glm::vec4 radius = w.get<BorderRadius>(n.e) ? resolve_radius(*w.get<BorderRadius>(n.e), size, vp.scale_factor)
                                                       : glm::vec4(0.0f);
    const BackgroundColor* bg = w.get<BackgroundColor>(n.e);
    const BorderColor* bc = w.get<BorderColor>(n.e);
    if (bg || bc) {
      draw.list.rect(n.rect, n.clip, bg ? bg->color : TRANSPARENT, bc ? bc->color : TRANSPARENT,
                     {l.border.left, l.border.top, l.border.right, l.border.bottom}, radius);
    }
    if (const BackgroundGradient* g = w.get<BackgroundGradient>(n.e)) {
      for (const Gradient& gr : g->gradients) draw.list.gradient(n.rect, n.clip, gr, radius, vp.scale_factor);
    }
    if (const ImageNode* img = w.get<ImageNode>(n.e); img && img->image.valid()) {
      const render::Image* data = images ? images->get(img->image) : nullptr;
      if (!data) {
        st.missing_images.push_back(img->image.id().value);
      } else if (data->width > 0 && data->height > 0) {
        st.shown_images.insert(img->image.id().value);
        draw.list.image(n.rect, n.clip, img->image.id().value,
                        {static_cast<float>(data->width), static_cast<float>(data->height)}, img->color,
                        img->image_mode, vp.scale_factor);
      }
    }
    if (n.entry->measure) {
      const glm::vec2 content = glm::max(glm::vec2(0.0f), l.size - glm::vec2(l.padding.horizontal() + l.border.horizontal(),
                                                                           l.padding.vertical() + l.border.vertical()));
      if (n.entry->placed_width != content.x) {
        const WrappedText wrapped = wrap(*n.entry->measure->text(), content.x + 0.01f);
        n.entry->glyphs = fonts.library().place(*n.entry->measure->text(), wrapped);
        n.entry->block = wrapped.size;
        n.entry->placed_width = content.x;
      }
      const TextColor* tc = w.get<TextColor>(n.e);
      const glm::vec2 origin = glm::round(n.rect.min + glm::vec2(l.border.left + l.padding.left, l.border.top + l.padding.top) +
                                          text_offset(style, content, n.entry->block));
      draw.list.glyphs(origin, n.clip, n.entry->glyphs, tc ? tc->color : WHITE);
    }
  }
  ++draw.version;
  ++stats.draw_lists_built;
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
    if (p.just_pressed) st.pressed[p.id] = mine;
    if (!p.held) st.pressed[p.id].clear();
    hovered.insert(hovered.end(), mine.begin(), mine.end());
    if (p.at) map.pointers[p.id] = std::move(under);
  }

  for (auto [e, interaction] : interactions) {
    Interaction next = Interaction::None;
    for (const auto& [id, list] : st.pressed)
      if (std::find(list.begin(), list.end(), e) != list.end()) next = Interaction::Pressed;
    if (next == Interaction::None && std::find(hovered.begin(), hovered.end(), e) != hovered.end())
      next = Interaction::Hovered;
    interaction.set_if_neq(next);
  }
  bool any = false;
  for (const auto& [id, list] : map.pointers) any = any || !list.empty();
  hover_map.set_if_neq(std::move(map));
  if (st.keep_pointer_over_ui) pointer_over_ui.set_if_neq(PointerOverUi{any});
}

}  // namespace engine::ui
