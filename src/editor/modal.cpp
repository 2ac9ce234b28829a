/*
 * Moves, turns or scales one part by the pointer while doc.modal is set. A key press in
 * modal_transform captures the cursor, the part's values and its drawn frame through modal_begin;
 * later frames then cancel, keep or update the transform. Each update in modal_apply starts from
 * the captured values, not from the previous frame's result, so errors do not build up and
 * modal_restore can put the part back. Pointer positions and camera projections must share the
 * Viewport's coordinates.
 */
#include "editor/modal.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "editor/gizmos.hpp"

namespace composite_editor {
namespace {

glm::vec3 v3(const composite::Vec3& v) { return {v[0], v[1], v[2]}; }
composite::Vec3 arr(glm::vec3 v) { return {v.x, v.y, v.z}; }
// Documents store x, y, z, w; glm takes w first.
glm::quat q(const composite::Quat& v) { return glm::quat(v[3], v[0], v[1], v[2]); }
// The inverse of q: back to the document's x, y, z, w order.
composite::Quat arr(glm::quat v) { return {v.x, v.y, v.z, v.w}; }

// The axis must be 0, 1 or 2, since it indexes the vector directly.
glm::vec3 world_axis(std::uint8_t a) {
  glm::vec3 v(0.0f);
  v[a] = 1.0f;
  return v;
}

// Keeps the sign, so a mirrored parent still mirrors the offset.
float at_least(float v, float floor) { return std::fabs(v) < floor ? std::copysign(floor, v) : v; }

}  // namespace

std::optional<PartFrame> part_frame(std::size_t part, const PartEntities& parts, const WorldTransforms& worlds) {
  for (auto [index, world, parent] : parts) {
    if (index.index != part) continue;
    PartFrame f;
    f.pivot = arr(world.translation());
    if (parent) {
      // A parent without a world transform leaves the identity frame in place.
      if (const engine::GlobalTransform* above = worlds.get(parent->get())) {
        const Decomposed d = decompose(above->matrix);
        f.parent_rotation = arr(d.rotation);
        f.parent_scale = arr(d.scale);
      }
    }
    return f;
  }
  return std::nullopt;
}

ModalTransform modal_begin(ModalKind kind, const Doc& doc, std::size_t part, glm::vec2 cur,
                           const std::optional<PartFrame>& frame) {
  // The caller must have checked that the part index is in range.
  const composite::PartDef& p = doc.def.parts[part];
  ModalTransform m;
  m.kind = kind;
  m.part = part;
  m.start_cursor = {cur.x, cur.y};
  const PartFrame f = frame.value_or(PartFrame{.pivot = p.translation});
  m.pivot = f.pivot;
  m.orig_translation = p.translation;
  m.orig_rotation = p.rotation;
  m.orig_scale = p.scale;
  m.parent_rotation = f.parent_rotation;
  m.parent_scale = f.parent_scale;
  return m;
}

std::optional<std::uint8_t> next_constraint(std::optional<std::uint8_t> c, bool x, bool y, bool z) {
  const bool keys[3] = {x, y, z};
  for (std::uint8_t a = 0; a < 3; ++a) {
    if (!keys[a]) continue;
    // An empty constraint equals no axis. From none, X and Y together end on Y; from X, pressing X
    // again frees the motion.
    if (c == a) {
      c.reset();
    } else {
      c = a;
    }
  }
  return c;
}

void modal_restore(const ModalTransform& m, composite::PartDef& part) {
  part.translation = m.orig_translation;
  part.rotation = m.orig_rotation;
  part.scale = m.orig_scale;
}

void modal_apply(const ModalTransform& m, composite::PartDef& part, glm::vec2 cur,
                 const engine::render::CameraView& camera) {
  const glm::vec3 pivot = v3(m.pivot);
  const glm::vec2 start(m.start_cursor[0], m.start_cursor[1]);
  const std::optional<glm::vec2> ps = engine::render::world_to_viewport(camera, pivot);
  const glm::vec3 eye = camera.position();
  const glm::vec2 d = cur - start;
  switch (m.kind) {
    case ModalKind::Grab: {
      // The distance scales the motion so that it looks alike near and far; the floor keeps a part
      // at the eye movable.
      const float dist = std::max(glm::length(pivot - eye), 0.1f);
      glm::vec3 offset;
      if (!m.constraint) {
        // At distance 10, a pointer offset of 100 pixels moves the part 1.8 units.
        const float k = 0.0018f * dist;
        const glm::vec3 right = glm::normalize(glm::vec3(camera.world_from_view[0]));
        const glm::vec3 up = glm::normalize(glm::vec3(camera.world_from_view[1]));
        // The up term is subtracted because viewport y grows downwards.
        offset = right * (d.x * k) - up * (d.y * k);
      } else {
        const glm::vec3 a = world_axis(*m.constraint);
        const float l = 0.09f * dist;
        // Projects a second point a little along the axis to learn how the axis runs on screen. At
        // distance 10 that point is 0.9 units out; if it appears 50 pixels to the right, a pointer
        // offset of 100 pixels right gives 0.9 * 5000 / 2500 = 1.8 units.
        const std::optional<glm::vec2> qs = engine::render::world_to_viewport(camera, pivot + a * l);
        if (!ps || !qs) return;
        const glm::vec2 on_screen = *qs - *ps;
        const float len2 = glm::dot(on_screen, on_screen);
        // An axis seen end on has almost no length on screen, and dividing by it would throw the
        // part far away; the part keeps its last values instead.
        if (len2 <= 0.0001f) return;
        offset = a * (l * (glm::dot(d, on_screen) / len2));
      }
      // The document stores the translation in the parent's frame, so the world offset is turned
      // back and then divided by the parent's scale: 4 world units under a parent scaled by 2 are
      // written as 2.
      glm::vec3 local = glm::inverse(q(m.parent_rotation)) * offset;
      for (int i = 0; i < 3; ++i) local[i] /= at_least(m.parent_scale[static_cast<std::size_t>(i)], 0.00001f);
      part.translation = arr(v3(m.orig_translation) + local);
      break;
    }
    case ModalKind::Rotate: {
      // With the pivot on screen, the angle is the one the pointer sweeps around it; otherwise
      // horizontal travel counts, 100 pixels for one radian. A jump of a full turn in atan2 only
      // negates the quaternion, which is the same rotation.
      const float angle = !ps ? (cur.x - start.x) * 0.01f
                              : std::atan2(cur.y - ps->y, cur.x - ps->x) - std::atan2(start.y - ps->y, start.x - ps->x);
      // Without a constraint the part turns about the line from its pivot to the eye.
      glm::vec3 axis = m.constraint ? world_axis(*m.constraint) : eye - pivot;
      if (!m.constraint && glm::length(axis) > 0.0f) axis = glm::normalize(axis);
      glm::vec3 local = glm::inverse(q(m.parent_rotation)) * axis;
      const float len = glm::length(local);
      // The quaternion below needs a unit axis; the fallback covers an eye exactly on the pivot,
      // where the axis has no length.
      local = len > 1e-12f && std::isfinite(len) ? local / len : glm::vec3(0, 1, 0);
      const glm::quat r(std::cos(angle / 2.0f), local * std::sin(angle / 2.0f));
      // Multiplied on the left, the turn acts in the parent's frame, after the original rotation.
      part.rotation = arr(r * q(m.orig_rotation));
      break;
    }
    case ModalKind::Scale: {
      // The ratio of the pointer's distances from the pivot: 50 pixels at the start and 100 now
      // double the size. A start nearer than 4 pixels counts as 4, so small motions there do not
      // explode.
      const float factor =
          !ps ? 1.0f : std::max(glm::length(cur - *ps) / std::max(glm::length(start - *ps), 4.0f), 0.01f);
      composite::Vec3 s = m.orig_scale;
      if (m.constraint) {
        const std::size_t n = *m.constraint;
        // A constraint changes one component of the part's own scale; the others keep their
        // captured values.
        s[n] = std::max(m.orig_scale[n] * factor, 0.001f);
      } else {
        for (float& c : s) c *= factor;
      }
      part.scale = s;
      break;
    }
  }
}

void modal_transform(
    engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
    engine::Query<const engine::GlobalTransform&, const engine::render::PerspectiveProjection&,
                  engine::With<SceneCam>>
        cameras,
    PartEntities parts, WorldTransforms worlds, engine::ResMut<Doc> doc, engine::Res<EditorUi> ui,
    std::optional<engine::Res<engine::input::InputSnapshot>> input) {
  using engine::input::key;
  using engine::input::MouseButton;
  const engine::window::Window* window = windows.single();
  if (!window || !input) return;
  const engine::input::InputSnapshot& in = **input;
  const auto pressed = [&](const char* name) { return in.keys.just_pressed(key(name)); };

  // The pointer in the Viewport tab's coordinates; SDL reports it in window
  // coordinates, the interface's logical pixels.
  const std::array<float, 4>& rect = ui->viewport_rect;
  // Without a usable tab rectangle, the whole window stands in for the Viewport.
  const bool have_rect = std::isfinite(rect[0]) && std::isfinite(rect[1]) && rect[2] > rect[0] && rect[3] > rect[1];
  const glm::vec2 origin = have_rect ? glm::vec2(rect[0], rect[1]) : glm::vec2(0.0f);
  const glm::vec2 size = have_rect ? glm::vec2(rect[2] - rect[0], rect[3] - rect[1]) : glm::vec2(window->resolution);
  std::optional<glm::vec2> cur;
  if (const auto& p = in.cursor_position;
      p && p->x >= 0.0f && p->y >= 0.0f && p->x < float(window->resolution.x) && p->y < float(window->resolution.y)) {
    // May be negative or exceed the size: a running transform goes on outside the tab as long as
    // the pointer is in the window.
    cur = *p - origin;
  }

  if (!doc.read().modal) {
    if (ui->wants_keyboard || !ui->pointer_over_viewport || !doc.read().selected) return;
    std::optional<ModalKind> kind;
    // If several keys go down in one frame, G wins over R and R over S.
    if (pressed("KeyG")) {
      kind = ModalKind::Grab;
    } else if (pressed("KeyR")) {
      kind = ModalKind::Rotate;
    } else if (pressed("KeyS")) {
      kind = ModalKind::Scale;
    }
    const std::size_t i = *doc.read().selected;
    if (!kind || i >= doc.read().def.parts.size() || !cur) return;
    // The part as drawn: under a turned or scaled parent, or a composite whose
    // origin is not its root, the document's numbers are not where it stands.
    doc->modal = modal_begin(*kind, doc.read(), i, *cur, part_frame(i, parts, worlds));
    return;
  }

  // A copy, because the resets below destroy the transform in the document.
  const ModalTransform m = *doc.read().modal;
  const bool in_range = m.part < doc.read().def.parts.size();
  // Checked before the confirming keys, so a frame with both restores the part. If the part is
  // gone, the transform still ends.
  if (pressed("Escape") || in.mouse_buttons.just_pressed(MouseButton::right())) {
    if (in_range) modal_restore(m, doc->def.parts[m.part]);
    doc->modal.reset();
    return;
  }
  if (in.mouse_buttons.just_pressed(MouseButton::left()) || pressed("Enter") || pressed("NumpadEnter") ||
      pressed("Space")) {
    // Nothing to write: the document already holds the values of the last update.
    doc->modal.reset();
    return;
  }
  const auto constraint = next_constraint(m.constraint, pressed("KeyX"), pressed("KeyY"), pressed("KeyZ"));
  if (constraint != m.constraint) doc->modal->constraint = constraint;

  auto cam = cameras.begin();
  // With the pointer outside the window the part stays as last updated, and the transform keeps
  // running.
  if (cam == cameras.end() || !cur) return;
  const auto [transform, projection] = *cam;
  engine::render::PerspectiveProjection p = projection;
  p.aspect = size.x / size.y;
  const engine::render::CameraView view{transform.matrix, engine::render::perspective_reversed_z(p), size};
  Doc& d = *doc;
  if (!in_range) return;
  // Reads the transform from the document rather than the copy, so an axis chosen above takes
  // effect in this frame.
  modal_apply(*d.modal, d.def.parts[m.part], *cur, view);
}

}  // namespace composite_editor
