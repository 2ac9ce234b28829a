// The buildings: a plain house shape per kind, walls and a roof, each in its
// own material ("Wall", "Roof") so the composites' colour slots repaint them,
// as large as the kind's colliders so what units walk around is what the
// player sees: the warehouse, house and town hall (with its corner tower)
// under gable or hipped roofs, a stretch of pointed stakes for the palisade,
// a round watchtower, the farms' small shed beside their field, a pier's
// deck on posts. Every vertex samples the colour atlas's white cell, so a
// material's colour shows as it is. The two models of the game's code
// fallbacks (a small outhouse and a wooden floor) come last.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/error.hpp"
#include "standins/buildings.hpp"
#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"

namespace standins {

namespace {

// The centre of the atlas's white top-left cell (4 x 4 cells).
constexpr glm::vec2 WHITE_UV{0.125f, 0.125f};
constexpr glm::vec4 ROOF{0.55f, 0.25f, 0.18f, 1.0f};
constexpr glm::vec4 WALL{0.82f, 0.74f, 0.6f, 1.0f};

// What one model is made of: the parts drawn in the wall and the roof material.
struct Model {
  glb::Mesh wall;
  glb::Mesh roof;
};

// A flat-shaded triangle, counter-clockwise seen from outside.
void triangle(glb::Mesh& m, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
  const auto base = static_cast<std::uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), {a, b, c});
  m.normals.insert(m.normals.end(), 3, n);
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
}

// A gable roof over `size.x` by `size.z`, its ridge along x, `size.y` high,
// standing on `y`.
glb::Mesh gable(glm::vec3 size, float y, glm::vec3 centre = glm::vec3(0.0f)) {
  glb::Mesh m;
  const float hx = size.x * 0.5f, hz = size.z * 0.5f;
  const auto p = [&](float px, float py, float pz) { return centre + glm::vec3(px, y + py, pz); };
  const glm::vec3 a = p(-hx, 0, hz), b = p(hx, 0, hz), c = p(hx, 0, -hz), d = p(-hx, 0, -hz);
  const glm::vec3 r0 = p(-hx, size.y, 0), r1 = p(hx, size.y, 0);
  triangle(m, a, b, r1);
  triangle(m, a, r1, r0);
  triangle(m, c, d, r0);
  triangle(m, c, r0, r1);
  triangle(m, b, c, r1);
  triangle(m, d, a, r0);
  triangle(m, a, d, c);
  triangle(m, a, c, b);
  return m;
}

// A four-sided pyramid over `size.x` by `size.z`, `size.y` high, standing on `y`.
glb::Mesh hipped(glm::vec3 size, float y, glm::vec3 centre = glm::vec3(0.0f)) {
  glb::Mesh m;
  const float hx = size.x * 0.5f, hz = size.z * 0.5f;
  const glm::vec3 a = centre + glm::vec3(-hx, y, hz), b = centre + glm::vec3(hx, y, hz),
                  c = centre + glm::vec3(hx, y, -hz), d = centre + glm::vec3(-hx, y, -hz);
  const glm::vec3 top = centre + glm::vec3(0, y + size.y, 0);
  triangle(m, a, b, top);
  triangle(m, b, c, top);
  triangle(m, c, d, top);
  triangle(m, d, a, top);
  triangle(m, a, d, c);
  triangle(m, a, c, b);
  return m;
}

void add(glb::Mesh& into, const glb::Mesh& part, const glm::mat4& place = glm::mat4(1.0f)) {
  shapes::append(into, part, place);
}

// Walls of `size` standing on the ground under a gable or hipped roof.
Model house_shape(glm::vec3 walls, float roof_height, bool gabled, glm::vec3 centre = glm::vec3(0.0f)) {
  Model m;
  add(m.wall, shapes::box(walls, glm::vec4(1.0f), centre + glm::vec3(0, walls.y * 0.5f, 0)));
  const glm::vec3 eaves(walls.x + 0.4f, roof_height, walls.z + 0.4f);
  add(m.roof, gabled ? gable(eaves, walls.y, centre) : hipped(eaves, walls.y, centre));
  return m;
}

// The farms' shed: 2.5 units every way, half a unit left of the field's edge.
Model shed(float field_width) { return house_shape({2.3f, 1.6f, 2.3f}, 0.9f, false, {-field_width * 0.5f - 1.5f, 0, 0}); }

Model model_of(std::string_view key) {
  if (key == "warehouse") return house_shape({9.6f, 3.2f, 7.6f}, 1.8f, true);
  if (key == "house") return house_shape({5.6f, 3.0f, 5.6f}, 2.0f, false);
  if (key == "town_hall") {
    Model m = house_shape({13.4f, 5.0f, 11.4f}, 3.0f, true);
    add(m.wall, shapes::cylinder(2.0f, 2.0f, 9.0f, 12, glm::vec4(1.0f), {7.0f, 0.0f, -6.0f}));
    add(m.roof, shapes::cylinder(2.0f, 0.0f, 3.0f, 12, glm::vec4(1.0f), {7.0f, 9.0f, -6.0f}));
    return m;
  }
  if (key == "wall_segment") {
    // Five stakes over the stretch's 2.35 units, their points in the roof's colour.
    Model m;
    for (int i = 0; i < 5; ++i) {
      const float x = -0.94f + 0.47f * static_cast<float>(i);
      add(m.wall, shapes::cylinder(0.22f, 0.22f, 2.5f, 8, glm::vec4(1.0f), {x, 0.0f, 0.0f}));
      add(m.roof, shapes::cylinder(0.22f, 0.0f, 0.5f, 8, glm::vec4(1.0f), {x, 2.5f, 0.0f}));
    }
    return m;
  }
  if (key == "watch_tower") {
    Model m;
    add(m.wall, shapes::cylinder(1.8f, 1.5f, 8.0f, 12, glm::vec4(1.0f)));
    add(m.roof, shapes::cylinder(2.0f, 0.0f, 2.0f, 12, glm::vec4(1.0f), {0.0f, 8.0f, 0.0f}));
    return m;
  }
  if (key == "cereal_field" || key == "orchard" || key == "olive_grove" || key == "vineyard") return shed(16.0f);
  if (key == "pasture") return shed(18.0f);
  if (key == "vegetable_garden") return shed(10.0f);
  // The fishing pier: a deck of 3 x 10 reaching out along +z on its posts.
  Model m;
  add(m.wall, shapes::box({3.0f, 0.3f, 10.0f}, glm::vec4(1.0f), {0.0f, 0.85f, 3.0f}));
  for (const float z : {-1.6f, 3.0f, 7.6f}) {
    for (const float x : {-1.3f, 1.3f}) add(m.roof, shapes::cylinder(0.15f, 0.15f, 1.0f, 6, glm::vec4(1.0f), {x, 0.0f, z}));
  }
  return m;
}

// Plain white-cell meshes: no vertex colours, the material's colour is all there is.
glb::Mesh finished(glb::Mesh m, std::string name, std::size_t material) {
  m.colors.clear();
  m.uvs.assign(m.positions.size(), WHITE_UV);
  m.name = std::move(name);
  m.material = material;
  return m;
}

std::vector<std::uint8_t> file_of(std::string_view name, Model model, glm::vec4 wall, glm::vec4 roof,
                                  std::string_view wall_material = "Wall", std::string_view roof_material = "Roof") {
  glb::Document doc;
  const std::size_t w = doc.add_material({.name = std::string(wall_material), .base_color = wall, .roughness = 0.9f});
  const std::size_t r = doc.add_material({.name = std::string(roof_material), .base_color = roof, .roughness = 0.8f});
  const std::size_t root = doc.add_node({.name = std::string(name)});
  doc.add_node({.name = fmt::format("{}_walls", name), .mesh = doc.add_mesh(finished(std::move(model.wall), "walls", w))},
               root);
  if (!model.roof.positions.empty()) {
    doc.add_node({.name = fmt::format("{}_roof", name), .mesh = doc.add_mesh(finished(std::move(model.roof), "roof", r))},
                 root);
  }
  return glb::write(doc);
}

}  // namespace

kelvo::Result<void> write_buildings(const std::filesystem::path& assets) {
  for (std::string_view key : buildings::KEYS) {
    const std::vector<std::uint8_t> bytes = file_of(key, model_of(key), WALL, ROOF);
    if (auto done = write_asset(assets, fmt::format("models/buildings/{}.glb", key), bytes); !done) return done;
  }
  // The fallbacks keep their own colours: nothing repaints them.
  const glm::vec4 planks{0.52f, 0.36f, 0.22f, 1.0f}, shingles{0.34f, 0.26f, 0.2f, 1.0f};
  if (auto done = write_asset(assets, buildings::OUTHOUSE,
                              file_of("outhouse", house_shape({1.6f, 2.0f, 1.6f}, 0.8f, false), planks, shingles,
                                      "Planks", "Shingles"));
      !done) {
    return done;
  }
  Model floor;
  add(floor.wall, shapes::box({6.0f, 0.3f, 6.0f}, glm::vec4(1.0f), {0.0f, 0.15f, 0.0f}));
  return write_asset(assets, buildings::HOUSE_FLOOR, file_of("house_floor", std::move(floor), planks, shingles, "Planks"));
}

}  // namespace standins
