#pragma once
// The bare triangles of a glTF 2.0 document, for readers that take nothing
// else of it (the baked tree models): positions, normals, the first texture
// coordinates and indices of every primitive. Only the positions must decode;
// whatever else of the document is broken or unused (another attribute,
// images, materials, nodes) does not stop the read.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"

namespace engine::gltf {

struct GltfGeometry {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;  // empty: absent or not decodable
  std::vector<glm::vec2> uv0;      // empty: absent or not decodable
  // None: absent or not decodable.
  std::optional<std::vector<std::uint32_t>> indices;
};

// Every primitive of every mesh in document order, whatever its mode. The
// only buffer data is the document's own (a .glb's binary chunk): buffers in
// side files or data URIs are never read. Fails when the document does not
// parse or a primitive's POSITION is absent or does not decode.
kelvo::Result<std::vector<GltfGeometry>> read_geometry(std::span<const std::uint8_t> bytes);

}  // namespace engine::gltf
