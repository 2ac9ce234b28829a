/*
 * Wires the veins into an app in one call: messages and resources go in first, then the start-up
 * systems, then the per-frame chain, whose members pass their work on through the vein registry.
 * Culling sits behind a timer inside the chain, so the systems after it also run in frames that
 * skip it.
 */
#include "veins/plugin.hpp"

#include <chrono>

#include "kelvo/engine/gltf/loader.hpp"
#include "veins/assets.hpp"
#include "veins/culling.hpp"
#include "veins/debug.hpp"
#include "veins/generation.hpp"
#include "veins/hover.hpp"
#include "veins/patches.hpp"
#include "veins/registry.hpp"

namespace game::veins {

void VeinsPlugin::build(engine::App& app) {
  using std::chrono::milliseconds;
  app.insert_resource(VeinsDiag{stats::register_domain(app, "veins")});
  // Rocks are glTF scenes spawned under their entities.
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  // The network pump writes the first, the console the second.
  app.add_message<VeinsMsg>();
  app.add_message<ConsoleCommand>();
  app.init_resource<VeinRegistry>();
  app.init_resource<VeinGen>();
  app.init_resource<HoveredVein>();
  app.add_systems(engine::Startup, engine::group(engine::system<setup_vein_assets>(), engine::system<setup_popover>()));
  // The server's changes come before the culling and the drain, so a vein emptied this frame is
  // already marked when they choose. The drain follows the culling that fills its queue, and new
  // rocks are placed and tinted after it.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<kick_generation>(), engine::system<poll_generation>(),
                                engine::system<apply_vein_messages>(),
                                engine::system<cull_vein_patches>().run_if(engine::on_timer(milliseconds(150))),
                                engine::system<drain_vein_spawn>(), engine::system<place_vein_rocks>(),
                                engine::system<retint_vein_rocks>(), engine::system<vein_hover>(),
                                engine::system<mine_debug>()));
  // Reads only; no order against the chain.
  app.add_systems(engine::Update, engine::system<measure_veins>().run_if(engine::on_timer(milliseconds(500))));
}

}  // namespace game::veins
