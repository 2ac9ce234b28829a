#pragma once
// The placement hint: while a building is placed, a small panel in the lower
// left corner says what is placed, which inputs place, turn and cancel it,
// why the site under the pointer may not be built on, and the server's last
// refusal. It only informs: it takes no pointer, so a click over it still
// reaches the globe. Where the command and build bar would lie under it (a
// window too narrow for both side by side), it stands just above the bar
// instead, so that it hides none of the bar's buttons.

#include <optional>
#include <string>

#include "game_state/placement_mode.hpp"
#include "hud/command_bar.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace game::buildings {

// Marks the hint panel's one entity.
struct PlacementHudText {};

// The panel's lines: what is placed and the inputs; why the site under the
// pointer may not be built on, while it may not; the server's refusal, once
// it sent one.
std::string placement_hint(const PlacementMode& mode);

// The panel's offset from the window's bottom edge (UI px): 24, or, when
// its columns (`left` to `right`, UI px) meet those of the bar, 8 above the
// bar's top.
float hint_bottom(float left, float right, const hud::CommandBar& bar);

// Spawns the panel when the mode begins, rewrites it every frame, removes it
// when the mode ends.
void update_placement_hud(std::optional<engine::Res<PlacementMode>> placement, engine::Res<hud::Skins> skins,
                          std::optional<engine::Res<hud::CommandBar>> bar,
                          engine::Query<engine::Entity, engine::Mut<engine::ui::Text>, engine::Mut<engine::ui::Node>,
                                        const engine::ui::ComputedNode*, engine::With<PlacementHudText>>
                              panels,
                          engine::Commands commands);

}  // namespace game::buildings
