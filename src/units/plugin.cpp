#include "units/plugin.hpp"

#include <chrono>

#include "sky/clock.hpp"
#include "units/anim.hpp"
#include "units/assets.hpp"
#include "units/cull.hpp"
#include "units/equip.hpp"
#include "units/movement.hpp"
#include "units/registry.hpp"
#include "units/rig.hpp"
#include "units/spawn.hpp"

namespace game::units {

void UnitsPlugin::build(engine::App& app) {
  app.insert_resource(UnitsDiag{stats::register_domain(app, "units")});
  // Characters, clips and tools are glTF scenes spawned under their entities.
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  // The network pump writes it; this plugin's chain is its one reader.
  app.add_message<UnitsMsg>();
  app.init_resource<UnitRegistry>();
  app.add_systems(engine::Startup, engine::system<setup_unit_assets>());
  // One chain; each entry sees what the entries before it did, their commands
  // applied. The selection and order group, the debug commands, the rings and
  // the route take their places after drive_animations, the carried-goods
  // labels after equip_items.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<apply_units_messages>(),
                                engine::system<cull_unit_rigs>().run_if(engine::on_timer(std::chrono::milliseconds(100))),
                                engine::system<drain_spawn_backlog>(), engine::system<update_unit_transforms>(),
                                engine::system<populate_anim_masks>(), engine::system<attach_rig_players>(),
                                engine::system<drive_animations>(), engine::system<resolve_hand_bones>(),
                                engine::system<equip_items>())
                      .after(sky::ClockSystems::Advance));
}

}  // namespace game::units
