/*
 * Builds the geometry that trees share, a full mesh and a crossed card for each catalogue model.
 * Filling walks the catalogue once, registers both meshes as assets and records the full mesh's
 * bounds and memory estimate beside the handles. The card's size must match the framing used when
 * its picture was baked.
 */
#include "trees/meshes.hpp"

#include <algorithm>
#include <array>

#include "trees/lighting.hpp"

namespace trees {

engine::render::Mesh model_mesh(const tree_models::TreeModel& m) {
  engine::render::Mesh out;
  out.positions = m.positions;
  out.normals = m.normals;
  out.uv0 = m.uvs;
  out.uv1.reserve(m.sway.size());
  for (float s : m.sway) out.uv1.emplace_back(0.0f, s);
  out.colors.reserve(m.foliage.size());
  for (float f : m.foliage) out.colors.emplace_back(1.0f, 1.0f, 1.0f, f);
  out.indices = m.indices;
  out.forms = MODEL_FORM;
  return out;
}

engine::render::Mesh card_mesh(const tree_models::TreeModel& m, std::uint16_t index) {
  const glm::vec3 lo = m.bounds_min, hi = m.bounds_max;
  // The same span and minimum as in rasterise_impostor; changing one alone would stretch the
  // picture on the card.
  const float span = std::max(std::max(hi.x - lo.x, hi.z - lo.z), 0.0001f);
  const float half = span / 2.0f;
  const float cx = (lo.x + hi.x) / 2.0f, cz = (lo.z + hi.z) / 2.0f;
  const float y0 = lo.y, h = hi.y - lo.y;
  constexpr std::array<glm::vec2, 4> corners{{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}};
  engine::render::Mesh out;
  for (int quad = 0; quad < 2; ++quad) {
    for (const glm::vec2& c : corners) {
      // Runs from -half to +half: with a span of 4, corner x 0 gives -2 and 1 gives +2.
      const float across = (c.x - 0.5f) * 2.0f * half;
      const float y = y0 + h * (1.0f - c.y);
      out.positions.push_back(quad == 0 ? glm::vec3(cx + across, y, cz) : glm::vec3(cx, y, cz + across));
      out.normals.emplace_back(0.0f, 1.0f, 0.0f);
      out.uv0.push_back(c);
      // The picture's v grows downwards, so 1 - v is the height fraction: 0 at the base, 1 at the
      // top.
      out.uv1.emplace_back(static_cast<float>(index), tree_models::sway_at(1.0f - c.y));
      out.colors.emplace_back(0.0f, m.evergreen ? 0.0f : 1.0f, 1.0f, 1.0f);
    }
  }
  // Two triangles for each quad; the second quad's vertices start at 4.
  out.indices = std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  out.forms = CARD_FORM;
  return out;
}

engine::render::Aabb bounds_of(const engine::render::Mesh& mesh) {
  return mesh.compute_aabb().value_or(engine::render::Aabb{});
}

std::uint64_t mesh_gpu_bytes(const engine::render::Mesh& mesh) {
  return mesh.positions.size() * VERTEX_BYTES + (mesh.indices ? mesh.indices->size() : 0) * 4;
}

void fill_model_meshes(const tree_models::TreeModelCatalogue& catalogue, engine::Assets<engine::render::Mesh>& meshes,
                       planet::TreeModelMeshes& out) {
  for (std::size_t i = 0; i < catalogue.models.size(); ++i) {
    const tree_models::TreeModel& m = catalogue.models[i];
    engine::render::Mesh full = model_mesh(m);
    // Bounds and bytes are read before the mesh is moved into the assets. The card is left out of
    // the byte estimate.
    out.bounds.push_back(bounds_of(full));
    out.gpu_bytes += mesh_gpu_bytes(full);
    out.meshes.push_back(meshes.add(std::move(full)));
    out.cards.push_back(meshes.add(card_mesh(m, static_cast<std::uint16_t>(i))));
  }
}

}  // namespace trees
