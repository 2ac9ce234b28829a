#include "placement/founding.hpp"

#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "game/connect.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/base/float_text.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/protocol/sphere_path.hpp"
#include "units/picking.hpp"

namespace game::placement {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::placement");
}  // namespace

std::optional<std::string_view> founding_refusal(const glm::dvec3& dir, const planet::TerrainHeights& heights,
                                                 const std::optional<protocol::Territory>& territory) {
  // Unloaded ground passes: the server has the whole world and decides.
  if (const std::optional<float> h = heights.height_at(dir); h && !(*h > 0.0f)) return "it is water";
  if (territory && !protocol::in_range_on_sphere(protocol::Circle{territory->centre, territory->radius}, dir, WALL_MARGIN)) {
    return "le mura uscirebbero dal tuo territorio";
  }
  return std::nullopt;
}

std::string founded_line(const glm::dvec3& dir) {
  return fmt::format("capitale fondata @ [{}, {}, {}]", kelvo::debug_float(dir.x), kelvo::debug_float(dir.y),
                     kelvo::debug_float(dir.z));
}

void place_town_hall_on_click(std::optional<engine::Res<engine::ui::PointerOverUi>> over_ui,
                              engine::Res<input::InputState> input, engine::Res<planet::TerrainHeights> heights,
                              engine::ResMut<net::NetBridge> bridge, std::optional<engine::Res<GhostState>> ghost,
                              camera::PointerWindows windows, camera::PointerCameras cameras,
                              engine::ResMut<ClickTracker> tracker, engine::ResMut<Session> session) {
  const std::optional<glm::vec2> p = input->pointer;
  ClickTracker& t = *tracker;
  if (input->is_just_pressed(input::InputAction::select)) {
    t.last_pointer = p;
    t.travelled = 0.0f;
    // A click on a panel is the panel's, not an order for the ground below.
    t.over_ui = over_ui && (*over_ui)->value;
  }
  if (input->is_pressed(input::InputAction::select) && t.last_pointer && p) {
    t.travelled += glm::length(*p - *t.last_pointer);
    t.last_pointer = p;
  }
  if (!input->is_just_released(input::InputAction::select)) return;
  // A drag turns the view; only a short press founds. NaN travel is no click.
  const bool click = t.travelled < CLICK_SLOP && p && !t.over_ui;
  t = ClickTracker{};
  if (!click) return;
  const std::optional<glm::dvec3> d = units::pick_ground_dir(*p, windows, cameras, units::heights_of(*heights));
  if (!d) return;
  if (const auto refusal = founding_refusal(*d, *heights, session.read().territory)) {
    logger->warn("cannot found here: {}", *refusal);
    return;
  }
  session->capital = *d;
  // Sending only queues a command for the network thread.
  found_capital(bridge.bypass_change_detection(), *d, ghost ? (*ghost)->yaw : 0.0f);
  logger->info("{}", founded_line(*d));
}

void auto_place_town_hall(engine::Local<bool> done, engine::ResMut<Session> session,
                          engine::ResMut<net::NetBridge> bridge) {
  // Later lobby updates may clear `capital` again until the server has
  // founded it: the flag, not the session, keeps this to one request.
  if (*done || session.read().capital) return;
  if (!kelvo::env_flag("KELVO_AUTOPLACE")) return;
  const std::optional<protocol::Territory>& territory = session.read().territory;
  if (!territory) return;
  const protocol::Vec3 centre = territory->centre;
  session->capital = centre;
  found_capital(bridge.bypass_change_detection(), centre, 0.0f);
  logger->info("KELVO_AUTOPLACE: capitale fondata al centro del territorio");
  *done = true;
}

}  // namespace game::placement
