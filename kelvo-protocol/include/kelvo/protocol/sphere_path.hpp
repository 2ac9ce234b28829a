#pragma once
// Paths of walking units on the planet: a polyline of directions from the
// centre, the clock time the walk began and the speed. Client and server
// evaluate the same path with these routines and so place a unit at the same
// point at the same time without exchanging positions.

#include <optional>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

// Radius of the planet in game units: an angle in radians times this is a
// distance on the surface.
inline constexpr double PLANET_RADIUS = sphere::PLANET_RADIUS;

struct PathSample {
  std::optional<Vec3> heading;  // unit tangent along the path; absent when not walking
  Vec3 position{};              // unit direction from the planet centre
};

struct SpherePath {
  std::vector<Vec3> points;  // any length from the centre; normalised where used
  double depart = 0;         // clock seconds when the walk began at the first point
  double speed = 0;          // game units per second; 0 or less stands still

  // A path standing at one point (depart 0, speed 0).
  static SpherePath stationary(const Vec3& point);
  // Where the walker is at clock time `now` (callers pass PLANET_RADIUS).
  // A path without points (never built by a server) stands at the zero vector.
  PathSample position_at(double now, double radius) const;
  // The route still ahead at `now`, starting at the current position; empty
  // when standing still or finished.
  std::vector<Vec3> remaining_from(double now, double radius) const;
  // The unit direction of the last point (zero for a zero point).
  Vec3 end_direction() const;

  friend bool operator==(const SpherePath&, const SpherePath&) = default;
  KELVO_CODEC_FIELDS(points, depart, speed)
};

struct Circle {
  Vec3 centre{};
  double radius = 0;  // game units
};

// Whether the point lies inside the circle shrunk by `margin` game units
// (false when either distance is not a number).
bool in_range_on_sphere(const Circle& circle, const Vec3& point, double margin);

}  // namespace protocol
