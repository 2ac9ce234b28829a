/*
 * Turns an orbit camera's state (latitude, longitude, heading, tilt, distance) into a view of the
 * planet and advances that state by one frame of input. The tilt follows from the distance, the
 * basis from the tilt, and the eye position from the basis, so a change of distance alters the
 * whole view. The fitting in framing goes through the same chain for each distance it tries. A
 * step applies input first, then eases the distance towards its target, and last checks the result
 * against the ground.
 */
#include "camera/orbit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/float_text.hpp"
#include "kelvo/base/unicode.hpp"

namespace camera {

namespace {

// The automatic tilt runs on a logarithmic scale from distance 6000 down to 6000 / 40 = 150.
constexpr double LOG10_6000 = 3.7781512503836434;
constexpr double LOG10_40 = 1.602059991327962;
constexpr double AUTO_TILT = 0.9599310885968813;  // 55°
constexpr double MAX_TILT = 1.361356816555577;    // 78°
constexpr double GROUND_CLEARANCE = 6.0;

// v rotated about the unit axis k by `angle` (right-handed).
glm::dvec3 rotate_about(const glm::dvec3& v, const glm::dvec3& k, double angle) {
  // Rodrigues' rotation formula; k must have length 1 or the result is scaled.
  const double c = std::cos(angle), s = std::sin(angle);
  return v * c + glm::cross(k, v) * s + k * glm::dot(k, v) * (1.0 - c);
}

// Whether the camera of `cam` stands less than 6 units above the ground.
bool below_ground(const OrbitCam& cam, const OrbitFrame& in) {
  const glm::dvec3 p = camera_position(cam);
  const double len = glm::length(p);
  // An eye at the planet's centre has no direction to look a height up for.
  if (len <= 2.220446049250313e-16) return false;
  // Sea level is the floor: it stands in where no height is known, and a seabed below it is raised
  // to 0.
  double ground = PLANET_RADIUS + GROUND_CLEARANCE;
  if (auto h = in.height_at(p / len)) ground = std::max(*h, 0.0) + PLANET_RADIUS + GROUND_CLEARANCE;
  return len < ground;
}

// Where the ray meets the sea-level sphere, as a unit direction.
std::optional<glm::dvec3> sphere_hit(const engine::render::Ray& ray) {
  const glm::dvec3 o(ray.origin), d(ray.direction);
  // Solves t² + 2bt + c = 0, which presumes a ray direction of unit length. The nearer root alone
  // is used, so a ray starting inside the sphere finds nothing. The negated comparisons also turn
  // NaN away.
  const double b = glm::dot(o, d);
  const double c = glm::dot(o, o) - PLANET_RADIUS * PLANET_RADIUS;
  const double disc = b * b - c;
  if (!(disc >= 0.0)) return std::nullopt;
  const double t = -b - std::sqrt(disc);
  if (!(t > 0.0)) return std::nullopt;
  const glm::dvec3 hit = o + t * d;
  const double len = glm::length(hit);
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  return hit / len;
}

// The two belong together: an anchor is kept by comparing the pointer with the cursor position it
// was taken at.
void clear_anchor(OrbitCam& cam) {
  cam.zoom_anchor.reset();
  cam.anchor_cursor.reset();
}

}  // namespace

// y is the polar axis and longitude 0 points to +z; focus_of goes the other way, with the latitude
// clamped.
glm::dvec3 direction_of(double lat, double lon) {
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// Distance 6000 or more gives no automatic tilt, about 949 gives half of it (27.5°), and 150 or
// less the full 55°. The player's offset is added afterwards, and the sum stays between straight
// down and 78°.
double total_tilt(const OrbitCam& cam) {
  const double a = std::clamp((LOG10_6000 - std::log10(cam.distance)) / LOG10_40, 0.0, 1.0) * AUTO_TILT;
  return std::clamp(a + cam.tilt, 0.0, MAX_TILT);
}

CamBasis basis(const OrbitCam& cam) {
  CamBasis b;
  const glm::dvec3 n = direction_of(cam.lat, cam.lon);
  // The pole's axis minus its part along n leaves the tangent pointing north, since sin(lat) is
  // n.y. Exactly at a pole nothing is left, and north becomes the zero vector instead of NaN.
  const glm::dvec3 toward_pole = glm::dvec3(0.0, 1.0, 0.0) - std::sin(cam.lat) * n;
  const double inv = 1.0 / glm::length(toward_pole);
  const glm::dvec3 north = (std::isfinite(inv) && inv > 0.0) ? toward_pole * inv : glm::dvec3(0.0);
  // The minus sign makes a growing heading turn from north towards east.
  const glm::dvec3 h = rotate_about(north, n, -cam.heading);
  const double t = total_tilt(cam);
  b.focus_dir = n;
  // With no tilt the camera looks straight down with the heading at the top of the screen; tilting
  // moves the eye backwards, against the heading.
  b.back = std::cos(t) * n - std::sin(t) * h;
  b.forward = -b.back;
  b.up = std::sin(t) * n + std::cos(t) * h;
  return b;
}

glm::dvec3 camera_position(const OrbitCam& cam, const CamBasis& b) {
  return b.focus_dir * PLANET_RADIUS + b.back * cam.distance;
}

std::optional<Focus> focus_of(const glm::dvec3& dir) {
  const double len = glm::length(dir);
  if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
  const glm::dvec3 d = dir / len;
  // The inner clamp keeps asin from NaN when rounding pushes y a little past 1.
  return Focus{std::clamp(std::asin(std::clamp(d.y, -1.0, 1.0)), -MAX_LAT, MAX_LAT), std::atan2(d.x, d.z)};
}

// Finds a near distance at which a cap of the given surface radius fits the screen, testing 48
// points on its rim. If the centre has no direction, the default latitude and longitude stay.
OrbitCam framing(const glm::dvec3& centre, double radius, double aspect, double fov_y, double margin) {
  OrbitCam cam;
  if (const std::optional<Focus> f = focus_of(centre)) {
    cam.lat = f->lat;
    cam.lon = f->lon;
  }
  const glm::dvec3 n = direction_of(cam.lat, cam.lon);
  // The helper axis must not be nearly parallel to n, or the cross product below would vanish.
  const glm::dvec3 a = std::fabs(n.y) < 0.9 ? glm::dvec3(0.0, 1.0, 0.0) : glm::dvec3(1.0, 0.0, 0.0);
  const glm::dvec3 t1 = glm::normalize(glm::cross(a, n));
  const glm::dvec3 t2 = glm::cross(n, t1);
  const double arc = std::max(radius, 0.0) / PLANET_RADIUS;
  std::vector<glm::dvec3> rim;
  for (int k = 0; k < 48; ++k) {
    const double theta = k * 2.0 * std::numbers::pi / 48.0;
    const glm::dvec3 side = std::cos(theta) * t1 + std::sin(theta) * t2;
    rim.push_back(PLANET_RADIUS * (std::cos(arc) * n + std::sin(arc) * side));
  }
  const double half = std::tan(std::clamp(fov_y, 0.01, 3.0) / 2.0);
  const double wide = std::max(aspect, 0.01);
  // A margin of 0.1 leaves rim points the range from -0.9 to 0.9, where 1 is the screen's edge.
  const double room = 1.0 - std::clamp(margin, 0.0, 0.9);
  auto fits = [&](double distance) {
    // The trial distance has to be stored in cam, because basis derives the tilt from it.
    cam.distance = cam.target_distance = distance;
    const CamBasis b = basis(cam);
    const glm::dvec3 eye = camera_position(cam, b);
    const glm::dvec3 right = glm::cross(b.forward, b.up);
    for (const glm::dvec3& p : rim) {
      const glm::dvec3 rel = p - eye;
      const double z = glm::dot(rel, b.forward);
      if (!(z > 0.0)) return false;
      if (std::fabs(glm::dot(rel, right) / (z * half * wide)) > room) return false;
      if (std::fabs(glm::dot(rel, b.up) / (z * half)) > room) return false;
    }
    return true;
  };
  // Nearer is tilted more, so the fit is tried outwards in small steps.
  double d = MIN_TARGET_DISTANCE;
  while (d < MAX_TARGET_DISTANCE && !fits(d)) d *= 1.02;
  // The last 2 % step can overshoot the maximum, so the result is capped; at the cap the rim may
  // still not fit.
  cam.distance = cam.target_distance = std::min(d, MAX_TARGET_DISTANCE);
  return cam;
}

glm::quat look_to(const glm::vec3& forward, const glm::vec3& up) {
  const glm::vec3 back = -glm::normalize(forward);
  glm::vec3 side = glm::cross(up, back);
  // With up parallel to forward the cross product vanishes, so the x axis stands in for up.
  if (glm::dot(side, side) < 1e-12f) side = glm::cross(glm::vec3(1, 0, 0), back);
  side = glm::normalize(side);
  const glm::vec3 up2 = glm::cross(back, side);
  // The columns map x to the side, y to up and z to back, so the view looks along -z.
  return glm::normalize(glm::quat_cast(glm::mat3(side, up2, back)));
}

bool apply_start(OrbitCam& cam, std::string_view value) {
  std::vector<double> numbers;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view piece = kelvo::trim_white_space(value.substr(pos, comma - pos));
    // A piece that is not a finite number is dropped: infinities and NaN would
    // poison every later camera frame.
    if (const std::optional<double> v = kelvo::parse_decimal(piece); v && std::isfinite(*v)) numbers.push_back(*v);
    pos = comma + 1;
  }
  if (numbers.size() != 3) return false;
  cam.lat = numbers[0] * 0.017453292519943295;
  cam.lon = numbers[1] * 0.017453292519943295;
  cam.distance = numbers[2];
  cam.target_distance = numbers[2];
  return true;
}

// A modal blocks zoom input, pan and rotation, but the easing and the ground check still run.
void orbit_step(OrbitCam& cam, const OrbitFrame& in) {
  // Kept from before any input, so that the ground check can restore the target distance and the
  // anchor along with the position.
  const OrbitCam start = cam;
  const double dt = in.dt;
  if (!in.modal) {
    const double h = in.screen_height;
    // Zoom target and anchor.
    const double z = in.world ? in.zoom : 0.0;
    // Steps count even when world is off, unlike the held zoom above.
    const double s = in.zoom_steps;
    if (z != 0.0 || s != 0.0) {
      // Zoom is multiplicative: one step scales the target by exp(-0.12), about 0.89, and held
      // zoom includes dt so its pace doesn't depend on the frame rate.
      cam.target_distance = std::clamp(cam.target_distance * std::exp(-(z * dt * 1.8 + s * 0.12)),
                                       MIN_TARGET_DISTANCE, MAX_TARGET_DISTANCE);
      bool keep = false;
      if (cam.zoom_anchor && cam.anchor_cursor && in.pointer) {
        const glm::vec2 d = *cam.anchor_cursor - *in.pointer;
        // The anchor survives pointer movement of up to 2 units (2² = 4), so continued zooming
        // keeps aiming at the same ground point.
        keep = glm::dot(d, d) <= 4.0f;
      }
      if (!keep) {
        cam.zoom_anchor.reset();
        // Without a pointer, or with a ray that misses the planet, there is no anchor and the zoom
        // goes straight to the focus.
        if (in.pointer && in.pointer_ray) cam.zoom_anchor = sphere_hit(*in.pointer_ray);
        cam.anchor_cursor = in.pointer;
      }
    }
    // Pan: the drag moves the ground with the pointer; the stick moves 0.55
    // screen heights a second at full deflection.
    glm::dvec2 u(-in.drag_pan.x, in.drag_pan.y);
    if (in.stick_pan_allowed) u += 0.55 * h * dt * glm::dvec2(in.pan);
    if (u != glm::dvec2(0.0)) {
      // Radians per screen unit: a drag over the full screen height covers 1.4 times the distance.
      const double k = cam.distance * 1.4 / h / PLANET_RADIUS;
      const double ch = std::cos(cam.heading), sh = std::sin(cam.heading);
      // The heading turns screen motion into north and east parts. Meridians converge towards the
      // poles, so longitude is divided by cos(lat), with a floor of 0.15 to bound the speed there.
      cam.lat = std::clamp(cam.lat + (ch * u.y - sh * u.x) * k, -MAX_LAT, MAX_LAT);
      cam.lon += (sh * u.y + ch * u.x) * k / std::max(std::cos(cam.lat), 0.15);
      if (cam.lon > std::numbers::pi)
        cam.lon -= 2.0 * std::numbers::pi;
      else if (cam.lon < -std::numbers::pi)
        cam.lon += 2.0 * std::numbers::pi;
    }
    if (in.drag_orbit != glm::vec2(0.0f)) {
      cam.heading += 0.005 * in.drag_orbit.x;
      cam.tilt = std::clamp(cam.tilt - 0.003 * in.drag_orbit.y, -MAX_PLAYER_TILT, MAX_PLAYER_TILT);
    }
    if (in.key_rotate_allowed && in.rotate != glm::vec2(0.0f)) {
      cam.heading += in.rotate.x * dt * 1.6;
      cam.tilt = std::clamp(cam.tilt + in.rotate.y * dt * 0.9, -MAX_PLAYER_TILT, MAX_PLAYER_TILT);
    }
  }
  // Zoom easing, also while a modal is open.
  const double g = std::clamp(cam.target_distance, MIN_TARGET_DISTANCE, MAX_TARGET_DISTANCE);
  const double f = cam.distance;
  if (std::abs(g - f) < 1e-6) {
    cam.distance = g;
    clear_anchor(cam);
  } else {
    const double sigma = std::clamp(static_cast<double>(in.zoom_smoothing), 0.0, 0.95);
    // An exponential approach independent of the frame rate: smoothing 0.5 gives a time constant
    // of 0.225 s, and 0.001 or less jumps at once.
    const double l = sigma <= 0.001 ? g : f + (g - f) * (1.0 - std::exp(-dt / (sigma * 0.35 + 0.05)));
    cam.distance = l;
    // Zooming in alone pulls the focus to the anchor, by the share of distance covered: from 1000
    // to 900, r is 0.9 and the blend takes a tenth of the anchor.
    if (cam.zoom_anchor && l < f) {
      const double r = l / f;
      const glm::dvec3 n = direction_of(cam.lat, cam.lon);
      if (auto focus = focus_of(*cam.zoom_anchor * (1.0 - r) + n * r)) {
        cam.lat = focus->lat;
        cam.lon = focus->lon;
      }
    }
    // The approach never quite arrives by itself, so it ends within 0.01 % of the target, such as
    // 0.5 at 5000.
    if (std::abs(l - g) < 1e-4 * g) {
      cam.distance = g;
      clear_anchor(cam);
    }
  }
  // Ground clearance: a frame that would put the camera under the ground is
  // undone whole, unless it started there (so the player can move out).
  if (in.height_at && below_ground(cam, in) && !below_ground(start, in)) cam = start;
}

}  // namespace camera
