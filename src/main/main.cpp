// Entry point of Kelvo Dawn. The mount comes first in every mode: it settles the
// installation root (and the current directory) before anything reads a file.
// Then the command line picks the application: the game, or one of the tools.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ambient_audio/ambient_audio.hpp"
#include "asset_bundle/asset_bundle.hpp"
#include "borders/plugin.hpp"
#include "camera/plugin.hpp"
#include "chat/plugin.hpp"
#include "console/guilds.hpp"
#include "console/plugin.hpp"
#include "devtools/character_debug.hpp"
#include "devtools/click_probe.hpp"
#include "devtools/icon_render.hpp"
#include "devtools/stats_overlay.hpp"
#include "editor/plugin.hpp"
#include "farm/plugin.hpp"
#include "game/launch.hpp"
#include "game/world_messages.hpp"
#include "game_plugin/plugin.hpp"
#include "graphics/plugin.hpp"
#include "graphics/presets.hpp"
#include "ingame_hud/plugin.hpp"
#include "input/plugin.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/imgui.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "materials/plugins.hpp"
#include "net/net.hpp"
#include "net/settings.hpp"
#include "pad_nav/plugin.hpp"
#include "planet/plugin.hpp"
#include "scatter/plugin.hpp"
#include "sky/clock.hpp"
#include "sky/fog.hpp"
#include "sky/lut_grading.hpp"
#include "sky/post_fx.hpp"
#include "sky/sky.hpp"
#include "sky/weather_plugin.hpp"
#include "trees/plugin.hpp"
#include "update/check.hpp"
#include "window/icon.hpp"
#include "window/screenshot.hpp"
#include "world_data.hpp"

namespace {

// The game's clear colour, sRGB.
constexpr glm::vec4 GAME_CLEAR{0.004f, 0.006f, 0.015f, 1.0f};

// The framework's default plugins with the game's primary window.
void add_default_plugins(engine::App& app, engine::window::Window window) {
  engine::window::WindowPlugin w;
  w.primary_window = std::move(window);
  app.add_plugins(engine::HeadlessPlugins{}, std::move(w), engine::render::RenderPlugin{},
                  engine::ui::UiPlugin{.pointer_over_ui = false},
                  engine::audio::AudioPlugin{});
}

// The feature plugins of the game, in their fixed order: this list is the one
// place that order lives. Plugins not built yet keep their place as comments.
void add_feature_plugins(engine::App& app) {
  app.add_plugins(input::InputPlugin{});
  // The pad's navigation steers features above the input (the units among
  // them), so it comes here rather than from the input plugin.
  app.add_plugins(input::pad_nav::PadNavPlugin{});
  app.add_plugins(ui_font::UiFontPlugin{});
  app.add_plugins(window_icon::WindowIconPlugin{});
  app.add_plugins(update_check::UpdateCheckPlugin{});
  app.add_plugins(graphics::GraphicsPlugin{});
  app.add_plugins(materials::GrassPlugin{});
  app.add_plugins(materials::RiversPlugin{});
  app.add_plugins(trees::TreesPlugin{});
  app.add_plugins(sky::clock::ClockPlugin{});
  app.add_plugins(sky::weather::WeatherPlugin{});
  app.add_plugins(sky::SkyPlugin{});
  app.add_plugins(planet::PlanetPlugin{});
  app.add_plugins(materials::OceanPlugin{});
  app.add_plugins(camera::OrbitCameraPlugin{});
  app.add_plugins(sky::post_fx::PostFxPlugin{});
  app.add_plugins(sky::lut_grading::LutGradingPlugin{});
  app.add_plugins(ambient_audio::AmbientAudioPlugin{});
  app.add_plugins(debug_ui::DebugUiPlugin{});
  app.add_plugins(stats::StatsPlugin{});
  app.add_plugins(screenshot::ScreenshotPlugin{});
  app.add_plugins(console::ConsolePlugin{});
  app.add_plugins(guilds::GuildsPlugin{});
  app.add_plugins(sky::fog::FogPlugin{});
  app.add_plugins(farm::FarmPlugin{});
  app.add_plugins(scatter::ScatterPlugin{});
  app.add_plugins(net::NetPlugin{});
  app.add_plugins(game::GamePlugin{});  // the screens and the game's features, in their own order
  app.add_plugins(hud::HudPlugin{});
  app.add_plugins(plugins::borders::BordersPlugin{});
  app.add_plugins(chat::ChatPlugin{});
  // SteamPlugin
}

// The primary window: always windowed at first (the graphics plugin applies
// the display mode), at the stored resolution unless that belongs to a
// borderless window.
engine::window::Window primary_window(const net::GraphicsConfig& g, bool windowed) {
  engine::window::Window w;
  w.title = "Kelvo Dawn";
  w.mode = engine::window::WindowMode::Windowed;
  w.present_mode = g.vsync ? engine::window::PresentMode::AutoVsync : engine::window::PresentMode::AutoNoVsync;
  if (g.resolution && (g.display_mode != net::DisplayMode::Borderless || windowed))
    w.resolution = {g.resolution->width, g.resolution->height};
  return w;
}

int run_game(const game::CommandLine& cl) {
  net::Settings settings = net::Settings::load();
  if (auto preset = graphics::preset_override()) graphics::apply_preset(settings.graphics, *preset);
  if (cl.windowed) settings.graphics.display_mode = net::DisplayMode::Windowed;
  {
    engine::App app;
    asset_bundle::register_source(app);
    const engine::window::Window window = primary_window(settings.graphics, cl.windowed);
    app.insert_resource(camera::ClearColor{GAME_CLEAR});
    app.insert_resource(cl.launch);
    app.insert_resource(std::move(settings));
    add_default_plugins(app, window);
    add_feature_plugins(app);
    // The planet's tree seasons follow the game clock.
    app.insert_resource(planet::GameTimeSource{[&world = app.world()] {
      const auto* clock = world.resource<game::GameClock>();
      return clock ? clock->time : 0.0;
    }});
    const engine::AppExit exit = app.run();
    // A game that could not start (no window, no renderer) says so in its
    // status; once it ran, closing it is a success whatever ended it.
    if (app.failed()) return exit.code;
  }  // the app's resources (an in-process server among them) go here
  return 0;
}

// The character debug scene: its own application, no network, no settings,
// nothing saved.
int run_character() {
  engine::App app;
  asset_bundle::register_source(app);
  app.insert_resource(camera::ClearColor{devtools::character_debug::CLEAR_SRGB});
  engine::window::Window window;
  window.title = "Kelvo Dawn — Character Debug";
  add_default_plugins(app, window);
  app.add_plugins(ui_font::UiFontPlugin{});
  app.add_plugins(devtools::character_debug::CharacterDebugPlugin{});
  const engine::AppExit exit = app.run();
  return app.failed() ? exit.code : 0;
}

// The icon renderer: exits once every icon is written (or given up).
int run_icons(const std::vector<std::string>& names) {
  engine::App app;
  asset_bundle::register_source(app);
  app.insert_resource(camera::ClearColor{devtools::character_debug::CLEAR_SRGB});
  engine::window::Window window;
  window.title = "Kelvo Dawn — Icon Render";
  add_default_plugins(app, window);
  app.add_plugins(devtools::icon_render::IconRenderPlugin{names});
  const engine::AppExit exit = app.run();
  return app.failed() ? exit.code : 0;
}

// The composite editor: the default plugins, ImGui for its panels and the
// editor itself. Without a window ImGui ends the app with a message.
int run_composite(const game::CommandLine& cl) {
  engine::App app;
  asset_bundle::register_source(app);
  engine::window::Window window;
  window.title = "Kelvo Dawn — Composite Editor";
  add_default_plugins(app, window);
  composite_editor::CompositeEditorPlugin editor;
  if (cl.composite_file) editor.open = std::filesystem::path(*cl.composite_file);
  app.add_plugins(engine::ui::ImGuiPlugin{}, std::move(editor));
  const engine::AppExit exit = app.run();
  return exit.code;
}

}  // namespace

int main(int argc, char** argv) {
  vfs::init_and_announce();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  graphics::set_process_args(args);
  const game::CommandLine cl = game::parse_command_line(args, [](const char* name) -> std::optional<std::string> {
    // The balance path is taken as the operating system gives it.
    if (std::string_view(name) == "KELVO_BALANCE") {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    }
    return kelvo::env_var(name);
  });
  switch (cl.mode) {
    case game::Mode::Character: return run_character();
    case game::Mode::Composite: return run_composite(cl);
    case game::Mode::Icons: return run_icons(cl.icon_filters);
    case game::Mode::Game: break;
  }
  // The mount made the installation root the current directory.
  std::error_code ec;
  if (auto why = world_data::missing(std::filesystem::current_path(ec))) return world_data::refuse_start(*why);
  return run_game(cl);
}
