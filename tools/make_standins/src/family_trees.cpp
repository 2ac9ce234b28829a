// The trees: the 21 tree models (living trees with round or conical crowns,
// dead trees with bare branches, one stump) and the colour atlas they are
// painted from. Every vertex takes its colour from one cell of the atlas
// through its texture coordinate, as the game's tree import and its impostor
// bake read them, so the greens must pass the import's foliage test and the
// bark, dead wood and rock must fail it.

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include <stb_image_write.h>

#include "kelvo/base/error.hpp"
#include "standins/glb.hpp"
#include "standins/shapes.hpp"
#include "standins/standins.hpp"
#include "standins/trees.hpp"

namespace standins {

namespace {

using trees::Cell;

constexpr int SIDES = 10;

// The texture coordinate of a cell's centre (row 0 at the top of the image).
glm::vec2 uv_of(Cell c) {
  const auto i = static_cast<int>(c);
  const float n = static_cast<float>(trees::ATLAS_CELLS);
  return {(static_cast<float>(i % trees::ATLAS_CELLS) + 0.5f) / n, (static_cast<float>(i / trees::ATLAS_CELLS) + 0.5f) / n};
}

// A part painted in one cell, moved into place and added to `into`.
void add(glb::Mesh& into, glb::Mesh part, Cell cell, const glm::mat4& place = glm::mat4(1.0f)) {
  part.uvs.assign(part.positions.size(), uv_of(cell));
  part.colors.clear();
  shapes::append(into, part, place);
  into.colors.clear();
}

glb::Mesh trunk(float radius, float height, float base = 0.0f, Cell wood = Cell::Bark) {
  glb::Mesh m;
  add(m, shapes::cylinder(radius, radius * 0.7f, height, SIDES, glm::vec4(1.0f), {0.0f, base, 0.0f}), wood);
  return m;
}

// An ellipsoid crown: a sphere of radius 1 stretched to `size` (full extents / 2).
void crown(glb::Mesh& m, glm::vec3 centre, glm::vec3 radii, Cell leaves) {
  glm::mat4 t = glm::translate(glm::mat4(1.0f), centre);
  t = glm::scale(t, radii);
  add(m, shapes::sphere(1.0f, 8, 12, glm::vec4(1.0f)), leaves, t);
}

// Stacked cones of an evergreen, from `base` upwards, each narrower.
void cones(glb::Mesh& m, float base, float radius, float height, int tiers, float squash) {
  float y = base, r = radius, h = height;
  for (int k = 0; k < tiers; ++k) {
    const glm::mat4 t = glm::scale(glm::mat4(1.0f), {1.0f, 1.0f, squash});
    add(m, shapes::cylinder(r, 0.0f, h, SIDES, glm::vec4(1.0f), {0.0f, y, 0.0f}), Cell::Conifer, t);
    y += h * 0.55f;
    r *= 0.76f;
    h *= 0.85f;
  }
}

// A bare branch leaving the trunk at `height`, pointing along `yaw` and
// tilted `lean` radians from the vertical.
void branch(glb::Mesh& m, float height, float yaw, float lean, float length, float radius, Cell wood) {
  glm::mat4 t = glm::translate(glm::mat4(1.0f), {0.0f, height, 0.0f});
  t = glm::rotate(t, yaw, {0.0f, 1.0f, 0.0f});
  t = glm::rotate(t, lean, {0.0f, 0.0f, -1.0f});
  add(m, shapes::cylinder(radius, radius * 0.5f, length, 6, glm::vec4(1.0f)), wood, t);
}

glb::Mesh live_round(float trunk_h, glm::vec3 radii, Cell leaves, float base = 0.0f) {
  glb::Mesh m = trunk(0.28f, trunk_h + radii.y * 0.5f, base);
  crown(m, {0.0f, base + trunk_h + radii.y * 0.8f, 0.0f}, radii, leaves);
  return m;
}

glb::Mesh live_generic(int variant) {
  glb::Mesh m = trunk(0.3f, 3.2f);
  switch (variant) {
    case 0: crown(m, {0.0f, 4.3f, 0.0f}, {2.0f, 1.7f, 1.6f}, Cell::Leaf); break;
    case 1:
      crown(m, {-0.6f, 4.0f, 0.0f}, {1.5f, 1.3f, 1.2f}, Cell::Leaf);
      crown(m, {0.7f, 4.6f, 0.2f}, {1.4f, 1.3f, 1.3f}, Cell::LeafDark);
      break;
    default: crown(m, {0.0f, 4.5f, 0.0f}, {1.7f, 1.9f, 1.9f}, Cell::LeafLight); break;
  }
  return m;
}

glb::Mesh evergreen(float trunk_h, float radius, float height, int tiers, float squash) {
  glb::Mesh m = trunk(0.2f, trunk_h + height * 0.5f);
  cones(m, trunk_h, radius, height, tiers, squash);
  return m;
}

glb::Mesh dead(float height, float radius, int branches, float spread) {
  glb::Mesh m = trunk(radius, height, 0.0f, Cell::DeadWood);
  for (int k = 0; k < branches; ++k) {
    const float at = height * (0.45f + 0.4f * static_cast<float>(k) / static_cast<float>(branches));
    const float yaw = 2.4f * static_cast<float>(k) + 0.3f;
    branch(m, at, yaw, 0.8f + 0.1f * static_cast<float>(k % 2), spread * height * 0.35f, radius * 0.35f,
           Cell::DeadWood);
  }
  return m;
}

glb::Mesh stump() {
  glb::Mesh m = trunk(0.4f, 0.35f);
  // The cut face, lighter than the bark.
  add(m, shapes::cylinder(0.3f, 0.3f, 0.02f, SIDES, glm::vec4(1.0f), {0.0f, 0.34f, 0.0f}), Cell::DeadWood);
  return m;
}

// One file: a single mesh at the scene's one node, in mesh space.
std::vector<std::uint8_t> file_of(std::vector<glb::Mesh> meshes) {
  glb::Document doc;
  const std::size_t material = doc.add_material({.name = "atlas", .base_color = glm::vec4(1.0f), .roughness = 0.9f});
  for (glb::Mesh& m : meshes) {
    m.material = material;
    const std::string name = m.name;
    doc.add_node({.name = name, .mesh = doc.add_mesh(std::move(m))});
  }
  return glb::write(doc);
}

std::vector<glb::Mesh> model(std::size_t index) {
  switch (index) {
    case 0: case 1: case 2: return {live_generic(static_cast<int>(index))};
    case 3: return {live_round(2.6f, {1.8f, 1.7f, 1.5f}, Cell::Leaf)};
    case 4: return {live_round(2.8f, {1.6f, 1.8f, 1.7f}, Cell::LeafDark, -0.4f)};  // roots below the ground
    case 5: return {live_round(2.4f, {1.9f, 1.5f, 1.6f}, Cell::LeafLight)};
    case 6: return {live_round(3.0f, {2.1f, 1.9f, 1.7f}, Cell::Leaf)};
    case 7: {
      // Trunk and crown as two meshes of one file.
      glb::Mesh wood = trunk(0.55f, 5.5f);
      wood.name = "trunk";
      glb::Mesh leaves;
      leaves.name = "crown";
      crown(leaves, {0.0f, 6.6f, 0.0f}, {3.0f, 2.4f, 2.6f}, Cell::Leaf);
      crown(leaves, {-1.7f, 5.6f, 0.4f}, {1.9f, 1.6f, 1.7f}, Cell::LeafDark);
      crown(leaves, {1.8f, 5.8f, -0.3f}, {1.8f, 1.7f, 1.6f}, Cell::Leaf);
      return {wood, leaves};
    }
    case 8: {
      glb::Mesh m = trunk(0.5f, 5.0f);
      crown(m, {0.0f, 6.2f, 0.0f}, {2.8f, 2.5f, 2.3f}, Cell::LeafDark);
      crown(m, {0.3f, 7.6f, 0.5f}, {1.9f, 1.6f, 1.8f}, Cell::LeafLight);
      return {m};
    }
    case 9: return {evergreen(1.2f, 1.6f, 2.8f, 3, 0.9f)};
    case 10: return {evergreen(1.0f, 1.3f, 3.0f, 4, 0.85f)};
    case 11: return {evergreen(1.4f, 1.1f, 2.6f, 4, 0.95f)};
    case 12: return {evergreen(0.9f, 1.8f, 2.4f, 3, 0.8f)};
    case 13: return {evergreen(1.6f, 1.0f, 3.2f, 5, 0.9f)};
    case 14: return {evergreen(1.1f, 1.5f, 3.4f, 3, 0.85f)};
    case 15: return {dead(5.0f, 0.26f, 4, 1.0f)};
    case 16: return {dead(4.4f, 0.24f, 3, 1.2f)};
    case 17: return {dead(5.6f, 0.28f, 5, 0.8f)};
    case 18: return {dead(4.8f, 0.3f, 4, 1.1f)};
    case 19: return {dead(7.5f, 0.5f, 6, 1.0f)};
    default: return {stump()};
  }
}

constexpr std::array<std::string_view, trees::MODEL_COUNT> STEMS = {
    "SM_Generic_Tree_01",    "SM_Generic_Tree_03",   "SM_Generic_Tree_04",  "SM_Env_Tree_Round_01",
    "SM_Env_Tree_Round_02",  "SM_Env_Tree_Round_03", "SM_Env_Tree_Round_04", "SM_Env_Tree_Large_01",
    "SM_Env_Tree_Large_02",  "SM_Env_Tree_Thin_01",  "SM_Env_Tree_Thin_02",  "SM_Env_Tree_Thin_03",
    "SM_Env_Tree_Thin_04",   "SM_Env_Tree_Thin_05",  "SM_Generic_Tree_02",   "SM_Env_Tree_Dead_01",
    "SM_Env_Tree_Dead_02",   "SM_Env_Tree_Dead_03",  "SM_Generic_TreeDead_01", "SM_Env_Tree_Dead_04",
    "SM_Generic_TreeStump_01",
};

}  // namespace

namespace trees {

std::array<std::uint8_t, 3> cell_color(Cell c) {
  switch (c) {
    case Cell::White: return {255, 255, 255};
    case Cell::Leaf: return {62, 128, 44};
    case Cell::LeafLight: return {96, 156, 58};
    case Cell::Conifer: return {36, 92, 52};
    case Cell::Bark: return {110, 80, 50};
    case Cell::DeadWood: return {124, 108, 92};
    case Cell::Rock: return {128, 128, 128};
    case Cell::LeafDark: return {48, 108, 40};
    // The rest for other models painted from this atlas: roof, plaster,
    // stone, dark wood, thatch, cloth, iron and soil.
    case Cell::Roof: return {150, 62, 45};
    case Cell::Plaster: return {222, 206, 172};
    case Cell::Stone: return {150, 146, 136};
    case Cell::DarkWood: return {82, 56, 36};
    case Cell::Thatch: return {190, 160, 92};
    case Cell::Cloth: return {160, 40, 40};
    case Cell::Iron: return {70, 72, 78};
    case Cell::Soil: return {112, 88, 64};
  }
  return {0, 0, 0};
}

std::vector<std::uint8_t> atlas_pixels() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(ATLAS_SIZE) * ATLAS_SIZE * 3);
  const int cell = ATLAS_SIZE / ATLAS_CELLS;
  for (int y = 0; y < ATLAS_SIZE; ++y) {
    for (int x = 0; x < ATLAS_SIZE; ++x) {
      const auto c = cell_color(static_cast<Cell>((y / cell) * ATLAS_CELLS + x / cell));
      std::copy(c.begin(), c.end(), px.begin() + 3 * (static_cast<std::ptrdiff_t>(y) * ATLAS_SIZE + x));
    }
  }
  return px;
}

std::span<const std::string_view> model_stems() { return STEMS; }

std::vector<std::uint8_t> model_file(std::size_t index) { return file_of(model(index)); }

}  // namespace trees

kelvo::Result<void> write_trees(const std::filesystem::path& assets) {
  for (std::size_t i = 0; i < STEMS.size(); ++i) {
    const std::vector<std::uint8_t> bytes = trees::model_file(i);
    if (auto w = write_asset(assets, fmt::format("{}/{}.glb", trees::MODEL_DIR, STEMS[i]), bytes); !w) return w;
  }
  const std::vector<std::uint8_t> px = trees::atlas_pixels();
  std::vector<std::uint8_t> bytes;
  auto collect = [](void* out, void* data, int size) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(), b, b + size);
  };
  if (!stbi_write_png_to_func(collect, &bytes, trees::ATLAS_SIZE, trees::ATLAS_SIZE, 3, px.data(), trees::ATLAS_SIZE * 3)) {
    return kelvo::fail("the tree atlas could not be encoded");
  }
  return write_asset(assets, trees::ATLAS_PATH, bytes);
}

}  // namespace standins
