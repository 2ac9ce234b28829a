#pragma once
// The primary window (SDL2 with an OpenGL 4.5 core context) and the device
// snapshot it fills each frame in PreUpdate, before any input system.
//
//   app.add_plugins(window::WindowPlugin{});                 // a real window
//   app.add_plugins(window::WindowPlugin::headless_mode());  // no window, no GL
//
// Headless mode keeps every input-reading system runnable in tests: the
// `InputSnapshot` resource exists and tests fill it by hand.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"

namespace engine::render {
class GlContext;
}

namespace engine::window {

enum class WindowMode : std::uint8_t { Windowed, BorderlessFullscreen, Fullscreen };
enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync };

struct VideoMode {
  glm::uvec2 physical_size{0};
  std::uint32_t refresh_rate_millihertz = 0;
  std::uint16_t bit_depth = 0;
  bool operator==(const VideoMode&) const = default;
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first
  bool operator==(const WindowIcon&) const = default;
};

// Component of the primary window entity. Writing it changes the window at the
// end of the frame; only fields that differ from the window's state are applied.
struct Window {
  std::string title = "Kelvo Dawn";
  // Logical size of the window in every mode, kept up to date by the window
  // system (a resize, a mode change); written in windowed mode, it resizes
  // the window.
  glm::uvec2 resolution{1280, 720};
  PresentMode present_mode = PresentMode::AutoVsync;
  WindowMode mode = WindowMode::Windowed;
  // Exclusive fullscreen mode; none: the monitor's current mode.
  std::optional<VideoMode> fullscreen_video_mode;
  bool cursor_visible = true;
  std::optional<WindowIcon> icon;
  bool visible = true;
  // Size of the drawable in pixels, kept up to date by the window system.
  glm::uvec2 physical_size{0};
  bool operator==(const Window&) const = default;
};

struct PrimaryWindow {};

// The primary monitor: its name and video modes (highest resolution first).
struct PrimaryMonitor {
  std::string name;
  std::vector<VideoMode> video_modes;
  std::optional<VideoMode> current;
};

// A rectangle of the desktop, in the window system's coordinates (the units
// of a window's logical size).
struct DisplayBounds {
  glm::ivec2 origin{0};
  glm::uvec2 size{0};
  bool operator==(const DisplayBounds&) const = default;
};

// One entity per connected display, with its desktop size in pixels, the
// part of it a window may take (without the panels and docks of the
// desktop; empty when the window system does not tell) and its video modes
// (largest first); the entities are made again when a display is connected
// or removed.
struct Monitor {
  std::string name;
  glm::uvec2 physical_size{0};
  DisplayBounds usable{};
  std::vector<VideoMode> video_modes{};
  bool operator==(const Monitor&) const = default;
};

// Where a window of `size` goes on a display whose usable area is `usable`:
// as large as asked but no larger than that area in either direction, and
// centred in it, so that no part of it lies off the screen. An empty area
// (unknown) keeps the size and puts the window at the area's origin.
struct WindowPlace {
  glm::ivec2 position{0};
  glm::uvec2 size{0};
  bool operator==(const WindowPlace&) const = default;
};
WindowPlace fit_to_display(glm::uvec2 size, const DisplayBounds& usable);

// A close request on a window: its close button, the window manager's close
// key (the exit message follows when `exit_on_close`).
struct WindowCloseRequested {
  Entity window;
};
// The system asks the application to end (a terminating signal, the end of
// the desktop session): the exit message follows whatever `exit_on_close`
// says, as nobody is there to answer a question.
struct QuitRequested {};
struct WindowResized {
  Entity window;
  glm::uvec2 physical_size{0};
};

// The SDL window and its GL context. Absent in headless mode.
struct WindowBackend {
  std::shared_ptr<render::GlContext> context;
  Window applied;  // the state last written to SDL, or read from it
  // The logical size the window had when it last left windowed mode: what it
  // gets back on its return, unless a new size is asked for then.
  glm::uvec2 windowed_size{0};
};

// Puts the icon on the native window at once, reporting what the window
// system refused (an icon it cannot take, no native window); the `Window`
// component's `icon` is the quiet way, applied at the end of the frame.
kelvo::Result<void> set_window_icon(WindowBackend& backend, const WindowIcon& icon);

// Text on the system clipboard (needs the window system: empty when headless).
std::string clipboard_text();
bool set_clipboard_text(const std::string& text);
// Moves the cursor within the primary window (pixels, top-left origin).
void set_cursor_position(World& world, glm::vec2 position);

struct WindowPlugin {
  Window primary_window;
  bool headless = false;
  bool exit_on_close = true;

  static WindowPlugin headless_mode() {
    WindowPlugin p;
    p.headless = true;
    return p;
  }
  void build(App& app);
};

namespace detail {
// The input collector lives beside the snapshot but is no resource of its own:
// it owns SDL game controllers, which must close before SDL does.
struct InputCollectorBox {
  std::shared_ptr<input::SdlInputCollector> collector = std::make_shared<input::SdlInputCollector>();
};
}  // namespace detail

enum class WindowSystems { Poll };

// PreUpdate: pumps SDL's events into the input snapshot and the window
// messages, and brings the window's sizes to what SDL has.
void poll_window_events(ResMut<input::InputSnapshot> snapshot, Res<detail::InputCollectorBox> input,
                        ResMut<WindowBackend> backend, Query<Entity, Mut<Window>, With<PrimaryWindow>> windows,
                        MessageWriter<WindowCloseRequested> closes, MessageWriter<QuitRequested> quits,
                        MessageWriter<WindowResized> resizes, Query<Entity, With<Monitor>> monitors,
                        Commands commands);
// Last: applies changes of the primary `Window` component to SDL.
void apply_window_changes(ResMut<WindowBackend> backend, Query<const Window&, With<PrimaryWindow>> windows);
// PreUpdate, after polling (with `exit_on_close`): a close request ends the app.
void exit_on_window_close(MessageReader<WindowCloseRequested> closes, MessageWriter<AppExit> exit);
// PreUpdate, after polling: the system's request to end ends the app.
void exit_on_quit_request(MessageReader<QuitRequested> quits, MessageWriter<AppExit> exit);

}  // namespace engine::window
