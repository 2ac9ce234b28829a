/*
 * Carries the graphics settings to the window, the camera, the sun and the UI scale. Presets
 * chosen at first run, forced or typed in the console only edit net::Settings; detect_changes then
 * compares that section with Applied and sends one GraphicsChanged, which the window, camera and
 * shadow systems drain. Those three also keep a Local, because Applied starts equal to the
 * settings and an unchanged start therefore sends no message. The UI scale is compared directly on
 * each run instead. The chain built in GraphicsPlugin::build matters: edits must come before the
 * comparison, and the comparison before the appliers, for a change to land in the same frame.
 */
#include "graphics/plugin.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "kelvo/base/log.hpp"
#include "camera/plugin.hpp"
#include "kelvo/engine/render/gl.hpp"

namespace graphics {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::graphics");

using engine::render::DirectionalLight;

// Keeps the index inside the five-entry tables below: a stored level of 9 reads entry 4.
std::size_t level(std::uint8_t v) { return std::min<std::size_t>(v, 4); }

std::string_view display_mode_name(DisplayMode m) {
  switch (m) {
    case DisplayMode::Windowed: return "Windowed";
    case DisplayMode::Borderless: return "Borderless";
    case DisplayMode::Fullscreen: return "Fullscreen";
  }
  return "Windowed";
}

// Counts and marks read the messages since the last run.
std::size_t drain(engine::MessageReader<GraphicsChanged>& changed) {
  // The count has to be taken before clear() empties the reader.
  const std::size_t n = changed.len();
  changed.clear();
  return n;
}

}  // namespace

float terrain_quality(std::uint8_t v) { return std::array{0.0f, 0.5f, 1.0f, 1.4f, 1.8f}[level(v)]; }
float water_quality(std::uint8_t v) { return std::array{0.0f, 0.55f, 1.0f, 1.0f, 1.0f}[level(v)]; }
float sky_quality(std::uint8_t v) { return std::array{0.0f, 0.0f, 1.0f, 1.0f, 1.0f}[level(v)]; }
float cloud_quality(std::uint8_t v) { return std::array{0.0f, 6.0f, 9.0f, 12.0f, 16.0f}[level(v)]; }
float entity_detail(std::uint8_t v) { return std::array{0.35f, 0.55f, 0.8f, 1.0f, 1.25f}[level(v)]; }
float cloud_jitter(const GraphicsConfig& g) { return g.aa == AntiAliasing::Taa ? 1.0f : 0.0f; }

engine::render::AmbientOcclusionQuality ambient_occlusion_quality(std::uint8_t ssao) {
  using engine::render::AmbientOcclusionQuality;
  return std::array{AmbientOcclusionQuality::Low, AmbientOcclusionQuality::Low, AmbientOcclusionQuality::Medium,
                    AmbientOcclusionQuality::High, AmbientOcclusionQuality::Ultra}[level(ssao)];
}

// Level 0 is raised to 1, so entry 0 of each table is only a filler. Example for level 3 at
// distance 20: the shadows reach 200, within 150 to 380, and the first cascade ends at 0.22 * 200
// = 44. At distance 10 the reach is held at 150, and the first cascade's 33 is lifted to 35.
ShadowSetup shadow_setup(std::uint8_t shadows, float d) {
  const std::size_t i = std::max<std::size_t>(level(shadows), 1);
  constexpr float depth[] = {0, 0.08f, 0.07f, 0.06f, 0.05f};
  constexpr float normal[] = {0, 4.8f, 4.0f, 3.2f, 2.8f};
  constexpr int size[] = {0, 1024, 2048, 4096, 4096};
  constexpr float far_max[] = {0, 180, 260, 380, 520};
  constexpr float first_min[] = {0, 45, 40, 35, 30};
  ShadowSetup s;
  s.depth_bias = depth[i];
  s.normal_bias = normal[i];
  s.map_size = size[i];
  // Each far_max used must stay at or above 150, since std::clamp requires its bounds in order.
  const float dmax = std::clamp(10.0f * d, 150.0f, far_max[i]);
  s.cascades.num_cascades = 3;
  s.cascades.minimum_distance = 1.0f;
  s.cascades.maximum_distance = dmax;
  s.cascades.first_cascade_far_bound = std::min(std::max(0.22f * dmax, first_min[i]), 0.5f * dmax);
  s.cascades.overlap_proportion = 0.25f;
  return s;
}

std::optional<engine::window::VideoMode> fullscreen_mode(const std::vector<engine::window::VideoMode>& modes,
                                                         std::optional<net::Resolution> resolution) {
  if (!resolution) return std::nullopt;
  std::optional<engine::window::VideoMode> best;
  for (const auto& m : modes) {
    if (m.physical_size != glm::uvec2(resolution->width, resolution->height)) continue;
    // With 1920 x 1080 offered at 60000 and 144000 millihertz, the second is kept. The >= lets a
    // later mode replace an equal one.
    if (!best || m.refresh_rate_millihertz >= best->refresh_rate_millihertz) best = m;
  }
  return best;
}

// A difference in any compared field produces a message, but the rebuild flag is set by foliage
// and terrain alone: switching only bloom gives a GraphicsChanged with rebuild_terrain false.
std::optional<GraphicsChanged> compare(const GraphicsConfig& now, const GraphicsConfig& applied) {
  if (now == applied) return std::nullopt;
  return GraphicsChanged{now.foliage != applied.foliage || now.terrain != applied.terrain};
}

// Waits until AdapterInfo exists, then runs its body once, as the Local remembers it. A forced
// preset wins over the first-run choice and is not saved here, while the first-run choice is. Both
// only edit the settings; detect_changes, later in the chain, passes them on.
void autodetect_preset(std::optional<engine::Res<AdapterInfo>> adapter, engine::ResMut<HwInfo> hw,
                       engine::ResMut<net::Settings> settings, engine::Local<bool> done) {
  if (!adapter || *done) return;
  *done = true;
  hw->adapter_name = (*adapter)->name;
  hw->device_type = (*adapter)->device_type;
  hw->backend = (*adapter)->backend;
  logger->info("[gfx] GPU: {}", hw.read().summary());
  if (auto forced = preset_override()) {
    logger->info("[gfx] preset forzato da riga di comando/ambiente: {}", preset_name(*forced));
    apply_preset(settings->graphics, *forced);
  } else if (settings.read().first_run) {
    const GraphicsPreset p = classify_gpu(hw.read());
    logger->info("[gfx] primo avvio: preset scelto per questo hardware → {}", preset_name(p));
    apply_preset(settings->graphics, p);
    net::Settings::save(settings.read());
  }
}

void log_hardware(engine::Res<HwInfo> hw, engine::Res<net::Settings> settings) {
  // Said at start whether an adapter is ever found: its texts show as "?"
  // until autodetect_preset names it.
  logger->info("[gfx] hardware: {}", hw->summary());
  const GraphicsConfig& g = settings->graphics;
  const std::string res = g.resolution ? fmt::format("{} \u00d7 {}", g.resolution->width, g.resolution->height)
                                       : std::string("Native");
  logger->info("[gfx] preset attivo: {} (res {}, {})", preset_name(g.preset), res, display_mode_name(g.display_mode));
}

// Commands are handled in order, and each valid preset is saved at once. If Low and Ultra arrive
// in the same frame, Ultra remains and detect_changes sends a single message for the result.
void apply_console_preset(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<HwInfo> hw,
                          engine::ResMut<net::Settings> settings) {
  for (const game::ConsoleCommand& c : commands.read()) {
    const auto* p = c.get_if<game::ConsoleCommand::Preset>();
    if (!p) continue;
    // The cast is made only for values up to Ultra; any larger value changes nothing and logs the
    // report instead.
    if (p->preset <= static_cast<std::uint8_t>(GraphicsPreset::Ultra)) {
      const auto preset = static_cast<GraphicsPreset>(p->preset);
      apply_preset(settings->graphics, preset);
      net::Settings::save(settings.read());
      logger->info("[gfx] preset → {}", preset_name(preset));
    } else {
      logger->info("[gfx] preset {} · hardware {} · consigliato {}", preset_name(settings.read().graphics.preset),
                   hw->summary(), preset_name(classify_gpu(*hw)));
    }
  }
}

void detect_changes(engine::Res<net::Settings> settings, engine::ResMut<Applied> applied,
                    engine::MessageWriter<GraphicsChanged> changed) {
  if (auto c = compare(settings->graphics, applied.read().config)) {
    // Applied must follow the settings here, otherwise the same difference would be found and sent
    // again every frame.
    applied->config = settings->graphics;
    changed.write(*c);
  }
}

// Brings one camera's components in line with the settings, on each change and once when a camera
// is first found. The whole set is written every time, so a change to an unrelated field such as
// rain also inserts TemporalAntiAliasing again with reset true.
void apply_camera(engine::MessageReader<GraphicsChanged> changed, engine::Res<net::Settings> settings,
                  engine::Query<engine::Entity, engine::With<engine::render::Camera3d>> cameras, engine::Commands commands,
                  engine::Local<bool> done) {
  using namespace engine::render;
  // drain stands first so that && cannot skip it; messages left unread would trigger a second run
  // later.
  if (drain(changed) == 0 && *done) return;
  std::optional<engine::Entity> cam;
  for (engine::Entity e : cameras) {
    cam = e;
    break;
  }
  // Before the first success this leaves done false, so the next frame looks for a camera again.
  if (!cam) return;
  *done = true;
  const GraphicsConfig& g = settings->graphics;
  auto e = commands.entity(*cam);
  // Temporal anti-aliasing goes with its companions; the renderer adds them
  // with it (and again with ambient occlusion for the depth prepass).
  auto remove_temporal = [&] {
    e.remove<TemporalAntiAliasing>();
    e.remove<TemporalJitter>();
    e.remove<MipBias>();
    e.remove<DepthPrepass>();
    e.remove<MotionVectorPrepass>();
  };
  switch (g.aa) {
    case AntiAliasing::Off:
      remove_temporal();
      e.remove<FxaaSettings>();
      break;
    case AntiAliasing::Fxaa:
      remove_temporal();
      e.insert(FxaaSettings{Sensitivity::High, Sensitivity::High});
      break;
    case AntiAliasing::Taa:
      e.remove<FxaaSettings>();
      e.insert(TemporalAntiAliasing{.reset = true});
      break;
  }
  if (g.bloom) {
    e.insert(camera::game_bloom());
  } else {
    e.remove<BloomSettings>();
  }
  // Levels 0 and 1 share the cheaper hardware filter; Gaussian starts at level 2.
  e.insert(g.shadows >= 2 ? ShadowFilter::Gaussian : ShadowFilter::Hardware2x2);
  // This comes after the anti-aliasing switch because remove_temporal also drops DepthPrepass,
  // which ambient occlusion needs. NormalPrepass belongs to occlusion alone and so is removed
  // here.
  if (g.ssao == 0) {
    e.remove<ScreenSpaceAmbientOcclusion>();
    e.remove<NormalPrepass>();
  } else {
    e.insert(ScreenSpaceAmbientOcclusion{ambient_occlusion_quality(g.ssao), 0.6f});
  }
  // Bloom and god rays share Hdr, so it goes only when both are off. From the Medium preset,
  // switching bloom off keeps it, because god_rays is still 2.
  if (g.bloom || g.god_rays > 0)
    e.insert(Hdr{});
  else
    e.remove<Hdr>();
}

void apply_window(engine::MessageReader<GraphicsChanged> changed, engine::Res<net::Settings> settings,
                  std::optional<engine::Res<engine::window::PrimaryMonitor>> monitor,
                  engine::Query<engine::Mut<engine::window::Window>> windows, engine::Local<bool> done) {
  using namespace engine::window;
  // A message always leads to a run. Without one, the settings are applied a single time, as soon
  // as a window exists.
  if (drain(changed) == 0) {
    if (*done || windows.count() == 0) return;
  }
  *done = true;
  const GraphicsConfig& g = settings->graphics;
  for (auto w : windows) {
    const Window& cur = w.read();
    const PresentMode present = g.vsync ? PresentMode::AutoVsync : PresentMode::AutoNoVsync;
    // Here and below, a field is compared before it is written, so a window that already matches
    // is not assigned to.
    if (cur.present_mode != present) w->present_mode = present;
    switch (g.display_mode) {
      case DisplayMode::Windowed:
        if (cur.mode != WindowMode::Windowed) w->mode = WindowMode::Windowed;
        // Without a chosen resolution the window keeps the size it has.
        if (g.resolution && cur.resolution != glm::uvec2(g.resolution->width, g.resolution->height))
          w->resolution = glm::uvec2(g.resolution->width, g.resolution->height);
        break;
      case DisplayMode::Borderless:
        if (cur.mode != WindowMode::BorderlessFullscreen) w->mode = WindowMode::BorderlessFullscreen;
        break;
      case DisplayMode::Fullscreen: {
        std::optional<VideoMode> mode;
        if (monitor) mode = fullscreen_mode((*monitor)->video_modes, g.resolution);
        // Both parts are compared because a new resolution can change the video mode while the
        // window stays fullscreen. The mode is empty when there is no monitor, no chosen
        // resolution or no mode of that size.
        if (cur.mode != WindowMode::Fullscreen || cur.fullscreen_video_mode != mode) {
          w->mode = WindowMode::Fullscreen;
          w->fullscreen_video_mode = mode;
        }
        break;
      }
    }
  }
}

void apply_shadows(engine::MessageReader<GraphicsChanged> changed, engine::Res<net::Settings> settings,
                   std::optional<engine::Res<camera::OrbitCam>> cam,
                   engine::Query<engine::Entity, engine::Mut<DirectionalLight>, engine::With<Sun>> suns,
                   std::optional<engine::ResMut<engine::render::DirectionalLightShadowMap>> map,
                   engine::Commands commands, engine::Local<std::optional<float>> last) {
  const std::size_t n = drain(changed);
  const float d = cam ? static_cast<float>((*cam)->distance) : 120.0f;
  // Without a message, the cascades are refitted only once the camera distance has moved by more
  // than a tenth of the one last used. After 20, anything from 18 to 22 is left alone. Comparing
  // with the last applied distance, not the previous frame's, lets a slow zoom add up until it
  // counts.
  if (n == 0 && *last && std::abs(d - **last) <= 0.1f * std::max(**last, 1.0f)) return;
  // last is set inside the loop, so while no sun exists it stays empty and the next frame tries
  // again.
  for (auto [entity, light] : suns) {
    *last = d;
    const GraphicsConfig& g = settings->graphics;
    // Level 0 must be dealt with before shadow_setup, which would treat it as level 1.
    if (g.shadows == 0) {
      if (light.read().shadows_enabled) light->shadows_enabled = false;
      return;
    }
    const ShadowSetup s = shadow_setup(g.shadows, d);
    light->shadows_enabled = true;
    light->shadow_depth_bias = s.depth_bias;
    light->shadow_normal_bias = s.normal_bias;
    if (map && (*map).read().size != s.map_size) (*map)->size = s.map_size;
    commands.entity(entity).insert(s.cascades);
    return;  // the first sun only
  }
}

void apply_ui_scale(engine::Res<net::Settings> settings, std::optional<engine::ResMut<engine::ui::UiScale>> scale) {
  if (!scale) return;
  const float want = settings->graphics.ui_scale;
  // NaN compares false with both bounds and would pass through the clamp, so the present scale is
  // kept instead.
  if (std::isnan(want)) return;
  // A setting of 3.0 is applied as 2.5 and one of 0.4 as 0.6; the stored setting itself is not
  // altered.
  const float s = std::clamp(want, 0.6f, 2.5f);
  if (std::abs((*scale).read().value - s) > 0.0001f) (*scale)->value = s;
}

void GraphicsPlugin::build(engine::App& app) {
  engine::World& world = app.world();
  HwInfo hw;
  hw.cpu_cores = logical_cpus();
  hw.ram_gb = installed_ram_gb();
  const auto* settings = world.resource<net::Settings>();
  app.insert_resource(std::move(hw));
  // Starting from the loaded settings means that only later edits count as changes. Without a
  // settings resource the defaults serve as the baseline.
  app.insert_resource(Applied{settings ? settings->graphics : GraphicsConfig{}});
  app.add_message<GraphicsChanged>();
  app.add_message<game::ConsoleCommand>();
  app.add_systems(engine::Startup, engine::system<log_hardware>());
  app.add_systems(engine::Update,
                  engine::chain(engine::system<autodetect_preset>(), engine::system<apply_console_preset>(),
                                engine::system<detect_changes>(),
                                engine::group<apply_window, apply_ui_scale, apply_camera, apply_shadows>())
                      .in_set(GraphicsSet::Changes));
}

// The renderer exists once its plugin finished: the adapter is named by the
// GL driver of the window's context.
void GraphicsPlugin::finish(engine::App& app) {
  auto* backend = app.world().resource_untracked<engine::window::WindowBackend>();
  if (!backend || !backend->context) return;
  // glGetString answers for the context current on the calling thread, so this has to precede both
  // queries.
  backend->context->make_current();
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  // Without a renderer name no AdapterInfo is inserted, and autodetect_preset keeps waiting.
  if (!renderer) return;
  AdapterInfo info;
  info.name = renderer;
  info.device_type = adapter_kind(renderer, vendor ? vendor : "");
  info.backend = "OpenGL";
  app.insert_resource(std::move(info));
}

}  // namespace graphics
