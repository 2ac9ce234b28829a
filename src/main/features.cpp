#include "features.hpp"

#include <array>

#include "ambient_audio/ambient_audio.hpp"
#include "borders/plugin.hpp"
#include "camera/plugin.hpp"
#include "chat/plugin.hpp"
#include "console/guilds.hpp"
#include "console/plugin.hpp"
#include "devtools/debug_ui.hpp"
#include "devtools/stats_overlay.hpp"
#include "farm/plugin.hpp"
#include "game_plugin/plugin.hpp"
#include "graphics/plugin.hpp"
#include "ingame_hud/plugin.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/type.hpp"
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
#include "window/ui_font.hpp"

namespace game_app {

namespace {

template <class P>
constexpr FeatureRow row() {
  return {engine::type_name<P>(), [](engine::App& app) { app.add_plugins(P{}); }};
}

// The rule of which list a feature joins is at the top of features.hpp: a
// new feature is a row here, in its group, never a new `GamePlugin` place.
constexpr std::array FEATURES{
    // Input first: everything below reads the actions. The pad's navigation
    // steers features above the input (the units among them), so it comes
    // here rather than from the input plugin.
    row<input::InputPlugin>(),
    row<input::pad_nav::PadNavPlugin>(),

    // The window, the update check and the graphics settings the world's
    // look below follows.
    row<ui_font::UiFontPlugin>(),
    row<window_icon::WindowIconPlugin>(),
    row<update_check::UpdateCheckPlugin>(),
    row<graphics::GraphicsPlugin>(),

    // The world's look and sound: the ground's materials, trees, the clock,
    // weather and sky, the planet, the sea, the camera, the screen's
    // grading and the ambience.
    row<materials::GrassPlugin>(),
    row<materials::RiversPlugin>(),
    row<trees::TreesPlugin>(),
    row<sky::clock::ClockPlugin>(),
    row<sky::weather::WeatherPlugin>(),
    row<sky::SkyPlugin>(),
    row<planet::PlanetPlugin>(),
    row<materials::OceanPlugin>(),
    row<camera::OrbitCameraPlugin>(),
    row<sky::post_fx::PostFxPlugin>(),
    row<sky::lut_grading::LutGradingPlugin>(),
    row<ambient_audio::AmbientAudioPlugin>(),

    // The developer's aids: the click probe, the statistics, screenshots.
    row<debug_ui::DebugUiPlugin>(),
    row<stats::StatsPlugin>(),
    row<screenshot::ScreenshotPlugin>(),

    // The console and the guild commands it carries.
    row<console::ConsolePlugin>(),
    row<guilds::GuildsPlugin>(),

    // The world's features that need no screen: the fog of war, farms,
    // scattered props.
    row<sky::fog::FogPlugin>(),
    row<farm::FarmPlugin>(),
    row<scatter::ScatterPlugin>(),

    // The connection, then the game mode: its states, `Session` and its
    // thirteen places, in their own order (src/game_plugin/plugin.cpp).
    row<net::NetPlugin>(),
    row<game::GamePlugin>(),

    // What the game shows over the world once the game mode exists: the
    // HUD, the territories' borders, the chat.
    row<hud::HudPlugin>(),
    row<plugins::borders::BordersPlugin>(),
    row<chat::ChatPlugin>(),
    // The store integration's `SteamPlugin` would end the list; it registers
    // nothing, so it has no row.
};

}  // namespace

std::span<const FeatureRow> feature_table() { return FEATURES; }

}  // namespace game_app
