/*
 * Turns pad input into interface focus, a snapped world target and a circle selection, once a
 * frame. The focus system gathers the visible nodes, sorts them, moves the focus among them and
 * writes the result to the node's interaction and the virtual pointer. The two world systems share
 * one projection of the player's own units into window pixels and measure distances from the
 * input's pointer. Snapping may move that pointer, so it has to run before the circle is released
 * around it. Whenever the pad scheme is off, the state these systems hold is reset.
 */
#include "pad_nav/navigation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/ui/scale.hpp"

namespace input::pad_nav {
namespace {

using engine::ui::Interaction;

constexpr std::array<std::pair<InputAction, glm::vec2>, 4> DIRECTIONS = {{
    {InputAction::ui_up, {0.0f, -1.0f}},
    {InputAction::ui_down, {0.0f, 1.0f}},
    {InputAction::ui_left, {-1.0f, 0.0f}},
    {InputAction::ui_right, {1.0f, 0.0f}},
}};

// Compares before writing, so an unchanged position causes no write; without the resource it does
// nothing.
void set_pointer(std::optional<engine::ResMut<engine::ui::VirtualPointer>>& pointer, std::optional<glm::vec2> at) {
  if (pointer && (*pointer).read().position != at) (*pointer)->position = at;
}

// The own units with where they stand in the window, in the query's order.
template <class F>
void each_own_unit_on_screen(const game::Session& session, const engine::render::CameraView& view,
                             const engine::Query<engine::Entity, const game::units::Unit&, const engine::Transform&>& units,
                             F&& f) {
  // A unit whose position does not project into the viewport is left out, so it can be neither
  // snapped to nor selected.
  for (auto [e, unit, transform] : units) {
    if (!game::units::is_own(unit.record.owner, session)) continue;
    if (const auto s = engine::render::world_to_viewport(view, transform.translation)) f(e, *s);
  }
}

std::optional<engine::render::CameraView> view_of(const camera::PointerWindows& windows,
                                                  const camera::PointerCameras& cameras) {
  const std::optional<glm::vec2> size = camera::window_size(windows);
  return size ? camera::first_camera_view(*size, cameras) : std::nullopt;
}

}  // namespace

// Heights are compared exactly, with no tolerance for a row: a node at (200, 10) comes before one
// at (50, 10.5).
void reading_order(std::vector<FocusCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const FocusCandidate& a, const FocusCandidate& b) {
    if (a.position.y != b.position.y) return a.position.y < b.position.y;
    return a.position.x < b.position.x;
  });
}

// Distance off the line costs 2.5 times as much as distance along it. Going right from (0, 0), a
// node at (100, 0) scores 100 and one at (60, 40) scores 60 + 2.5 × 40 = 160, so the farther but
// straight one wins. Since only a lower score replaces the best, a tie goes to the earlier
// candidate.
std::optional<engine::Entity> next_focus(std::span<const FocusCandidate> candidates, glm::vec2 from, glm::vec2 d) {
  std::optional<engine::Entity> best;
  float best_score = 0.0f;
  for (const FocusCandidate& c : candidates) {
    const glm::vec2 v = c.position - from;
    // The focused node itself, and whatever lies on top of it.
    if (v.x * v.x + v.y * v.y <= 1.0f) continue;
    const float along = glm::dot(v, d);
    const float perp = std::fabs(v.x * d.y - v.y * d.x);
    // Also drops everything behind: with nothing off the line, the distance along it must still be
    // above zero.
    if (!(along > 0.6f * perp)) continue;
    const float score = along + 2.5f * perp;
    if (!best || score < best_score) {
      best = c.entity;
      best_score = score;
    }
  }
  return best;
}

// The circle may reach 45 % of the shorter side: 270 pixels in an 800 x 600 window.
float max_radius(std::optional<glm::vec2> window_size) {
  if (!window_size) return NO_WINDOW_MAX_RADIUS;
  return 0.45f * std::min(window_size->x, window_size->y);
}

void ui_focus_nav(engine::ResMut<InputState> input, engine::ResMut<PadFocus> focus,
                  std::optional<engine::ResMut<engine::ui::VirtualPointer>> pointer,
                  std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
                  engine::Query<engine::Entity, engine::Mut<engine::ui::Interaction>, const engine::ui::ComputedNode&,
                                const engine::InheritedVisibility*, engine::Without<FocusSkip>>
                      nodes) {
  const InputState& in = input.read();
  auto drop = [&] {
    if (focus.read().entity) focus->entity.reset();
    set_pointer(pointer, std::nullopt);
  };
  // The pointer is cleared only if a focus was held, so a position set by something else survives
  // under keyboard and mouse.
  if (!in.gamepad) {
    // Under keyboard and mouse the pointer owns the interface.
    if (focus.read().entity) drop();
    return;
  }
  std::vector<FocusCandidate> candidates;
  // A node without a visibility component counts as visible. Centres are multiplied by the inverse
  // scale factor, which puts them in the UI px that the pointer conversion at the end expects.
  for (auto [e, interaction, computed, visible] : nodes) {
    if (visible && !visible->get()) continue;
    if (!(computed.size.x > 0.0f && computed.size.y > 0.0f)) continue;
    candidates.push_back({e, computed.center() * computed.inverse_scale_factor});
  }
  if (candidates.empty()) {
    drop();
    return;
  }
  reading_order(candidates);

  // One direction a frame: when several are pressed together the first in the table wins, so up or
  // down goes before left or right.
  std::optional<glm::vec2> d;
  for (const auto& [action, dir] : DIRECTIONS) {
    if (in.is_just_pressed(action)) {
      d = dir;
      break;
    }
  }
  auto find = [&](engine::Entity e) -> const FocusCandidate* {
    for (const FocusCandidate& c : candidates) {
      if (c.entity == e) return &c;
    }
    return nullptr;
  };
  // Points into the candidates, which must therefore not be sorted or grown from here on. A
  // focused node that has been hidden or removed is not found, and the focus is dropped.
  const FocusCandidate* current = focus.read().entity ? find(*focus.read().entity) : nullptr;
  if (focus.read().entity && !current) drop();

  if (in.is_just_pressed(InputAction::ui_back)) {
    // A back press without a focus is the screen's own.
    if (current) {
      input->consume(InputAction::cancel);
      input->consume(InputAction::ui_back);
    }
    drop();
    return;
  }

  // Without a focus, the first press only lands on the first candidate in reading order, whichever
  // direction it was. With one, the focus stays where it is when nothing lies that way.
  if (d) {
    std::optional<engine::Entity> next = current ? current->entity : candidates.front().entity;
    if (current) {
      if (const auto moved = next_focus(candidates, current->position, *d)) next = moved;
    }
    focus->entity = next;
    current = find(*next);
  }

  if (!current) return;
  // Tested after the move, so a direction and accept pressed in the same frame press the newly
  // focused node.
  const bool accept = input.read().is_just_pressed(InputAction::ui_accept);
  if (auto node = nodes.get(current->entity)) {
    auto& interaction = std::get<1>(*node);
    interaction.set_if_neq(accept ? Interaction::Pressed : Interaction::Hovered);
  }
  if (accept) {
    input->consume(InputAction::select);
    input->consume(InputAction::ui_accept);
    // The focus does not outlive an accept; the next direction press starts again from the first
    // candidate.
    drop();
    return;
  }
  // The pad's pointer rests on the focused node, so the interface's own
  // picking agrees with the focus on the next frame; the candidates' places
  // are UI px, the pointer's window pixels.
  set_pointer(pointer, engine::ui::ui_to_window(ui_scale, current->position));
}

void snap_pointer(engine::ResMut<InputState> input, std::optional<engine::Res<net::Settings>> settings,
                  std::optional<engine::Res<game::Session>> session, engine::ResMut<PadTarget> target,
                  camera::PointerWindows windows, camera::PointerCameras cameras,
                  engine::Query<engine::Entity, const game::units::Unit&, const engine::Transform&> units) {
  // Writes only when there is something to reset, so idle frames leave the resource untouched.
  auto clear = [&] {
    if (target.read().entity || target.read().screen) *target = PadTarget{};
  };
  const InputState& in = input.read();
  if (!(in.gamepad && in.crosshair)) {
    clear();
    return;
  }
  const std::optional<engine::render::CameraView> view = view_of(windows, cameras);
  if (!in.pointer || !session || !(*session)->my_id || !view) {
    clear();
    return;
  }
  // Missing settings count as snapping off. The target is still tracked then, within the smaller
  // radius, but the pointer is left alone.
  const bool snap = settings && (*settings)->controls.snap_to_targets;
  const float radius = snap ? SNAP_TARGET_RADIUS : TARGET_RADIUS;
  const glm::vec2 p = *in.pointer;
  std::optional<std::pair<engine::Entity, glm::vec2>> best;
  float best_distance = 0.0f;
  each_own_unit_on_screen(**session, *view, units, [&](engine::Entity e, glm::vec2 s) {
    const float dist = glm::distance(s, p);
    // The radius is inclusive, and of two units equally near the first in query order is kept.
    if (dist <= radius && (!best || dist < best_distance)) {
      best = {e, s};
      best_distance = dist;
    }
  });
  if (!best) {
    clear();
    return;
  }
  const PadTarget next{best->first, best->second};
  if (target.read().entity != next.entity || target.read().screen != next.screen) *target = next;
  // Only for this frame: the crosshair returns to the centre on the next.
  if (snap) input->pointer = best->second;
}

void radius_select(engine::Res<InputState> input, engine::Res<engine::Time> time,
                   std::optional<engine::Res<game::Session>> session, engine::ResMut<PadRadius> radius,
                   camera::PointerWindows windows, camera::PointerCameras cameras,
                   engine::Query<engine::Entity, const game::units::Unit&, const engine::Transform&> units,
                   engine::Query<engine::Entity, engine::With<game::units::Selected>> selected,
                   engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks, engine::Commands commands) {
  const InputState& in = *input;
  if (!in.gamepad) {
    if (radius.read().held || radius.read().active) *radius = PadRadius{};
    return;
  }
  // Every press starts again from zero, whatever an earlier hold left behind.
  if (in.is_just_pressed(InputAction::select)) *radius = PadRadius{.active = false, .radius = 0.0f, .held = true};
  if (radius.read().held && in.is_pressed(InputAction::select)) {
    // At 60 frames a second and a pan of length 1 the radius gains 7 pixels a frame: 7, 14, 21,
    // then 28, which passes 26 and makes the circle active. A stick at rest keeps the radius; a
    // window made smaller can reduce it.
    const float grown = std::min(radius.read().radius + glm::length(in.pan) * RADIUS_GROWTH * time->delta_secs(),
                                 max_radius(camera::window_size(windows)));
    if (grown != radius.read().radius) {
      radius->radius = grown;
      radius->active = grown >= SELECTING_RADIUS;
    }
  }
  if (!in.is_just_released(InputAction::select)) return;
  // Copied before the reset, so the hold ends even if one of the checks below returns early.
  const PadRadius released = radius.read();
  *radius = PadRadius{};
  // A short tap of select never reaches the active radius, so it leaves the selection as it was.
  if (!released.active) return;
  const std::optional<engine::render::CameraView> view = view_of(windows, cameras);
  if (!in.pointer || !session || !(*session)->my_id || !view) return;
  // The old selection goes even if the circle turns out to hold no unit. The removals are issued
  // before the insertions, so a unit that was selected and lies inside ends up selected.
  if (!in.is_pressed(InputAction::add_to_selection)) {
    for (const engine::Entity e : selected.entities()) commands.entity(e).remove<game::units::Selected>();
  }
  const glm::vec2 p = *in.pointer;
  std::uint64_t n = 0;
  each_own_unit_on_screen(**session, *view, units, [&](engine::Entity e, glm::vec2 s) {
    if (glm::distance(s, p) > released.radius) return;
    commands.entity(e).insert(game::units::Selected{});
    ++n;
  });
  // The count includes units that were already selected; an empty circle makes no sound.
  if (n > 0) barks.write(ambient_audio::sfx::PlayVoiceSfx{n, ambient_audio::sfx::VoiceSfx::Select});
}

}  // namespace input::pad_nav
