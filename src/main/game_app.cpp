#include "game_app.hpp"

#include <utility>

#include "ambient_audio/ambient_audio.hpp"
#include "asset_bundle/asset_bundle.hpp"
#include "borders/plugin.hpp"
#include "camera/plugin.hpp"
#include "chat/plugin.hpp"
#include "console/guilds.hpp"
#include "console/plugin.hpp"
#include "devtools/click_probe.hpp"
#include "devtools/stats_overlay.hpp"
#include "farm/plugin.hpp"
#include "game/world_messages.hpp"
#include "game_plugin/plugin.hpp"
#include "graphics/plugin.hpp"
#include "ingame_hud/plugin.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "materials/plugins.hpp"
#include "net/net.hpp"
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

namespace game_app {

void add_default_plugins(engine::App& app, engine::window::Window window) {
  engine::window::WindowPlugin w;
  w.primary_window = std::move(window);
  app.add_plugins(engine::HeadlessPlugins{}, std::move(w), engine::render::RenderPlugin{},
                  engine::ui::UiPlugin{.pointer_over_ui = false},
                  engine::audio::AudioPlugin{});
}

// Plugins not built yet keep their place as comments.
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

engine::window::Window primary_window(const net::GraphicsConfig& g, bool windowed) {
  engine::window::Window w;
  w.title = "Kelvo Dawn";
  w.mode = engine::window::WindowMode::Windowed;
  w.present_mode = g.vsync ? engine::window::PresentMode::AutoVsync : engine::window::PresentMode::AutoNoVsync;
  if (g.resolution && (g.display_mode != net::DisplayMode::Borderless || windowed))
    w.resolution = {g.resolution->width, g.resolution->height};
  return w;
}

void build_game(engine::App& app, net::Settings settings, const game::CommandLine& cl) {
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
}

}  // namespace game_app
