#include "game/status.hpp"

namespace game {

std::string status_text(AppState state, const Session& session) {
  switch (state) {
    case AppState::Connecting: return "Connecting…";
    case AppState::Loading: return "Loading the world…";
    case AppState::TownHallPlacement: return "Choose where to found your capital";
    case AppState::InGame: return "";
    default: break;
  }
  std::string line = "The menus are not built yet: start the game with --sp for a single-player world";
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

void update_status_line(engine::Res<engine::State<AppState>> state, engine::Res<Session> session,
                        engine::Query<engine::Mut<engine::ui::Text>, engine::Mut<engine::ui::Node>, engine::With<StatusLine>> lines) {
  if (!state.is_changed() && !session.is_changed()) return;
  const std::string text = status_text(state->current, *session);
  for (auto [t, node] : lines) {
    t.set_if_neq(engine::ui::Text{text});
    const auto display = text.empty() ? engine::ui::Display::None : engine::ui::Display::Flex;
    if (node.read().display != display) node->display = display;
  }
}

}  // namespace game
