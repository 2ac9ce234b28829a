#pragma once
// The weather at the camera: one intensity (0 a clear sky, 0.98 the heaviest
// storm) for the point under the camera, and the look it gives the scene,
// eased toward the look of that intensity every frame, with the lightning.

#include <array>

#include <glm/vec3.hpp>

#include "kelvo/protocol/session.hpp"

namespace sky::weather {

using protocol::WeatherZone;

// The 21 values of the weather's appearance. Colours are linear RGB,
// distances game units.
struct WeatherLook {
  float sun_illuminance = 0.0f;  // lux
  glm::vec3 sun_color{0.0f};
  glm::vec3 ambient_color{0.0f};  // mapped by the weather application
  float ambient_brightness = 0.0f;
  glm::vec3 zenith{0.0f};   // sky colour overhead
  glm::vec3 horizon{0.0f};  // sky colour at the horizon
  float fog_start = 0.0f;
  float fog_end = 0.0f;
  glm::vec3 fog_color{0.0f};
  float wind = 0.0f;  // 0..1, scales the wind
  float rain = 0.0f;  // 0..1

  bool operator==(const WeatherLook&) const = default;
};

inline constexpr WeatherLook CLEAR_LOOK{12000.0f, {1.0f, 0.96f, 0.88f},  {0.62f, 0.74f, 0.95f}, 900.0f,
                                        {0.09f, 0.28f, 0.62f}, {0.5f, 0.68f, 0.88f}, 2600.0f,  15000.0f,
                                        {0.6f, 0.72f, 0.88f},  0.12f,  0.0f};

// The server's zones the field uses: its first four.
inline constexpr std::size_t ZONE_SLOTS = protocol::MAX_WEATHER_ZONES;

// Resource.
struct Weather {
  std::array<WeatherZone, ZONE_SLOTS> zones{};  // slots past the server's list are zero
  WeatherLook look = CLEAR_LOOK;                 // smoothed over time
  float intensity = 0.0f;                        // at the camera, 0 … 0.98
  float flash = 0.0f;                            // lightning, fades by 3 a second
  float flash_timer = 4.0f;                      // seconds to the next flash while stormy
};

}  // namespace sky::weather
