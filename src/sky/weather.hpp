#pragma once
// The weather at the camera: one intensity (0 a clear sky, 0.98 the heaviest
// storm) computed every frame for the point under the camera, and the look it
// gives the scene. Every client derives the same field from the game clock
// and the camera's point: a slowly drifting noise over the sphere, climate
// bands that move with the season, and the zones the server sends (each
// raises or lowers the intensity around one point).
//
// All of it is single precision unless a step says otherwise, so that every
// client computes the same bits.

#include <array>
#include <span>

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

  // Every value moves toward `other` by t; nothing changes for t ≤ 0 or NaN.
  // t above 1 is not clamped.
  void lerp(const WeatherLook& other, float t);
  bool operator==(const WeatherLook&) const = default;
};

inline constexpr WeatherLook CLEAR_LOOK{12000.0f, {1.0f, 0.96f, 0.88f},  {0.62f, 0.74f, 0.95f}, 900.0f,
                                        {0.09f, 0.28f, 0.62f}, {0.5f, 0.68f, 0.88f}, 2600.0f,  15000.0f,
                                        {0.6f, 0.72f, 0.88f},  0.12f,  0.0f};
inline constexpr WeatherLook CLOUDY_LOOK{6500.0f, {0.9f, 0.9f, 0.9f},    {0.68f, 0.72f, 0.78f}, 1400.0f,
                                         {0.3f, 0.4f, 0.55f}, {0.56f, 0.62f, 0.7f}, 1400.0f, 8000.0f,
                                         {0.62f, 0.66f, 0.72f}, 0.26f, 0.0f};
inline constexpr WeatherLook RAIN_LOOK{3200.0f, {0.7f, 0.73f, 0.78f},  {0.55f, 0.58f, 0.64f}, 1100.0f,
                                       {0.24f, 0.28f, 0.34f}, {0.4f, 0.44f, 0.5f}, 550.0f, 3200.0f,
                                       {0.48f, 0.51f, 0.56f}, 0.38f, 0.65f};
inline constexpr WeatherLook STORM_LOOK{1800.0f, {0.55f, 0.58f, 0.66f}, {0.42f, 0.45f, 0.52f}, 700.0f,
                                        {0.14f, 0.16f, 0.2f},  {0.27f, 0.29f, 0.34f}, 300.0f, 1900.0f,
                                        {0.34f, 0.36f, 0.41f}, 0.72f, 1.0f};

// The server's zones the field uses: its first four.
inline constexpr std::size_t ZONE_SLOTS = protocol::MAX_WEATHER_ZONES;
// A zone this weak or weaker adds nothing.
inline constexpr float ZONE_THRESHOLD = 0.001f;
inline constexpr float MAX_INTENSITY = 0.98f;

// Resource.
struct Weather {
  std::array<WeatherZone, ZONE_SLOTS> zones{};  // slots past the server's list are zero
  WeatherLook look = CLEAR_LOOK;                 // smoothed over time
  float intensity = 0.0f;                        // at the camera, 0 … 0.98
  float flash = 0.0f;                            // lightning, fades by 3 a second
  float flash_timer = 4.0f;                      // seconds to the next flash while stormy
};

// The look the weather tends to for an intensity x: clear, then cloudy, rain
// and storm blended in as x passes their bands (the HUD shows its rain).
WeatherLook blend_look(float x);

// The field at the camera's point (latitude and longitude in radians) at game
// time `seconds`, before the clamp to 0 … 0.98: noise, climate and zones.
float field(double seconds, double lat, double lon, std::span<const WeatherZone> zones);
// What the zones alone add there.
float zone_terms(double lat, double lon, std::span<const WeatherZone> zones);

// One frame of the weather: the intensity at the camera, the look moving
// toward its target (faded to clear as the camera climbs from 150 to 400
// units above the ground), then the lightning.
void step(Weather& w, float dt, double seconds, double lat, double lon, double altitude);
// The lightning part of `step`, from the weather's intensity.
void step_lightning(Weather& w, float dt, double seconds);

}  // namespace sky::weather
