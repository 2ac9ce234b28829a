#pragma once
// Meshes on the CPU. The renderer uploads them; picking ray-casts the CPU copy.
// An attribute is present when its array is not empty; arrays are taken as the
// builder gives them (callers supply equal counts).

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/render/camera_math.hpp"

namespace engine::render {

enum class PrimitiveTopology : std::uint8_t { TriangleList, LineList };

struct Mesh {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uv0;
  std::vector<glm::vec2> uv1;
  std::vector<glm::vec4> colors;
  std::vector<glm::vec4> tangents;     // xyz tangent, w handedness
  std::vector<glm::u16vec4> joints;    // skinning: joint indices
  std::vector<glm::vec4> weights;      // skinning: joint weights
  // 32-bit index list; without one the mesh draws consecutive vertex triples.
  std::optional<std::vector<std::uint32_t>> indices;
  // Forms of its material every item of this mesh takes (bit i: the
  // material's `forms[i]`), beside those its entity asks for.
  std::uint32_t forms = 0;

  std::size_t vertex_count() const { return positions.size(); }
  // Number of vertex attributes present (position counts when it is set).
  int attribute_count() const;
  // Bounds of the positions; none for an empty mesh.
  std::optional<Aabb> compute_aabb() const;
  // Indices of the triangles' corners, whether indexed or not.
  std::size_t triangle_count() const;
  std::array<std::uint32_t, 3> triangle(std::size_t i) const;

  // Simple shapes for tools, tests and placeholders. Normals point out, UVs 0..1.
  static Mesh cube(float half_size = 0.5f);
  static Mesh uv_sphere(float radius, int sectors = 32, int stacks = 16);
  static Mesh plane(float half_size);   // in XZ, facing +Y
  static Mesh quad(glm::vec2 half_size);  // in XY, facing +Z
  // The icosahedron split once: 42 corners on the sphere, 80 triangles
  // counter-clockwise from outside, normals along the corners, no UVs. A
  // round shape of few triangles for particles and rocks.
  static Mesh icosphere(float radius = 1.0f);
};

struct MeshHit {
  float distance = 0.0f;
  std::size_t triangle = 0;
  glm::vec3 position{0.0f};  // in the ray's space
  glm::vec3 normal{0.0f};    // geometric, unit, facing the ray's origin side as authored
};

// Nearest triangle hit of a ray given in the mesh's local space; line meshes
// never hit.
std::optional<MeshHit> ray_cast_mesh(const Mesh& mesh, const Ray& local_ray);

}  // namespace engine::render
