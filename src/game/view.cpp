/*
 * Turns the camera position into the view told to the server, and keeps some interface state in
 * step with the application. A position becomes a sample through `view_sample`, `report_due`
 * weighs it against the last one reported, and `view_message` converts it for sending.
 * `report_due` only reads the stored report, while `reset_view_report` empties it so that the next
 * sample is due at once. The remaining systems react to open panels and to state changes.
 */
#include "game/view.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/log.hpp"

namespace game {

namespace {
constexpr float RADIUS = 12742.0f;
constinit kelvo::log::Logger logger("kelvo_game::game");
}

std::optional<ViewSample> view_sample(const glm::vec3& p) {
  const float s = p.x * p.x + p.y * p.y + p.z * p.z;
  // Written as a negated comparison so that a NaN position is refused too; `s < 1.0f` would let it
  // through.
  if (!(s >= 1.0f)) return std::nullopt;
  const float len = std::sqrt(s);
  ViewSample v;
  v.dir = p * (1.0f / len);
  // Below the reference sphere the height is clamped to 0: a camera 100 units from the centre
  // gives 0, one at 13000 gives 258.
  v.altitude = static_cast<float>(std::max(static_cast<double>(len) - 12742.0, 0.0));
  return v;
}

bool report_due(const ViewReport& report, const ViewSample& now) {
  if (!report.last) return true;
  const ViewSample& last = *report.last;
  // The straight chord between the two directions, scaled to the radius, stands in for the
  // distance on the ground; at 150 units the two hardly differ.
  if (glm::length(now.dir - last.dir) * RADIUS > 150.0f) return true;
  // The margin scales with the last altitude: 250 units at 1000, and none at 0, where any climb is
  // due.
  if (std::abs(now.altitude - last.altitude) > 0.25f * last.altitude) return true;
  return (now.altitude <= 1200.0f) != (last.altitude <= 1200.0f);
}

protocol::ClientMsg::View view_message(const ViewSample& s) {
  const glm::dvec3 d(s.dir);
  // The floor keeps a zero direction from dividing by zero; it stays zero.
  const double v = std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-12);
  return protocol::ClientMsg::View{d / v, s.altitude};
}

void update_ui_modal(engine::Query<engine::Entity, engine::With<settings_ui::SettingsPanel>> panels,
                     engine::Query<engine::Entity, engine::With<PauseUi>> pause, engine::ResMut<UiModal> modal) {
  // Writes only when the value differs, so the flag is not marked as changed every frame.
  modal.set_if_neq(UiModal{panels.count() > 0 || pause.count() > 0});
}

void toggle_world_ui(engine::Res<engine::State<AppState>> state,
                     engine::Query<engine::Mut<engine::Visibility>, engine::With<ClockHudRoot>> clocks) {
  if (!state.is_changed()) return;  // the first run sees it as changed
  const engine::Visibility v = in_world(state->current) ? engine::Visibility::Visible : engine::Visibility::Hidden;
  for (auto vis : clocks) *vis = v;
}

void reset_view_report(engine::ResMut<ViewReport> report) { report->last.reset(); }

std::string_view state_name(AppState s) {
  switch (s) {
    case AppState::Login: return "Login";
    case AppState::MainMenu: return "MainMenu";
    case AppState::Settings: return "Settings";
    case AppState::ServerList: return "ServerList";
    case AppState::Connecting: return "Connecting";
    case AppState::Loading: return "Loading";
    case AppState::TownHallPlacement: return "TownHallPlacement";
    case AppState::InGame: return "InGame";
  }
  // Reached only by a value that is none of the enumerators above.
  return "?";
}

void log_state_changes(engine::Res<engine::State<AppState>> state) {
  if (state.is_changed()) logger->info("[stato] {}", state_name(state->current));
}

}  // namespace game
