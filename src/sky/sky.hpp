#pragma once
// The sky of the planet: four entities spawned once, in the first frame that
// sees the game's new 3-D camera: a dome around the camera (a child of it), a
// cloud shell 100 units and an atmosphere-limb shell 150 units above sea
// level, both around the planet, and the rain volume at the eye. Each has its
// own material (materials/sky.hpp), whose blocks the sky rewrites every frame
// from the clock, the weather and the camera; the graphics settings set the
// quality knobs (materials::MaterialPlugin) and show or hide the clouds, and
// "/sky" toggles the dome, the clouds and the limb.
//
// Per-frame chain, after the clock's set, in every app state:
// spawn_sky → update_sky → follow_rain → toggle_sky_layers → apply_graphics;
// after the transforms' propagation, face_shells.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "graphics/changed.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/window/window.hpp"
#include "materials/sky.hpp"
#include "net/settings.hpp"
#include "sky/rain.hpp"
#include "sky/weather.hpp"

namespace sky {

inline constexpr float DOME_RADIUS = 90'000.0f;
inline constexpr float CLOUD_RADIUS = 12'842.0f;
inline constexpr float LIMB_RADIUS = 12'892.0f;
// The sphere the sky's shaders take for the ground (their SKY_PLANET_RADIUS).
inline constexpr double AIR_FLOOR_RADIUS = 12'742.0;
inline constexpr int DOME_STACKS = 24, DOME_SECTORS = 48;
inline constexpr int SHELL_STACKS = 48, SHELL_SECTORS = 96;
// The dome's place among the opaque draws: after the terrain's
// (planet::TERRAIN_DRAW_RANK) and everything else, so only the pixels
// nothing covers shade it.
inline constexpr std::int32_t DOME_DRAW_RANK = 2;

// Markers of the sky's entities.
struct SkyDome {};
struct CloudShell {};
struct LimbShell {};
using rain::RainRig;

// Resource: the four materials, inserted with the entities. Its presence
// means the sky exists, and keeps a second camera from spawning another.
struct SkyHandles {
  engine::Handle<engine::render::Material> sky_material;
  engine::Handle<engine::render::Material> cloud_material;
  engine::Handle<engine::render::Material> limb_material;
  engine::Handle<engine::render::Material> rain_material;
};

// A UV sphere of radius 1, poles on ±z: vertex (i, j), i = 0 … stacks and
// j = 0 … sectors, at stack angle θ = π/2 − iπ/stacks and sector angle
// φ = 2πj/sectors, position and normal (cos θ cos φ, cos θ sin φ, sin θ), uv
// (j/sectors, i/stacks); the polar rows drop their degenerate triangles.
engine::render::Mesh uv_sphere(int stacks, int sectors);

// The sky parts `KELVO_HIDE` hides: a plain, case-sensitive substring each
// ("dome", "clouds", "limb"), whatever stands around it.
struct HiddenParts {
  bool dome = false, clouds = false, limb = false;
  static HiddenParts from_text(std::string_view text);
};

// The sky's colours for a sun `elevation` (radians) above the camera's point
// and the weather's look and flash: a night floor, a dusk glow about the
// horizon, the look's colours by day; the sun dimmed to no less than 5%.
struct SkyColours {
  glm::vec4 zenith{0.0f};
  glm::vec4 horizon{0.0f};
  glm::vec4 sun_col{0.0f};  // w: the flash
};
SkyColours sky_colours(float elevation, const weather::WeatherLook& look, float flash);

// The clock terms of the weather field at game time `t`, for the shaders to
// draw the camera's own field per pixel: (t × 3.488e-6, −0.17 s, s,
// t / 86,400 × 0.5), s the season (1 on day 15, −1 on day 195).
glm::vec4 climate(double t);

// The weather's zones as the shaders read them: those that add something
// (stronger than weather::ZONE_THRESHOLD) first, in their own order, the
// rest of the slots zero. The shaders stop at the first slot that adds
// nothing, so a software rasteriser pays only for the zones there are.
// A zone whose centre is no direction, or whose strength is no number, is
// left out, as the weather at the camera leaves it out; a strength beyond
// ±ZONE_LEVEL_LIMIT (an infinite one) reaches the shaders as that limit.
inline constexpr float ZONE_LEVEL_LIMIT = 1e30f;
materials::WeatherCells cells(const weather::Weather& w);

// The faces of a shell of `radius` about the planet's centre that the eye
// can see: from outside only the near side (front faces), from inside or on
// it only the inner side (back faces).
engine::render::CullMode shell_cull(glm::vec3 eye, float radius);

// Culls the faces of the cloud and limb shells the eye cannot see, from the
// dome's place (the camera's) this frame. Their shaders discard those
// fragments anyway; on a software rasteriser, rasterising them first costs
// about as much as shading the near side.
void face_shells(engine::Query<const engine::GlobalTransform&, engine::With<SkyDome>> domes,
                 std::optional<engine::Res<SkyHandles>> handles,
                 engine::ResMut<engine::Assets<engine::render::Material>> materials);

void spawn_sky(engine::Query<engine::Entity, engine::Added<engine::render::Camera3d>> cameras,
               std::optional<engine::Res<SkyHandles>> handles, engine::Res<net::Settings> settings,
               engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
               engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);
void update_sky(engine::Res<weather::Weather> weather, engine::Res<game::GameClock> clock,
                engine::Res<camera::OrbitCam> cam, engine::Res<game::Wind> wind,
                std::optional<engine::Res<SkyHandles>> handles,
                engine::ResMut<engine::Assets<engine::render::Material>> materials);
// Each "/sky" switches its layer: hidden becomes visible, anything else hidden.
void toggle_sky_layers(engine::MessageReader<game::ConsoleCommand> commands,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<SkyDome>> domes,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<CloudShell>> clouds,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<LimbShell>> limbs);
// On a change of the graphics settings the cloud shell shows exactly when
// the clouds level is above 0 (whatever hid it before).
void apply_graphics(engine::MessageReader<graphics::GraphicsChanged> changed, engine::Res<net::Settings> settings,
                    engine::Query<engine::Mut<engine::Visibility>, engine::With<CloudShell>> clouds);

// Whether the limb adds nothing anywhere an eye at `eye` sees it, with the
// sun along `sun`: all the air in view lies past the dusk's end (false for
// an eye at or below the air's floor).
bool limb_lights_nothing(glm::vec3 eye, glm::vec3 sun);
// The same for an eye that sees only through the picture whose corner rays
// are `corners` (world space, any length, in order round the picture, less
// than a half-space between them): only the air those rays cross counts, so
// by night a camera turned from the dusk's side leaves the limb out although
// the dusk lies within its horizon. False for corners that span nothing.
bool limb_lights_nothing(glm::vec3 eye, glm::vec3 sun, const std::array<glm::vec3, 4>& corners);
// The corner rays of what a perspective camera draws, somewhat wider than
// the renderer's picture (planet::generous_projection): bottom left, bottom
// right, top right, top left.
std::array<glm::vec3, 4> view_corners(const engine::GlobalTransform& camera,
                                      const engine::render::PerspectiveProjection& projection, float window_aspect);

// Every 3-D camera, with its projection where it has one of its own.
using LimbCameras = engine::Query<const engine::GlobalTransform&, const engine::render::Camera3d&,
                                  const engine::render::PerspectiveProjection*,
                                  engine::Has<engine::render::OrthographicProjection>>;
using LimbWindows = engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>>;

// Every frame, after the transforms: the limb's shell is taken off every
// render layer while it adds nothing in any camera's picture, and put back
// when it would. A camera drawing into an image or a part of the window, or
// with an orthographic projection, counts with everything within its
// horizon. Its visibility stays the "/sky" switch's.
void darken_limb(engine::Res<game::GameClock> clock,
                 engine::Query<const engine::GlobalTransform&, engine::With<SkyDome>> domes, LimbCameras cameras,
                 LimbWindows windows,
                 engine::Query<engine::Entity, engine::Has<engine::render::RenderLayers>, engine::With<LimbShell>> limbs,
                 engine::Commands commands);

// The four materials' kinds, in the order sky, clouds, limb, rain, and the chain.
struct SkyPlugin {
  void build(engine::App& app);
};

}  // namespace sky
