#pragma once
// The unit selection is nothing but the marker `Selected` on the selected
// entities (normally unit entities); everything that acts on the selection
// queries it. The player sets it with the `select` action: a short click
// picks the own unit under the pointer, a drag draws a translucent rectangle
// and picks every own unit inside it, `add_to_selection` adds instead of
// replacing; under the controller scheme a click picks what the crosshair
// snaps to. `focus_selection` turns the orbit camera to the selection.

#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "ambient_audio/sfx.hpp"
#include "camera/orbit.hpp"
#include "camera/pointer.hpp"
#include "game/session.hpp"
#include "game_state/placement_mode.hpp"
#include "input/pad_nav.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "units/registry.hpp"

namespace game::units {

struct Selected {};

// A press and release of `select` moving at most this far (straight from the
// press point) is a click; `command` orders only while the summed travel
// stays below it.
inline constexpr float CLICK_PIXELS = 6.0f;

// Resource: where the tracked `select` press began (window pixels); none
// while no press is tracked.
struct DragSelect {
  std::optional<glm::vec2> start;
  bool operator==(const DragSelect&) const = default;
};

// Marker of the drag rectangle's UI node.
struct SelectRectUi {};

// Whether a record's owner is the local player, byte for byte; nothing is
// own before the server has named the player.
bool is_own(const protocol::PlayerId& owner, const Session& session);

// The rectangle between two corners, per axis from the smaller to the larger.
struct ScreenRect {
  glm::vec2 min{0.0f};
  glm::vec2 max{0.0f};
  // Edges included.
  bool contains(glm::vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};
ScreenRect screen_rect(glm::vec2 a, glm::vec2 b);

void rect_select(engine::Res<engine::ui::PointerOverUi> over_ui,
                 std::optional<engine::Res<buildings::PlacementMode>> placement, engine::Res<input::InputState> input,
                 std::optional<engine::Res<input::pad_nav::PadRadius>> pad_radius,
                 std::optional<engine::Res<input::pad_nav::PadTarget>> pad_target, camera::PointerWindows windows,
                 camera::PointerCameras cameras, engine::ResMut<DragSelect> drag, engine::Res<Session> session,
                 engine::Query<engine::Entity, const Unit&, const engine::Transform&> units,
                 engine::Query<engine::Entity, engine::With<Selected>> selected,
                 engine::Query<engine::Entity, engine::Mut<engine::ui::Node>, engine::With<SelectRectUi>> rects,
                 engine::MessageWriter<ambient_audio::sfx::PlayVoiceSfx> barks,
                 std::optional<engine::Res<engine::ui::UiScale>> ui_scale, engine::Commands commands);

void focus_camera_on_selection(engine::Res<input::InputState> input,
                               engine::Query<const engine::Transform&, engine::With<Selected>> selected,
                               engine::ResMut<camera::OrbitCam> camera);

// On leaving the game: the rectangle and every marker go.
void clear_selection_ui(engine::Commands commands, engine::Query<engine::Entity, engine::With<SelectRectUi>> rects,
                        engine::Query<engine::Entity, engine::With<Selected>> selected);

}  // namespace game::units
