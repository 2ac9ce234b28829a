#pragma once
// The weather in the app: the server's zones arrive as `WeatherSync`, the
// field and the look advance every frame, and the look drives the lights,
// the cameras' distance fog and the wind. "/weather" asks the server for a
// zone at the camera (or to clear them all); every client then gets the list.
//
// Per-frame chain, after the clock's set, in every app state:
// weather_console → apply_weather_sync → tick_weather → apply_weather.

#include <optional>

#include <glm/vec3.hpp>

#include "camera/orbit.hpp"
#include "game_state/console_command.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "net/net.hpp"
#include "sky/weather.hpp"

namespace sky::weather {

// The distance fog a 3-D camera gets at start-up: the clear look's (its
// colour given in sRGB), until the first application of the weather.
engine::render::DistanceFog start_fog();

// The unit direction "/weather" places a zone at: the camera's point.
glm::dvec3 zone_position(const camera::OrbitCam& cam);

// The wind at the camera's point for a look's wind factor: along the
// latitude circles, westward within 30° of the equator and eastward poleward
// of it. The direction is kept where the flow turns (near 30° and the poles).
void blow(game::Wind& wind, const camera::OrbitCam& cam, float factor);

// Start-up, after the camera's spawn: every 3-D camera without a distance
// fog gets `start_fog`.
void ensure_fog(engine::Query<engine::Entity, engine::With<engine::render::Camera3d>,
                              engine::Without<engine::render::DistanceFog>>
                    cameras,
                engine::Commands commands);
void weather_console(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<camera::OrbitCam> cam,
                     std::optional<engine::ResMut<net::NetBridge>> bridge);
void apply_weather_sync(engine::MessageReader<game::WeatherSync> syncs, engine::ResMut<Weather> weather);
void tick_weather(engine::Res<engine::Time> time, engine::Res<game::GameClock> clock,
                  engine::Res<camera::OrbitCam> cam, engine::ResMut<Weather> weather);
void apply_weather(engine::Res<Weather> weather, engine::Res<camera::OrbitCam> cam,
                   engine::Query<engine::Mut<engine::render::DirectionalLight>> suns,
                   engine::Query<engine::Mut<engine::render::DistanceFog>> fogs,
                   engine::ResMut<engine::render::AmbientLight> ambient, engine::ResMut<game::Wind> wind);

// Registers `Weather`, `WeatherSync` (harmless where the network pump's
// plugin did already), `Wind` and `AmbientLight` when absent, `ensure_fog`
// and the chain.
struct WeatherPlugin {
  void build(engine::App& app);
};

}  // namespace sky::weather
