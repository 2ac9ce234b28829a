/*
 * Connects the weather model to the running app. Once a frame it sends weather console commands to
 * the server, takes in the server's zone lists, steps the model and writes the resulting look and
 * flash into lights, fog and wind. The Weather resource carries the state between these systems,
 * so their order matters: zones first, then the step, then the scene. A console command changes
 * nothing locally; zones change only when a WeatherSync arrives.
 */
#include "sky/weather_plugin.hpp"

#include <algorithm>
#include <cmath>

#include "camera/plugin.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "sky/clock.hpp"

namespace sky::weather {

namespace {

// f = 0 keeps the colour and f = 1 gives white: 0.55 at f = 0.8 becomes 0.11 + 0.8 = 0.91.
glm::vec3 towards_white(const glm::vec3& c, float f) { return (1.0f - f) * c + glm::vec3(f); }

}  // namespace

// Holds until apply_weather first writes the fog; from then on colour and distances follow the
// current look.
engine::render::DistanceFog start_fog() {
  engine::render::DistanceFog fog;
  fog.color = camera::srgb_to_linear({0.6f, 0.72f, 0.88f, 1.0f});
  fog.falloff = engine::render::DistanceFog::Falloff::Linear;
  fog.start = CLEAR_LOOK.fog_start;
  fog.end = CLEAR_LOOK.fog_end;
  return fog;
}

glm::dvec3 zone_position(const camera::OrbitCam& cam) {
  glm::dvec3 d(std::sin(cam.lon) * std::cos(cam.lat), std::sin(cam.lat), std::cos(cam.lon) * std::cos(cam.lat));
  d /= std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  d /= std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-12);
  return d;
}

void blow(game::Wind& wind, const camera::OrbitCam& cam, float factor) {
  const float lat = static_cast<float>(cam.lat), lon = static_cast<float>(cam.lon);
  const float x = std::sin(lon) * std::cos(lat);
  const float z = std::cos(lon) * std::cos(lat);
  const float phi = std::asin(std::clamp(std::sin(lat), -1.0f, 1.0f));
  float nx = 0.0f, nz = 0.0f;
  const float inv = 1.0f / std::sqrt(x * x + z * z);
  // With x and z both 0, inv is infinite and 0 * inv would make the strength NaN; nx and nz stay 0
  // instead.
  if (std::isfinite(inv)) {  // not straight above a pole
    nx = x * inv;
    nz = z * inv;
  }
  const float c3 = std::cos(3.0f * phi);
  const glm::vec3 w(-c3 * nz, 0.0f, c3 * nx);
  const float len2 = w.x * w.x + w.y * w.y + w.z * w.z;
  const float len = std::sqrt(len2);
  // At a length of 0.01 or less the last direction is kept, so nothing is divided by 0.
  if (len2 > 0.0001f) wind.direction = w / len;
  wind.strength = (len + 0.5f) * factor;
}

void ensure_fog(engine::Query<engine::Entity, engine::With<engine::render::Camera3d>,
                              engine::Without<engine::render::DistanceFog>>
                    cameras,
                engine::Commands commands) {
  for (engine::Entity e : cameras) commands.entity(e).insert(start_fog());
}

void weather_console(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<camera::OrbitCam> cam,
                     std::optional<engine::ResMut<net::NetBridge>> bridge) {
  for (const game::ConsoleCommand& c : commands.read()) {
    // Fresh for each command, so a reset that follows a set command does not carry its level.
    protocol::AdminCommand::Weather request;
    if (const auto* set = c.get_if<game::ConsoleCommand::Weather>()) {
      request.level = set->level;
    } else if (!c.get_if<game::ConsoleCommand::WeatherReset>()) {
      continue;  // another feature's command
    }
    request.at = zone_position(*cam);
    // A dropped request (no bridge, or its thread gone) says nothing: the
    // server's reply is the only confirmation.
    if (bridge) bridge->bypass_change_detection().send({net::NetCommand::Send{protocol::ClientMsg::Admin{request}}});
  }
}

void apply_weather_sync(engine::MessageReader<game::WeatherSync> syncs, engine::ResMut<Weather> weather) {
  if (syncs.is_empty()) return;
  for (const game::WeatherSync& s : syncs.read()) {
    // Cleared first, so a shorter list leaves no zones of a longer one behind.
    weather->zones = {};
    const std::size_t n = std::min(s.zones.size(), ZONE_SLOTS);
    std::copy_n(s.zones.begin(), n, weather->zones.begin());
  }
}

void tick_weather(engine::Res<engine::Time> time, engine::Res<game::GameClock> clock,
                  engine::Res<camera::OrbitCam> cam, engine::ResMut<Weather> weather) {
  // Frame time drives the easing and the lightning, game time the field, so a fast clock does not
  // speed up the fades.
  step(*weather, time->delta_secs(), clock->time, cam->lat, cam->lon, cam->distance);
}

void apply_weather(engine::Res<Weather> weather, engine::Res<camera::OrbitCam> cam,
                   engine::Query<engine::Mut<engine::render::DirectionalLight>> suns,
                   engine::Query<engine::Mut<engine::render::DistanceFog>> fogs,
                   engine::ResMut<engine::render::AmbientLight> ambient, engine::ResMut<game::Wind> wind) {
  const WeatherLook& l = weather->look;
  const float f = weather->flash;
  for (auto sun : suns) {
    sun->color = towards_white(l.sun_color, 0.8f * f);
    sun->illuminance = l.sun_illuminance + 8000.0f * f;
  }
  const glm::vec3 base = 0.75f * l.ambient_color + glm::vec3(0.105f, 0.125f, 0.18f);
  ambient->color = towards_white(base, 0.7f * f);
  // The floor goes under the look alone; a full flash adds 400 on top.
  ambient->brightness = std::max(l.ambient_brightness, 120.0f) + 400.0f * f;

  // Seen from higher up the haze recedes: twice as far at 600 units.
  const float reach = 1.0f + std::pow(static_cast<float>(cam->distance) / 600.0f, 1.7f);
  const glm::vec3 fog_colour = towards_white(l.fog_color, 0.5f * f);
  for (auto fog : fogs) {
    fog->color = glm::vec4(fog_colour, 1.0f);
    fog->falloff = engine::render::DistanceFog::Falloff::Linear;
    fog->start = l.fog_start * reach;
    fog->end = l.fog_end * reach * 1.15f;
  }
  blow(*wind, *cam, l.wind);
}

// GameClock and OrbitCam are not created here, so the app has to supply both.
void WeatherPlugin::build(engine::App& app) {
  app.init_resource<Weather>();
  app.add_message<game::WeatherSync>();
  app.add_message<game::ConsoleCommand>();
  app.init_resource<game::Wind>();
  app.init_resource<engine::render::AmbientLight>();
  // After the camera's spawn, with its commands applied: the game camera
  // always has the fog the weather drives.
  app.add_systems(engine::Startup, engine::system<ensure_fog>().after(camera::CameraSystems::Spawn));
  // After the clock, so that tick_weather reads this frame's time.
  app.add_systems(engine::Update, engine::chain<weather_console, apply_weather_sync, tick_weather, apply_weather>()
                                      .after(ClockSystems::Advance));
}

}  // namespace sky::weather
