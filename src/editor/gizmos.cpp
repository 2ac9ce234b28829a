/*
 * Draws the editor's line overlays: the ground grid, a cross at the composite's origin, and an
 * outline for each part according to its kind. draw_gizmos runs as an engine system, gathers the
 * camera position and the parts' world transforms, and hands them to draw_part. That splits the
 * matrix with decompose, so that outlines can follow the full scale while markers and axes use
 * only position and rotation. Nothing here changes the document.
 */
#include "editor/gizmos.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "kelvo/engine/ui/color.hpp"

namespace composite_editor {
namespace {

using engine::render::Gizmos;

// Takes display colours and gives linear ones; alpha is a plain coverage value and isn't
// converted.
glm::vec4 srgb(float r, float g, float b, float a) {
  return {engine::ui::srgb_to_linear(r), engine::ui::srgb_to_linear(g), engine::ui::srgb_to_linear(b), a};
}
const glm::vec3 AXIS_RGB[3] = {{1.0f, 0.3f, 0.3f}, {0.35f, 1.0f, 0.4f}, {0.4f, 0.55f, 1.0f}};

glm::vec4 axis_color(int i, float alpha) { return srgb(AXIS_RGB[i].x, AXIS_RGB[i].y, AXIS_RGB[i].z, alpha); }

// Gives zero for a vector whose length is zero or not finite, so a degenerate axis shrinks to a
// point instead of passing NaN on to the line drawing.
glm::vec3 normalized_or_zero(glm::vec3 v) {
  const float l = glm::length(v);
  return l > 0.0f && std::isfinite(l) ? v / l : glm::vec3(0.0f);
}

// Calls point for 0 up to and including segments. A loop closes because angle_of gives a full turn
// at the last index, the same place as index 0.
void strip(Gizmos& g, int segments, glm::vec4 color, auto&& point) {
  for (int k = 0; k < segments; ++k) g.line(point(k), point(k + 1), color);
}

float angle_of(int k, int segments) { return static_cast<float>(k) / static_cast<float>(segments) * glm::two_pi<float>(); }

// Three great circles of 32 segments, unrotated.
void wire_sphere(Gizmos& g, glm::vec3 c, float r, glm::vec4 color) {
  strip(g, 32, color, [&](int k) { const float a = angle_of(k, 32); return c + r * glm::vec3(std::cos(a), std::sin(a), 0); });
  strip(g, 32, color, [&](int k) { const float a = angle_of(k, 32); return c + r * glm::vec3(0, std::cos(a), std::sin(a)); });
  strip(g, 32, color, [&](int k) { const float a = angle_of(k, 32); return c + r * glm::vec3(std::cos(a), 0, std::sin(a)); });
}

void arrow(Gizmos& g, glm::vec3 from, glm::vec3 dir, float length, glm::vec4 color) {
  const glm::vec3 tip = from + dir * length;
  g.line(from, tip, color);
  // The head: two barbs of a tenth of the length, in the plane with up.
  const float head = length / 10.0f;
  glm::vec3 side = normalized_or_zero(glm::cross(dir, glm::vec3(0, 1, 0)));
  // A vertical dir is parallel to up and the cross product vanishes; x then serves as the side.
  if (side == glm::vec3(0.0f)) side = glm::vec3(1, 0, 0);
  g.line(tip, tip - dir * head + side * head * 0.5f, color);
  g.line(tip, tip - dir * head - side * head * 0.5f, color);
}

}  // namespace

// Column lengths become the scale, and a negative determinant is put on x alone. Dividing by that
// signed scale leaves a proper rotation for quat_cast. The mirroring thus always shows up as a
// negative x scale, whichever axis was really flipped.
Decomposed decompose(const glm::mat4& m) {
  const glm::vec3 c0(m[0]), c1(m[1]), c2(m[2]);
  Decomposed d;
  d.translation = glm::vec3(m[3]);
  d.scale = {glm::length(c0), glm::length(c1), glm::length(c2)};
  if (glm::dot(glm::cross(c0, c1), c2) < 0.0f) d.scale.x = -d.scale.x;
  d.rotation = glm::quat_cast(glm::mat3(c0 / d.scale.x, c1 / d.scale.y, c2 / d.scale.z));
  return d;
}

void draw_grid(Gizmos& g) {
  const glm::vec4 color = srgb(1.0f, 1.0f, 1.0f, 0.05f);
  // 21 lines in either direction, one unit apart, on the plane y = 0.
  for (int i = -10; i <= 10; ++i) {
    const float f = static_cast<float>(i);
    g.line({f, 0, -10}, {f, 0, 10}, color);
    g.line({-10, 0, f}, {10, 0, f}, color);
  }
}

void draw_origin_cross(Gizmos& g, glm::vec3 p) {
  const glm::vec4 color = srgb(1.0f, 0.85f, 0.2f, 1.0f);
  for (int i = 0; i < 3; ++i) {
    glm::vec3 d(0.0f);
    d[i] = 0.4f;
    g.line(p - d, p + d, color);
  }
}

void draw_part(Gizmos& g, const composite::PartDef& part, const glm::mat4& world, bool selected,
               const std::optional<ModalTransform>& modal, glm::vec3 camera) {
  const Decomposed parts = decompose(world);
  const glm::vec3 s = parts.scale, t = parts.translation;
  const glm::quat q = parts.rotation;
  // Takes a point of the unit shape to the world: scale, then rotate, then move. With a scale of 2
  // on x, no rotation and a translation of 5 on x, the local 0.5 lands at 6.
  const auto M = [&](glm::vec3 local) { return t + q * (s * local); };
  const glm::vec4 color = selected ? srgb(0.42f, 0.74f, 0.98f, 1.0f) : srgb(0.6f, 0.6f, 0.6f, 0.4f);

  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, composite::LightPart>) {
          const glm::vec3 c(kind.color[0], kind.color[1], kind.color[2]);
          wire_sphere(g, t, 0.1f, srgb(c.x, c.y, c.z, 1.0f));
          // The range is drawn as it stands, without the part's scale, and faintly, since it can
          // enclose much of the scene.
          if (selected) wire_sphere(g, t, kind.range, srgb(c.x, c.y, c.z, 0.15f));
        } else if constexpr (std::is_same_v<K, composite::EmitterPart>) {
          // The emitter's colour goes in unconverted, as linear values, unlike the light's above.
          wire_sphere(g, t, 0.08f, glm::vec4(kind.color[0], kind.color[1], kind.color[2], 1.0f));
        } else if constexpr (std::is_same_v<K, composite::SocketPart>) {
          for (int i = 0; i < 3; ++i) {
            glm::vec3 axis(0.0f);
            axis[i] = 1.0f;
            // Rotated but not scaled, so a socket's axes stay 0.35 long whatever the part's scale.
            g.line(t, t + 0.35f * (q * axis), axis_color(i, selected ? 1.0f : 0.35f));
          }
          wire_sphere(g, t, 0.05f, color);
        } else if constexpr (std::is_same_v<K, composite::ColliderPart>) {
          if (kind.shape == composite::ColliderShape::Box) {
            // Corners 0 to 3 go round the bottom and 4 to 7 round the top in the same order, so
            // corner i stands below i + 4. The edge table depends on this order.
            const std::array<glm::vec3, 8> c = {
                M({-0.5f, -0.5f, -0.5f}), M({0.5f, -0.5f, -0.5f}), M({0.5f, -0.5f, 0.5f}), M({-0.5f, -0.5f, 0.5f}),
                M({-0.5f, 0.5f, -0.5f}),  M({0.5f, 0.5f, -0.5f}),  M({0.5f, 0.5f, 0.5f}),  M({-0.5f, 0.5f, 0.5f})};
            constexpr int EDGES[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
            for (const auto& e : EDGES) g.line(c[static_cast<std::size_t>(e[0])], c[static_cast<std::size_t>(e[1])], color);
          } else if (kind.shape == composite::ColliderShape::Cylinder) {
            for (const float y : {0.5f, -0.5f}) {
              strip(g, 20, color, [&](int k) {
                const float a = angle_of(k, 20);
                return M({0.5f * std::cos(a), y, 0.5f * std::sin(a)});
              });
            }
            // Four uprights a quarter turn apart join the two rings.
            for (int i = 0; i < 4; ++i) {
              const float b = static_cast<float>(i) * glm::half_pi<float>();
              g.line(M({0.5f * std::cos(b), -0.5f, 0.5f * std::sin(b)}), M({0.5f * std::cos(b), 0.5f, 0.5f * std::sin(b)}),
                     color);
            }
          } else {
            // Three rings of radius 0.5 pass through the part's scale, so an uneven scale shows as
            // ellipses.
            strip(g, 24, color, [&](int k) { const float a = angle_of(k, 24); return M({0.5f * std::cos(a), 0.5f * std::sin(a), 0}); });
            strip(g, 24, color, [&](int k) { const float a = angle_of(k, 24); return M({0, 0.5f * std::cos(a), 0.5f * std::sin(a)}); });
            strip(g, 24, color, [&](int k) { const float a = angle_of(k, 24); return M({0.5f * std::cos(a), 0, 0.5f * std::sin(a)}); });
          }
        } else if constexpr (std::is_same_v<K, composite::GroundPart> || std::is_same_v<K, composite::ScatterPart>) {
          const std::array<glm::vec3, 4> c = {M({-0.5f, 0, -0.5f}), M({0.5f, 0, -0.5f}), M({0.5f, 0, 0.5f}),
                                              M({-0.5f, 0, 0.5f})};
          for (std::size_t i = 0; i < 4; ++i) g.line(c[i], c[(i + 1) % 4], color);
          if (selected) {
            // Points along the part's own x axis and ends at the rectangle's edge: a scale of 6
            // gives a length of 3. fabs is needed because a mirrored part has a negative x scale.
            arrow(g, t, normalized_or_zero(q * glm::vec3(1, 0, 0)), 0.5f * std::fabs(s.x),
                  srgb(0.95f, 0.75f, 0.35f, 1.0f));
          }
        }
      },
      part.kind);

  if (!selected) return;
  // The axes grow with the distance to the camera, so their size on screen stays about the same in
  // perspective: 1.2 at a distance of 10. The floor of 0.1 keeps them from vanishing when the
  // camera sits on the part.
  const float L = 0.12f * std::max(glm::length(t - camera), 0.1f);
  const std::optional<std::uint8_t> constraint = modal ? modal->constraint : std::nullopt;
  for (int i = 0; i < 3; ++i) {
    glm::vec3 axis(0.0f);
    axis[i] = 1.0f;
    const glm::vec3 d = normalized_or_zero(q * axis);
    // An empty constraint equals no index, so without one all three axes have the normal length
    // and full alpha. With one, its axis is 1.4 times as long and the other two fade.
    const bool on_axis = constraint == i;
    const float length = on_axis ? 1.4f * L : L;
    const float alpha = !constraint || on_axis ? 1.0f : 0.35f;
    g.line(t, t + d * length, axis_color(i, alpha));
  }
}

void draw_gizmos(engine::Res<Doc> doc, std::optional<engine::ResMut<engine::render::Gizmos>> gizmos,
                 engine::Query<const engine::GlobalTransform&, engine::With<SceneCam>> cameras,
                 engine::Query<const game::composite::CompositePart&, const engine::GlobalTransform&> parts,
                 engine::Query<const engine::GlobalTransform&, engine::With<game::composite::CompositeOrigin>> origins) {
  if (!gizmos) return;
  Gizmos& g = **gizmos;
  draw_grid(g);
  // Two origins would be a tree left over from a failed rebuild: no cross
  // rather than a cross at the wrong one.
  if (origins.count() == 1) draw_origin_cross(g, (*origins.begin()).translation());
  // Without a scene camera the distance is measured from the world origin. With several, the first
  // one counts.
  glm::vec3 camera(0.0f);
  if (auto it = cameras.begin(); it != cameras.end()) camera = (*it).translation();
  for (auto [part, world] : parts) {
    // Entities carry an index into the document's list, which may have become shorter since they
    // were spawned; those past its end are skipped.
    if (part.index >= doc->def.parts.size()) continue;
    draw_part(g, doc->def.parts[part.index], world.matrix, doc->selected == part.index, doc->modal, camera);
  }
}

}  // namespace composite_editor
