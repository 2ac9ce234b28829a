#include "buildings/hint.hpp"

#include <fmt/format.h>

#include "buildings/assets.hpp"

namespace game::buildings {

namespace ui = engine::ui;

std::string placement_hint(const PlacementMode& mode) {
  std::string text = fmt::format("Placing: {}\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel",
                                 display_name(mode.kind));
  if (mode.warning) text += fmt::format("\n\u26a0 {}", *mode.warning);
  return text;
}

void update_placement_hud(std::optional<engine::Res<PlacementMode>> placement, engine::Res<hud::Skins> skins,
                          engine::Query<engine::Entity, engine::Mut<ui::Text>, engine::With<PlacementHudText>> panels,
                          engine::Commands commands) {
  if (!placement) {
    for (auto [e, text] : panels) commands.despawn(e);
    return;
  }
  std::string hint = placement_hint(**placement);
  const std::size_t count = panels.count();
  if (count == 1) {
    for (auto [e, text] : panels) text->value = std::move(hint);
    return;
  }
  if (count > 1) return;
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
