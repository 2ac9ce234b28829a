#include "game_app.hpp"

#include <utility>

#include <malloc.h>

#include "asset_bundle/asset_bundle.hpp"
#include "camera/plugin.hpp"
#include "features.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/audio/audio.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "planet/plugin.hpp"

namespace game_app {

void add_default_plugins(engine::App& app, engine::window::Window window, bool exit_on_close) {
  engine::window::WindowPlugin w;
  w.primary_window = std::move(window);
  w.exit_on_close = exit_on_close;
  app.add_plugins(engine::HeadlessPlugins{}, std::move(w), engine::render::RenderPlugin{},
                  engine::ui::UiPlugin{.pointer_over_ui = false},
                  engine::audio::AudioPlugin{});
}

void add_feature_plugins(engine::App& app) {
  for (const FeatureRow& row : feature_table()) row.add(app);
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

void keep_freed_memory() {
  // Every frame's drawing frees and takes again many large blocks (on this
  // software renderer, the transformed vertices of each draw). Handed back
  // to the system at each free, the heap's top trimmed and the largest
  // blocks unmapped, they came back as fresh pages faulted in and zeroed
  // on the game's own thread: a third of its time in a frame near the
  // capital. Kept in the heap, they are reused.
  mallopt(M_TRIM_THRESHOLD, KEPT_FREE_MEMORY);
  mallopt(M_MMAP_THRESHOLD, KEPT_BLOCK_SIZE);
}

void build_game(engine::App& app, net::Settings settings, const game::CommandLine& cl) {
  keep_freed_memory();
  asset_bundle::register_source(app);
  const engine::window::Window window = primary_window(settings.graphics, cl.windowed);
  app.insert_resource(camera::ClearColor{GAME_CLEAR});
  app.insert_resource(cl.launch);
  app.insert_resource(std::move(settings));
  // The pause menu answers the window's close button: a single-player
  // village is not thrown away unasked.
  add_default_plugins(app, window, false);
  add_feature_plugins(app);
  // The planet's tree seasons follow the game clock.
  app.insert_resource(planet::GameTimeSource{[&world = app.world()] {
    const auto* clock = world.resource<game::GameClock>();
    return clock ? clock->time : 0.0;
  }});
}

}  // namespace game_app
