/*
 * Puts the orbit camera over the player's territory and logs the result. frame_territory gathers
 * the window size and field of view, has territory_view turn them into a whole new OrbitCam, and
 * records the territory in TerritoryView. That record stops later frames until
 * forget_territory_view clears it or the session's territory changes.
 */
#include "placement/view.hpp"

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/camera_math.hpp"

namespace game::placement {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::placement");
}  // namespace

camera::OrbitCam territory_view(const protocol::Territory& territory, glm::vec2 size, double fov_y) {
  // 800 by 600 gives 1.333; a height of 0 takes 16:9 instead of dividing by zero.
  const double aspect = size.y > 0.0f ? static_cast<double>(size.x) / static_cast<double>(size.y) : 16.0 / 9.0;
  return camera::framing(territory.centre, territory.radius, aspect, fov_y, TERRITORY_MARGIN);
}

std::string view_line(const camera::OrbitCam& cam) {
  return fmt::format("inquadro il territorio: lat {:.7f}°, lon {:.7f}°, a {:.1f} unità", cam.lat * 180.0 / M_PI,
                     cam.lon * 180.0 / M_PI, cam.target_distance);
}

void forget_territory_view(engine::ResMut<TerritoryView> view) { view->framed.reset(); }

void frame_territory(engine::Res<Session> session, engine::ResMut<TerritoryView> view,
                     std::optional<engine::ResMut<camera::OrbitCam>> cam,
                     std::optional<engine::Res<camera::FixedStart>> fixed, camera::PointerWindows windows,
                     camera::PointerCameras cameras) {
  const std::optional<protocol::Territory>& territory = session->territory;
  if (!cam || !territory || fixed || view.read().framed == territory) return;
  const std::optional<glm::vec2> size = camera::window_size(windows);
  if (!size) return;
  // Kept when the first active camera has no projection, or none is active.
  double fov_y = engine::render::PerspectiveProjection{}.fov_y;
  for (auto [camera3d, transform, projection] : cameras) {
    if (!camera3d.is_active) continue;
    if (projection) fov_y = projection->fov_y;
    break;
  }
  // Set only once a window size is known, so a frame without one is tried again.
  view->framed = territory;
  camera::OrbitCam& c = **cam;
  c = territory_view(*territory, *size, fov_y);
  logger->info("{}", view_line(c));
}

}  // namespace game::placement
