/*
 * Registers the probe's resource, the console message it reads and the system that runs each
 * update.
 */
#include "devtools/debug_ui.hpp"

#include "devtools/click_probe.hpp"
#include "game_state/console_command.hpp"

namespace debug_ui {

void DebugUiPlugin::build(engine::App& app) {
  app.init_resource<ClickProbe>();
  app.add_message<game::ConsoleCommand>();
  app.add_systems(engine::Update, engine::system<click_probe>());
}

}  // namespace debug_ui
