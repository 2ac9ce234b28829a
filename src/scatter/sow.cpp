/*
 * Gives each building entity one chance to be sown: it is marked, its composite is looked up, and
 * each scatter area gets a crop, a mesh fitted to the terrain and a child entity. The query skips
 * marked buildings, so the marker goes on before the early exits and later changes to a building
 * are not picked up here. Layouts keep no random state: the seed comes from the building's id and
 * the area's index.
 */
#include "scatter/sow.hpp"

#include <cmath>

#include "kelvo/engine/render/components.hpp"
#include "scatter/lighting.hpp"
#include "scatter/mesh.hpp"

namespace scatter {

const CropSpec& crop_for(const std::optional<protocol::Resource>& building_crop, std::string_view prop) {
  if (building_crop) {
    switch (*building_crop) {
      case protocol::Resource::Wheat:
        return crop_kind("wheat");
      case protocol::Resource::Rice:
        return crop_kind("rice");
      case protocol::Resource::Maize:
        return crop_kind("maize");
      // Any other resource falls through to the part's own prop, not straight to wheat.
      default:
        break;
    }
  }
  return crop_kind(prop);
}

std::uint64_t part_seed(std::uint64_t building_id, std::size_t index) {
  // Adding 1 keeps part 0 from multiplying to zero: building 7, part 0 hashes 0x9E3779B9 ^ 7 =
  // 0x9E3779BE.
  return mix64(((std::uint64_t{index} + 1) * 0x9E3779B9ull) ^ building_id);
}

void spawn_building_scatter(
    std::optional<engine::Res<game::buildings::BuildingAssets>> assets, engine::Res<engine::AssetServer> server,
    engine::Res<planet::TerrainHeights> heights, engine::ResMut<PropAtlases> atlases,
    engine::ResMut<engine::Assets<engine::render::Image>> images,
    engine::ResMut<engine::Assets<engine::render::Material>> materials,
    engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands,
    engine::Query<engine::Entity, const game::buildings::Building&, const engine::Transform&,
                  engine::Without<ScatterSown>>
        buildings) {
  // Leaves before marking anything, so buildings that arrive ahead of the assets are still sown
  // later.
  if (!assets) return;
  for (auto [entity, building, placed] : buildings) {
    commands.entity(entity).insert(ScatterSown{});
    const protocol::BuildingRecord& record = building.record;
    if (!record.completed) continue;
    const auto def = (*assets)->composites.find(record.kind);
    if (def == (*assets)->composites.end()) continue;  // every kind has one, fallbacks included
    // A building is a root entity, so its own transform is where it stands in
    // the world, already in the frame it is spawned (its world transform is
    // propagated only at the end of the frame).
    const glm::quat rb = placed.rotation;
    const glm::vec3 tb = placed.translation;
    const std::vector<ScatterArea> areas = def->second.scatter_areas();
    // The index also counts areas that yield no mesh, so an empty one does not shift the seeds of
    // those after it.
    for (std::size_t index = 0; index < areas.size(); ++index) {
      const ScatterArea& area = areas[index];
      const CropSpec& crop = crop_for(record.crop, area.prop);
      // A turn about +Y, built from half angles: a yaw of 90 degrees gives about (0.707, 0, 0.707,
      // 0).
      const glm::quat yaw(std::cos(area.yaw / 2.0f), 0.0f, std::sin(area.yaw / 2.0f), 0.0f);
      const glm::quat r = rb * yaw;
      const glm::vec3 offset(area.center[0], 0.0f, area.center[1]);
      // t and r are the patch's pose in the world, needed to sample the terrain under it.
      const glm::vec3 t = tb + rb * offset;
      const planet::TerrainHeights& ground = *heights;
      // The lambda captures locals by reference, which holds because the mesh builder only calls
      // it before returning.
      auto mesh = build_scatter_mesh(area, crop.aspect, part_seed(record.id, index),
                                     [&](float x, float z) { return terrain_ground_height(t, r, ground, x, z); });
      if (!mesh) continue;
      auto atlas = crop_atlas_image(*atlases, crop, *images, *server);
      auto material = materials->add(patch_material(crop, area.stiffness, std::move(atlas)));
      auto mesh_handle = meshes->add(std::move(*mesh));
      // Relative to the building, which becomes the parent. ScatterMesh gets the world rotation r
      // instead, because the lighting turns a world wind with it.
      engine::Transform local = engine::Transform::from_translation(offset).with_rotation(yaw);
      commands
          .spawn(engine::render::Mesh3d{std::move(mesh_handle)}, engine::render::MeshMaterial3d{std::move(material)},
                 local, engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{},
                 ScatterMesh{r})
          .set_parent(entity);
    }
  }
}

}  // namespace scatter
