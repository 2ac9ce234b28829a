#pragma once
// The modal flag, the world UI's visibility and the view report: where the
// player looks, told to the server at most twice a second and only when the
// view moved far enough since the last report.

#include <optional>

#include <glm/glm.hpp>

#include "game_state/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/protocol/client_msg.hpp"

namespace game {

// One view: the unit direction from the planet centre to the camera and the
// camera's height above the reference sphere (never negative), in f32.
struct ViewSample {
  glm::vec3 dir{0.0f};
  float altitude = 0.0f;
  bool operator==(const ViewSample&) const = default;
};

// Resource: the last report sent in the current game.
struct ViewReport {
  std::optional<ViewSample> last;
};

// The view of a camera translation; none within one unit of the centre.
std::optional<ViewSample> view_sample(const glm::vec3& camera_translation);
// Whether a report is due against the last one: none yet; the centre moved
// more than 150 units; the altitude changed by more than a quarter; or it
// crossed the 1,200-unit line.
bool report_due(const ViewReport& report, const ViewSample& now);
// The message: the direction renormalised in f64, the f32 altitude.
protocol::ClientMsg::View view_message(const ViewSample& s);

void update_ui_modal(engine::Query<engine::Entity, engine::With<settings_ui::SettingsPanel>> panels,
                     engine::Query<engine::Entity, engine::With<PauseUi>> pause, engine::ResMut<UiModal> modal);
void toggle_world_ui(engine::Res<engine::State<AppState>> state,
                     engine::Query<engine::Mut<engine::Visibility>, engine::With<ClockHudRoot>> clocks);
void reset_view_report(engine::ResMut<ViewReport> report);
// Logs every change of the application state ("[stato] Loading").
void log_state_changes(engine::Res<engine::State<AppState>> state);
std::string_view state_name(AppState s);

}  // namespace game
