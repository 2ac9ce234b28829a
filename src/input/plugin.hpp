#pragma once
// The input plugin: the first feature plugin of the game. At build it detects
// the platform and the starting scheme and inserts `Platform`, `Bindings`,
// `InputState`, `PadInfo` and `TextCapture`; every frame, after the window's
// device systems, the chain of `InputSet` runs: track_pads, sync_bindings,
// read_input, apply_cursor. Console binding commands are handled in Update and
// the text capture is synced in Last.

#include <optional>

#include "binding/bindings.hpp"
#include "game_state/console_command.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/settings.hpp"

namespace input {

namespace device {
void track_pads(engine::Res<engine::input::InputSnapshot> devices, engine::Res<Platform> platform,
                engine::ResMut<PadInfo> pad);
}  // namespace device

void sync_bindings(engine::Res<net::Settings> settings, engine::ResMut<Bindings> bindings);
void read_input(engine::ResMut<InputState> state, engine::Res<Bindings> bindings, engine::Res<net::Settings> settings,
                engine::Res<PadInfo> pad, std::optional<engine::Res<engine::ui::TextCapture>> capture,
                engine::Res<engine::input::InputSnapshot> devices, engine::Res<engine::Time> time,
                engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows);
void apply_cursor(engine::Res<InputState> state, engine::Query<engine::Mut<engine::window::Window>> windows);
// The console's "/bind <action> <input>" and "/controls".
void apply_console_bind(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<Bindings> bindings,
                        engine::ResMut<net::Settings> settings, engine::Res<InputState> state, engine::Res<PadInfo> pad);
void sync_text_capture(std::optional<engine::Res<TextFocus>> focus,
                       std::optional<engine::ResMut<engine::ui::TextCapture>> capture);

struct InputPlugin {
  void build(engine::App& app);
};

}  // namespace input
