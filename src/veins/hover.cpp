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

namespace game::veins {

namespace ui = engine::ui;

void setup_popover(engine::Res<hud::Skins> skins, engine::Commands commands) {
  hud::spawn_pointer_popover(commands, *skins).insert(VeinPopover{}, engine::Name("vein popover"));
}

std::optional<VeinId> vein_along(const engine::World& world, const engine::render::Ray& ray) {
  const VeinPatch* hit = camera::nearest_along<VeinPatch>(world, ray);
  return hit ? std::optional<VeinId>(hit->id) : std::nullopt;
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
    }
  }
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
