#pragma once
// The window icon: the game's window shows its own icon as soon as the
// native window exists.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/window/window.hpp"

namespace window_icon {

// The embedded 256 × 256 RGBA PNG.
std::span<const std::uint8_t> icon_png();

// The icon decoded to RGBA rows; none when the bytes do not decode.
std::optional<engine::window::WindowIcon> decode_icon(std::span<const std::uint8_t> png);

// Decodes the PNG and hands the icon to `set` (the native window's). When the
// bytes do not decode or the window system refuses the icon: the WARN line,
// the system's icon stays, and none is returned.
using IconSetter = std::function<kelvo::Result<void>(const engine::window::WindowIcon&)>;
std::optional<engine::window::WindowIcon> install_icon(std::span<const std::uint8_t> png, const IconSetter& set);

// Every frame until it has tried once: sets the icon of the one primary window
// when its native window exists.
void set_icon(engine::Query<engine::Mut<engine::window::Window>, engine::With<engine::window::PrimaryWindow>> windows,
              std::optional<engine::ResMut<engine::window::WindowBackend>> backend, engine::Local<bool> done);

struct WindowIconPlugin {
  void build(engine::App& app);
};

}  // namespace window_icon
