// The rocks of the ore veins (and the two that units carry): four rocks about
// 0.6 units across and three smaller, flatter chunks, each the engine's
// icosphere (an icosahedron split once) with its corners pushed in and out
// and flat faces, so it reads as broken stone at a glance. Each has its own plain material, grey but for
// the rust of the iron ore villagers carry (rock 04; rock 02 is their
// stone): the game paints vein rocks with their ore's material instead, so
// the vertices carry no colour that would darken it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "standins/glb.hpp"
#include "standins/standins.hpp"

namespace standins {

namespace {

struct RockShape {
  std::string_view file;
  float radius;      // before the bumps
  float flatten;     // height over width
  float bumps;       // share of the radius a corner moves in or out
  std::uint32_t seed;
  glm::vec4 colour;  // of its own material
};

constexpr glm::vec4 GREY{0.50f, 0.49f, 0.47f, 1.0f};
constexpr glm::vec4 RUST{0.45f, 0.28f, 0.20f, 1.0f};
constexpr std::array<RockShape, 7> ROCKS{{
    {"models/nature/rocks/SM_Env_Rock_01.glb", 0.30f, 0.75f, 0.22f, 11, GREY},
    {"models/nature/rocks/SM_Env_Rock_02.glb", 0.30f, 0.85f, 0.25f, 23, GREY},
    {"models/nature/rocks/SM_Env_Rock_03.glb", 0.32f, 0.65f, 0.20f, 37, GREY},
    {"models/nature/rocks/SM_Env_Rock_04.glb", 0.29f, 0.80f, 0.28f, 41, RUST},
    {"models/nature/rocks/SM_Env_Rock_Chunk_01.glb", 0.17f, 0.45f, 0.25f, 53, GREY},
    {"models/nature/rocks/SM_Env_Rock_Chunk_02.glb", 0.15f, 0.42f, 0.30f, 67, GREY},
    {"models/nature/rocks/SM_Env_Rock_Chunk_03.glb", 0.19f, 0.40f, 0.22f, 79, GREY},
}};

// A value in [-1, 1] from a seed and a corner's index.
float jitter(std::uint32_t seed, std::uint32_t i) {
  std::uint32_t h = seed * 0x9E3779B1u ^ (i + 0x7F4A7C15u) * 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xFFFFu) / 32767.5f - 1.0f;
}

glb::Mesh rock(const RockShape& shape) {
  // The engine's icosphere: 42 corners, 80 faces counter-clockwise from outside.
  const engine::render::Mesh sphere = engine::render::Mesh::icosphere(1.0f);
  std::vector<glm::vec3> corners = sphere.positions;
  std::vector<std::array<std::uint32_t, 3>> faces;
  for (std::size_t t = 0; t < sphere.triangle_count(); ++t) faces.push_back(sphere.triangle(t));
  for (std::uint32_t i = 0; i < corners.size(); ++i) {
    const float r = shape.radius * (1.0f + shape.bumps * jitter(shape.seed, i));
    corners[i] = glm::vec3(corners[i].x, corners[i].y * shape.flatten, corners[i].z) * r;
  }
  // A quarter of its height below the origin: set on the ground, it looks
  // bedded in rather than put down.
  const float lift = shape.radius * shape.flatten * 0.5f;
  glb::Mesh m;
  for (const auto& [a, b, c] : faces) {
    const glm::vec3 pa = corners[a] + glm::vec3(0, lift, 0), pb = corners[b] + glm::vec3(0, lift, 0),
                    pc = corners[c] + glm::vec3(0, lift, 0);
    const glm::vec3 n = glm::normalize(glm::cross(pb - pa, pc - pa));
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {pa, pb, pc});
    m.normals.insert(m.normals.end(), 3, n);
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
  }
  return m;
}

}  // namespace

kelvo::Result<void> write_rocks(const std::filesystem::path& assets) {
  for (const RockShape& shape : ROCKS) {
    const std::string_view stem = shape.file.substr(shape.file.rfind('/') + 1, shape.file.size() - shape.file.rfind('/') - 5);
    glb::Document doc;
    glb::Mesh mesh = rock(shape);
    mesh.name = std::string(stem);
    mesh.material = doc.add_material({.name = std::string(stem), .base_color = shape.colour, .roughness = 0.95f});
    doc.add_node({.name = std::string(stem), .mesh = doc.add_mesh(std::move(mesh))});
    if (auto done = write_asset(assets, shape.file, glb::write(doc)); !done) return done;
  }
  return {};
}

}  // namespace standins
