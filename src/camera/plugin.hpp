#pragma once
// The orbit camera in the app: `OrbitCam` (with `KELVO_START` applied), the
// camera entity spawned at start-up, and every frame the chain orbit_input →
// apply_camera_transform, so a write to `OrbitCam` by a system that runs
// earlier shows in the same frame.

#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "camera/atmosphere_fx.hpp"
#include "camera/orbit.hpp"
#include "camera/pointer.hpp"
#include "game_state/ghost_state.hpp"
#include "game_state/placement_mode.hpp"
#include "game_state/state.hpp"
#include "input/pad_nav.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/settings.hpp"

namespace camera {

// Resource: the colour behind everything, sRGB.
struct ClearColor {
  glm::vec4 srgb{0.0f, 0.0f, 0.0f, 1.0f};
};

// The developer tools' clear colour (the character scene, the composite
// editor, the icon renderer): a neutral slate behind what they show.
inline constexpr glm::vec4 TOOL_CLEAR_SRGB{0.10f, 0.11f, 0.13f, 1.0f};

// The game camera's bloom (the graphics settings switch it on and off).
engine::render::BloomSettings game_bloom();

// The game camera's exposure. The lights are in lux (the sun at 1,800 to
// 20,000, the ambient light at 120 to 2,300); at this exposure a clear noon
// shows the start view about as bright as the fixed lighting of the planet's
// materials did before the sun existed.
inline constexpr float GAME_EV100 = 12.35f;

// The linear colour of an sRGB one (alpha unchanged).
glm::vec4 srgb_to_linear(const glm::vec4& c);

// Sets of the camera: a plugin that decorates the camera entity (settings,
// passes reading it) runs `.after(CameraSystems::Spawn)` at start-up and
// finds it spawned; a system that puts the view somewhere runs
// `.before(CameraSystems::Orbit)` and shows it in the same frame.
enum class CameraSystems { Spawn, Orbit };

// "vista ferma: lat 42.5000000°, lon 12.5000000°, a 160.0 unità": logged
// where a zoom comes to rest.
std::string rest_line(const OrbitCam& cam);

void spawn_camera(engine::Res<OrbitCam> cam, std::optional<engine::Res<ClearColor>> clear, engine::Commands commands);
void orbit_input(engine::ResMut<OrbitCam> cam, engine::Res<input::InputState> input, engine::Res<net::Settings> settings,
                 engine::Res<engine::Time> time, std::optional<engine::Res<game::UiModal>> modal,
                 std::optional<engine::Res<engine::State<game::AppState>>> state,
                 std::optional<engine::Res<GroundProbe>> ground,
                 std::optional<engine::Res<game::buildings::PlacementMode>> placing,
                 std::optional<engine::Res<game::placement::GhostState>> founding,
                 std::optional<engine::Res<input::pad_nav::PadRadius>> pad_radius, PointerWindows windows,
                 PointerCameras cameras);
void apply_camera_transform(engine::Res<OrbitCam> cam,
                            engine::Query<engine::Mut<engine::Transform>, engine::With<engine::render::Camera3d>> cameras);

struct OrbitCameraPlugin {
  void build(engine::App& app);
};

}  // namespace camera
