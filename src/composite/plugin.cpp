#include "composite/plugin.hpp"

#include "composite/gpu_effects.hpp"
#include "composite/particles.hpp"
#include "composite/tint.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/system.hpp"

namespace game::composite {

void CompositePlugin::build(engine::App& app) {
  // An app that draws its own effects (an editor, a test) may have added it first.
  if (!app.is_plugin_added<engine::effects::ParticleEffectsPlugin>()) {
    app.add_plugins(engine::effects::ParticleEffectsPlugin{});
  }
  // Model parts are glTF scenes; the tint jobs read the documents' materials.
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  app.init_resource<TintCache>();
  app.init_resource<ParticleSpawn>();
  app.add_systems(engine::Startup,
                  engine::group(engine::system<setup_particle_assets>(), engine::system<setup_gpu_effects>()));
  // A respawned scene is re-armed before the jobs run, so its meshes are
  // tinted in the same frame.
  app.add_systems(engine::Update,
                  engine::group(engine::chain(engine::system<retint_respawned>(), engine::system<apply_tint_tasks>())
                                    .in_set(CompositeSystems::Tint),
                                engine::system<emit_particles>(), engine::system<update_particles>(),
                                engine::system<apply_gpu_effect>()));
}

}  // namespace game::composite
