#pragma once
// The graphics settings in the app: every change of the settings' graphics
// section, wherever it came from (settings screen, console, first-run choice,
// forced preset), is noticed once a frame by `detect_changes` and handed to the
// apply systems in the same frame as one `GraphicsChanged`.
//
// Start-up: log_hardware. Update chain (`GraphicsSet::Changes`): autodetect_preset,
// apply_console_preset, detect_changes, then apply_window, apply_ui_scale,
// apply_camera, apply_shadows. Materials take their quality knobs in systems
// of their own (materials::MaterialPlugin) after the chain.

#include <optional>
#include <vector>

#include "game_state/console_command.hpp"
#include "graphics/changed.hpp"
#include "graphics/hardware.hpp"
#include "graphics/presets.hpp"
#include "graphics/quality.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/settings.hpp"
#include "camera/orbit.hpp"

namespace graphics {

// Resource: the graphics section as it was when `GraphicsChanged` was last sent.
struct Applied {
  GraphicsConfig config;
};

// The sun's directional light entity (its owner, the sky, marks it).
struct Sun {};

// The sun's shadow set-up for a level (≥ 1) and the camera distance.
struct ShadowSetup {
  float depth_bias = 0, normal_bias = 0;
  int map_size = 0;
  engine::render::CascadeShadowConfig cascades;
};
ShadowSetup shadow_setup(std::uint8_t shadows, float camera_distance);

// The fullscreen video mode for a resolution: among the modes of exactly that
// size the highest refresh rate (the later one on a tie); none: the current mode.
std::optional<engine::window::VideoMode> fullscreen_mode(const std::vector<engine::window::VideoMode>& modes,
                                                         std::optional<net::Resolution> resolution);

// Whether two graphics sections differ, and whether terrain must be rebuilt.
std::optional<GraphicsChanged> compare(const GraphicsConfig& now, const GraphicsConfig& applied);

// Start-up: the hardware as far as it is known (no adapter yet) and the
// preset in effect.
void log_hardware(engine::Res<HwInfo> hw, engine::Res<net::Settings> settings);
// Once the adapter is known: "[gfx] GPU: …", then the forced preset or, on a
// first run, the one for this hardware (saved).
void autodetect_preset(std::optional<engine::Res<AdapterInfo>> adapter, engine::ResMut<HwInfo> hw,
                       engine::ResMut<net::Settings> settings, engine::Local<bool> done);
// The console's "/preset": a preset to apply and save, or SHOW for the
// current preset, the hardware and the recommendation.
void apply_console_preset(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<HwInfo> hw,
                          engine::ResMut<net::Settings> settings);
void detect_changes(engine::Res<net::Settings> settings, engine::ResMut<Applied> applied,
                    engine::MessageWriter<GraphicsChanged> changed);
void apply_camera(engine::MessageReader<GraphicsChanged> changed, engine::Res<net::Settings> settings,
                  engine::Query<engine::Entity, engine::With<engine::render::Camera3d>> cameras, engine::Commands commands,
                  engine::Local<bool> done);
void apply_window(engine::MessageReader<GraphicsChanged> changed, engine::Res<net::Settings> settings,
                  std::optional<engine::Res<engine::window::PrimaryMonitor>> monitor,
                  engine::Query<engine::Mut<engine::window::Window>> windows, engine::Local<bool> done);
void apply_shadows(engine::MessageReader<GraphicsChanged> changed, engine::Res<net::Settings> settings,
                   std::optional<engine::Res<camera::OrbitCam>> cam,
                   engine::Query<engine::Entity, engine::Mut<engine::render::DirectionalLight>, engine::With<Sun>> suns,
                   std::optional<engine::ResMut<engine::render::DirectionalLightShadowMap>> map,
                   engine::Commands commands, engine::Local<std::optional<float>> last);
void apply_ui_scale(engine::Res<net::Settings> settings, std::optional<engine::ResMut<engine::ui::UiScale>> scale);

struct GraphicsPlugin {
  void build(engine::App& app);
  void finish(engine::App& app);
};

}  // namespace graphics
