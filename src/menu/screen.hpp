#pragma once
// The frame every front-end screen shares: a root node over the whole window
// that centres its content and carries `MenuUi`, the screen backdrop as its
// first child and the panel as its second. Leaving a front-end state removes
// every `MenuUi` root with its descendants, whichever screen spawned it.

#include "hud/theme.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace menu {

// Marker on the root node of every front-end screen.
struct MenuUi {};

// The screen root: absolutely placed, 100 % by 100 %, children centred on
// both axes; then the backdrop as its first child.
engine::EntityCommands spawn_screen_root(engine::Commands& commands);

// The standard panel: 440 px wide, padding 15.5 px left and right and 13 px
// top and bottom, a column of children stretched across, 12 px apart.
engine::ui::Node standard_panel_node();

// Root, backdrop and standard panel on the panel skin, then `fill(panel)`.
template <class F>
engine::Entity spawn_panel_screen(engine::Commands& commands, const hud::Skins& skins, F&& fill);

// Despawns every `MenuUi` root with its descendants.
void despawn_screens(engine::Commands& commands, const engine::Query<engine::Entity, engine::With<MenuUi>>& roots);
// The same as a system for leaving a front-end state.
void cleanup_menu(engine::Commands commands, engine::Query<engine::Entity, engine::With<MenuUi>> roots);

}  // namespace menu

#include "menu/widgets.hpp"

namespace menu {

template <class F>
engine::Entity spawn_panel_screen(engine::Commands& commands, const hud::Skins& skins, F&& fill) {
  engine::EntityCommands root = spawn_screen_root(commands);
  root.with_children([&](engine::ChildSpawner& r) {
    r.spawn(standard_panel_node(), panel_image(skins)).with_children([&](engine::ChildSpawner& panel) { fill(panel); });
  });
  return root.id();
}

}  // namespace menu
