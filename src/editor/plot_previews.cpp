/*
 * Shows ground parts in the editor as blended quads whose material carries the plot's rectangle.
 * `attach_plot_previews` gives a mesh and a material to each ground that has no mesh yet, and
 * `sync_plot_previews` works the rectangle out again from the world matrix and the ground's
 * fields, writing it only when a number differs. Both go through `plot_rect`, so a fresh preview
 * already holds what the sync expects.
 */
#include "editor/plot_previews.hpp"

#include <cstring>
#include <utility>

#include "editor/field_rect.hpp"
#include "kelvo/core/farm.hpp"
#include "materials/conventions.hpp"
#include "materials/material.hpp"
#include "materials/plot_preview.hpp"

namespace composite_editor {

namespace render = engine::render;
using game::composite::CompositeGround;

materials::FieldRect plot_rect(const glm::mat4& world, const CompositeGround& ground) {
  return field_rect_from_affine(world, farm::surface_row(ground.surface), ground.edge_fade);
}

// The order must follow the layout of the material's block, because `stored_numbers` copies raw
// bytes into the same positions: five rows of a vector plus one scalar, then grain and roughness,
// 5 * 4 + 2 = 22.
std::array<float, 22> rect_numbers(const materials::FieldRect& r) {
  return {r.center.x,  r.center.y,  r.center.z,  r.half_x,       r.tangent.x,   r.tangent.y,   r.tangent.z,  r.half_z,
          r.bitangent.x, r.bitangent.y, r.bitangent.z, r.edge_fade, r.soil_lo.x, r.soil_lo.y, r.soil_lo.z,
          r.furrow_pitch, r.soil_hi.x, r.soil_hi.y, r.soil_hi.z, r.furrow_depth, r.grain, r.roughness};
}

namespace {

render::Material preview_material(const materials::FieldRect& rect) {
  render::StandardMaterial s;
  s.base_color = glm::vec4(1.0f);
  s.perceptual_roughness = 1.0f;
  s.depth_bias = 1.0f;
  s.alpha_mode = render::AlphaMode::Blend;
  materials::PlotPreviewExt ext;
  ext.rect = rect;
  return materials::material(ext, s);
}

// The numbers the material holds now, read from its block as the GPU gets
// them; none when the block is missing or short.
std::optional<std::array<float, 22>> stored_numbers(const render::Material& m) {
  // Only the first 22 floats, 88 bytes, are read; a longer block is accepted and its rest ignored.
  const auto bytes = materials::block(m, materials::binding<&materials::PlotPreviewExt::rect>());
  std::array<float, 22> out{};
  if (bytes.size() < sizeof(out)) return std::nullopt;
  std::memcpy(out.data(), bytes.data(), sizeof(out));
  return out;
}

}  // namespace

void attach_plot_previews(
    std::optional<engine::Res<farm::PlotQuad>> quad, engine::ResMut<engine::Assets<render::Material>> materials,
    engine::Query<engine::Entity, const CompositeGround&, const engine::GlobalTransform&,
                  engine::Without<render::Mesh3d>>
        grounds,
    engine::Commands commands) {
  if (!quad) return;
  // Inserting the mesh takes an entity out of this query, so each gets its preview once; respawned
  // grounds have no mesh and come through again. Each needs its own material, since the rectangle
  // lives in it.
  for (auto [e, ground, world] : grounds) {
    auto handle = materials->add(preview_material(plot_rect(world.matrix, ground)));
    commands.entity(e).insert(render::Mesh3d{(*quad)->mesh}, render::MeshMaterial3d{std::move(handle)});
  }
}

void sync_plot_previews(engine::ResMut<engine::Assets<render::Material>> materials,
                        engine::Query<const CompositeGround&, const engine::GlobalTransform&,
                                      const render::MeshMaterial3d&>
                            previews) {
  for (auto [ground, world, material] : previews) {
    // Read through a const view; `get_mut` is called only once a difference is found.
    const render::Material* m = std::as_const(*materials).get(material.handle);
    if (!m || !materials::is_instance<materials::PlotPreviewExt>(*m)) continue;
    const materials::FieldRect rect = plot_rect(world.matrix, ground);
    const auto now = rect_numbers(rect);
    const auto stored = stored_numbers(*m);
    // Compared number by number, not as bytes: a NaN must never count as
    // unchanged.
    bool same = stored.has_value();
    // `same` is tested first, so an empty `stored` is never dereferenced and leads straight to the
    // write.
    for (std::size_t i = 0; same && i < now.size(); ++i) same = (*stored)[i] == now[i];
    if (same) continue;
    materials::set<&materials::PlotPreviewExt::rect>(*materials->get_mut(material.handle), rect);
  }
}

}  // namespace composite_editor
