// What units hold: a pickaxe and a shovel while they work, a log and a supply
// crate while they carry, all in metres. The game places a hand object by a
// fixed transform below the hand bone (tuned for other art: the shovel's
// origin lies a metre and a half from its grip there), so the two tools are
// modelled at the hand and stored through the inverse of that placement:
// held, their grip sits in the fist.

#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/base/error.hpp"
#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"

namespace standins {

namespace {

glm::vec4 srgb(float r, float g, float b) { return {r, g, b, 1.0f}; }

const glm::vec4 WOOD = srgb(0.52f, 0.34f, 0.16f);
const glm::vec4 IRON = srgb(0.55f, 0.57f, 0.6f);

// Where the game puts a hand object below the hand bone (centimetres of the
// rig): model point p lands at translation + rotation · (scale · p).
struct HandPlacement {
  float scale;
  glm::vec3 translation;
  glm::quat rotation;
};
constexpr float HAND_SCALE = 100.0f;
const HandPlacement PICKAXE_PLACEMENT{HAND_SCALE, {-5.5714f, 3.6715f, 1.4655f},
                                      glm::quat(-0.75474f, -0.02771f, 0.02069f, -0.65512f)};
const HandPlacement SHOVEL_PLACEMENT{HAND_SCALE, {-80.3656f, -31.1568f, -132.5617f},
                                     glm::quat(-0.67543f, -0.61863f, -0.39911f, -0.0425f)};
// The centre of the stand-in fist, from the hand bone, centimetres.
const glm::vec3 GRIP_CM{0.0f, -4.0f, 0.5f};

// A mesh modelled in metres around the grip (the arm hanging, +Z forward),
// stored so that `placement` puts it back there.
glb::Mesh held(const glb::Mesh& at_hand, const HandPlacement& placement) {
  const glm::mat4 hand_from_model = glm::translate(glm::mat4(1.0f), GRIP_CM) * glm::scale(glm::mat4(1.0f), glm::vec3(100.0f));
  const glm::mat4 bone_from_model = glm::translate(glm::mat4(1.0f), placement.translation) *
                                    glm::mat4_cast(placement.rotation) *
                                    glm::scale(glm::mat4(1.0f), glm::vec3(placement.scale));
  glb::Mesh out;
  shapes::append(out, at_hand, glm::inverse(bone_from_model) * hand_from_model);
  return out;
}

// A handle along +Z through the grip, the tool's business end at its front.
glb::Mesh handle(float back, float front) {
  glb::Mesh m;
  shapes::append(m, shapes::cylinder(0.018f, 0.018f, back + front, 8, WOOD),
                 glm::translate(glm::mat4(1.0f), {0.0f, 0.0f, -back}) *
                     glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)));
  return m;
}

glb::Mesh pickaxe() {
  glb::Mesh m = handle(0.12f, 0.62f);
  // The head across the handle's end, pointed both ways.
  shapes::append(m, shapes::box({0.05f, 0.34f, 0.06f}, IRON, {0.0f, 0.0f, 0.6f}));
  for (float side : {1.0f, -1.0f}) {
    const glm::mat4 tip = glm::translate(glm::mat4(1.0f), {0.0f, 0.17f * side, 0.6f}) *
                          glm::rotate(glm::mat4(1.0f), side > 0 ? 0.0f : glm::radians(180.0f), glm::vec3(1, 0, 0));
    shapes::append(m, shapes::cylinder(0.03f, 0.0f, 0.14f, 6, IRON), tip);
  }
  return m;
}

glb::Mesh shovel() {
  glb::Mesh m = handle(0.2f, 0.72f);
  shapes::append(m, shapes::box({0.1f, 0.05f, 0.06f}, WOOD, {0.0f, 0.0f, -0.2f}));  // the grip's crossbar
  shapes::append(m, shapes::box({0.22f, 0.015f, 0.3f}, IRON, {0.0f, 0.0f, 0.86f}));
  return m;
}

glb::Mesh log() {
  glb::Mesh m;
  // Three metres of trunk lying along X, the cut ends lighter.
  const glm::mat4 along_x = glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0, 0, 1));
  shapes::append(m, shapes::cylinder(0.22f, 0.2f, 3.2f, 10, srgb(0.4f, 0.26f, 0.13f), {0.0f, -1.6f, 0.0f}), along_x);
  for (float end : {-1.61f, 1.59f})
    shapes::append(m, shapes::cylinder(0.19f, 0.19f, 0.02f, 10, srgb(0.85f, 0.7f, 0.45f), {0.0f, end, 0.0f}), along_x);
  return m;
}

glb::Mesh crate() {
  const glm::vec4 plank = srgb(0.7f, 0.52f, 0.3f), frame = srgb(0.45f, 0.3f, 0.15f);
  glb::Mesh m = shapes::box({0.5f, 0.5f, 0.5f}, plank);
  // Dark edges so it reads as a box at a glance.
  for (float a : {-1.0f, 1.0f}) {
    for (float b : {-1.0f, 1.0f}) {
      shapes::append(m, shapes::box({0.52f, 0.05f, 0.05f}, frame, {0.0f, 0.24f * a, 0.24f * b}));
      shapes::append(m, shapes::box({0.05f, 0.52f, 0.05f}, frame, {0.24f * a, 0.0f, 0.24f * b}));
      shapes::append(m, shapes::box({0.05f, 0.05f, 0.52f}, frame, {0.24f * a, 0.24f * b, 0.0f}));
    }
  }
  return m;
}

kelvo::Result<void> write_item(const std::filesystem::path& assets, std::string_view file, std::string_view name,
                               glb::Mesh mesh) {
  glb::Document doc;
  mesh.name = std::string(name);
  mesh.material = doc.add_material({.name = std::string(name), .base_color = glm::vec4(1.0f), .roughness = 0.7f});
  doc.add_node({.name = std::string(name), .mesh = doc.add_mesh(std::move(mesh))});
  return write_asset(assets, file, glb::write(doc));
}

}  // namespace

kelvo::Result<void> write_items(const std::filesystem::path& assets) {
  const std::pair<std::string_view, glb::Mesh> items[] = {
      {"models/instruments/SM_Item_Pickaxe_01.glb", held(pickaxe(), PICKAXE_PLACEMENT)},
      {"models/instruments/SM_Item_Shovel_01.glb", held(shovel(), SHOVEL_PLACEMENT)},
      {"models/nature/trees/SM_Prop_Log_01.glb", log()},
      {"models/items/misc/SM_Item_Crate_01.glb", crate()},
  };
  for (const auto& [file, mesh] : items) {
    const std::string_view stem = file.substr(file.rfind('/') + 1);
    if (auto done = write_item(assets, file, stem.substr(0, stem.size() - 4), mesh); !done) return done;
  }
  return {};
}

}  // namespace standins
