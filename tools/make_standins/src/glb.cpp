/*
 * Turns a Document of nodes, meshes, materials, skins and animations into the bytes of one binary
 * glTF 2.0 file. write passes a single Builder through the mesh, skin and animation steps; they
 * append raw numbers to its byte buffer and get back accessor indices to put in their JSON. Parts
 * refer to one another by position in their lists, so nothing may be reordered once an index has
 * been handed out. The views and accessors are taken out only after every part is converted, and
 * then the header and chunks are laid down.
 */
#include "standins/glb.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kelvo/base/json.hpp"

namespace standins::glb {
namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::uint32_t GL_FLOAT = 5126;
constexpr std::uint32_t GL_UNSIGNED_SHORT = 5123;
constexpr std::uint32_t GL_UNSIGNED_INT = 5125;
constexpr std::uint32_t ARRAY_BUFFER = 34962;
constexpr std::uint32_t ELEMENT_ARRAY_BUFFER = 34963;

// The binary chunk with its buffer views and accessors as they are added.
class Builder {
 public:
  // Pads to a multiple of 4 before taking the offset, because glTF wants data aligned to its
  // component size: after 6 bytes, two zeros are added and the next view starts at 8. Items are
  // copied as raw memory, so T must be a plain type with no padding of its own.
  template <class T>
  std::size_t view(const std::vector<T>& items, std::optional<std::uint32_t> target) {
    while (bin_.size() % 4 != 0) bin_.push_back(0);
    const std::size_t offset = bin_.size();
    const std::size_t bytes = items.size() * sizeof(T);
    bin_.resize(offset + bytes);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes != 0) std::memcpy(bin_.data() + offset, items.data(), bytes);
    Object v{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
    if (target) v.emplace("target", *target);
    views_.emplace_back(std::move(v));
    return views_.size() - 1;
  }

  // count is in elements, not single numbers: four VEC3 positions count as 4 and fill 48 bytes. No
  // offset or stride is written, so an accessor starts at the first byte of its view and reads it
  // tightly packed.
  std::size_t accessor(std::size_t view, std::uint32_t component, std::size_t count, std::string_view type,
                       std::optional<std::pair<Array, Array>> bounds = std::nullopt) {
    Object a{{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}};
    if (bounds) {
      a.emplace("min", std::move(bounds->first));
      a.emplace("max", std::move(bounds->second));
    }
    accessors_.emplace_back(std::move(a));
    return accessors_.size() - 1;
  }

  template <class T>
  std::size_t floats(const std::vector<T>& items, std::string_view type, std::optional<std::uint32_t> target) {
    return accessor(view(items, target), GL_FLOAT, items.size(), type);
  }

  Array take_views() { return std::move(views_); }
  Array take_accessors() { return std::move(accessors_); }
  std::vector<std::uint8_t>& bin() { return bin_; }

 private:
  std::vector<std::uint8_t> bin_;
  Array views_;
  Array accessors_;
};

// Reads n floats in a row from the address of a first component, relying on glm keeping x, y, z
// and w adjacent.
Array vec(const float* v, int n) {
  Array a;
  for (int i = 0; i < n; ++i) a.emplace_back(v[i]);
  return a;
}

Value mesh_json(const Mesh& m, Builder& b) {
  // Starting from the extremes lets the first position replace both corners. lowest() is needed
  // because min() is the smallest positive float.
  glm::vec3 lo(std::numeric_limits<float>::max());
  glm::vec3 hi(std::numeric_limits<float>::lowest());
  for (const glm::vec3& p : m.positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  if (m.positions.empty()) lo = hi = glm::vec3(0.0f);
  Object attributes;
  attributes.emplace("POSITION", b.accessor(b.view(m.positions, ARRAY_BUFFER), GL_FLOAT, m.positions.size(), "VEC3",
                                            std::pair{vec(&lo.x, 3), vec(&hi.x, 3)}));
  if (!m.normals.empty()) attributes.emplace("NORMAL", b.floats(m.normals, "VEC3", ARRAY_BUFFER));
  if (!m.uvs.empty()) attributes.emplace("TEXCOORD_0", b.floats(m.uvs, "VEC2", ARRAY_BUFFER));
  if (!m.colors.empty()) attributes.emplace("COLOR_0", b.floats(m.colors, "VEC4", ARRAY_BUFFER));
  if (!m.joints.empty()) {
    attributes.emplace("JOINTS_0",
                       b.accessor(b.view(m.joints, ARRAY_BUFFER), GL_UNSIGNED_SHORT, m.joints.size(), "VEC4"));
  }
  if (!m.weights.empty()) attributes.emplace("WEIGHTS_0", b.floats(m.weights, "VEC4", ARRAY_BUFFER));
  Object primitive{{"attributes", std::move(attributes)}, {"mode", 4}};
  if (!m.indices.empty()) {
    primitive.emplace("indices", b.accessor(b.view(m.indices, ELEMENT_ARRAY_BUFFER), GL_UNSIGNED_INT,
                                            m.indices.size(), "SCALAR"));
  }
  if (m.material) primitive.emplace("material", *m.material);
  Object mesh{{"primitives", Array{Value(std::move(primitive))}}};
  if (!m.name.empty()) mesh.emplace("name", m.name);
  return mesh;
}

Value material_json(const Material& m) {
  Object pbr{{"baseColorFactor", vec(&m.base_color.x, 4)},
             {"metallicFactor", m.metallic},
             {"roughnessFactor", m.roughness}};
  Object o{{"pbrMetallicRoughness", std::move(pbr)}};
  if (!m.name.empty()) o.emplace("name", m.name);
  if (m.emissive != glm::vec3(0.0f)) o.emplace("emissiveFactor", vec(&m.emissive.x, 3));
  if (m.double_sided) o.emplace("doubleSided", true);
  if (m.blend) o.emplace("alphaMode", "BLEND");
  return o;
}

// Translation, rotation and scale are left out when they equal glTF's defaults, so a reader still
// ends up with the same transform.
Value node_json(const Node& n) {
  Object o;
  if (!n.name.empty()) o.emplace("name", n.name);
  if (n.translation != glm::vec3(0.0f)) o.emplace("translation", vec(&n.translation.x, 3));
  // The glm constructor takes w first, so this is the identity rotation.
  if (n.rotation != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
    const glm::vec4 r = rotation_key(n.rotation);
    o.emplace("rotation", vec(&r.x, 4));
  }
  if (n.scale != glm::vec3(1.0f)) o.emplace("scale", vec(&n.scale.x, 3));
  if (!n.children.empty()) {
    Array c;
    for (std::size_t i : n.children) c.emplace_back(i);
    o.emplace("children", std::move(c));
  }
  if (n.mesh) o.emplace("mesh", *n.mesh);
  if (n.skin) o.emplace("skin", *n.skin);
  return o;
}

Value skin_json(const Skin& s, Builder& b) {
  Array joints;
  for (std::size_t j : s.joints) joints.emplace_back(j);
  Object o{{"joints", std::move(joints)}};
  if (!s.inverse_bind.empty()) o.emplace("inverseBindMatrices", b.floats(s.inverse_bind, "MAT4", std::nullopt));
  if (s.skeleton) o.emplace("skeleton", *s.skeleton);
  if (!s.name.empty()) o.emplace("name", s.name);
  return o;
}

Value animation_json(const Animation& a, Builder& b) {
  Array channels;
  Array samplers;
  for (const Channel& c : a.channels) {
    // glTF requires min and max on key times. They are taken from the ends, so times must be
    // ascending: 0, 0.5, 1 gives 0 and 1.
    const std::size_t input = b.accessor(b.view(c.times, std::nullopt), GL_FLOAT, c.times.size(), "SCALAR",
                                         std::pair{Array{Value(c.times.empty() ? 0.0f : c.times.front())},
                                                   Array{Value(c.times.empty() ? 0.0f : c.times.back())}});
    std::size_t output;
    if (c.path == Path::Rotation) {
      // Rotation keys go out as they are, so they must already be in the x, y, z, w order that
      // rotation_key produces.
      output = b.floats(c.values, "VEC4", std::nullopt);
    } else {
      // Keys are held as vec4 whatever the path, but glTF wants VEC3 here, so w is dropped: two
      // keys take 24 bytes instead of 32.
      std::vector<glm::vec3> xyz;
      xyz.reserve(c.values.size());
      for (const glm::vec4& v : c.values) xyz.emplace_back(v);
      output = b.floats(xyz, "VEC3", std::nullopt);
    }
    samplers.emplace_back(Object{{"input", input}, {"output", output}, {"interpolation", "LINEAR"}});
    const char* path = c.path == Path::Translation ? "translation" : c.path == Path::Rotation ? "rotation" : "scale";
    // Refers to the sampler added just above, so the sampler must go in first.
    channels.emplace_back(
        Object{{"sampler", samplers.size() - 1}, {"target", Object{{"node", c.node}, {"path", path}}}});
  }
  Object o{{"channels", std::move(channels)}, {"samplers", std::move(samplers)}};
  if (!a.name.empty()) o.emplace("name", a.name);
  return o;
}

// Writes the low byte first, as the container demands: 0x46546C67 becomes 67 6C 54 46, which reads
// "glTF".
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::size_t Document::add_material(Material m) {
  materials.push_back(std::move(m));
  return materials.size() - 1;
}

std::size_t Document::add_mesh(Mesh m) {
  meshes.push_back(std::move(m));
  return meshes.size() - 1;
}

// The parent must already be in the document, as its index is used unchecked; build hierarchies
// from the top down. A node without a parent becomes a root of the scene, which is how it is
// reached at all.
std::size_t Document::add_node(Node n, std::optional<std::size_t> parent) {
  nodes.push_back(std::move(n));
  const std::size_t index = nodes.size() - 1;
  if (parent) {
    nodes[*parent].children.push_back(index);
  } else {
    scene_roots.push_back(index);
  }
  return index;
}

glm::vec4 rotation_key(const glm::quat& q) { return {q.x, q.y, q.z, q.w}; }

std::vector<std::uint8_t> write(const Document& doc) {
  Builder b;
  Object root{{"asset", Object{{"version", "2.0"}, {"generator", "make_standins"}}}};
  Array roots;
  for (std::size_t r : doc.scene_roots) roots.emplace_back(r);
  root.emplace("scene", 0);
  root.emplace("scenes", Array{Value(Object{{"nodes", std::move(roots)}})});
  Array nodes;
  for (const Node& n : doc.nodes) nodes.push_back(node_json(n));
  root.emplace("nodes", std::move(nodes));
  if (!doc.meshes.empty()) {
    Array meshes;
    for (const Mesh& m : doc.meshes) meshes.push_back(mesh_json(m, b));
    root.emplace("meshes", std::move(meshes));
  }
  if (!doc.materials.empty()) {
    Array materials;
    for (const Material& m : doc.materials) materials.push_back(material_json(m));
    root.emplace("materials", std::move(materials));
  }
  if (!doc.skins.empty()) {
    Array skins;
    for (const Skin& s : doc.skins) skins.push_back(skin_json(s, b));
    root.emplace("skins", std::move(skins));
  }
  if (!doc.animations.empty()) {
    Array animations;
    for (const Animation& a : doc.animations) animations.push_back(animation_json(a, b));
    root.emplace("animations", std::move(animations));
  }
  std::vector<std::uint8_t>& bin = b.bin();
  while (bin.size() % 4 != 0) bin.push_back(0);
  Array views = b.take_views();
  // Each accessor has its own view, so no views means no accessors either, and all three lists are
  // left out rather than written empty.
  if (!views.empty()) {
    root.emplace("buffers", Array{Value(Object{{"byteLength", bin.size()}})});
    root.emplace("bufferViews", std::move(views));
    root.emplace("accessors", b.take_accessors());
  }
  // Chunks must end on a multiple of 4. Trailing spaces keep the text valid JSON, where zeros
  // would not.
  std::string json = json::to_compact(Value(std::move(root)));
  while (json.size() % 4 != 0) json.push_back(' ');

  std::vector<std::uint8_t> out;
  const bool has_bin = !bin.empty();
  // The total counts the 12-byte header and 8 bytes before each chunk: 104 bytes of JSON and 48 of
  // data give 12 + 8 + 104 + 8 + 48 = 180.
  const std::size_t total = 12 + 8 + json.size() + (has_bin ? 8 + bin.size() : 0);
  out.reserve(total);
  put_u32(out, 0x46546C67);  // "glTF"
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, 0x4E4F534A);  // "JSON"
  out.insert(out.end(), json.begin(), json.end());
  if (has_bin) {
    put_u32(out, static_cast<std::uint32_t>(bin.size()));
    put_u32(out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
  }
  return out;
}

}  // namespace standins::glb
