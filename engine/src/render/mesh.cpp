/*
 * Answers geometric questions about a mesh, such as its bounds, its triangles and where a ray hits
 * it, and builds basic shapes. The ray cast rejects by bounding box first and then walks the
 * triangles through the same accessors that serve indexed and plain meshes. The shape builders
 * wind triangles counter-clockwise seen from the side the normals point to. Except for the
 * icosphere, which has positions and normals alone, they also fill in texture coordinates and
 * tangents.
 */
#include "kelvo/engine/render/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace engine::render {

// Counts the vertex arrays that hold data; indices don't count.
int Mesh::attribute_count() const {
  return int(!positions.empty()) + int(!normals.empty()) + int(!uv0.empty()) + int(!uv1.empty()) +
         int(!colors.empty()) + int(!tangents.empty()) + int(!joints.empty()) + int(!weights.empty());
}

std::optional<Aabb> Mesh::compute_aabb() const {
  if (positions.empty()) return std::nullopt;
  // Starting from the first point rather than zero keeps the origin out of the box when the mesh
  // lies away from it.
  glm::vec3 lo = positions[0], hi = positions[0];
  for (const auto& p : positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return Aabb::from_min_max(lo, hi);
}

std::size_t Mesh::triangle_count() const {
  if (topology != PrimitiveTopology::TriangleList) return 0;
  // The division drops an incomplete last triangle: 8 indices make 2 triangles.
  return (indices ? indices->size() : positions.size()) / 3;
}

// Does no range check: i must be below triangle_count(). Without indices the vertices are taken in
// threes, so triangle 2 is 6, 7, 8.
std::array<std::uint32_t, 3> Mesh::triangle(std::size_t i) const {
  if (indices) return {(*indices)[3 * i], (*indices)[3 * i + 1], (*indices)[3 * i + 2]};
  const auto b = static_cast<std::uint32_t>(3 * i);
  return {b, b + 1, b + 2};
}

// The ray must be in the mesh's own space. Both the box and the triangle walk run over the whole
// mesh on each call, so the cost grows with its size.
std::optional<MeshHit> ray_cast_mesh(const Mesh& mesh, const Ray& ray) {
  auto box = mesh.compute_aabb();
  if (!box || !ray_aabb(ray, box->min(), box->max())) return std::nullopt;
  std::optional<MeshHit> best;
  const std::size_t n = mesh.triangle_count();
  const std::size_t vc = mesh.positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto tri = mesh.triangle(i);
    if (tri[0] >= vc || tri[1] >= vc || tri[2] >= vc) continue;  // malformed index: skip, never read past
    const glm::vec3 a = mesh.positions[tri[0]], b = mesh.positions[tri[1]], c = mesh.positions[tri[2]];
    auto t = ray_triangle(ray, a, b, c);
    // The strict comparison keeps the first triangle when two are hit at the same distance, as on
    // a shared edge.
    if (t && (!best || *t < best->distance)) {
      glm::vec3 nrm = glm::cross(b - a, c - a);
      const float len = glm::length(nrm);
      // The normal follows the winding, not the mesh's normals. A triangle without area has a zero
      // cross product and gets a zero normal instead of a division by zero.
      best = MeshHit{*t, i, ray.at(*t), len > 0.0f ? nrm / len : glm::vec3(0.0f)};
    }
  }
  return best;
}

Mesh Mesh::icosphere(float radius) {
  // The golden ratio, about 1.618, places the 12 corners of a regular icosahedron.
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<glm::vec3> v{{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (glm::vec3& p : v) p = glm::normalize(p);
  const std::uint32_t faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                      {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                      {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                      {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  // Each edge's middle made once, shared by the two faces along it.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
  // The ordered pair makes the key independent of direction, so edge 11 to 5 and edge 5 to 11 find
  // the same vertex. Normalising lifts the middle from the flat edge onto the unit sphere.
  auto middle = [&](std::uint32_t a, std::uint32_t b) {
    const auto key = std::minmax(a, b);
    if (auto it = middles.find(key); it != middles.end()) return it->second;
    v.push_back(glm::normalize(v[a] + v[b]));
    return middles[key] = static_cast<std::uint32_t>(v.size() - 1);
  };
  std::vector<std::uint32_t> idx;
  for (const auto& f : faces) {
    const std::uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
    // Each face becomes three corner triangles and a central one, with the winding kept. That
    // makes 20 * 4 = 80 triangles on 12 corners plus 30 edge middles, 42 vertices.
    idx.insert(idx.end(), {f[0], ab, ca, f[1], bc, ab, f[2], ca, bc, ab, bc, ca});
  }
  Mesh m;
  for (const glm::vec3& n : v) {
    // On a unit sphere the point is its own normal, so only the position is scaled.
    m.positions.push_back(n * radius);
    m.normals.push_back(n);
  }
  m.indices = std::move(idx);
  return m;
}

// h is half the side. Faces don't share vertices, because each corner needs a different normal per
// face: 24 vertices and 36 indices.
Mesh Mesh::cube(float h) {
  Mesh m;
  struct Face {
    glm::vec3 n, u, v;
  };
  // In each row u cross v equals n, which is what makes the triangles below face outwards. A
  // changed axis must keep this.
  const Face faces[6] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  std::vector<std::uint32_t> idx;
  for (const auto& f : faces) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      // For the first face with h = 0.5, corner (-1, -1) gives (1, -1, 1) * 0.5 = (0.5, -0.5,
      // 0.5).
      m.positions.push_back((f.n + f.u * c.x + f.v * c.y) * h);
      m.normals.push_back(f.n);
      // The second coordinate is flipped so that it runs from 0 at the top of the face to 1 at the
      // bottom.
      m.uv0.push_back({(c.x + 1) * 0.5f, 1.0f - (c.y + 1) * 0.5f});
      m.tangents.push_back(glm::vec4(f.u, 1.0f));
    }
    idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  m.indices = std::move(idx);
  return m;
}

Mesh Mesh::uv_sphere(float radius, int sectors, int stacks) {
  Mesh m;
  // Fewer than 3 sectors or 2 stacks would enclose no volume, so smaller values are raised.
  sectors = std::max(sectors, 3);
  stacks = std::max(stacks, 2);
  const float pi = std::numbers::pi_v<float>;
  for (int i = 0; i <= stacks; ++i) {
    const float phi = pi * static_cast<float>(i) / static_cast<float>(stacks);  // 0 at +Y
    // Runs one step past the last sector: the seam needs two vertices at the same place, one with
    // u = 0 and one with u = 1.
    for (int j = 0; j <= sectors; ++j) {
      const float theta = 2.0f * pi * static_cast<float>(j) / static_cast<float>(sectors);
      const glm::vec3 n{std::sin(phi) * std::cos(theta), std::cos(phi), -std::sin(phi) * std::sin(theta)};
      m.positions.push_back(n * radius);
      m.normals.push_back(n);
      m.uv0.push_back({static_cast<float>(j) / sectors, static_cast<float>(i) / stacks});
      // The direction in which theta grows. It depends on theta alone, so it stays defined at the
      // poles, where the circle shrinks to a point.
      m.tangents.push_back({-std::sin(theta), 0.0f, -std::cos(theta), 1.0f});
    }
  }
  std::vector<std::uint32_t> idx;
  const auto row = static_cast<std::uint32_t>(sectors + 1);
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < sectors; ++j) {
      // a is a vertex and b the one below it in the next row. With 8 sectors a row has 9 vertices,
      // so i = 1, j = 2 gives a = 11, b = 20 and the triangles 11, 20, 12 and 12, 20, 21.
      const auto a = static_cast<std::uint32_t>(i) * row + static_cast<std::uint32_t>(j);
      const auto b = a + row;
      // In the first stack a and a + 1 both lie on the pole, and in the last one b and b + 1 do,
      // so the triangle between them would have no area and is left out.
      if (i != 0) idx.insert(idx.end(), {a, b, a + 1});
      if (i != stacks - 1) idx.insert(idx.end(), {a + 1, b, b + 1});
    }
  }
  m.indices = std::move(idx);
  return m;
}

// A square in the XZ plane facing +Y with sides of 2h; the top of the texture lies towards -Z.
Mesh Mesh::plane(float h) {
  Mesh m;
  m.positions = {{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}};
  m.normals.assign(4, {0, 1, 0});
  m.uv0 = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.tangents.assign(4, {1, 0, 0, 1});
  m.indices = std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
  return m;
}

// h holds half the width and height, so (2, 1) gives a 4 by 2 rectangle. It faces +Z with the top
// of the texture at +Y.
Mesh Mesh::quad(glm::vec2 h) {
  Mesh m;
  m.positions = {{-h.x, -h.y, 0}, {h.x, -h.y, 0}, {h.x, h.y, 0}, {-h.x, h.y, 0}};
  m.normals.assign(4, {0, 0, 1});
  m.uv0 = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.tangents.assign(4, {1, 0, 0, 1});
  m.indices = std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
  return m;
}

}  // namespace engine::render
