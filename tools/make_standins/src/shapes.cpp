/*
 * Builds coloured triangle meshes for boxes, cylinders and spheres, and joins them into larger
 * ones. Each builder fills positions, normals and colours in step, one entry per vertex, and winds
 * its triangles counter-clockwise seen from outside. append places a part inside another mesh and
 * keeps those lists equally long. bind_to_joint sizes its lists by the vertices present at the
 * call, so it belongs after the geometry of that mesh is complete.
 */
#include "standins/shapes.hpp"

#include <cmath>
#include <numbers>

namespace standins::shapes {
namespace {

// Appends one quad (a, b, c, d counter-clockwise seen from outside) with a flat normal.
void quad(glb::Mesh& m, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::vec4 color) {
  // The edges from a to b and from a to d span the face: with b along +x and d along +y the normal
  // is +z. Neither edge may have zero length, or there is nothing to normalise.
  const glm::vec3 n = glm::normalize(glm::cross(b - a, d - a));
  const auto base = static_cast<std::uint32_t>(m.positions.size());
  for (const glm::vec3& p : {a, b, c, d}) {
    m.positions.push_back(p);
    m.normals.push_back(n);
    m.colors.push_back(color);
  }
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

}  // namespace

glb::Mesh box(glm::vec3 size, glm::vec4 color, glm::vec3 centre) {
  glb::Mesh m;
  const glm::vec3 h = size * 0.5f;
  // Maps signs to corners: size (2, 4, 2) around (0, 2, 0) puts p(-1, -1, 1) at (-1, 0, 1).
  // Corners are not shared between faces, as each face needs its own normal.
  auto p = [&](float x, float y, float z) { return centre + glm::vec3(x * h.x, y * h.y, z * h.z); };
  quad(m, p(-1, -1, 1), p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1), color);      // +z
  quad(m, p(1, -1, -1), p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1), color);  // -z
  quad(m, p(1, -1, 1), p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), color);      // +x
  quad(m, p(-1, -1, -1), p(-1, -1, 1), p(-1, 1, 1), p(-1, 1, -1), color);  // -x
  quad(m, p(-1, 1, 1), p(1, 1, 1), p(1, 1, -1), p(-1, 1, -1), color);      // +y
  quad(m, p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), p(-1, -1, 1), color);  // -y
  return m;
}

glb::Mesh cylinder(float bottom_radius, float top_radius, float height, int sides, glm::vec4 color, glm::vec3 base) {
  glb::Mesh m;
  sides = std::max(sides, 3);
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(sides);
  // How far the side normal tips upward: radii 2 and 1 over height 1 give a slope of 1, so the
  // normal leans up by 45 degrees. Equal radii give 0 and a level normal.
  const float slope = (bottom_radius - top_radius) / height;
  for (int i = 0; i < sides; ++i) {
    const float a0 = step * static_cast<float>(i);
    const float a1 = step * static_cast<float>(i + 1);
    const glm::vec3 d0(std::cos(a0), 0.0f, -std::sin(a0));
    const glm::vec3 d1(std::cos(a1), 0.0f, -std::sin(a1));
    const auto first = static_cast<std::uint32_t>(m.positions.size());
    // Smooth sides: each vertex keeps the normal of its own angle.
    for (const glm::vec3& d : {d0, d1}) {
      const glm::vec3 n = glm::normalize(glm::vec3(d.x, slope, d.z));
      m.positions.push_back(base + d * bottom_radius);
      m.positions.push_back(base + d * top_radius + glm::vec3(0.0f, height, 0.0f));
      m.normals.insert(m.normals.end(), {n, n});
      m.colors.insert(m.colors.end(), {color, color});
    }
    // The loop above stored bottom and top at d0, then bottom and top at d1, so first + 1 is a top
    // vertex and first + 2 a bottom one.
    m.indices.insert(m.indices.end(), {first, first + 2, first + 3, first, first + 3, first + 1});
    // Caps as fans around the axis.
    struct Cap {
      float y, r, n;
    };
    for (const Cap& cap : {Cap{0.0f, bottom_radius, -1.0f}, Cap{height, top_radius, 1.0f}}) {
      // A cone's tip has no cap; its triangles would have no area.
      if (cap.r <= 0.0f) continue;
      const auto c = static_cast<std::uint32_t>(m.positions.size());
      const glm::vec3 up(0.0f, cap.y, 0.0f);
      m.positions.push_back(base + up);
      m.positions.push_back(base + d0 * cap.r + up);
      m.positions.push_back(base + d1 * cap.r + up);
      for (int k = 0; k < 3; ++k) {
        m.normals.emplace_back(0.0f, cap.n, 0.0f);
        m.colors.push_back(color);
      }
      // Angles run counter-clockwise seen from above, so the bottom cap swaps two corners to face
      // down.
      if (cap.n > 0.0f) {
        m.indices.insert(m.indices.end(), {c, c + 1, c + 2});
      } else {
        m.indices.insert(m.indices.end(), {c, c + 2, c + 1});
      }
    }
  }
  return m;
}

glb::Mesh sphere(float radius, int rings, int segments, glm::vec4 color, glm::vec3 centre) {
  glb::Mesh m;
  rings = std::max(rings, 2);
  segments = std::max(segments, 3);
  for (int r = 0; r <= rings; ++r) {
    const float theta = std::numbers::pi_v<float> * static_cast<float>(r) / static_cast<float>(rings);
    // The last column repeats the first one's place, giving segments + 1 vertices per ring, which
    // lets the index loop run on without wrapping round.
    for (int s = 0; s <= segments; ++s) {
      const float phi = 2.0f * std::numbers::pi_v<float> * static_cast<float>(s) / static_cast<float>(segments);
      const glm::vec3 n(std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi));
      m.positions.push_back(centre + n * radius);
      m.normals.push_back(n);
      m.colors.push_back(color);
    }
  }
  const auto row = static_cast<std::uint32_t>(segments + 1);
  for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(rings); ++r) {
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
      // a is the upper vertex and b the one directly below. With 3 segments a row is 4, so r = 0,
      // s = 1 gives a = 1, b = 5 and the triangles 1, 5, 6 and 1, 6, 2.
      const std::uint32_t a = r * row + s;
      const std::uint32_t b = a + row;
      m.indices.insert(m.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
    }
  }
  return m;
}

void append(glb::Mesh& into, const glb::Mesh& part, const glm::mat4& transform) {
  const auto base = static_cast<std::uint32_t>(into.positions.size());
  // Keeps normals perpendicular under uneven scaling: stretching x by 2 halves a normal's x before
  // it is normalised again. The transform must be invertible, so no axis may be scaled to zero.
  const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(transform)));
  const std::size_t before = into.positions.size();
  // Attributes one side lacks are filled so every list stays one per vertex.
  into.normals.resize(before, glm::vec3(0.0f, 1.0f, 0.0f));
  into.colors.resize(before, glm::vec4(1.0f));
  for (const glm::vec3& p : part.positions) into.positions.emplace_back(transform * glm::vec4(p, 1.0f));
  for (std::size_t i = 0; i < part.positions.size(); ++i) {
    into.normals.push_back(i < part.normals.size() ? glm::normalize(normal_matrix * part.normals[i])
                                                   : glm::vec3(0.0f, 1.0f, 0.0f));
    into.colors.push_back(i < part.colors.size() ? part.colors[i] : glm::vec4(1.0f));
  }
  if (!part.uvs.empty() || !into.uvs.empty()) {
    into.uvs.resize(before, glm::vec2(0.0f));
    for (std::size_t i = 0; i < part.positions.size(); ++i)
      into.uvs.push_back(i < part.uvs.size() ? part.uvs[i] : glm::vec2(0.0f));
  }
  // Once either side is skinned, vertices without binding data go fully to joint 0, so their
  // weights still add up to 1.
  if (!part.joints.empty() || !into.joints.empty()) {
    into.joints.resize(before, glm::u16vec4(0));
    into.weights.resize(before, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < part.positions.size(); ++i) {
      into.joints.push_back(i < part.joints.size() ? part.joints[i] : glm::u16vec4(0));
      into.weights.push_back(i < part.weights.size() ? part.weights[i] : glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    }
  }
  // Part indices count from its own first vertex, so they move up by the vertices already there:
  // with 24 present, index 3 becomes 27.
  for (std::uint32_t i : part.indices) into.indices.push_back(base + i);
}

void bind_to_joint(glb::Mesh& mesh, std::uint16_t joint) {
  mesh.joints.assign(mesh.positions.size(), glm::u16vec4(joint, 0, 0, 0));
  mesh.weights.assign(mesh.positions.size(), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
}

}  // namespace standins::shapes
