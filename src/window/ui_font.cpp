#include "window/ui_font.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/ui/plugin.hpp"

namespace ui_font {

void UiFontPlugin::build(engine::App& app) {
  auto* fonts = app.world().resource_mut<engine::ui::UiFonts>();
  if (!fonts) {
    app.fail("UiFontPlugin: the UI's font store does not exist (add the UI plugin first)");
    return;
  }
  // The game's UI font is the embedded DejaVu Sans, which covers every glyph
  // the screens show (arrows, the multiplication sign, the minus sign).
  const std::span<const std::uint8_t> bytes = engine::ui::default_font_bytes();
  if (auto ok = fonts->set_default(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); !ok)
    app.fail(fmt::format("UiFontPlugin: {}", ok.error().message()));
}

}  // namespace ui_font
