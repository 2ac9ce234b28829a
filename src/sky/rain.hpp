#pragma once
// The rain volume: a cube of 2,400 streaks, 34 units on a side, that travels
// with the eye and is shown only when the player allows rain, it rains at
// the camera and the camera is low. The mesh is made once; every quad's four
// corners sit at one random point, so the rain shader grows each quad into a
// streak from its texture coordinates and moves it itself.

#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "net/settings.hpp"
#include "sky/weather.hpp"

namespace sky::rain {

inline constexpr std::uint32_t STREAKS = 2400;
inline constexpr float CUBE_SIDE = 34.0f;
inline constexpr std::uint64_t SEED = 0xa1b2c3d4;
// The rain shows above this amount of the look's rain, below this altitude.
inline constexpr float MIN_RAIN = 0.02f;
inline constexpr double MAX_ALTITUDE = 300.0;
// The shader's fall speed (units a second) and streak length (units).
inline constexpr float FALL_SPEED = 26.0f;
inline constexpr float STREAK_LENGTH = 0.55f;

// Marker of the rain volume's entity.
struct RainRig {};

// The drops' generator: SplitMix64's output step, whose result is both the
// draw and the next state (the state does not count up by the increment).
class Drops {
 public:
  explicit Drops(std::uint64_t seed = SEED) : state_(seed) {}
  std::uint64_t next();
  // A draw as a unit value in [0, 1): the top 53 bits in double precision,
  // then the nearest f32.
  float unit();

 private:
  std::uint64_t state_;
};

// 9,600 vertices (each quad's four at its centre, texture corners (0, 0),
// (1, 0), (1, 1), (0, 1)), 14,400 indices, centres in [-17, 17) on each axis.
engine::render::Mesh rain_mesh();

// The rain material's blocks: (look rain, look wind, 26, 0.55), and the wind
// direction normalised (zero when it has no usable length).
glm::vec4 rain_block(const weather::WeatherLook& look);
glm::vec4 wind_block(const glm::vec3& direction);

// Whether the rain shows: the setting on, more than 0.02 of rain, below 300.
bool rain_visible(bool setting, float look_rain, double altitude);

// Every frame: the rain volume at the eye, shown or hidden (written only
// when that changes).
void follow_rain(engine::Res<camera::OrbitCam> cam, engine::Res<net::Settings> settings,
                 engine::Res<weather::Weather> weather,
                 engine::Query<engine::Mut<engine::Transform>, engine::Mut<engine::Visibility>, engine::With<RainRig>>
                     rigs);

}  // namespace sky::rain
