/*
 * Each frame hover_building turns the pointer into a ray, finds the building whose mesh it meets,
 * keeps the id in HoveredBuilding and shows or hides the popover. building_along casts the ray
 * with names_building as its filter, then climbs from the hit mesh to the Building above it.
 * popover_text turns the record and an optional wait into the panel's lines.
 * setup_building_popover has to run first: without the popover entity only the id is kept up to
 * date.
 */
#include "buildings/hover.hpp"

#include <fmt/format.h>

#include "buildings/assets.hpp"
#include "camera/pointer.hpp"
#include "composite/components.hpp"
#include "game_state/pointer.hpp"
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

bool grows_its_field(protocol::BuildingKind kind) {
  using K = protocol::BuildingKind;
  switch (kind) {
    case K::CerealField:
    case K::Pasture:
    case K::Orchard:
    case K::OliveGrove:
    case K::VegetableGarden:
    case K::Vineyard: return true;
    default: return false;
  }
}

bool names_building(const engine::World& world, engine::Entity mesh) {
  bool in_a_part = false;
  // The Building test comes before the flag is updated, so only parts below the building count,
  // not a CompositePart on the building entity itself. A mesh under a part of a house gives true,
  // a mesh hanging straight from the house false, and the same mesh on a pasture true.
  for (std::optional<engine::Entity> e = mesh; e; e = world.parent_of(*e)) {
    if (const Building* b = world.get<Building>(*e)) return in_a_part || grows_its_field(b->record.kind);
    in_a_part = in_a_part || world.has<composite::CompositePart>(*e);
  }
  return false;
}

std::optional<std::uint64_t> building_along(const engine::World& world, const engine::render::Ray& ray) {
  engine::render::RayCastSettings settings;
  settings.visible_only = true;
  settings.filter = names_building;
  const std::vector<engine::render::RayHit> hits = engine::render::ray_cast(world, ray, settings);
  if (hits.empty()) return std::nullopt;
  // The filter let this mesh through, so a Building stands somewhere above it; the climb repeats
  // the walk because a hit carries the mesh's entity, not the building's.
  for (std::optional<engine::Entity> e = hits.front().entity; e; e = world.parent_of(*e))
    if (const Building* b = world.get<Building>(*e)) return b->record.id;
  return std::nullopt;
}

std::string popover_text(const protocol::BuildingRecord& record, const game::SiteWait* wait) {
  std::string text(display_name(record.kind));
  const auto lines = [&](const protocol::Stock& stock, std::string_view before) {
    for (const protocol::StockEntry& s : stock.entries)
      text += fmt::format("\n{}{}: {}", before, protocol::resource_display_name(s.resource), s.amount);
  };
  // A site tells what it still waits for; only a store can be empty; a
  // field or a pier tells what it yields.
  if (!record.completed) {
    text += " \u00b7 under construction";
    // Returning here leaves out the line about builders, which is said only of a site that still
    // lacks something.
    if (record.missing.entries.empty()) return text + "\nMaterials delivered";
    lines(record.missing, "Missing ");
    if (wait && wait->waits_for_builders()) text += fmt::format("\n{}", game::NO_BUILDERS_TEXT);
  } else if (!record.stock.entries.empty()) {
    lines(record.stock, "");
  } else if (protocol::building_info(record.kind).stores_goods) {
    // Asked before the yields, so an empty store that also produces something reads "(empty)" and
    // not what it yields.
    text += "\n(empty)";
  } else if (const protocol::Stock yields = record.outputs(); !yields.entries.empty()) {
    std::string names;
    // The comma is put before a name, and only once one is there: Wheat then Straw gives "Wheat,
    // Straw".
    for (const protocol::StockEntry& s : yields.entries)
      names += fmt::format("{}{}", names.empty() ? "" : ", ", protocol::resource_display_name(s.resource));
    text += fmt::format("\nYields {}", names);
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
  // Written before the early returns below, so the id is right even when the popover is missing or
  // hidden. With no records or no ray it becomes empty.
  if (HoveredBuilding* h = world.resource_mut<HoveredBuilding>(); h && h->id != hovered) h->id = hovered;

  const std::optional<engine::Entity> popover = hud::find_popover<BuildingPopover>(world);
  if (!popover) return;
  // The building still counts as hovered under a panel (a click there is the
  // panel's anyway); its name is not shown over the interface.
  if (!hovered || !input->pointer || !game::pointer_on_world(world)) {
    hud::hide_popover(world, *popover);
    return;
  }
  // The id was read from a drawn entity and the text comes from the registry, so the record may be
  // absent; the popover then gets a null text instead of an empty string.
  const auto record = registry->records.find(*hovered);
  std::string text;
  if (record != registry->records.end()) {
    const units::UnitRegistry* units = world.resource<units::UnitRegistry>();
    const Session* session = world.resource<Session>();
    // The wait can be worked out only with both the units and the session at hand; lacking either,
    // the text just has no line about builders.
    const std::optional<SiteWait> wait =
        units && session ? site_wait(record->second, *registry, *units, *session) : std::nullopt;
    text = popover_text(record->second, wait ? &*wait : nullptr);
  }
  hud::show_popover(world, *popover, *input->pointer, record == registry->records.end() ? nullptr : &text);
}

}  // namespace game::buildings
