/*
 * Keeps a crop patch below each scatter part in the editor and sways it. sync_scatter_previews
 * builds a ScatterArea from the part and compares it with the one stored in the child's
 * ScatterPreview: if they are equal only the rotation is refreshed, otherwise the child is
 * despawned and a new one is built. drive_preview_wind then writes the fixed wind and sun and the
 * chosen growth into the materials, so a change of growth needs no rebuild.
 */
#include "scatter/preview.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "materials/crop.hpp"
#include "materials/material.hpp"

namespace scatter {

namespace {

// The normalised (1, 0, 0.35) and (-0.4, 1, 0.6): a steady breeze under a
// high afternoon sun.
constexpr glm::vec3 PREVIEW_WIND{0.9438583f, 0.0f, 0.3303504f};
constexpr float PREVIEW_WIND_STRENGTH = 0.3f;
constexpr glm::vec3 PREVIEW_SUN{-0.32444286f, 0.81110716f, 0.48666432f};
constexpr float PREVIEW_AMBIENT = 0.45f;

}  // namespace

float growth_from_env(const std::optional<std::string_view>& value) {
  if (!value) return 1.0f;
  std::string_view s = *value;
  // A leading plus is a number's sign, which from_chars does not take.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Without this test "+-0.5" would be read as -0.5, since from_chars accepts a minus.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return 1.0f;
  }
  float out = 0.0f;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be a number: "0.5x" and an empty value both give 1.
  if (ec != std::errc{} || end != s.data() + s.size()) return 1.0f;
  return out;
}

void sync_scatter_previews(engine::Res<engine::AssetServer> server, engine::ResMut<PropAtlases> atlases,
                           engine::ResMut<engine::Assets<engine::render::Image>> images,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials,
                           engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands,
                           ScatterParts parts, engine::Query<const ScatterPreview&> previews,
                           engine::Query<engine::Mut<ScatterMesh>, engine::With<ScatterPreview>> turns) {
  for (auto [entity, scatter, local, world, children] : parts) {
    // The area's center and yaw keep their defaults, because the child sits at the part's origin
    // and turns with it as its parent.
    ScatterArea area;
    area.prop = scatter.prop;
    // A part scaled to 6 has a half extent of 3. The absolute value lets a mirrored part grow
    // plants too, since the mesh builder rejects negative extents.
    area.half_extent = {std::fabs(local.scale.x) * 0.5f, std::fabs(local.scale.z) * 0.5f};
    area.density = scatter.density;
    area.height = scatter.height;
    area.jitter = scatter.jitter;
    area.stiffness = scatter.stiffness;
    area.row_pitch = scatter.row_pitch;

    const glm::quat turn = world.compute_transform().rotation;
    if (children) {
      auto current = std::find_if(children->begin(), children->end(), [&](engine::Entity c) { return previews.contains(c); });
      if (current != children->end()) {
        if (previews.get(*current)->area == area) {
          // The wind is handed over in the patch's own frame: a turned part
          // turns its patch, which must know by how much.
          if (auto mesh = turns.get(*current); mesh && mesh->read().rotation != turn) (*mesh)->rotation = turn;
          // The mesh and material are reused; getting past this point builds new ones.
          continue;
        }
        // Removed before the new mesh is known to exist, so a part edited down to no plants loses
        // its old patch.
        commands.despawn(*current);
      }
    }

    // Refers to a row of CROPS and not to area, so it outlives the move of area below.
    const CropSpec& crop = crop_kind(area.prop);
    auto mesh = build_scatter_mesh(area, crop.aspect, PREVIEW_SEED, [](float, float) { return 0.0f; });
    if (!mesh) continue;  // tried again next frame
    auto atlas = crop_atlas_image(*atlases, crop, *images, *server);
    auto material = materials->add(patch_material(crop, area.stiffness, std::move(atlas)));
    auto mesh_handle = meshes->add(std::move(*mesh));
    // The preview keeps its size in game units whatever the part's scale.
    const auto inverse = [](float s) { return 1.0f / std::max(std::fabs(s), 0.0001f); };
    // Cancels the parent's scale: a part scaled by 4 gives its child 0.25. The sign is not
    // cancelled, so a mirrored part mirrors its preview, and the floor caps the factor at 10000
    // for a flattened part.
    const engine::Transform unscaled =
        engine::Transform::from_scale({inverse(local.scale.x), inverse(local.scale.y), inverse(local.scale.z)});
    commands
        .spawn(engine::render::Mesh3d{std::move(mesh_handle)}, engine::render::MeshMaterial3d{std::move(material)},
               unscaled, engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{},
               ScatterPreview{std::move(area)}, ScatterMesh{turn},
               engine::ui::Pickable::ignore())
        .set_parent(entity);
  }
}

void drive_preview_wind(engine::Res<PreviewGrowth> growth,
                        engine::ResMut<engine::Assets<engine::render::Material>> materials, PatchQuery patches) {
  // Replaces the placeholder wind and sun that patch_material sets.
  update_crop_uniforms(PREVIEW_WIND, PREVIEW_WIND_STRENGTH, PREVIEW_SUN, PREVIEW_AMBIENT, patches, *materials);
  const float g = std::clamp(growth->value, 0.0f, 1.0f);
  for (auto [patch, material] : patches) {
    engine::render::Material* m = materials->get_mut(material.handle);
    if (!m) continue;
    // Read, changed and written back whole, so the stiffness and tip_first set by patch_material
    // survive.
    glm::vec4 crop = materials::vec4_at(*m, materials::binding<&materials::CropMaterial::crop>());
    crop.y = g;
    materials::set<&materials::CropMaterial::crop>(*m, crop);
  }
}

}  // namespace scatter
