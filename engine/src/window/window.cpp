#include "kelvo/engine/window/window.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <SDL.h>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/gl.hpp"

namespace engine::window {

namespace {

constinit kelvo::log::Logger logger("engine::window");

VideoMode to_mode(const SDL_DisplayMode& m) {
  VideoMode v;
  v.physical_size = {static_cast<std::uint32_t>(std::max(m.w, 0)), static_cast<std::uint32_t>(std::max(m.h, 0))};
  v.refresh_rate_millihertz = static_cast<std::uint32_t>(std::max(m.refresh_rate, 0)) * 1000u;
  v.bit_depth = static_cast<std::uint16_t>(SDL_BITSPERPIXEL(m.format));
  return v;
}

PrimaryMonitor read_primary_monitor() {
  PrimaryMonitor mon;
  const char* name = SDL_GetDisplayName(0);
  mon.name = name ? name : "";
  const int n = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) == 0) mon.video_modes.push_back(to_mode(m));
  }
  SDL_DisplayMode cur;
  if (SDL_GetCurrentDisplayMode(0, &cur) == 0) mon.current = to_mode(cur);
  return mon;
}

// Whether the video driver shows its windows on a screen. The offscreen and
// dummy drivers make up a display of their own (1024 x 768) that nothing
// shows: a window there keeps the size it is asked for.
bool on_a_screen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// The part of a display a window may take; none where the window system
// does not tell, or has no screen.
std::optional<DisplayBounds> usable_bounds(int display) {
  if (!on_a_screen()) return std::nullopt;
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
  return DisplayBounds{{r.x, r.y}, {static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h)}};
}

std::vector<Monitor> read_monitors() {
  std::vector<Monitor> out;
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(i, &m) != 0) continue;
    const char* name = SDL_GetDisplayName(i);
    Monitor mon{name ? name : "", to_mode(m).physical_size, usable_bounds(i).value_or(DisplayBounds{}), {}};
    const int modes = SDL_GetNumDisplayModes(i);
    for (int k = 0; k < modes; ++k) {
      SDL_DisplayMode v;
      if (SDL_GetDisplayMode(i, k, &v) == 0 && v.w > 0 && v.h > 0) mon.video_modes.push_back(to_mode(v));
    }
    out.push_back(std::move(mon));
  }
  return out;
}

// A windowed size asked for, no larger than the usable area of the display
// the window is on; a window that would then reach off that area is moved
// back into it, centred.
void resize_on_screen(SDL_Window* w, glm::uvec2 size) {
  size = glm::max(size, glm::uvec2(1));
  const std::optional<DisplayBounds> usable = usable_bounds(std::max(SDL_GetWindowDisplayIndex(w), 0));
  if (!usable) {
    SDL_SetWindowSize(w, static_cast<int>(size.x), static_cast<int>(size.y));
    return;
  }
  const WindowPlace place = fit_to_display(size, *usable);
  SDL_SetWindowSize(w, static_cast<int>(place.size.x), static_cast<int>(place.size.y));
  int x = 0, y = 0;
  SDL_GetWindowPosition(w, &x, &y);
  const glm::ivec2 end = usable->origin + glm::ivec2(usable->size);
  if (x < usable->origin.x || y < usable->origin.y || x + static_cast<int>(place.size.x) > end.x ||
      y + static_cast<int>(place.size.y) > end.y)
    SDL_SetWindowPosition(w, place.position.x, place.position.y);
}

kelvo::Result<void> set_native_icon(SDL_Window* w, const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.width > 32768 || icon.height > 32768 ||
      icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
    return kelvo::failf("icon of {} x {} with {} bytes", icon.width, icon.height, icon.rgba.size());
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()),
                                                      static_cast<int>(icon.width), static_cast<int>(icon.height), 32,
                                                      static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (!s) return kelvo::failf("icon surface: {}", SDL_GetError());
  SDL_SetWindowIcon(w, s);
  SDL_FreeSurface(s);
  return {};
}

struct WindowSizes {
  glm::uvec2 physical{0};  // the drawable
  glm::uvec2 logical{1};   // the window, in SDL's window coordinates
};

WindowSizes sdl_sizes(const WindowBackend& backend) {
  auto [pw, ph] = backend.context->drawable_size();
  int lw = 0, lh = 0;
  SDL_GetWindowSize(backend.context->window(), &lw, &lh);
  return {{static_cast<std::uint32_t>(std::max(pw, 0)), static_cast<std::uint32_t>(std::max(ph, 0))},
          {static_cast<std::uint32_t>(std::max(lw, 1)), static_cast<std::uint32_t>(std::max(lh, 1))}};
}

void apply(SDL_Window* w, const Window& want, WindowBackend& backend, bool first) {
  Window& applied = backend.applied;
  if (first || want.title != applied.title) SDL_SetWindowTitle(w, want.title.c_str());
  if (first || want.present_mode != applied.present_mode) {
    // Refused by some GLX setups; harmless.
    SDL_GL_SetSwapInterval(want.present_mode == PresentMode::AutoVsync ? 1 : 0);
  }
  if (first || want.cursor_visible != applied.cursor_visible) SDL_ShowCursor(want.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
  if (((first && want.icon) || want.icon != applied.icon) && want.icon) {
    if (auto set = set_native_icon(w, *want.icon); !set) logger->warn("window icon refused: {}", set.error().message());
  }
  const bool mode_changed = first || want.mode != applied.mode ||
                            want.fullscreen_video_mode != applied.fullscreen_video_mode;
  const bool leaving_windowed = !first && applied.mode == WindowMode::Windowed && want.mode != WindowMode::Windowed;
  const bool back_to_windowed = !first && applied.mode != WindowMode::Windowed && want.mode == WindowMode::Windowed;
  if (leaving_windowed) backend.windowed_size = applied.resolution;
  if (mode_changed) {
    switch (want.mode) {
      case WindowMode::Windowed: SDL_SetWindowFullscreen(w, 0); break;
      case WindowMode::BorderlessFullscreen: SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP); break;
      case WindowMode::Fullscreen: {
        SDL_DisplayMode m{};
        const int display = std::max(SDL_GetWindowDisplayIndex(w), 0);
        if (want.fullscreen_video_mode) {
          SDL_DisplayMode target{};
          target.w = static_cast<int>(want.fullscreen_video_mode->physical_size.x);
          target.h = static_cast<int>(want.fullscreen_video_mode->physical_size.y);
          target.refresh_rate = static_cast<int>(want.fullscreen_video_mode->refresh_rate_millihertz / 1000);
          if (!SDL_GetClosestDisplayMode(display, &target, &m)) SDL_GetCurrentDisplayMode(display, &m);
        } else {
          SDL_GetCurrentDisplayMode(display, &m);
        }
        SDL_SetWindowDisplayMode(w, &m);
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN);
        break;
      }
    }
  }
  if (want.mode == WindowMode::Windowed) {
    // The size asked for; else, back from a fullscreen mode, the size the
    // window had before it (leaving fullscreen does not give it back
    // everywhere: not without a window manager). The resolution otherwise
    // follows the window (what the fullscreen mode gave it), so it asks for
    // nothing.
    std::optional<glm::uvec2> size;
    if (first || want.resolution != applied.resolution) {
      size = want.resolution;
    } else if (back_to_windowed && backend.windowed_size.x > 0 && backend.windowed_size.y > 0) {
      size = backend.windowed_size;
    }
    if (size) resize_on_screen(w, *size);
  }
  if (first || want.visible != applied.visible) {
    if (want.visible) {
      SDL_ShowWindow(w);
    } else {
      SDL_HideWindow(w);
    }
  }
  applied = want;
}

}  // namespace

WindowPlace fit_to_display(glm::uvec2 size, const DisplayBounds& usable) {
  size = glm::max(size, glm::uvec2(1));
  if (usable.size.x == 0 || usable.size.y == 0) return {usable.origin, size};
  const glm::uvec2 fitted = glm::min(size, usable.size);
  return {usable.origin + glm::ivec2((usable.size - fitted) / 2u), fitted};
}

kelvo::Result<void> set_window_icon(WindowBackend& backend, const WindowIcon& icon) {
  if (!backend.context) return kelvo::fail("no native window");
  if (auto set = set_native_icon(backend.context->window(), icon); !set) return set;
  backend.applied.icon = icon;  // a `Window` that carries the same icon is not set again
  return {};
}

std::string clipboard_text() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return {};
  char* t = SDL_GetClipboardText();
  std::string out = t ? t : "";
  SDL_free(t);
  return out;
}

void set_cursor_position(World& world, glm::vec2 position) {
  auto* backend = world.resource_untracked<WindowBackend>();
  if (!backend || !backend->context) return;
  SDL_WarpMouseInWindow(backend->context->window(), static_cast<int>(position.x), static_cast<int>(position.y));
}

bool set_clipboard_text(const std::string& text) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  return SDL_SetClipboardText(text.c_str()) == 0;
}

void WindowPlugin::build(App& app) {
  app.init_resource<input::InputSnapshot>();
  app.add_message<WindowCloseRequested>();
  app.add_message<QuitRequested>();
  app.add_message<WindowResized>();
  if (headless) return;
  // A closed window is a close request of its own, no request to quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  render::GlWindowOptions o;
  o.title = primary_window.title;
  o.width = static_cast<int>(primary_window.resolution.x);
  o.height = static_cast<int>(primary_window.resolution.y);
  o.visible = primary_window.visible;
  o.vsync = primary_window.present_mode == PresentMode::AutoVsync;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    logger->warn("no gamepad support: {}", SDL_GetError());
  }
  // A window larger than its screen opens with its edges off it (SDL
  // centres it even so): it opens within the usable area of the first
  // display instead, centred there. The video subsystem is started here to
  // ask for that area, and the context holds it from then on.
  const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (video) {
    if (const std::optional<DisplayBounds> usable = usable_bounds(0)) {
      const WindowPlace place = fit_to_display(primary_window.resolution, *usable);
      o.width = static_cast<int>(place.size.x);
      o.height = static_cast<int>(place.size.y);
      o.position = std::pair{place.position.x, place.position.y};
    }
  }
  auto ctx = render::GlContext::create(o);
  if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!ctx) {
    // The game cannot run without its window: say why and stop.
    app.fail(fmt::format("cannot open the game window: {}", ctx.error().chain()));
    return;
  }
  WindowBackend backend;
  backend.context = std::make_shared<render::GlContext>(std::move(*ctx));
  Window w = primary_window;
  apply(backend.context->window(), w, backend, true);
  const WindowSizes sizes = sdl_sizes(backend);
  w.physical_size = sizes.physical;
  w.resolution = sizes.logical;
  backend.applied = w;
  app.world().spawn(std::move(w), PrimaryWindow{}, Name("primary window"));
  app.insert_resource(read_primary_monitor());
  for (Monitor& m : read_monitors()) app.world().spawn(std::move(m));
  app.insert_resource(std::move(backend));
  app.insert_resource(detail::InputCollectorBox{});
  app.add_systems(PreUpdate, system<poll_window_events>().in_set(WindowSystems::Poll));
  app.add_systems(Last, system<apply_window_changes>());
  if (exit_on_close) app.add_systems(PreUpdate, system<exit_on_window_close>().after(WindowSystems::Poll));
  app.add_systems(PreUpdate, system<exit_on_quit_request>().after(WindowSystems::Poll));
}

void poll_window_events(ResMut<input::InputSnapshot> snapshot, Res<detail::InputCollectorBox> input,
                        ResMut<WindowBackend> backend, Query<Entity, Mut<Window>, With<PrimaryWindow>> windows,
                        MessageWriter<WindowCloseRequested> closes, MessageWriter<QuitRequested> quits,
                        MessageWriter<WindowResized> resizes, Query<Entity, With<Monitor>> monitors,
                        Commands commands) {
  input::SdlInputCollector& collector = *input->collector;
  input::InputSnapshot& snap = *snapshot;
  collector.begin_frame(snap);
  auto primary = windows.begin();
  const bool has_window = primary != windows.end();
  bool displays_changed = false;
  bool closed = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (collector.handle(e, snap)) continue;
    if (e.type == SDL_DISPLAYEVENT && (e.display.event == SDL_DISPLAYEVENT_CONNECTED ||
                                       e.display.event == SDL_DISPLAYEVENT_DISCONNECTED)) {
      displays_changed = true;
      continue;
    }
    if (e.type == SDL_QUIT) {
      // A window system that still follows the closing of the last window
      // with a quit of its own: that quit is the close's.
      if (!closed) quits.write(QuitRequested{});
      continue;
    }
    if (!has_window) continue;
    auto [win, window] = *primary;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
      closes.write(WindowCloseRequested{win});
      closed = true;
    }
  }
  collector.end_frame(snap);
  // Whatever changed the size (a resize, a mode change, a new desktop mode),
  // and whether or not an event said so: the UI, the input and the cameras
  // measure with these.
  if (has_window) {
    auto [win, window] = *primary;
    const WindowSizes sizes = sdl_sizes(backend.read());
    // Compared with what SDL had: a size asked for since (not applied yet)
    // stays asked for.
    Window& applied = backend.bypass_change_detection().applied;
    if (sizes.physical != applied.physical_size || sizes.logical != applied.resolution) {
      const bool asked = window.read().resolution != applied.resolution;
      applied.physical_size = sizes.physical;
      applied.resolution = sizes.logical;
      window->physical_size = sizes.physical;
      if (!asked) window->resolution = sizes.logical;
      resizes.write(WindowResized{win, sizes.physical});
    }
  }
  if (displays_changed) {
    for (Entity m : monitors.entities()) commands.despawn(m);
    for (Monitor& m : read_monitors()) commands.spawn(std::move(m));
  }
}

void apply_window_changes(ResMut<WindowBackend> backend, Query<const Window&, With<PrimaryWindow>> windows) {
  auto primary = windows.begin();
  if (primary == windows.end()) return;
  const Window& w = *primary;
  WindowBackend& b = backend.bypass_change_detection();
  if (!(w == b.applied)) apply(b.context->window(), w, b, false);
}

void exit_on_window_close(MessageReader<WindowCloseRequested> closes, MessageWriter<AppExit> exit) {
  if (closes.is_empty()) return;
  closes.clear();
  exit.write(AppExit{0});
}

void exit_on_quit_request(MessageReader<QuitRequested> quits, MessageWriter<AppExit> exit) {
  if (quits.is_empty()) return;
  quits.clear();
  exit.write(AppExit{0});
}

}  // namespace engine::window
