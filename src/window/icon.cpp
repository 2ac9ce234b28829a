/*
 * Decodes the PNG embedded in the program and gives it to the native window in a single attempt.
 * Each frame set_icon checks for exactly one primary window and a backend that has a context; once
 * both are there it marks itself done before trying, so a failure is not repeated every frame. The
 * window component receives the icon only after the native window has accepted it.
 */
#include "window/icon.hpp"

#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/image.hpp"

extern "C" const std::uint8_t kelvo_window_icon[];
extern "C" const std::uint8_t kelvo_window_icon_end[];

namespace window_icon {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::plugins::window_icon");
}

std::span<const std::uint8_t> icon_png() {
  // The length is the distance between the two symbols, and the span views the embedded bytes
  // without copying them.
  return {kelvo_window_icon, static_cast<std::size_t>(kelvo_window_icon_end - kelvo_window_icon)};
}

std::optional<engine::window::WindowIcon> decode_icon(std::span<const std::uint8_t> png) {
  auto image = engine::render::decode_image(png);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  engine::window::WindowIcon icon;
  icon.width = image->width;
  icon.height = image->height;
  icon.rgba = image->data;
  // Four bytes per pixel: 256 × 256 needs 262144. Widening the width first keeps the product in
  // size_t.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return std::nullopt;
  return icon;
}

std::optional<engine::window::WindowIcon> install_icon(std::span<const std::uint8_t> png, const IconSetter& set) {
  auto icon = decode_icon(png);
  if (icon) {
    if (auto done = set(*icon); !done) {
      logger->debug("icona rifiutata: {}", done.error().message());
      // Emptying the icon sends a refusal down the same warning path as a failed decode.
      icon.reset();
    }
  }
  if (!icon) logger->warn("[icona] PNG della finestra illeggibile: resta l'icona di sistema");
  return icon;
}

void set_icon(engine::Query<engine::Mut<engine::window::Window>, engine::With<engine::window::PrimaryWindow>> windows,
              std::optional<engine::ResMut<engine::window::WindowBackend>> backend, engine::Local<bool> done) {
  if (*done) return;
  if (windows.count() != 1) return;
  if (!backend || !(*backend).read().context) return;  // no native window yet
  *done = true;
  // Set on the native window here, not left to the window's end-of-frame
  // sync, so that a refusal is known and said.
  auto icon = install_icon(icon_png(), [&](const engine::window::WindowIcon& i) {
    return engine::window::set_window_icon((*backend).bypass_change_detection(), i);
  });
  if (!icon) return;
  // The count check above leaves one window here, so the icon is moved from only once.
  for (auto w : windows) w->icon = std::move(*icon);
}

void WindowIconPlugin::build(engine::App& app) { app.add_systems(engine::Update, engine::system<set_icon>()); }

}  // namespace window_icon
