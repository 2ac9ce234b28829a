// The unit characters: the king and the two peasants, each the stand-in
// skeleton with one skinned mesh of boxes, every box moving rigidly with its
// bone. Colours tell them apart from afar; the king wears a crown and a cape.

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/base/error.hpp"
#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/skeleton.hpp"
#include "standins/standins.hpp"

namespace standins {

namespace {

glm::vec4 srgb(float r, float g, float b) { return {r, g, b, 1.0f}; }

struct Palette {
  glm::vec4 skin, tunic, sleeves, trousers, shoes, hair;
};

// One box of the body: which bone moves it, its centre and size in the
// armature's centimetres (bind pose) and its colour.
struct Part {
  std::string_view bone;
  glm::vec3 centre;
  glm::vec3 size;
  glm::vec4 color;
};

std::vector<Part> body(const Palette& p) {
  std::vector<Part> parts = {
      {"pelvis", {0, 95, 0}, {30, 14, 18}, p.trousers},
      {"spine_01", {0, 110, 0}, {29, 12, 17}, p.tunic},
      {"spine_02", {0, 122, 0}, {31, 12, 18}, p.tunic},
      {"spine_03", {0, 136, 0}, {35, 16, 20}, p.tunic},
      {"neck_01", {0, 148, 0}, {8, 8, 8}, p.skin},
      {"head", {0, 163, 0}, {18, 22, 20}, p.skin},
      // A nose shows which way the figure looks.
      {"head", {0, 161, 11}, {3, 5, 3}, p.skin * glm::vec4(0.85f, 0.75f, 0.7f, 1.0f)},
      {"head", {0, 174, -1}, {19, 4, 21}, p.hair},
  };
  for (float side : {1.0f, -1.0f}) {
    const bool left = side > 0.0f;
    parts.push_back({left ? "clavicle_l" : "clavicle_r", {12 * side, 142, 0}, {12, 9, 11}, p.sleeves});
    parts.push_back({left ? "UpperArm_L" : "UpperArm_R", {18 * side, 128, 0}, {9, 28, 9}, p.sleeves});
    parts.push_back({left ? "lowerarm_l" : "lowerarm_r", {18 * side, 101.5f, 0}, {8, 25, 8}, p.skin});
    parts.push_back({left ? "Hand_L" : "Hand_R", {18 * side, 85, 0.5f}, {7, 8, 5}, p.skin});
    parts.push_back({left ? "thigh_l" : "thigh_r", {9 * side, 71, 0}, {12, 42, 12}, p.trousers});
    parts.push_back({left ? "calf_l" : "calf_r", {9 * side, 29, 0}, {10, 42, 10}, p.trousers});
    parts.push_back({left ? "foot_l" : "foot_r", {9 * side, 4, 4}, {10, 8, 22}, p.shoes});
  }
  parts.push_back({"indexFinger_01_l", {18, 79, 1.5f}, {2, 5, 2}, p.skin});
  parts.push_back({"thumb_01_r", {-15, 85, 4}, {2, 4, 2}, p.skin});
  parts.push_back({"finger_01_r", {-18, 79, 1.5f}, {2, 5, 2}, p.skin});
  return parts;
}

glb::Mesh mesh_of(const std::vector<Part>& parts) {
  glb::Mesh mesh;
  mesh.name = "body";
  for (const Part& part : parts) {
    glb::Mesh box = shapes::box(part.size, part.color, part.centre);
    shapes::bind_to_joint(box, static_cast<std::uint16_t>(*skeleton::index_of(part.bone)));
    shapes::append(mesh, box);
  }
  return mesh;
}

kelvo::Result<void> write_character(const std::filesystem::path& assets, std::string_view file,
                                    const std::vector<Part>& parts) {
  glb::Document doc;
  const skeleton::Nodes nodes = skeleton::add_skeleton(doc);
  glb::Mesh mesh = mesh_of(parts);
  mesh.material = doc.add_material({.name = "character", .base_color = glm::vec4(1.0f), .roughness = 0.85f});
  doc.skins.push_back(skeleton::skin(nodes));
  doc.add_node({.name = "Body", .mesh = doc.add_mesh(std::move(mesh)), .skin = 0});
  return write_asset(assets, file, glb::write(doc));
}

const glm::vec4 SKIN = srgb(0.86f, 0.66f, 0.52f);

}  // namespace

kelvo::Result<void> write_characters(const std::filesystem::path& assets) {
  std::vector<Part> king = body({.skin = SKIN,
                                 .tunic = srgb(0.72f, 0.08f, 0.1f),
                                 .sleeves = srgb(0.72f, 0.08f, 0.1f),
                                 .trousers = srgb(0.2f, 0.1f, 0.35f),
                                 .shoes = srgb(0.12f, 0.08f, 0.05f),
                                 .hair = srgb(0.55f, 0.55f, 0.55f)});
  const glm::vec4 gold = srgb(1.0f, 0.78f, 0.15f);
  // Crown: a band with four points on the head, and a cape behind the back.
  king.push_back({"head", {0, 178, 0}, {20, 4, 22}, gold});
  for (glm::vec3 at : {glm::vec3(8, 182, 8), glm::vec3(-8, 182, 8), glm::vec3(8, 182, -8), glm::vec3(-8, 182, -8)})
    king.push_back({"head", at, {3, 5, 3}, gold});
  king.push_back({"spine_03", {0, 120, -11}, {36, 52, 3}, srgb(0.35f, 0.1f, 0.55f)});
  king.push_back({"spine_01", {0, 104, 10}, {30, 4, 2}, gold});  // belt buckle side faces forward

  std::vector<Part> man = body({.skin = SKIN,
                                .tunic = srgb(0.55f, 0.36f, 0.18f),
                                .sleeves = srgb(0.5f, 0.32f, 0.16f),
                                .trousers = srgb(0.22f, 0.28f, 0.45f),
                                .shoes = srgb(0.25f, 0.16f, 0.08f),
                                .hair = srgb(0.28f, 0.18f, 0.1f)});

  std::vector<Part> woman = body({.skin = SKIN,
                                  .tunic = srgb(0.2f, 0.55f, 0.3f),
                                  .sleeves = srgb(0.9f, 0.88f, 0.8f),
                                  .trousers = srgb(0.2f, 0.55f, 0.3f),
                                  .shoes = srgb(0.3f, 0.2f, 0.12f),
                                  .hair = srgb(0.85f, 0.68f, 0.3f)});
  // A skirt to the knees and long hair down the back.
  woman.push_back({"pelvis", {0, 80, 0}, {34, 30, 24}, srgb(0.2f, 0.55f, 0.3f)});
  woman.push_back({"head", {0, 157, -9}, {18, 28, 5}, srgb(0.85f, 0.68f, 0.3f)});

  for (auto [file, parts] : {std::pair{"models/characters/king.glb", &king},
                             std::pair{"models/characters/peasant_male.glb", &man},
                             std::pair{"models/characters/peasant_female.glb", &woman}}) {
    if (auto done = write_character(assets, file, *parts); !done) return done;
  }
  return {};
}

}  // namespace standins
