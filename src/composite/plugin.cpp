#include "composite/plugin.hpp"

#include "composite/tint.hpp"
#include "kelvo/engine/system.hpp"

namespace game::composite {

void CompositePlugin::build(engine::App& app) {
  if (!app.world().contains_resource<TintCache>()) app.init_resource<TintCache>();
  // A respawned scene is re-armed before the jobs run, so its meshes are
  // tinted in the same frame.
  app.add_systems(engine::Update, engine::chain(engine::system<retint_respawned>(), engine::system<apply_tint_tasks>())
                                      .in_set(CompositeSystems::Tint));
}

}  // namespace game::composite
