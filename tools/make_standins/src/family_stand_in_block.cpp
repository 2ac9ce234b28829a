// A plain block standing in for the ore-vein rocks and the building models
// until they have their own: a one-unit cube of weathered stone.
#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"

namespace standins {

kelvo::Result<void> write_stand_in_block(const std::filesystem::path& assets) {
  glb::Document doc;
  const std::size_t stone = doc.add_material({.name = "stone", .base_color = {0.55f, 0.52f, 0.48f, 1.0f}});
  glb::Mesh cube = shapes::box({1.0f, 1.0f, 1.0f}, glm::vec4(1.0f), {0.0f, 0.5f, 0.0f});
  cube.material = stone;
  doc.add_node({.name = "block", .mesh = doc.add_mesh(std::move(cube))});
  const std::vector<std::uint8_t> bytes = glb::write(doc);
  return write_asset(assets, STAND_IN_BLOCK, bytes);
}

}  // namespace standins
