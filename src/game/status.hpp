#pragma once
// A one-line status at the bottom of the window while the screens of the menus
// and the loading screen are not built: what the client is doing (connecting,
// loading) and why the last connection ended, so a start never shows an empty
// window without a word.

#include "game/launch.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace game {

// Marker of the status line's text node.
struct StatusLine {};

// The text for a state ("" hides it); while loading, a line more for each
// of the server's world-preparation steps it has reported. `single_player`:
// the launch asked for a single-player start (still at Login, it failed).
std::string status_text(AppState state, const Session& session, const LoadStatus& load, bool single_player);

void spawn_status_line(engine::Commands commands);
void update_status_line(engine::Res<engine::State<AppState>> state, engine::Res<Session> session, engine::Res<LoadStatus> load,
                        std::optional<engine::Res<LaunchArgs>> args,
                        engine::Query<engine::Mut<engine::ui::Text>, engine::Mut<engine::ui::Node>, engine::With<StatusLine>> lines);

}  // namespace game
