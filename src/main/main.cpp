// Entry point of Kelvo Dawn. The mount comes first in every mode: it settles the
// installation root (and the current directory) before anything reads a file.
// Then the command line picks the application: the game, or one of the tools.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asset_bundle/asset_bundle.hpp"
#include "camera/plugin.hpp"
#include "composite/plugin.hpp"
#include "devtools/character_debug.hpp"
#include "devtools/icon_render.hpp"
#include "editor/plugin.hpp"
#include "game/launch.hpp"
#include "game_app.hpp"
#include "graphics/presets.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/engine/ui/imgui.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "net/settings.hpp"
#include "window/ui_font.hpp"
#include "world_data.hpp"

namespace {

int run_game(const game::CommandLine& cl) {
  net::Settings settings = net::Settings::load();
  if (auto preset = graphics::preset_override()) graphics::apply_preset(settings.graphics, *preset);
  if (cl.windowed) settings.graphics.display_mode = net::DisplayMode::Windowed;
  {
    engine::App app;
    game_app::build_game(app, std::move(settings), cl);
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
  app.insert_resource(camera::ClearColor{camera::TOOL_CLEAR_SRGB});
  engine::window::Window window;
  window.title = "Kelvo Dawn — Character Debug";
  game_app::add_default_plugins(app, window);
  app.add_plugins(ui_font::UiFontPlugin{});
  app.add_plugins(devtools::character_debug::CharacterDebugPlugin{});
  const engine::AppExit exit = app.run();
  return app.failed() ? exit.code : 0;
}

// The icon renderer: exits once every icon is written (or given up).
int run_icons(const std::vector<std::string>& names) {
  engine::App app;
  asset_bundle::register_source(app);
  app.insert_resource(camera::ClearColor{camera::TOOL_CLEAR_SRGB});
  engine::window::Window window;
  window.title = "Kelvo Dawn — Icon Render";
  game_app::add_default_plugins(app, window);
  app.add_plugins(game::composite::CompositePlugin{}, devtools::icon_render::IconRenderPlugin{names});
  const engine::AppExit exit = app.run();
  return app.failed() ? exit.code : 0;
}

// The composite editor: the default plugins, ImGui for its panels and the
// editor itself. Without a window ImGui ends the app with a message.
int run_composite(const game::CommandLine& cl) {
  engine::App app;
  asset_bundle::register_source(app);
  app.insert_resource(camera::ClearColor{camera::TOOL_CLEAR_SRGB});
  engine::window::Window window;
  window.title = "Kelvo Dawn — Composite Editor";
  game_app::add_default_plugins(app, window);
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
