#include "menu/widgets.hpp"

#include "kelvo/engine/ui/components.hpp"

namespace menu {

void spawn_title(engine::ChildSpawner& builder, std::string text) {
  namespace ui = engine::ui;
  builder.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(8))}, ui::Text{std::move(text)},
                ui::TextFont{.font_size = 26.0f}, ui::TextColor{INK});
}

}  // namespace menu
