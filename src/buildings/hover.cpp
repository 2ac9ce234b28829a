#include "buildings/hover.hpp"

#include <fmt/format.h>

#include "buildings/assets.hpp"
#include "camera/pointer.hpp"
#include "hud/popover.hpp"
#include "input/state.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/protocol/resource.hpp"

namespace game::buildings {

void setup_building_popover(engine::Res<hud::Skins> skins, engine::Commands commands) {
  hud::spawn_pointer_popover(commands, *skins).insert(BuildingPopover{}, engine::Name("building popover"));
}

std::optional<std::uint64_t> building_along(const engine::World& world, const engine::render::Ray& ray) {
  const Building* hit = camera::nearest_along<Building>(world, ray);
  return hit ? std::optional<std::uint64_t>(hit->record.id) : std::nullopt;
}

std::string popover_text(const protocol::BuildingRecord& record) {
  std::string text(display_name(record.kind));
  if (record.stock.entries.empty()) return text + "\n(empty)";
  for (const protocol::StockEntry& s : record.stock.entries) {
    text += fmt::format("\n{}: {}", protocol::resource_display_name(s.resource), s.amount);
  }
  return text;
}

void hover_building(engine::World& world) {
  const BuildingRegistry* registry = world.resource<BuildingRegistry>();
  const input::InputState* input = world.resource<input::InputState>();
  if (!registry || !input) return;
  std::optional<std::uint64_t> hovered;
  if (!registry->records.empty()) {
    if (const std::optional<engine::render::Ray> ray = camera::cursor_ray(world, *input)) {
      hovered = building_along(world, *ray);
    }
  }
  if (HoveredBuilding* h = world.resource_mut<HoveredBuilding>(); h && h->id != hovered) h->id = hovered;

  const std::optional<engine::Entity> popover = hud::find_popover<BuildingPopover>(world);
  if (!popover) return;
  if (!hovered || !input->pointer) {
    hud::hide_popover(world, *popover);
    return;
  }
  const auto record = registry->records.find(*hovered);
  const std::string text = record == registry->records.end() ? std::string() : popover_text(record->second);
  hud::show_popover(world, *popover, *input->pointer, record == registry->records.end() ? nullptr : &text);
}

}  // namespace game::buildings
