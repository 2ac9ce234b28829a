#pragma once
// What the pad does with the interface and the world. In menus the four
// directions move one focus between the buttons, accept presses the focused
// one and back drops the focus; the node's ordinary interaction state is
// written, so every screen's buttons answer the pad unchanged. In the world
// the crosshair snaps to the own unit nearest to it, and holding select
// while pushing the stick opens a circle that selects the own units inside
// it when let go.

#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "ambient_audio/sfx.hpp"
#include "camera/pointer.hpp"
#include "game/session.hpp"
#include "input/pad_nav.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/settings.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace input::pad_nav {

inline constexpr float TARGET_RADIUS = 70.0f;       // logical pixels
inline constexpr float SNAP_TARGET_RADIUS = 160.0f;  // with snapping on
inline constexpr float RADIUS_GROWTH = 420.0f;       // pixels a second at a full stick
inline constexpr float SELECTING_RADIUS = 26.0f;
inline constexpr float NO_WINDOW_MAX_RADIUS = 400.0f;

// A node the focus may land on, at its centre in logical window pixels.
struct FocusCandidate {
  engine::Entity entity;
  glm::vec2 position{0.0f};
};

// Sorts candidates into reading order (top to bottom, then left to right),
// keeping the framework's order among equal positions.
void reading_order(std::vector<FocusCandidate>& candidates);

// The candidate the focus moves to from `from` in direction `d`: the best
// score along + 2.5 × off-line within the cone along > 0.6 × off-line;
// none when nothing lies that way. `candidates` in reading order.
std::optional<engine::Entity> next_focus(std::span<const FocusCandidate> candidates, glm::vec2 from, glm::vec2 d);

// The circle's largest radius for the first window's logical size.
float max_radius(std::optional<glm::vec2> window_size);

void ui_focus_nav(engine::ResMut<InputState> input, engine::ResMut<PadFocus> focus,
                  std::optional<engine::ResMut<engine::ui::VirtualPointer>> pointer,
                  std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
                  engine::Query<engine::Entity, engine::Mut<engine::ui::Interaction>, const engine::ui::ComputedNode&,
                                const engine::InheritedVisibility*, engine::Without<FocusSkip>>
                      nodes);

void snap_pointer(engine::ResMut<InputState> input, std::optional<engine::Res<net::Settings>> settings,
                  std::optional<engine::Res<game::Session>> session, engine::ResMut<PadTarget> target,
                  camera::PointerWindows windows, camera::PointerCameras cameras,
                  engine::Query<engine::Entity, const game::units::Unit&, const engine::Transform&> units);

void radius_select(engine::Res<InputState> input, engine::Res<engine::Time> time,
                   std::optional<engine::Res<game::Session>> session, engine::ResMut<PadRadius> radius,
                   camera::PointerWindows windows, camera::PointerCameras cameras,
                   engine::Query<engine::Entity, const game::units::Unit&, const engine::Transform&> units,
                   engine::Query<engine::Entity, engine::With<game::units::Selected>> selected,
                   engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks, engine::Commands commands);

}  // namespace input::pad_nav
