/*
 * Works out where something moving along a path of great-circle arcs is at a given time, which way
 * it heads and what remains of its way. Nothing is advanced step by step: the elapsed time becomes
 * an angle, and a shared search finds the segment that angle falls in. Position and remaining path
 * use the same search and interpolation, so they agree for the same time and radius.
 */
#include "kelvo/protocol/sphere_path.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/sphere.hpp"

namespace protocol {

namespace {
constexpr double SKIP_ANGLE = 1e-12;
constexpr double SNAP_ANGLE = 1e-9;

using sphere::angle_between;
using sphere::dot;
using sphere::length;
using sphere::normalise;

// The position on segment (a, b) of angle w after `travelled` radians.
Vec3 slerp(const Vec3& a, const Vec3& b, double w, double travelled) {
  Vec3 an = normalise(a);
  // The weights below divide by sin(w), which is close to zero for such a short arc, so the start
  // point stands in for the whole of it.
  if (w < SNAP_ANGLE) return an;
  Vec3 bn = normalise(b);
  double t = travelled / w;
  double sa = std::sin((1.0 - t) * w), sb = std::sin(t * w), s = std::sin(w);
  return Vec3((sa * an.x + sb * bn.x) / s, (sa * an.y + sb * bn.y) / s, (sa * an.z + sb * bn.z) / s);
}

struct Locate {
  bool found = false;
  std::size_t segment = 0;  // index of the segment's first point
  double w = 0;
  double travelled = 0;
};

Locate locate(const SpherePath& p, double now, double radius) {
  Locate l;
  l.travelled = p.speed * (now - p.depart) / radius;
  for (std::size_t i = 0; i + 1 < p.points.size(); ++i) {
    double w = angle_between(p.points[i], p.points[i + 1]);
    if (w <= SKIP_ANGLE) continue;
    if (w > l.travelled) {
      l.found = true;
      l.segment = i;
      l.w = w;
      return l;
    }
    l.travelled -= w;
  }
  return l;
}
}  // namespace

SpherePath SpherePath::stationary(const Vec3& point) { return SpherePath{{point}, 0.0, 0.0}; }

PathSample SpherePath::position_at(double now, double radius) const {
  PathSample out;
  if (points.empty()) return out;
  // The heading keeps its default value here and at the end of the path, as there is no motion to
  // point along.
  if (speed <= 0 || points.size() == 1 || now <= depart) {
    out.position = normalise(points.front());
    return out;
  }
  Locate l = locate(*this, now, radius);
  if (!l.found) {
    out.position = normalise(points.back());
    return out;
  }
  const Vec3& a = points[l.segment];
  const Vec3& b = points[l.segment + 1];
  out.position = slerp(a, b, l.w, l.travelled);
  Vec3 bn = normalise(b);
  double d = dot(out.position, bn);
  // Taking away the part of the segment's end that lies along the position leaves the tangent
  // towards that end. It shrinks to nothing on arrival, hence the check that the inverse is
  // finite.
  Vec3 h(bn.x - d * out.position.x, bn.y - d * out.position.y, bn.z - d * out.position.z);
  double inv = 1.0 / length(h);
  if (std::isfinite(inv) && inv > 0) out.heading = Vec3(h.x * inv, h.y * inv, h.z * inv);
  return out;
}

// An empty result means that there is nothing left to travel. Before departure the points come
// back unchanged, and later the current position replaces the ones already passed.
std::vector<Vec3> SpherePath::remaining_from(double now, double radius) const {
  if (speed <= 0 || points.size() < 2) return {};
  if (now <= depart) return points;
  Locate l = locate(*this, now, radius);
  if (!l.found) return {};
  std::vector<Vec3> out;
  out.reserve(points.size() - l.segment);
  out.push_back(slerp(points[l.segment], points[l.segment + 1], l.w, l.travelled));
  out.insert(out.end(), points.begin() + static_cast<std::ptrdiff_t>(l.segment + 1), points.end());
  return out;
}

Vec3 SpherePath::end_direction() const {
  if (points.empty()) return Vec3(0.0);
  return sphere::normalise_or_zero(points.back());
}

bool in_range_on_sphere(const Circle& circle, const Vec3& point, double margin) {
  // A margin larger than the radius gives a reach of 0, not a negative one, so the centre itself
  // still counts as in range.
  double reach = std::max(circle.radius - margin, 0.0);
  double distance = angle_between(circle.centre, point) * PLANET_RADIUS;
  return reach >= distance;
}

}  // namespace protocol
