/*
 * Shows the connection's progress or trouble in one line of text at the lower left of the screen.
 * spawn_status_line() creates it empty, and update_status_line() later finds it by its StatusLine
 * marker and fills it with what status_text() derives from the state, session and loading status.
 */
#include "game/status.hpp"

#include <fmt/core.h>

namespace game {

namespace {

// The server's four preparation steps, worded as the loading screen words them.
std::string preparation_lines(const protocol::ServerMsg::ServerLoading& p) {
  std::string out;
  out += p.rivers.done ? fmt::format("\nRivers ready ({} nearby cells)", p.rivers.current) : "\nLoading rivers…";
  out += p.veins.done ? fmt::format("\nVeins generated: {}", p.veins.current) : "\nGenerating veins…";
  // Shown as a fraction even when finished, for example 3/6 faces, unlike the other steps, which
  // switch wording on `done`.
  out += fmt::format("\nTerrain nav (fine grid): {}/{} faces", p.nav_fine.current, p.nav_fine.total);
  out += p.nav_coarse.done ? fmt::format("\nCoarse grid + quadtree: {} cells", p.nav_coarse.current)
                           : "\nBuilding coarse grid + quadtree…";
  return out;
}

}  // namespace

std::string status_text(AppState state, const Session& session, const LoadStatus& load, bool single_player) {
  switch (state) {
    case AppState::Connecting: return "Connecting…";
    case AppState::Loading:
      // Until the server's first progress report arrives there are no step lines, just the
      // heading.
      return load.progress ? "Loading the world…" + preparation_lines(*load.progress) : "Loading the world…";
    case AppState::TownHallPlacement: return "Choose where to found your capital";
    case AppState::InGame: return "";
    case AppState::Login:
      // A single-player start that worked has left Login before the first frame is drawn.
      if (single_player) return "The single-player server did not start (the log says why)";
      break;
    default: break;
  }
  std::string line = "The menus are not built yet: start the game with --sp for a single-player world";
  // The reason goes in front of the hint, so both stay readable after a failed connection.
  if (session.last_error) line = "Disconnected: " + *session.last_error + " — " + line;
  return line;
}

void spawn_status_line(engine::Commands commands) {
  namespace ui = engine::ui;
  ui::Node node;
  node.position_type = ui::PositionType::Absolute;
  node.left = ui::px(16);
  node.bottom = ui::px(14);
  commands.spawn(node, ui::Text{""}, ui::TextFont{.font_size = 18.0f},
                 ui::TextColor{ui::Color::srgb(0.85f, 0.88f, 0.95f)}, StatusLine{}, engine::Name("status line"));
}

void update_status_line(engine::Res<engine::State<AppState>> state, engine::Res<Session> session, engine::Res<LoadStatus> load,
                        std::optional<engine::Res<LaunchArgs>> args,
                        engine::Query<engine::Mut<engine::ui::Text>, engine::Mut<engine::ui::Node>, engine::With<StatusLine>> lines) {
  // Skips building the text on frames where none of its changing sources was written.
  if (!state.is_changed() && !session.is_changed() && !load.is_changed()) return;
  // Spectating wins over single player, so the message about a failed single-player start must not
  // appear then.
  const bool single_player = args && (*args)->single_player && !(*args)->spectate;
  const std::string text = status_text(state->current, *session, *load, single_player);
  for (auto [t, node] : lines) {
    t.set_if_neq(engine::ui::Text{text});
    // Empty text, as in InGame, takes the node out of the layout altogether.
    const auto display = text.empty() ? engine::ui::Display::None : engine::ui::Display::Flex;
    // Read before writing, so an unchanged display does not mark the node changed.
    if (node.read().display != display) node->display = display;
  }
}

}  // namespace game
