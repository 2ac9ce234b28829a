#include "units/route.hpp"

#include <algorithm>
#include <cmath>

#include "camera/plugin.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/sphere_path.hpp"

namespace game::units {

namespace {

constexpr double R = 12742.0;

// The drawn point over a direction: on the ground (sea level under the sea
// or where nothing is loaded), lifted along the terrain's normal.
glm::vec3 ground_point(const glm::dvec3& u, const planet::TerrainHeights& heights) {
  const glm::dvec3 d = sphere::normalise(u);
  const std::optional<float> h = heights.height_at(d);
  const double rho = R + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
  return glm::vec3(d * rho) + 0.3f * heights.ground_normal(d);
}

// A unit vector, or zero when it has no finite length.
glm::vec3 unit_or_zero(glm::vec3 v) {
  const float inv = 1.0f / glm::length(v);
  return std::isfinite(inv) && inv > 0.0f ? v * inv : glm::vec3(0.0f);
}

}  // namespace

std::vector<engine::render::GizmoLine> route_lines(const std::vector<glm::dvec3>& route,
                                                   const planet::TerrainHeights& heights) {
  std::vector<engine::render::GizmoLine> lines;
  if (route.size() < 2) return lines;
  const glm::vec4 colour = camera::srgb_to_linear({1.0f, 0.9f, 0.2f, 0.95f});
  for (std::size_t k = 0; k + 1 < route.size(); ++k) {
    const glm::dvec3 a = sphere::normalise(route[k]);
    const glm::dvec3 b = sphere::normalise(route[k + 1]);
    const double theta = std::acos(std::clamp(sphere::dot(a, b), -1.0, 1.0));
    const double wanted = std::ceil(theta * R * 0.25);
    // Not a number (a zero point) draws the one segment.
    const int m = wanted >= ROUTE_MAX_SEGMENTS ? ROUTE_MAX_SEGMENTS : wanted >= 1.0 ? static_cast<int>(wanted) : 1;
    glm::vec3 prev = ground_point(a, heights);
    for (int i = 1; i <= m; ++i) {
      const double f = static_cast<double>(i) / m;
      // A chord blend, not a spherical one: the line hugs the ground closely
      // enough at 4 units a segment.
      const glm::vec3 next = ground_point((1.0 - f) * a + f * b, heights);
      lines.push_back({prev, next, colour});
      prev = next;
    }
  }
  const glm::dvec3 e = sphere::normalise(route.back());
  const glm::vec3 centre = ground_point(e, heights);
  const glm::vec3 ef(e);
  const glm::vec3 ref = std::abs(ef.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  const glm::vec3 t1 = glm::normalize(glm::cross(ref, ef));
  const glm::vec3 t2 = glm::cross(ef, t1);
  const glm::vec3 arm1 = unit_or_zero(t1 + t2) * 1.3f;
  const glm::vec3 arm2 = unit_or_zero(t1 - t2) * 1.3f;
  lines.push_back({centre - arm1, centre + arm1, colour});
  lines.push_back({centre - arm2, centre + arm2, colour});
  return lines;
}

void draw_selected_route(engine::Res<GameClock> clock, engine::Res<planet::TerrainHeights> heights,
                         engine::Query<const Unit&, engine::With<Selected>> selected,
                         engine::ResMut<engine::render::Gizmos> gizmos) {
  for (const Unit& u : selected) {
    const std::vector<glm::dvec3> ahead = u.record.path.remaining_from(clock->time, protocol::PLANET_RADIUS);
    if (ahead.size() < 2) continue;
    const auto lines = route_lines(ahead, *heights);
    auto& out = gizmos->lines;
    out.insert(out.end(), lines.begin(), lines.end());
  }
}

}  // namespace game::units
