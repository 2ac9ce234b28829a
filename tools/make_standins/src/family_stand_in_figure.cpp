// A plain skinned figure with one clip, standing in for the units' characters
// and items until they have their own: two joints (hip and chest), a body, a
// head and arms, about 1.8 units tall, nodding in a one-second loop.
#include <glm/gtc/matrix_transform.hpp>

#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"

namespace standins {

kelvo::Result<void> write_stand_in_figure(const std::filesystem::path& assets) {
  glb::Document doc;
  const std::size_t cloth = doc.add_material({.name = "cloth", .base_color = {1.0f, 1.0f, 1.0f, 1.0f}});
  const std::size_t root = doc.add_node({.name = "Figure"});
  const std::size_t hip = doc.add_node({.name = "hip", .translation = {0.0f, 0.9f, 0.0f}}, root);
  const std::size_t chest = doc.add_node({.name = "chest", .translation = {0.0f, 0.45f, 0.0f}}, hip);

  const glm::vec4 tunic{0.62f, 0.22f, 0.16f, 1.0f}, skin{0.86f, 0.66f, 0.5f, 1.0f}, legs{0.3f, 0.24f, 0.18f, 1.0f};
  // Legs and belly on the hip joint; chest, arms and head on the chest joint.
  glb::Mesh body = shapes::box({0.4f, 0.9f, 0.26f}, legs, {0.0f, 0.45f, 0.0f});
  shapes::append(body, shapes::box({0.46f, 0.3f, 0.3f}, tunic, {0.0f, 1.05f, 0.0f}));
  shapes::bind_to_joint(body, 0);
  glb::Mesh upper = shapes::box({0.5f, 0.45f, 0.32f}, tunic, {0.0f, 1.42f, 0.0f});
  for (float side : {-1.0f, 1.0f}) shapes::append(upper, shapes::box({0.12f, 0.55f, 0.14f}, tunic, {side * 0.32f, 1.35f, 0.0f}));
  shapes::append(upper, shapes::sphere(0.16f, 6, 10, skin, {0.0f, 1.8f - 0.16f, 0.0f}));
  shapes::bind_to_joint(upper, 1);
  shapes::append(body, upper);
  body.material = cloth;
  doc.skins.push_back({.name = "figure",
                       .joints = {hip, chest},
                       .inverse_bind = {glm::translate(glm::mat4(1.0f), {0.0f, -0.9f, 0.0f}),
                                        glm::translate(glm::mat4(1.0f), {0.0f, -1.35f, 0.0f})},
                       .skeleton = hip});
  doc.add_node({.name = "body", .mesh = doc.add_mesh(std::move(body)), .skin = 0}, root);

  const glm::quat upright(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::quat bowed = glm::angleAxis(0.25f, glm::vec3(1.0f, 0.0f, 0.0f));
  doc.animations.push_back({.name = "idle",
                            .channels = {{.node = chest,
                                          .path = glb::Path::Rotation,
                                          .times = {0.0f, 0.5f, 1.0f},
                                          .values = {glb::rotation_key(upright), glb::rotation_key(bowed),
                                                     glb::rotation_key(upright)}}}});
  const std::vector<std::uint8_t> bytes = glb::write(doc);
  return write_asset(assets, STAND_IN_FIGURE, bytes);
}

}  // namespace standins
