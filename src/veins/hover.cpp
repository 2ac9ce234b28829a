/*
 * Finds the vein under the pointer and shows its ore and amount in a popover. Each run of
 * vein_hover casts the cursor's ray, first against the rock meshes and, if none is hit, against
 * the discs of the spawned patches; it then stores the result in HoveredVein and updates the
 * popover from it. The popover entity has to exist beforehand, made by setup_popover, or the hover
 * is stored and nothing is shown.
 */
#include "veins/hover.hpp"

#include <fmt/format.h>

#include "camera/pointer.hpp"
#include "game_state/pointer.hpp"
#include "hud/popover.hpp"
#include "input/state.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/style.hpp"
#include "kelvo/engine/window/window.hpp"
#include "veins/assets.hpp"
#include "veins/patches.hpp"
#include "veins/scale.hpp"

namespace game::veins {

namespace ui = engine::ui;

void setup_popover(engine::Res<hud::Skins> skins, engine::Commands commands) {
  hud::spawn_pointer_popover(commands, *skins).insert(VeinPopover{}, engine::Name("vein popover"));
}

std::optional<VeinId> vein_along(const engine::World& world, const engine::render::Ray& ray) {
  const VeinPatch* hit = camera::nearest_along<VeinPatch>(world, ray);
  return hit ? std::optional<VeinId>(hit->id) : std::nullopt;
}

// Treats each patch as a flat disc, square to the vein's direction, and keeps the one the ray
// meets first. A patch without a vein record, or without a placed rock, cannot be hit.
std::optional<VeinId> patch_along(engine::World& world, const engine::render::Ray& ray, double reach) {
  const VeinRegistry* registry = world.resource<VeinRegistry>();
  if (!registry) return std::nullopt;
  const glm::dvec3 o(ray.origin);
  const glm::dvec3 d = glm::normalize(glm::dvec3(ray.direction));
  const float scale = vein_rock_scale();
  std::optional<VeinId> best;
  double best_t = 0.0;
  for (const auto& [id, patch] : registry->spawned) {
    const auto vein = registry->veins.find(id);
    const engine::Children* rocks = world.get<engine::Children>(patch);
    if (vein == registry->veins.end() || !rocks) continue;
    // The ground the rocks stand on: their mean height over the vein's point.
    double radius = 0.0;
    std::size_t n = 0;
    for (engine::Entity rock : *rocks) {
      if (const engine::GlobalTransform* g = world.get<engine::GlobalTransform>(rock)) {
        radius += glm::length(glm::dvec3(g->translation()));
        ++n;
      }
    }
    if (n == 0) continue;
    const glm::dvec3 up = glm::normalize(vein->second.pos);
    const glm::dvec3 centre = up * (radius / static_cast<double>(n));
    const double facing = glm::dot(d, up);
    // A ray almost parallel to the disc's plane would divide by nearly zero below. The negated
    // comparisons here and further down also reject NaN.
    if (!(std::fabs(facing) > 1e-6)) continue;
    const double t = glm::dot(centre - o, up) / facing;
    // Planes behind the origin are dropped, and so are those no nearer than the best hit so far.
    if (!(t > 0.0) || (best && t >= best_t)) continue;
    const double off = glm::length(o + t * d - centre);
    // The angle times the distance gives the margin in world units: a size of 9 at scale 1 has a
    // radius of 2.3, and a reach of 0.008 at t = 500 adds 4, so hits up to 6.3 from the centre
    // count.
    if (!(off <= static_cast<double>(patch_radius(vein->second.size, scale)) + reach * t)) continue;
    best = id;
    best_t = t;
  }
  return best;
}

std::string popover_text(const VeinRegistry& registry, VeinId id) {
  const auto vein = registry.veins.find(id);
  const std::string_view name = vein == registry.veins.end() ? std::string_view{} : kind_name(vein->second.kind);
  return fmt::format("{}\n{} units", name, registry.lookup(id));
}

void vein_hover(engine::World& world) {
  const VeinRegistry* registry = world.resource<VeinRegistry>();
  const input::InputState* input = world.resource<input::InputState>();
  if (!registry || !input) return;
  std::optional<VeinId> hovered;
  // Before the veins exist no ray is cast, whatever stands under the pointer.
  if (!registry->veins.empty()) {
    if (const std::optional<engine::render::Ray> ray = camera::cursor_ray(world, *input)) {
      hovered = vein_along(world, *ray);
      // With no pixel angle to be had the reach is 0, and only the bare disc answers.
      if (!hovered) hovered = patch_along(world, *ray, camera::radians_per_pixel(world).value_or(0.0) * PATCH_REACH_PIXELS);
    }
  }
  // Written before the popover is looked up, and also when nothing is hovered, so the last vein
  // does not linger.
  if (HoveredVein* h = world.resource_mut<HoveredVein>()) h->id = hovered;

  const std::optional<engine::Entity> popover = hud::find_popover<VeinPopover>(world);
  if (!popover) return;
  // A vein under a panel still counts as hovered; its name is not shown over the interface.
  if (!hovered || !input->pointer || !game::pointer_on_world(world)) {
    hud::hide_popover(world, *popover);
    return;
  }
  const std::string text = popover_text(*registry, *hovered);
  hud::show_popover(world, *popover, *input->pointer, &text);
}

}  // namespace game::veins
