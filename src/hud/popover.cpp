/*
 * Works out where the pointer's popover stands and writes its place, text and visibility to the
 * entity. `show_popover` gathers everything in UI px (the pointer, the popover's last laid-out
 * size, the window, the marked panels that show) and passes it to `popover_place`, which is plain
 * arithmetic without access to the world. Because that size is one layout old, a new text is
 * placed by its own size only when `show_popover` is called again after the next layout.
 */
#include "hud/popover.hpp"

#include <algorithm>
#include <vector>

#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/scale.hpp"
#include "kelvo/engine/ui/style.hpp"
#include "kelvo/engine/window/window.hpp"

namespace hud {

namespace ui = engine::ui;

namespace {

// Compares through the read-only `get` first and takes `get_mut` only for a differing value. A
// missing component is not added, so the popover needs its text, node and visibility from the
// spawn.
template <class C>
void set(engine::World& world, engine::Entity e, const C& value) {
  if (const C* now = world.get<C>(e); now && !(*now == value)) *world.get_mut<C>(e) = value;
}

float overlap(const ui::Rect& a, const ui::Rect& b) {
  const glm::vec2 size = glm::min(a.max, b.max) - glm::max(a.min, b.min);
  // For rectangles apart on both axes both sizes are negative and their product would be positive,
  // so each axis is tested first. Rectangles that only touch give 0.
  return size.x > 0.0f && size.y > 0.0f ? size.x * size.y : 0.0f;
}

// Whether the node is drawn as far as its own and its ancestors' visibility go.
bool shown(const engine::World& world, engine::Entity e) {
  // The nearest explicit value decides, so a Visible node under a Hidden parent counts as shown;
  // an inherited or absent one passes the question to the parent.
  for (std::optional<engine::Entity> at = e; at;) {
    if (const engine::Visibility* v = world.get<engine::Visibility>(*at)) {
      if (*v == engine::Visibility::Hidden) return false;
      if (*v == engine::Visibility::Visible) return true;
    }
    const engine::Parent* up = world.get<engine::Parent>(*at);
    at = up ? std::optional(up->get()) : std::nullopt;
  }
  return true;
}

// The window's size in UI px; zero when the world has no window.
glm::vec2 window_size(engine::World& world) {
  const ui::UiScale* scale = world.resource<ui::UiScale>();
  for (const engine::window::Window& w :
       world.query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>>())
    return ui::window_to_ui(scale, glm::vec2(w.resolution));
  // The floor of 1e-3 keeps a scale factor of zero from dividing by zero.
  if (const ui::UiViewport* vp = world.resource<ui::UiViewport>())
    return ui::window_to_ui(scale, vp->size / std::max(vp->scale_factor, 1e-3f));
  return glm::vec2(0.0f);
}

}  // namespace

glm::vec2 popover_place(glm::vec2 pointer, glm::vec2 size, glm::vec2 window, std::span<const ui::Rect> panels) {
  const float o = POPOVER_OFFSET;
  const glm::vec2 sides[] = {{pointer.x + o, pointer.y + o},
                             {pointer.x + o, pointer.y - o - size.y},
                             {pointer.x - o - size.x, pointer.y + o},
                             {pointer.x - o - size.x, pointer.y - o - size.y}};
  const bool edges = window.x > 0.0f && window.y > 0.0f;
  const auto inside = [&](glm::vec2 at) {
    return !edges || (at.x >= 0.0f && at.y >= 0.0f && at.x + size.x <= window.x && at.y + size.y <= window.y);
  };
  const auto covered = [&](glm::vec2 at) {
    float sum = 0.0f;
    for (const ui::Rect& p : panels) sum += overlap(ui::Rect{at, at + size}, p);
    return sum;
  };
  for (const glm::vec2& at : sides)
    if (inside(at) && covered(at) <= 0.0f) return at;
  // No side is clear: the least covered, moved into the window.
  std::optional<glm::vec2> best;
  float least = 0.0f;
  for (glm::vec2 at : sides) {
    // In a window smaller than the popover the upper bound would be negative (100 - 180 = -80);
    // the inner max makes it 0, which pins the popover to the left or top edge.
    if (edges) at = glm::clamp(at, glm::vec2(0.0f), glm::max(window - size, glm::vec2(0.0f)));
    const float c = covered(at);
    // Strictly less, so the earlier side in the list wins a tie.
    if (!best || c < least) {
      best = at;
      least = c;
    }
  }
  return *best;
}

engine::EntityCommands spawn_pointer_popover(engine::Commands& commands, const Skins& skins) {
  return commands.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                 .left = ui::px(0),
                                 .top = ui::px(0),
                                 .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10))},
                        ui::BorderRadius::px(6),
                        ui::ImageNode{skins.panel, ui::WHITE, ui::ImageMode::sliced(skins.panel_slice)}, ui::Text{""},
                        ui::TextFont{.font_size = 14.0f}, ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)},
                        ui::Pickable::ignore(), ui::GlobalZIndex{POPOVER_LAYER}, engine::Visibility::Hidden);
}

void show_popover(engine::World& world, engine::Entity popover, glm::vec2 pointer, const std::string* text) {
  if (text) set(world, popover, ui::Text{*text});
  if (const ui::Node* now = world.get<ui::Node>(popover)) {
    const glm::vec2 at = ui::window_to_ui(world.resource<ui::UiScale>(), pointer);
    // Its size and the panels' places as last laid out: a new text is
    // measured by the next layout, a frame later.
    glm::vec2 size(0.0f);
    // Before the first layout the size is 0, which overlaps nothing, so the panels do not count
    // yet.
    if (const ui::ComputedNode* c = world.get<ui::ComputedNode>(popover)) size = c->size * c->inverse_scale_factor;
    std::vector<ui::Rect> panels;
    for (auto [e, c] : world.query<engine::Entity, const ui::ComputedNode&, engine::With<ClearOfPopovers>>()) {
      if (c.size.x <= 0.0f || c.size.y <= 0.0f || !shown(world, e)) continue;
      panels.push_back(ui::Rect{c.position * c.inverse_scale_factor, (c.position + c.size) * c.inverse_scale_factor});
    }
    const glm::vec2 place = popover_place(at, size, window_size(world), panels);
    ui::Node node = *now;
    node.left = ui::px(place.x);
    node.top = ui::px(place.y);
    set(world, popover, node);
  }
  set(world, popover, engine::Visibility::Visible);
}

void hide_popover(engine::World& world, engine::Entity popover) { set(world, popover, engine::Visibility::Hidden); }

}  // namespace hud
