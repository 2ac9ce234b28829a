#pragma once
// The graphics settings in the app: every change of the settings' graphics
// section, wherever it came from (settings screen, console, first-run choice,
// forced preset), is noticed once a frame by `detect_changes` and handed to the
// apply systems in the same frame as one `GraphicsChanged`.
//
// Update chain: autodetect_preset, apply_console_preset, detect_changes, then
// apply_window, apply_ui_scale, apply_camera, apply_materials, apply_shadows.

#include <functional>
#include <optional>
#include <vector>

#include "graphics/changed.hpp"
#include "graphics/hardware.hpp"
#include "graphics/presets.hpp"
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

// Message of the console's "/preset": a preset, or none to show the current one.
struct PresetCommand {
  std::optional<GraphicsPreset> preset;
};

// The sun's directional light entity (its owner, the sky, marks it).
struct Sun {};

// Resource: how the materials of other domains take the quality knobs. Each
// material plugin adds a writer that updates its materials from the section;
// `apply_materials` calls them once at start and on every change.
struct MaterialQualityWriters {
  std::vector<std::function<void(engine::World&, const GraphicsConfig&)>> writers;
};

// The quality tables (a level above 4 counts as 4).
float terrain_quality(std::uint8_t ground_detail);  // 0, 0.5, 1, 1.4, 1.8
float water_quality(std::uint8_t water);            // 0, 0.55, 1, 1, 1
float sky_quality(std::uint8_t sky_detail);          // 0, 0, 1, 1, 1
float cloud_quality(std::uint8_t clouds);            // 0, 6, 9, 12, 16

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

void autodetect_preset(std::optional<engine::Res<AdapterInfo>> adapter, engine::ResMut<HwInfo> hw,
                       engine::ResMut<net::Settings> settings, engine::Local<bool> done);
void apply_console_preset(engine::MessageReader<PresetCommand> commands, engine::Res<HwInfo> hw,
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
void apply_materials(engine::World& world, engine::MessageReader<GraphicsChanged> changed, engine::Local<bool> done);

struct GraphicsPlugin {
  void build(engine::App& app);
  void finish(engine::App& app);
};

}  // namespace graphics
