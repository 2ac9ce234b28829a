/*
 * Gives spawned rock meshes their ore's material and decides, by distance from the camera, which
 * veins gain or lose a patch. New patches are not built here: ids go into the registry's queue,
 * which drain_vein_spawn empties, and spawned ties each vein id to the patch entity to despawn
 * later.
 */
#include "veins/culling.hpp"

#include <cmath>
#include <vector>

#include "graphics/quality.hpp"

namespace game::veins {

void retint_vein_rocks(std::optional<engine::Res<VeinAssets>> assets,
                       engine::Query<engine::Entity, const VeinRock&> rocks,
                       engine::Query<const engine::Children&> children,
                       engine::Query<const engine::render::MeshMaterial3d&> meshes,
                       engine::Res<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  if (!assets) return;
  const VeinAssets& a = **assets;
  std::vector<engine::Entity> stack;
  for (auto [rock_entity, rock] : rocks) {
    const auto kind = a.materials.find(rock.kind);
    if (kind == a.materials.end()) continue;
    const engine::render::MeshMaterial3d wanted{kind->second};
    stack.assign(1, rock_entity);
    while (!stack.empty()) {
      const engine::Entity e = stack.back();
      stack.pop_back();
      // Children are pushed before the mesh tests, so a node without a mesh, or with the right
      // material already, still has its descendants visited.
      if (const engine::Children* c = children.get(e)) stack.insert(stack.end(), c->begin(), c->end());
      const engine::render::MeshMaterial3d* mesh = meshes.get(e);
      if (!mesh || *mesh == wanted) continue;
      // Only the material the model was imported with is replaced: another
      // extension on a rock mesh is someone's deliberate choice.
      const engine::render::Material* m = materials->get(mesh->handle);
      // A handle with no material in the assets gives null; that mesh is left alone and looked at
      // again on the next run.
      if (m && m->kind == engine::render::MaterialKind::Standard) commands.entity(e).insert(wanted);
    }
  }
}

void cull_vein_patches(engine::Res<net::Settings> settings,
                       engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                       engine::ResMut<VeinRegistry> registry, engine::Commands commands) {
  if (registry.read().veins.empty()) return;
  const auto first = cameras.begin();
  if (first == cameras.end()) return;
  const glm::vec3 cam = (*first).translation();
  const float q = graphics::entity_detail(settings->graphics.entities);
  const float near = NEAR_RADIUS * q;
  const float far = FAR_RADIUS * q;
  VeinRegistry& reg = *registry;
  for (const auto& [id, vein] : reg.veins) {
    const bool exhausted = reg.depleted.contains(id);
    // Measured to the vein's point at radius 12742, without the terrain's height, so the rocks on
    // a hill can be nearer or farther than d.
    const float d = glm::length(glm::vec3(vein.pos) * 12742.0f - cam);
    if (const auto patch = reg.spawned.find(id); patch != reg.spawned.end()) {
      // Comparisons with NaN are false: a broken direction stays as it is.
      if (d > far || exhausted) {
        commands.despawn(patch->second);
        // The loop walks veins, so erasing from spawned leaves its iterator valid.
        reg.spawned.erase(patch);
      }
    } else if (!exhausted && d <= near) {
      reg.queue(id);
    }
  }
}

}  // namespace game::veins
