/*
 * Turns the select button into a set of `Selected` units. A press stores the start point in
 * `DragSelect`, holding it draws a rectangle, and the release decides between a click, tested by a
 * ray or the pad's target, and a drag, tested by projecting units to the window. Selection is
 * nothing but the `Selected` component, changed through commands, and other systems, such as the
 * camera focus here, read it from there.
 */
#include "units/selection.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvo/engine/ui/scale.hpp"
#include "units/picking.hpp"
#include "veins/scale.hpp"

namespace game::units {

namespace {

using input::InputAction;
namespace ui = engine::ui;

// The rectangle's node, from its corners in window pixels.
ui::Node rect_node(const ScreenRect& window_rect, const std::optional<engine::Res<ui::UiScale>>& scale) {
  // Both corners are converted before the size is taken, so the width and height are in UI units
  // as well. The border width is given in UI units directly.
  const ScreenRect r{ui::window_to_ui(scale, window_rect.min), ui::window_to_ui(scale, window_rect.max)};
  ui::Node n;
  n.position_type = ui::PositionType::Absolute;
  n.left = ui::px(r.min.x);
  n.top = ui::px(r.min.y);
  n.width = ui::px(r.max.x - r.min.x);
  n.height = ui::px(r.max.y - r.min.y);
  n.border = ui::UiRect::all(ui::px(1.5f));
  return n;
}

// The unit along the ray nearest to the camera: its upright capsule from a
// little below its feet to its head, scaled with the unit models.
std::optional<engine::Entity> unit_along(
    const engine::render::Ray& ray, const Session& session,
    const engine::Query<engine::Entity, const Unit&, const engine::Transform&>& units) {
  // At a unit scale of 0.5 the capsule's axis runs from 0.1 below the feet to 0.5 above them, with
  // a radius of 0.45.
  const float s = veins::unit_scale();
  std::optional<engine::Entity> best;
  float best_s = 0.0f;
  for (auto [e, unit, transform] : units) {
    if (!is_own(unit.record.owner, session)) continue;
    const glm::vec3 t = transform.translation;
    const float inv = 1.0f / glm::length(t);
    // A unit at the planet's centre has no up direction; the zero vector shrinks its capsule to a
    // sphere instead of spreading NaN.
    const glm::vec3 up = std::isfinite(inv) && inv > 0.0f ? t * inv : glm::vec3(0.0f);
    const SegmentHit hit = ray_segment_closest(ray.origin, ray.direction, t - 0.2f * s * up, t + s * up, 0.9f * s);
    // On equal parameters the first found keeps its place.
    if (hit.hit && (!best || hit.s < best_s)) {
      best = e;
      best_s = hit.s;
    }
  }
  return best;
}

}  // namespace

// Before the session has an id, no unit counts as own.
bool is_own(const protocol::PlayerId& owner, const Session& session) {
  return session.my_id && *session.my_id == owner;
}

// Taken per component, so the drag may run in any direction: (300, 50) to (100, 200) gives min
// (100, 50) and max (300, 200).
ScreenRect screen_rect(glm::vec2 a, glm::vec2 b) { return {glm::min(a, b), glm::max(a, b)}; }

void rect_select(engine::Res<engine::ui::PointerOverUi> over_ui,
                 std::optional<engine::Res<buildings::PlacementMode>> placement, engine::Res<input::InputState> input,
                 std::optional<engine::Res<input::pad_nav::PadRadius>> pad_radius,
                 std::optional<engine::Res<input::pad_nav::PadTarget>> pad_target, camera::PointerWindows windows,
                 camera::PointerCameras cameras, engine::ResMut<DragSelect> drag, engine::Res<Session> session,
                 engine::Query<engine::Entity, const Unit&, const engine::Transform&> units,
                 engine::Query<engine::Entity, engine::With<Selected>> selected,
                 engine::Query<engine::Entity, engine::Mut<engine::ui::Node>, engine::With<SelectRectUi>> rects,
                 engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks,
                 std::optional<engine::Res<engine::ui::UiScale>> ui_scale, engine::Commands commands) {
  // While a building is placed its own click takes `select`.
  if (placement) return;
  if (pad_radius && (*pad_radius)->active) {
    // `set_if_neq` leaves the resource unmarked when there is no drag to drop.
    drag.set_if_neq(DragSelect{});
    return;
  }
  const input::InputState& in = *input;
  if (in.is_just_pressed(InputAction::select)) {
    // A press on the UI starts no drag, and with the start cleared its later release selects
    // nothing.
    if (over_ui->value) {
      drag.set_if_neq(DragSelect{});
      return;
    }
    drag->start = in.pointer;
  }
  // Copied out because the release below resets `DragSelect` before the start is used.
  const std::optional<glm::vec2> start = drag.read().start;

  // Up to and including `CLICK_PIXELS` the gesture is still a click, the same limit as at the
  // release, so no rectangle shows for one.
  if (in.is_pressed(InputAction::select) && in.pointer && start && glm::distance(*in.pointer, *start) > CLICK_PIXELS) {
    const ui::Node node = rect_node(screen_rect(*start, *in.pointer), ui_scale);
    if (rects.count() == 1) {
      for (auto [e, n] : rects) n.set_if_neq(node);
    } else {
      commands.spawn(SelectRectUi{}, ui::Pickable::ignore(), node,
                     ui::BorderColor{ui::Color::srgba(0.4f, 1.0f, 0.5f, 0.9f)},
                     ui::BackgroundColor{ui::Color::srgba(0.3f, 1.0f, 0.5f, 0.08f)});
    }
  }

  if (!in.is_just_released(InputAction::select)) return;
  // The rectangle and the stored start go before the early returns below, so a release that cannot
  // select still ends the drag.
  for (auto [e, n] : rects) commands.despawn(e);
  drag.set_if_neq(DragSelect{});
  if (!in.pointer || !start) return;
  const glm::vec2 pointer = *in.pointer;
  if (!session->my_id) return;
  const std::optional<glm::vec2> size = camera::window_size(windows);
  const std::optional<engine::render::CameraView> view =
      size ? camera::first_camera_view(*size, cameras) : std::nullopt;
  if (!view) return;

  const bool additive = in.is_pressed(InputAction::add_to_selection);
  // A sorted snapshot of the selection before this release: the list of units to deselect, and the
  // lookup that tells new picks from old ones.
  std::vector<engine::Entity> previous = selected.entities();
  std::sort(previous.begin(), previous.end());
  // Removals are queued before the insertions: a unit picked again ends up
  // freshly selected, which is what the rings watch for.
  if (!additive) {
    for (engine::Entity e : previous) commands.entity(e).remove<Selected>();
  }
  std::uint64_t picked = 0;
  auto pick = [&](engine::Entity e) {
    commands.entity(e).insert(Selected{});
    // Counts what the voice line answers to. With three units selected, an additive drag over them
    // and two others counts 2; a plain drag over the same five counts 5.
    if (!additive || !std::binary_search(previous.begin(), previous.end(), e)) ++picked;
  };

  if (glm::distance(*start, pointer) <= CLICK_PIXELS) {
    // A gamepad click takes the entity already found as the pad's target; otherwise a ray is cast
    // through the pointer.
    if (in.gamepad) {
      if (pad_target && (*pad_target)->entity) pick(*(*pad_target)->entity);
    } else if (const auto ray = engine::render::viewport_to_world(*view, pointer)) {
      if (const auto unit = unit_along(*ray, *session, units)) pick(*unit);
    }
  } else {
    // Hidden behind a hill or the planet counts too: no occlusion test.
    const ScreenRect area = screen_rect(*start, pointer);
    for (auto [e, unit, transform] : units) {
      if (!is_own(unit.record.owner, *session)) continue;
      const auto p = engine::render::world_to_viewport(*view, transform.translation);
      // The test uses the unit's position alone, so a model that reaches into the rectangle from
      // outside is not picked. A position without a projection is skipped.
      if (p && area.contains(*p)) pick(e);
    }
  }
  // One message for the whole gesture, carrying the number of picks.
  if (picked > 0) barks.write({picked, ambient_audio::sfx::VoiceSfx::Select});
}

void focus_camera_on_selection(engine::Res<input::InputState> input,
                               engine::Query<const engine::Transform&, engine::With<Selected>> selected,
                               engine::ResMut<camera::OrbitCam> camera) {
  if (!input->is_just_pressed(InputAction::focus_selection)) return;
  glm::dvec3 sum(0.0);
  std::size_t n = 0;
  for (const engine::Transform& t : selected) {
    // Summed in double, as positions are planet-sized and a large selection would cost a float sum
    // its precision.
    sum += glm::dvec3(t.translation);
    ++n;
  }
  // Without a selection the mean would divide by zero.
  if (n == 0) return;
  // Units spread around the planet's centre have no direction to look along:
  // the camera stays.
  const std::optional<camera::Focus> focus = camera::focus_of(sum / static_cast<double>(n));
  if (!focus) return;
  // Only latitude and longitude are set; the camera's other settings stay as they are.
  camera->lat = focus->lat;
  camera->lon = focus->lon;
}

// Needed on leaving the game because `rect_select`, which otherwise removes the rectangle, runs
// only in the game. Taking `Selected` away also lets `sync_selection_rings`, which runs in every
// state, drop the rings.
void clear_selection_ui(engine::Commands commands, engine::Query<engine::Entity, engine::With<SelectRectUi>> rects,
                        engine::Query<engine::Entity, engine::With<Selected>> selected) {
  for (engine::Entity e : rects) commands.despawn(e);
  for (engine::Entity e : selected) commands.entity(e).remove<Selected>();
}

}  // namespace game::units
