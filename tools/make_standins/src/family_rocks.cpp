// The rocks a villager carries from a vein, at the paths the units hold them
// by: a low, lumpy stone about 0.6 units across, grey for stone and rust for
// iron.
#include <string_view>

#include <glm/gtc/matrix_transform.hpp>

#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"

namespace standins {

namespace {

kelvo::Result<void> write_rock(const std::filesystem::path& assets, std::string_view path, glm::vec4 colour) {
  glb::Document doc;
  const std::size_t material = doc.add_material({.name = "rock", .base_color = colour});
  glb::Mesh rock = shapes::sphere(0.3f, 5, 7, glm::vec4(1.0f), {0.0f, 0.0f, 0.0f});
  // Flattened and leaning, so it reads as a stone rather than a ball.
  glb::Mesh lumpy;
  shapes::append(lumpy, rock,
                 glm::rotate(glm::mat4(1.0f), 0.35f, glm::vec3(0.3f, 0.0f, 1.0f)) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(1.1f, 0.6f, 0.85f)));
  lumpy.material = material;
  doc.add_node({.name = "rock", .mesh = doc.add_mesh(std::move(lumpy))});
  return write_asset(assets, path, glb::write(doc));
}

}  // namespace

kelvo::Result<void> write_rocks(const std::filesystem::path& assets) {
  if (auto r = write_rock(assets, "models/nature/rocks/SM_Env_Rock_02.glb", {0.50f, 0.49f, 0.47f, 1.0f}); !r) return r;
  return write_rock(assets, "models/nature/rocks/SM_Env_Rock_04.glb", {0.45f, 0.28f, 0.20f, 1.0f});
}

}  // namespace standins
