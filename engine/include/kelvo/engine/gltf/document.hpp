#pragma once
// glTF 2.0 documents (.gltf with embedded or side-file buffers, .glb) read into
// the engine's own types: meshes (with joints and weights for skinning),
// standard materials, images, the node tree, skins and animation names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace engine::gltf {

struct GltfPrimitive {
  render::Mesh mesh;
  std::optional<std::size_t> material;
};

struct GltfMesh {
  std::string name;
  std::vector<GltfPrimitive> primitives;
};

// A material's values, with textures as indices into `GltfDocument::images`.
struct GltfMaterial {
  std::string name;
  render::StandardMaterial material;  // texture keys unset
  std::optional<std::size_t> base_color_texture;
  std::optional<std::size_t> emissive_texture;
  std::optional<std::size_t> metallic_roughness_texture;
  std::optional<std::size_t> normal_map_texture;
  std::optional<std::size_t> occlusion_texture;
};

struct GltfNode {
  std::string name;
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  std::vector<std::size_t> children;
  std::optional<std::size_t> mesh;
  std::optional<std::size_t> skin;
};

struct GltfSkin {
  std::string name;
  std::vector<std::size_t> joints;  // node indices
  std::vector<glm::mat4> inverse_bind_matrices;
};

enum class GltfInterpolation { Step, Linear, CubicSpline };
enum class GltfAnimatedProperty { Translation, Rotation, Scale };

// One animated property of one node. Rotations are quaternions stored as
// (x, y, z, w); translations and scales use xyz. Cubic splines hold three
// values per key: in-tangent, value, out-tangent. Morph-target weights are
// not read.
struct GltfChannel {
  std::size_t node = 0;
  GltfAnimatedProperty property = GltfAnimatedProperty::Translation;
  GltfInterpolation interpolation = GltfInterpolation::Linear;
  std::vector<float> times;  // ascending, finite
  std::vector<glm::vec4> values;
};

struct GltfAnimation {
  std::string name;
  std::vector<GltfChannel> channels;
};

struct GltfScene {
  std::string name;
  std::vector<std::size_t> roots;
};

struct GltfDocument {
  std::vector<GltfMesh> meshes;
  std::vector<GltfMaterial> materials;
  std::vector<render::Image> images;
  std::vector<GltfNode> nodes;
  std::vector<GltfSkin> skins;
  std::vector<GltfScene> scenes;
  std::vector<std::string> animation_names;
  std::vector<GltfAnimation> animations;
  std::size_t default_scene = 0;
};

// Reads a side file (buffer or image) named by a path relative to the
// document's folder. The path given is already normalised: relative, without
// ".." and never leaving the folder.
using SideFileReader = std::function<kelvo::Result<std::vector<std::uint8_t>>(const std::filesystem::path&)>;

// Parses a document. External buffers and images are read below `base_dir`
// only; a URI that leaves it (absolute, "..") is an error.
kelvo::Result<GltfDocument> parse_gltf(std::span<const std::uint8_t> bytes, const std::filesystem::path& base_dir);
// Parses a document whose side files come from `read` (an asset source, a
// bundle); a URI that is absolute or leaves the folder is refused before
// `read` sees it.
kelvo::Result<GltfDocument> parse_gltf(std::span<const std::uint8_t> bytes, const SideFileReader& read);
kelvo::Result<GltfDocument> load_gltf(const std::filesystem::path& path);

}  // namespace engine::gltf
