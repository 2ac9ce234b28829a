#pragma once
// A small glTF 2.0 binary (.glb) writer for the stand-in models, clips and
// props: plain meshes with per-vertex colours, flat materials, a node tree,
// skins and linear animation clips. It writes only what the game's glTF
// reader takes and checks nothing a reader would not.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_precision.hpp>

namespace standins::glb {

struct Mesh {
  std::string name;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;               // empty or one per position
  std::vector<glm::vec2> uvs;                   // empty or one per position
  std::vector<glm::vec4> colors;                // empty or one per position
  std::vector<glm::u16vec4> joints;             // empty or one per position (skin joint slots)
  std::vector<glm::vec4> weights;               // empty or one per position
  std::vector<std::uint32_t> indices;           // triangles, counter-clockwise
  std::optional<std::size_t> material;
};

struct Material {
  std::string name;
  glm::vec4 base_color{1.0f};
  float metallic = 0.0f;
  float roughness = 0.8f;
  glm::vec3 emissive{0.0f};
  bool double_sided = false;
  bool blend = false;  // alpha blended instead of opaque
};

struct Node {
  std::string name;
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  std::vector<std::size_t> children{};
  std::optional<std::size_t> mesh{};
  std::optional<std::size_t> skin{};
};

struct Skin {
  std::string name;
  std::vector<std::size_t> joints;              // node indices
  std::vector<glm::mat4> inverse_bind;          // one per joint
  std::optional<std::size_t> skeleton{};
};

enum class Path { Translation, Rotation, Scale };

// Keys of one property of one node, interpolated linearly. Rotations are
// quaternions; translations and scales use xyz of `values` (w ignored).
struct Channel {
  std::size_t node = 0;
  Path path = Path::Rotation;
  std::vector<float> times{};
  std::vector<glm::vec4> values{};
};

struct Animation {
  std::string name;
  std::vector<Channel> channels{};
};

struct Document {
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Node> nodes;
  std::vector<Skin> skins;
  std::vector<Animation> animations;
  std::vector<std::size_t> scene_roots;  // the one scene's root nodes

  std::size_t add_material(Material m);
  std::size_t add_mesh(Mesh m);
  // A node under `parent` (or a scene root when there is none).
  std::size_t add_node(Node n, std::optional<std::size_t> parent = std::nullopt);
};

// The whole file: header, JSON chunk and binary chunk.
std::vector<std::uint8_t> write(const Document& doc);

// A quaternion as the four values of a rotation key (x, y, z, w).
glm::vec4 rotation_key(const glm::quat& q);

}  // namespace standins::glb
