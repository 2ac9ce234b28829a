#pragma once
// The 21 tree models every tree, dead tree and stump of the planet is drawn
// from, and their import: one model file (a .glb) merged into one triangle
// list in mesh space, scaled to unit height, with a wind sway weight and a
// foliage value per vertex taken from the shared colour atlas.
//
// A model's place in `TREE_MODEL_SPECS` is its model index: the same number
// selects its mesh, its impostor card and impostor layer, and the model of
// every tree instance.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace vfs {
struct Vfs;
}

namespace tree_models {

enum class TreeKind : std::uint8_t { Live = 0, Dead = 1, Stump = 2 };

struct TreeModelSpec {
  std::string_view file;  // the file stem
  TreeKind kind = TreeKind::Live;
  bool evergreen = false;  // never changes with the season
  bool large = false;      // a large live model takes a large dead one in winter
};

inline constexpr std::array<TreeModelSpec, 21> TREE_MODEL_SPECS = {{
    {"SM_Generic_Tree_01", TreeKind::Live, false, false},
    {"SM_Generic_Tree_03", TreeKind::Live, false, false},
    {"SM_Generic_Tree_04", TreeKind::Live, false, false},
    {"SM_Env_Tree_Round_01", TreeKind::Live, false, false},
    {"SM_Env_Tree_Round_02", TreeKind::Live, false, false},
    {"SM_Env_Tree_Round_03", TreeKind::Live, false, false},
    {"SM_Env_Tree_Round_04", TreeKind::Live, false, false},
    {"SM_Env_Tree_Large_01", TreeKind::Live, false, true},
    {"SM_Env_Tree_Large_02", TreeKind::Live, false, true},
    {"SM_Env_Tree_Thin_01", TreeKind::Live, true, false},
    {"SM_Env_Tree_Thin_02", TreeKind::Live, true, false},
    {"SM_Env_Tree_Thin_03", TreeKind::Live, true, false},
    {"SM_Env_Tree_Thin_04", TreeKind::Live, true, false},
    {"SM_Env_Tree_Thin_05", TreeKind::Live, true, false},
    {"SM_Generic_Tree_02", TreeKind::Live, true, false},
    {"SM_Env_Tree_Dead_01", TreeKind::Dead, false, false},
    {"SM_Env_Tree_Dead_02", TreeKind::Dead, false, false},
    {"SM_Env_Tree_Dead_03", TreeKind::Dead, false, false},
    {"SM_Generic_TreeDead_01", TreeKind::Dead, false, false},
    {"SM_Env_Tree_Dead_04", TreeKind::Dead, false, true},
    {"SM_Generic_TreeStump_01", TreeKind::Stump, false, false},
}};

inline constexpr std::string_view MODEL_DIR = "assets/models/nature/trees";
// "assets/models/nature/trees/<file>.glb".
std::string model_path(const TreeModelSpec& entry);

// The shared colour atlas as the import and the impostor bake read it.
struct TreeAtlas {
  std::vector<std::array<std::uint8_t, 3>> pixels;  // row by row from the image's top row
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // The texel under (u, v), wrapped into [0, 1) on both axes; row 0 is the
  // image's top row (no flip). Black for an atlas without pixels.
  std::array<std::uint8_t, 3> texel_at(float u, float v) const;
};

// One imported model in mesh space, 1 unit tall (unless it was flatter than
// 0.001 units). The five vertex lists have one entry per vertex.
struct TreeModel {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;    // into the colour atlas
  std::vector<float> sway;       // wind weight in [0, 1], 0 off the foliage
  std::vector<float> foliage;    // 1 ordinary foliage, 0.5 evergreen foliage, 0 elsewhere
  std::vector<std::uint32_t> indices;  // a triangle list
  glm::vec3 bounds_min{0.0f};
  glm::vec3 bounds_max{0.0f};
  bool evergreen = false;
  bool large = false;
};

// What stands in for a model that did not import: no geometry, the row's flags.
TreeModel empty_model(const TreeModelSpec& entry);

// Whether an atlas colour counts as foliage.
bool is_foliage(const std::array<std::uint8_t, 3>& rgb);
// The sway weight at relative height h (0 at the bottom, 1 at the top).
float sway_at(float h);

// The model from the bytes of its .glb: every primitive of every mesh, in
// document order; only the binary chunk serves as buffer data. Nothing for
// a file that does not parse, a primitive without positions, normals or
// texture coordinates that do not match its positions, an index beyond the
// model's vertices, or a file without vertices.
std::optional<TreeModel> model_from_glb(std::span<const std::uint8_t> bytes, const TreeModelSpec& entry,
                                        const TreeAtlas* atlas);

// Reads the model's file through the mount (the bundle's entry when it holds
// one, else the file on disk) and imports it; nothing when it cannot be read.
// Reports nothing itself.
std::optional<TreeModel> import_tree_model(const vfs::Vfs& mount, const TreeModelSpec& entry, const TreeAtlas* atlas);
// The same through the process's mount.
std::optional<TreeModel> import_tree_model(const TreeModelSpec& entry, const TreeAtlas* atlas);

}  // namespace tree_models
