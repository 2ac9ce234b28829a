#include "hud/popover.hpp"

#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/scale.hpp"
#include "kelvo/engine/ui/style.hpp"

namespace hud {

namespace ui = engine::ui;

namespace {

template <class C>
void set(engine::World& world, engine::Entity e, const C& value) {
  if (const C* now = world.get<C>(e); now && !(*now == value)) *world.get_mut<C>(e) = value;
}

}  // namespace

engine::EntityCommands spawn_pointer_popover(engine::Commands& commands, const Skins& skins) {
  return commands.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                 .left = ui::px(0),
                                 .top = ui::px(0),
                                 .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10))},
                        ui::BorderRadius::px(6),
                        ui::ImageNode{skins.panel, ui::WHITE, ui::ImageMode::sliced(skins.panel_slice)}, ui::Text{""},
                        ui::TextFont{.font_size = 14.0f}, ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)},
                        ui::Pickable::ignore(), ui::GlobalZIndex{POPOVER_LAYER}, engine::Visibility::Hidden);
}

void show_popover(engine::World& world, engine::Entity popover, glm::vec2 pointer, const std::string* text) {
  if (text) set(world, popover, ui::Text{*text});
  if (const ui::Node* now = world.get<ui::Node>(popover)) {
    const glm::vec2 at = ui::window_to_ui(world.resource<ui::UiScale>(), pointer);
    ui::Node node = *now;
    node.left = ui::px(at.x + POPOVER_OFFSET);
    node.top = ui::px(at.y + POPOVER_OFFSET);
    set(world, popover, node);
  }
  set(world, popover, engine::Visibility::Visible);
}

void hide_popover(engine::World& world, engine::Entity popover) { set(world, popover, engine::Visibility::Hidden); }

}  // namespace hud
