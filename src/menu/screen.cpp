/*
 * Builds the root node that carries a front-end screen and removes such roots again by their
 * `MenuUi` marker, so no screen has to remember its entities.
 */
#include "menu/screen.hpp"

namespace menu {

namespace ui = engine::ui;

engine::EntityCommands spawn_screen_root(engine::Commands& commands) {
  engine::EntityCommands root = commands.spawn(
      ui::Node{.position_type = ui::PositionType::Absolute, .width = ui::percent(100), .height = ui::percent(100),
               .justify_content = ui::JustifyContent::Center, .align_items = ui::AlignItems::Center},
      MenuUi{});
  // Spawned before the root is returned, so whatever a caller adds comes after the backdrop.
  root.with_children([](engine::ChildSpawner& r) { hud::theme::spawn_screen_backdrop(r); });
  return root;
}

ui::Node standard_panel_node() {
  return ui::Node{.width = ui::px(440), .padding = ui::UiRect::axes(ui::px(15.5f), ui::px(13)),
                  .flex_direction = ui::FlexDirection::Column, .align_items = ui::AlignItems::Stretch,
                  .row_gap = ui::px(12)};
}

void despawn_screens(engine::Commands& commands, const engine::Query<engine::Entity, engine::With<MenuUi>>& roots) {
  // `commands` only queues the despawns, so the query is not altered while it is being walked.
  for (engine::Entity e : roots) commands.entity(e).despawn();
}

void cleanup_menu(engine::Commands commands, engine::Query<engine::Entity, engine::With<MenuUi>> roots) {
  despawn_screens(commands, roots);
}

}  // namespace menu
