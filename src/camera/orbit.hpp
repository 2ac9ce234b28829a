#pragma once
// The orbit camera's state and maths: the point on the planet it looks at, how
// far away it is, its compass heading and the player's tilt. Everything here
// is 64-bit; only the transform handed to the renderer is 32-bit.
//
// `basis` is the one place the camera position comes from: every user (the
// camera transform, the planet's level of detail, the automatic screenshot...)
// computes `camera_position` from it and gets the same point.
//
// Planet geometry: centre at the origin, sea-level radius 12742, y through the
// north pole, longitude 0 towards +z growing towards +x.

#include <functional>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/engine/render/camera_math.hpp"

namespace camera {

inline constexpr double PLANET_RADIUS = 12742.0;
// ±85°: the focus never reaches a pole.
inline constexpr double MAX_LAT = 1.4835298641951802;
inline constexpr double MIN_TARGET_DISTANCE = 18.0;
inline constexpr double MAX_TARGET_DISTANCE = 26000.0;
inline constexpr double MAX_PLAYER_TILT = 1.2;

// Resource.
struct OrbitCam {
  double lat = 0.7417649320975901;  // 42.5°
  double lon = 0.2059488517353309;  // 11.8°
  double distance = 20000.0;         // eased towards target_distance
  double target_distance = 20000.0;  // kept in [18, 26000]
  double heading = 0.0;              // 0 looks north, +π/2 east; never wrapped
  double tilt = 0.0;                 // the player's, added to the automatic tilt
  // Direction of the sea-level point under the pointer when the zoom began,
  // and where the pointer was then.
  std::optional<glm::dvec3> zoom_anchor;
  std::optional<glm::vec2> anchor_cursor;
  bool operator==(const OrbitCam&) const = default;
};

struct CamBasis {
  glm::dvec3 focus_dir{0.0};  // planet centre → focus point
  glm::dvec3 back{0.0};       // focus point → camera
  glm::dvec3 forward{0.0};    // always −back
  glm::dvec3 up{0.0};         // screen up, perpendicular to forward
};

CamBasis basis(const OrbitCam& cam);
// focus_dir × 12742 + back × distance.
glm::dvec3 camera_position(const OrbitCam& cam, const CamBasis& b);
inline glm::dvec3 camera_position(const OrbitCam& cam) { return camera_position(cam, basis(cam)); }
// The automatic tilt of the distance plus the player's, clamped to [0°, 78°].
double total_tilt(const OrbitCam& cam);
// The unit direction of a latitude and longitude (radians).
glm::dvec3 direction_of(double lat, double lon);

// The focus of a direction (any non-zero length): latitude clamped to ±85°.
// None for a zero or non-finite direction.
struct Focus {
  double lat = 0.0, lon = 0.0;
};
std::optional<Focus> focus_of(const glm::dvec3& dir);

// The view of a circle on the planet: the camera over its centre, north up,
// at the nearest distance at which the whole circle (on the sea-level sphere)
// lies inside a picture of `aspect` (width / height) and vertical field of
// view `fov_y` (radians), `margin` of the half-picture left free on every
// side. The automatic tilt of that distance is taken into account: the near
// side of the circle comes down towards the bottom edge.
OrbitCam framing(const glm::dvec3& centre, double radius, double aspect, double fov_y, double margin);

// The camera transform's rotation: looks along `forward` (local −z) with `up`
// as local +y.
glm::quat look_to(const glm::vec3& forward, const glm::vec3& up);

// `KELVO_START`: "lat,lon,distance" in degrees and world units, each number
// with a sign either way ("+42.5"); applied only when exactly three pieces
// parse as finite numbers. False when nothing applied.
bool apply_start(OrbitCam& cam, std::string_view value);

// Resource, present when `KELVO_START` placed the camera: the view stays
// where it was asked to be, the founding's view of the territory included.
struct FixedStart {};

// One frame of the player's camera input, gathered by the system.
struct OrbitFrame {
  double dt = 0.0;
  bool modal = false;             // a modal window is open: no input applies
  double screen_height = 800.0;   // logical pixels
  bool world = true;              // placing the town hall or playing
  bool stick_pan_allowed = true;  // world, and no pad selection circle
  bool key_rotate_allowed = true; // world, and no building being placed
  float zoom = 0.0f, zoom_steps = 0.0f;
  glm::vec2 pan{0.0f}, drag_pan{0.0f}, drag_orbit{0.0f}, rotate{0.0f};
  std::optional<glm::vec2> pointer;
  // The camera's ray through the pointer, when there are both.
  std::optional<engine::render::Ray> pointer_ray;
  float zoom_smoothing = 0.5f;
  // Terrain height (world units above sea level) under a unit direction; none
  // where nothing is loaded. Unset: no ground clearance test.
  std::function<std::optional<double>(const glm::dvec3&)> height_at;
};

// Applies one frame: zoom target and anchor, pan, drag orbit, key rotate, the
// zoom easing (also while a modal is open) and the ground clearance, which
// undoes the whole frame when it would put the camera under the ground.
void orbit_step(OrbitCam& cam, const OrbitFrame& in);

// The terrain's height for the camera's ground clearance, inserted by the
// planet as a resource; the camera runs without it.
struct GroundProbe {
  std::function<std::optional<double>(const glm::dvec3& unit_dir)> height_at;
};

}  // namespace camera
