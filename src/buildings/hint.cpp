/*
 * Keeps one text panel in step with the placement mode. Each run builds the text from the mode,
 * then either rewrites the existing panel or asks for a new one, which a later run finds and
 * fills. The panel's position depends on its own last layout and on the command bar's rectangle,
 * so it can follow a change in either only after that layout is known.
 */
#include "buildings/hint.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "buildings/assets.hpp"

namespace game::buildings {

namespace ui = engine::ui;

std::string placement_hint(const PlacementMode& mode) {
  std::string text = fmt::format("Placing: {}\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel",
                                 display_name(mode.kind));
  if (!mode.fault.empty()) text += fmt::format("\nCannot build here: {}", mode.fault);
  if (mode.warning) text += fmt::format("\n\u26a0 {}", *mode.warning);
  return text;
}

float hint_bottom(float left, float right, const hud::CommandBar& bar) {
  constexpr float BOTTOM = 24.0f, ABOVE_BAR = 8.0f;
  // Edges that only touch do not overlap: a panel ending at 300 beside a bar starting at 300 stays
  // at 24. With overlap, a bar top of 60 gives 68, while a top of 10 would give 18 and is raised
  // to 24.
  if (!bar.place || right <= bar.place->left || left >= bar.place->right) return BOTTOM;
  return std::max(BOTTOM, bar.place->top + ABOVE_BAR);
}

void update_placement_hud(std::optional<engine::Res<PlacementMode>> placement, engine::Res<hud::Skins> skins,
                          std::optional<engine::Res<hud::CommandBar>> bar,
                          engine::Query<engine::Entity, engine::Mut<ui::Text>, engine::Mut<ui::Node>,
                                        const ui::ComputedNode*, engine::With<PlacementHudText>>
                              panels,
                          engine::Commands commands) {
  if (!placement) {
    for (auto [e, text, node, computed] : panels) commands.despawn(e);
    return;
  }
  std::string hint = placement_hint(**placement);
  const std::size_t count = panels.count();
  if (count == 1) {
    for (auto [e, text, node, computed] : panels) {
      text->value = std::move(hint);
      // Its columns as last laid out; a panel not laid out yet stays where it starts.
      if (!bar || !computed || computed->size.x <= 0.0f) continue;
      // The scale factor brings the laid-out numbers into the UI pixels the bar uses: a position
      // of 32 with an inverse factor of 0.5 is 16.
      const float left = computed->position.x * computed->inverse_scale_factor;
      const float right = (computed->position.x + computed->size.x) * computed->inverse_scale_factor;
      const ui::Val bottom = ui::px(hint_bottom(left, right, **bar));
      if (node.read().bottom != bottom) node->bottom = bottom;
    }
    return;
  }
  if (count > 1) return;
  // Starts at the same 24 that hint_bottom gives when nothing overlaps, so the panel does not jump
  // once it is laid out clear of the bar.
  commands.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                          .left = ui::px(16),
                          .bottom = ui::px(24),
                          .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10))},
                 ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)},
                 ui::Text{std::move(hint)}, ui::TextFont{.font_size = 15.0f},
                 ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)}, ui::Pickable::ignore(),
                 PlacementHudText{}, engine::Name("placement hint"));
}

}  // namespace game::buildings
