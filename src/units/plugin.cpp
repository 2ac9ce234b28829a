#include "units/plugin.hpp"

#include <chrono>

#include "ambient_audio/sfx.hpp"
#include "console/plugin.hpp"
#include "game_state/state.hpp"
#include "sky/clock.hpp"
#include "units/anim.hpp"
#include "units/assets.hpp"
#include "units/cull.hpp"
#include "units/debug.hpp"
#include "units/equip.hpp"
#include "units/labels.hpp"
#include "units/movement.hpp"
#include "units/orders.hpp"
#include "units/registry.hpp"
#include "units/rig.hpp"
#include "units/rings.hpp"
#include "units/route.hpp"
#include "units/selection.hpp"
#include "units/spawn.hpp"

namespace game::units {

void UnitsPlugin::build(engine::App& app) {
  app.insert_resource(UnitsDiag{stats::register_domain(app, "units")});
  // Characters, clips and tools are glTF scenes spawned under their entities.
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  // The network pump writes it; this plugin's chain is its one reader.
  app.add_message<UnitsMsg>();
  app.init_resource<UnitRegistry>();
  app.init_resource<DragSelect>();
  app.init_resource<RightClick>();
  // Written by the selection and the orders; the console's commands are read
  // by the debug commands. Registering again changes nothing.
  app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
  app.add_message<OrderNotice>();
  app.add_message<ConsoleCommand>();
  app.add_systems(engine::Startup, engine::system<setup_unit_assets>());
  app.add_systems(engine::Update,
                  engine::system<measure_units>().run_if(engine::on_timer(std::chrono::milliseconds(500))));
  // One chain; each entry sees what the entries before it did, their
  // commands applied. Only the player's selection and orders and the debug
  // commands wait for the game; the mirror, the rigs, the rings and labels
  // follow the server whatever screen shows.
  app.add_systems(
      engine::Update,
      engine::chain(engine::system<apply_units_messages>(),
                    engine::system<cull_unit_rigs>().run_if(engine::on_timer(std::chrono::milliseconds(100))),
                    engine::system<drain_spawn_backlog>(), engine::system<update_unit_transforms>(),
                    engine::system<populate_anim_masks>(), engine::system<attach_rig_players>(),
                    engine::system<drive_animations>(),
                    engine::group<rect_select, order_move, focus_camera_on_selection>().run_if(
                        engine::in_state(AppState::InGame) && engine::Condition(console::console_closed) &&
                        engine::Condition(no_modal)),
                    engine::group<spawn_debug_troops, trigger_punch, auto_troops>().run_if(
                        engine::in_state(AppState::InGame)),
                    engine::system<sync_selection_rings>(), engine::system<update_selection_rings>(),
                    engine::system<draw_selected_route>(), engine::system<resolve_hand_bones>(),
                    engine::system<equip_items>(), engine::system<sync_carry_labels>(),
                    engine::system<update_carry_labels>())
          .after(sky::ClockSystems::Advance));
  app.add_systems(engine::OnExit(AppState::InGame), engine::group<clear_selection_ui, clear_carry_labels>());
}

}  // namespace game::units
