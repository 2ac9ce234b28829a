#include "veins/hover.hpp"

#include <fmt/format.h>

#include "camera/pointer.hpp"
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
  commands.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                          .left = ui::px(0),
                          .top = ui::px(0),
                          .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10))},
                 ui::BorderRadius::px(6), ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)},
                 ui::Text{""}, ui::TextFont{.font_size = 14.0f},
                 ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)}, ui::Pickable::ignore(),
                 engine::Visibility::Hidden, VeinPopover{}, engine::Name("vein popover"));
}

std::optional<VeinId> vein_along(const engine::World& world, const engine::render::Ray& ray) {
  engine::render::RayCastSettings settings;
  settings.visible_only = true;
  settings.filter = engine::render::has_ancestor_with<VeinPatch>();
  const std::vector<engine::render::RayHit> hits = engine::render::ray_cast(world, ray, settings);
  if (hits.empty()) return std::nullopt;
  for (std::optional<engine::Entity> e = hits.front().entity; e; e = world.parent_of(*e)) {
    if (const VeinPatch* patch = world.get<VeinPatch>(*e)) return patch->id;
  }
  return std::nullopt;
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
    const camera::PointerWindows windows = world.query<const engine::window::Window&>();
    const camera::PointerCameras cameras = world.query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                                                       const engine::render::PerspectiveProjection*>();
    if (const std::optional<engine::render::Ray> ray = camera::cursor_ray(*input, windows, cameras)) {
      hovered = vein_along(world, *ray);
    }
  }
  if (HoveredVein* h = world.resource_mut<HoveredVein>()) h->id = hovered;

  std::optional<engine::Entity> popover;
  for (engine::Entity e : world.query<engine::Entity, engine::With<VeinPopover>, engine::With<ui::Node>,
                                      engine::With<ui::Text>, engine::With<engine::Visibility>>()) {
    popover = e;
    break;
  }
  if (!popover) return;
  // Written only where it differs: an unchanged popover costs no layout.
  const auto set = [&]<class C>(const C& value) {
    if (const C* now = world.get<C>(*popover); now && !(*now == value)) *world.get_mut<C>(*popover) = value;
  };
  if (!hovered || !input->pointer) {
    set(engine::Visibility::Hidden);
    return;
  }
  set(ui::Text{popover_text(*registry, *hovered)});
  ui::Node node = *world.get<ui::Node>(*popover);
  node.left = ui::px(input->pointer->x + 14.0f);
  node.top = ui::px(input->pointer->y + 14.0f);
  set(node);
  set(engine::Visibility::Visible);
}

}  // namespace game::veins
