#include "sky/sky.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "kelvo/base/env.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/transform.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "planet/material.hpp"
#include "sky/clock.hpp"

namespace sky {

namespace {

using engine::render::Material;
using materials::CloudMaterial;
using materials::LimbMaterial;
using materials::RainMaterial;
using materials::SkyMaterial;

constexpr glm::vec3 NIGHT_ZENITH{0.01f, 0.02f, 0.06f};
constexpr glm::vec3 NIGHT_HORIZON{0.04f, 0.05f, 0.1f};
constexpr glm::vec3 DUSK_ZENITH{0.245f, 0.1225f, 0.063f};  // already scaled
constexpr glm::vec3 DUSK_HORIZON{0.7f, 0.35f, 0.18f};
constexpr glm::vec3 DUSK_SUN{1.0f, 0.55f, 0.25f};
constexpr float LEAST_SUN = 0.05f;

static_assert(DOME_DRAW_RANK > planet::TERRAIN_DRAW_RANK, "the dome shades only what the ground leaves uncovered");

float ss(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

// A layer's entity: its mesh and material, a transform, an explicit
// visibility, no shadow, its marker and its place among the draws.
template <class Marker>
engine::EntityCommands spawn_layer(engine::Commands& commands, engine::Handle<engine::render::Mesh> mesh,
                                   engine::Handle<Material> material, float scale, bool visible, std::int32_t rank,
                                   const char* name) {
  engine::Transform t;
  t.scale = glm::vec3(scale);
  return commands.spawn(t, engine::GlobalTransform{}, engine::render::Mesh3d{std::move(mesh)},
                        engine::render::MeshMaterial3d{std::move(material)},
                        visible ? engine::Visibility::Visible : engine::Visibility::Hidden,
                        engine::render::NotShadowCaster{}, engine::render::DrawRank{rank}, Marker{},
                        engine::Name(name));
}

// Hidden becomes visible; visible or inherited becomes hidden.
template <class Q>
void toggle_all(Q& q) {
  for (auto v : q) *v = v.read() == engine::Visibility::Hidden ? engine::Visibility::Visible : engine::Visibility::Hidden;
}

}  // namespace

engine::render::Mesh uv_sphere(int stacks, int sectors) {
  engine::render::Mesh m;
  const double pi = std::numbers::pi;
  for (int i = 0; i <= stacks; ++i) {
    const double theta = pi / 2.0 - i * pi / stacks;
    for (int j = 0; j <= sectors; ++j) {
      const double phi = j * 2.0 * pi / sectors;
      const glm::vec3 p(static_cast<float>(std::cos(theta) * std::cos(phi)),
                        static_cast<float>(std::cos(theta) * std::sin(phi)), static_cast<float>(std::sin(theta)));
      m.positions.push_back(p);
      m.normals.push_back(p);
      m.uv0.push_back({static_cast<float>(j) / static_cast<float>(sectors),
                       static_cast<float>(i) / static_cast<float>(stacks)});
    }
  }
  std::vector<std::uint32_t> idx;
  const auto row = static_cast<std::uint32_t>(sectors + 1);
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < sectors; ++j) {
      const std::uint32_t k1 = static_cast<std::uint32_t>(i) * row + static_cast<std::uint32_t>(j);
      const std::uint32_t k2 = k1 + row;
      if (i != 0) idx.insert(idx.end(), {k1, k2, k1 + 1});
      if (i != stacks - 1) idx.insert(idx.end(), {k1 + 1, k2, k2 + 1});
    }
  }
  m.indices = std::move(idx);
  return m;
}

HiddenParts HiddenParts::from_text(std::string_view text) {
  auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  return HiddenParts{has("dome"), has("clouds"), has("limb")};
}

SkyColours sky_colours(float e, const weather::WeatherLook& look, float flash) {
  const float twilight = ss((e + 0.12f) / 0.14f);
  const float day = ss((e + 0.06f) / 0.2f);
  const float glow = std::exp(-(e / 0.22f) * (e / 0.22f));
  const float night = 1.0f - day;
  const float k = 0.4f * glow * twilight;
  const float j = 0.7f * glow * twilight;
  SkyColours c;
  c.zenith = glm::vec4((1.0f - k) * (night * NIGHT_ZENITH + day * look.zenith) + k * DUSK_ZENITH, 0.0f);
  c.horizon = glm::vec4((1.0f - j) * (night * NIGHT_HORIZON + day * look.horizon) + j * DUSK_HORIZON, 0.0f);
  c.sun_col = glm::vec4(std::max(day, LEAST_SUN) * ((1.0f - j) * look.sun_color + j * DUSK_SUN), flash);
  return c;
}

glm::vec4 climate(double t) {
  const double s = std::cos((calendar::day_of_year(t) - 15.0) * 2.0 * std::numbers::pi / calendar::DAYS_PER_YEAR);
  return {static_cast<float>(t * 3.488027346134394e-6), static_cast<float>(-0.17 * s), static_cast<float>(s),
          static_cast<float>(t / calendar::DAY_SECS * 0.5)};
}

materials::WeatherCells cells(const weather::Weather& w) {
  materials::WeatherCells out{};
  std::size_t n = 0;
  for (const weather::WeatherZone& z : w.zones) {
    if (n == out.size()) break;
    // The server's zones are outside input. As the weather at the camera
    // takes them: a centre that is no direction lies nowhere; a strength
    // that is no number adds nothing.
    if (!(std::abs(z.level) > weather::ZONE_THRESHOLD)) continue;
    if (!std::isfinite(z.x) || !std::isfinite(z.y) || !std::isfinite(z.z)) continue;
    // An infinite strength would make a shader's bell of 0 no number far
    // from the zone: the largest strength a shader meets saturates the sky
    // wherever the bell reaches, and four of them still add up to a number.
    const float level = std::clamp(z.level, -ZONE_LEVEL_LIMIT, ZONE_LEVEL_LIMIT);
    out[n++] = glm::vec4(z.x, z.y, z.z, level);
  }
  return out;
}

void spawn_sky(engine::Query<engine::Entity, engine::Added<engine::render::Camera3d>> cameras,
               std::optional<engine::Res<SkyHandles>> handles, engine::Res<net::Settings> settings,
               engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
               engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands) {
  // Two cameras in one frame leave it open which one the dome belongs to:
  // the sky waits for a frame that brings exactly one.
  if (cameras.count() != 1 || handles) return;
  const engine::Entity camera = *cameras.begin();
  const net::GraphicsConfig& g = settings->graphics;

  auto dome = meshes->add(uv_sphere(DOME_STACKS, DOME_SECTORS));
  auto shell = meshes->add(uv_sphere(SHELL_STACKS, SHELL_SECTORS));
  auto drops = meshes->add(rain::rain_mesh());

  SkyMaterial sky;
  sky.quality = materials::knob_value<&SkyMaterial::quality>(g);
  CloudMaterial cloud;
  cloud.quality = materials::knob_value<&CloudMaterial::quality>(g);
  SkyHandles h{materials->add(materials::material(sky)), materials->add(materials::material(cloud)),
               materials->add(materials::material(LimbMaterial{})), materials->add(materials::material(RainMaterial{}))};

  const HiddenParts hide = HiddenParts::from_text(kelvo::env_var("KELVO_HIDE").value_or(""));
  // The dome, a child of the camera, surrounds the eye wherever it goes and
  // is drawn after every other opaque thing, so only the pixels nothing else
  // covers shade it. The blended layers are drawn after the ocean (which
  // shares their origin), the limb over the clouds, the rain over both.
  spawn_layer<SkyDome>(commands, dome, h.sky_material, DOME_RADIUS, !hide.dome, DOME_DRAW_RANK, "sky dome")
      .set_parent(camera);
  spawn_layer<CloudShell>(commands, shell, h.cloud_material, CLOUD_RADIUS, !hide.clouds && g.clouds > 0, 1,
                          "cloud shell");
  spawn_layer<LimbShell>(commands, shell, h.limb_material, LIMB_RADIUS, !hide.limb, 2, "limb shell");
  spawn_layer<RainRig>(commands, drops, h.rain_material, 1.0f, false, 3, "rain");
  commands.insert_resource(std::move(h));
}

void update_sky(engine::Res<weather::Weather> weather, engine::Res<game::GameClock> clock,
                engine::Res<camera::OrbitCam> cam, engine::Res<game::Wind> wind,
                std::optional<engine::Res<SkyHandles>> handles, engine::ResMut<engine::Assets<Material>> materials) {
  if (!handles) return;
  const SkyHandles& h = **handles;
  const double t = clock->time;
  const glm::vec3 sun = sun::sun_direction(t);
  const glm::vec3 ground(static_cast<float>(std::sin(cam->lon) * std::cos(cam->lat)), static_cast<float>(std::sin(cam->lat)),
                         static_cast<float>(std::cos(cam->lon) * std::cos(cam->lat)));
  const float e = sun::sun_elevation(t, ground);
  const SkyColours c = sky_colours(e, weather->look, weather->flash);
  const materials::WeatherCells z = cells(*weather);
  const glm::vec4 terms = climate(t);
  const glm::vec4 towards(sun, 0.0f);
  auto& store = *materials;

  if (Material* m = store.get_mut(h.sky_material)) {
    materials::set<&SkyMaterial::zenith>(*m, c.zenith);
    materials::set<&SkyMaterial::horizon>(*m, c.horizon);
    materials::set<&SkyMaterial::sun_dir>(*m, towards);
    materials::set<&SkyMaterial::sun_col>(*m, c.sun_col);
    materials::set<&SkyMaterial::cells>(*m, z);
    materials::set<&SkyMaterial::climate>(*m, terms);
  }
  if (Material* m = store.get_mut(h.cloud_material)) {
    materials::set<&CloudMaterial::sun>(*m, glm::vec4(sun, weather->flash));
    materials::set<&CloudMaterial::cells>(*m, z);
    materials::set<&CloudMaterial::climate>(*m, terms);
  }
  if (Material* m = store.get_mut(h.limb_material)) materials::set<&LimbMaterial::sun>(*m, towards);
  if (Material* m = store.get_mut(h.rain_material)) {
    materials::set<&RainMaterial::rain>(*m, rain::rain_block(weather->look));
    materials::set<&RainMaterial::wind>(*m, rain::wind_block(wind->direction));
  }
}

engine::render::CullMode shell_cull(glm::vec3 eye, float radius) {
  return glm::length(eye) <= radius ? engine::render::CullMode::Front : engine::render::CullMode::Back;
}

void face_shells(engine::Query<const engine::GlobalTransform&, engine::With<SkyDome>> domes,
                 std::optional<engine::Res<SkyHandles>> handles, engine::ResMut<engine::Assets<Material>> materials) {
  if (!handles || domes.count() != 1) return;
  const glm::vec3 eye = (*domes.begin()).translation();
  auto face = [&](const engine::Handle<Material>& h, float radius) {
    const Material* m = std::as_const(*materials).get(h);
    const engine::render::CullMode want = shell_cull(eye, radius);
    if (m && m->standard.cull_mode != want) materials->get_mut(h)->standard.cull_mode = want;
  };
  face((*handles)->cloud_material, CLOUD_RADIUS);
  face((*handles)->limb_material, LIMB_RADIUS);
}

void toggle_sky_layers(engine::MessageReader<game::ConsoleCommand> commands,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<SkyDome>> domes,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<CloudShell>> clouds,
                       engine::Query<engine::Mut<engine::Visibility>, engine::With<LimbShell>> limbs) {
  for (const game::ConsoleCommand& c : commands.read()) {
    const auto* sky = c.get_if<game::ConsoleCommand::Sky>();
    if (!sky) continue;
    switch (sky->element) {
      case 0: toggle_all(domes); break;
      case 1: toggle_all(clouds); break;
      case 2: toggle_all(limbs); break;
      default: break;
    }
  }
}

void apply_graphics(engine::MessageReader<graphics::GraphicsChanged> changed, engine::Res<net::Settings> settings,
                    engine::Query<engine::Mut<engine::Visibility>, engine::With<CloudShell>> clouds) {
  if (changed.is_empty()) return;
  changed.clear();
  const engine::Visibility want = settings->graphics.clouds == 0 ? engine::Visibility::Hidden : engine::Visibility::Visible;
  for (auto v : clouds) v.set_if_neq(want);
}

bool limb_lights_nothing(glm::vec3 eye, glm::vec3 sun) {
  const double r = glm::length(glm::dvec3(eye));
  const double s = glm::length(glm::dvec3(sun));
  if (!(r > AIR_FLOOR_RADIUS) || !(s > 0.0)) return false;
  // The limb's shader shades each ray at the point of its stretch through the
  // air nearest the centre: never farther from below the eye than where the
  // eye's horizon meets the air's floor.
  const double reach = std::acos(AIR_FLOOR_RADIUS / r);
  const double apart = std::acos(std::clamp(glm::dot(glm::dvec3(eye) / r, glm::dvec3(sun) / s), -1.0, 1.0));
  // It adds nothing where the sun stands at or below -0.3 (in cosine) from
  // that point: past the dusk's end. A hundredth of a radian spares the
  // shader's rounding.
  return apart - reach >= std::acos(-0.3) + 0.01;
}

namespace {

// Whether the pyramid of rays `c` (corners in order round it) holds the
// direction `v`, counting a ray on its side or nearly so as held.
bool pyramid_holds(const std::array<glm::dvec3, 4>& c, const glm::dvec3& v) {
  const glm::dvec3 mid = c[0] + c[1] + c[2] + c[3];
  for (std::size_t i = 0; i < 4; ++i) {
    glm::dvec3 side = glm::cross(c[i], c[(i + 1) % 4]);
    if (glm::dot(side, mid) < 0.0) side = -side;
    if (glm::dot(side, v) < -1e-9 * glm::length(side) * glm::length(v)) return false;
  }
  return glm::dot(mid, v) > 0.0 || glm::length(mid) == 0.0;
}

// The most the sun's cosine can be at the point the limb's shader shades for
// any ray within the pyramid `c`, from an eye `r` from the centre along the
// unit `up`, the sun along the unit `sun`. That point lies round the planet
// from under the eye, towards the ray's compass direction, by no more than
// where the ray meets the air's floor, or where it passes nearest the centre
// if it misses it (for a ray going up from within the air, the eye itself).
double brightest_in(const std::array<glm::dvec3, 4>& c, const glm::dvec3& up, double r, const glm::dvec3& sun) {
  const double floor = AIR_FLOOR_RADIUS / r;  // the sine of the horizon's angle from straight down
  // How far round: it grows as a ray leans from straight down to the
  // horizon, where it reaches acos(floor); the ray that leans most within a
  // pyramid below the horizon is one of its corners.
  double round = 0.0;
  for (const glm::dvec3& d : c) {
    const double down = -glm::dot(d, up) / glm::length(d);
    const double lean = std::sqrt(std::max(0.0, 1.0 - down * down));
    if (!(down > 0.0) || lean >= floor) {
      round = std::acos(floor);
      break;
    }
    round = std::max(round, std::asin(lean / floor) - std::acos(down));
  }
  // Towards which compass directions: every one when the pyramid holds the
  // straight-down or straight-up ray, else an arc about the corners' mean.
  const double high = glm::dot(sun, up);
  const glm::dvec3 flat_sun = sun - high * up;
  const double flat = glm::length(flat_sun);
  double towards = flat;  // the sun's most along those directions
  if (flat > 0.0 && !pyramid_holds(c, up) && !pyramid_holds(c, -up)) {
    std::array<glm::dvec3, 4> h;
    glm::dvec3 mean(0.0);
    bool spread = true;
    for (std::size_t i = 0; i < 4; ++i) {
      h[i] = c[i] - glm::dot(c[i], up) * up;
      const double l = glm::length(h[i]);
      if (!(l > 1e-9 * glm::length(c[i]))) spread = false;
      h[i] /= l;
      mean += h[i];
    }
    if (spread && glm::length(mean) > 1e-6) {
      mean = glm::normalize(mean);
      double half = 0.0;
      for (const glm::dvec3& d : h) half = std::max(half, std::acos(std::clamp(glm::dot(mean, d), -1.0, 1.0)));
      const double off = std::acos(std::clamp(glm::dot(mean, flat_sun / flat), -1.0, 1.0));
      towards = flat * std::cos(std::max(0.0, off - half));
    }
  }
  // high·cos θ + towards·sin θ for θ from 0 to `round`: its peak where it
  // lies within, else the larger end.
  const double peak = std::atan2(towards, high);
  if (peak >= 0.0 && peak <= round) return std::hypot(high, towards);
  return std::max(high, high * std::cos(round) + towards * std::sin(round));
}

// The pictures counted a tile at a time: the compass arc and the lean of a
// whole wide picture bound its tiles' far more loosely than their own.
constexpr int LIMB_TILES = 8;

}  // namespace

bool limb_lights_nothing(glm::vec3 eye, glm::vec3 sun, const std::array<glm::vec3, 4>& corners) {
  const double r = glm::length(glm::dvec3(eye));
  const double s = glm::length(glm::dvec3(sun));
  if (!(r > AIR_FLOOR_RADIUS) || !(s > 0.0) || !std::isfinite(r) || !std::isfinite(s)) return false;
  // The corners laid on one plane across their mean, so that the tiles a
  // grid cuts of that quad are pyramids that fill the picture's.
  glm::dvec3 axis(0.0);
  for (const glm::vec3& c : corners) {
    const double l = glm::length(glm::dvec3(c));
    if (!(l > 0.0) || !std::isfinite(l)) return false;
    axis += glm::dvec3(c) / l;
  }
  if (!(glm::length(axis) > 1e-6)) return false;
  axis = glm::normalize(axis);
  std::array<glm::dvec3, 4> q;
  for (std::size_t i = 0; i < 4; ++i) {
    const double along = glm::dot(glm::dvec3(corners[i]), axis);
    if (!(along > 1e-6 * glm::length(glm::dvec3(corners[i])))) return false;
    q[i] = glm::dvec3(corners[i]) / along;
  }
  const glm::dvec3 up = glm::dvec3(eye) / r;
  const glm::dvec3 towards = glm::dvec3(sun) / s;
  auto at = [&](int i, int j) {
    const double x = static_cast<double>(i) / LIMB_TILES, y = static_cast<double>(j) / LIMB_TILES;
    return (1.0 - y) * ((1.0 - x) * q[0] + x * q[1]) + y * ((1.0 - x) * q[3] + x * q[2]);
  };
  for (int j = 0; j < LIMB_TILES; ++j)
    for (int i = 0; i < LIMB_TILES; ++i) {
      const std::array<glm::dvec3, 4> tile{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      // Past the dusk's end, with a hundredth to spare for the shader's rounding.
      if (brightest_in(tile, up, r, towards) > -0.31) return false;
    }
  return true;
}

std::array<glm::vec3, 4> view_corners(const engine::GlobalTransform& camera,
                                      const engine::render::PerspectiveProjection& projection, float window_aspect) {
  const engine::render::PerspectiveProjection wide = planet::generous_projection(projection, window_aspect);
  const float y = std::tan(wide.fov_y * 0.5f), x = y * wide.aspect;
  const glm::mat3 turn(camera.matrix);
  return {turn * glm::vec3(-x, -y, -1.0f), turn * glm::vec3(x, -y, -1.0f), turn * glm::vec3(x, y, -1.0f),
          turn * glm::vec3(-x, y, -1.0f)};
}

void darken_limb(engine::Res<game::GameClock> clock,
                 engine::Query<const engine::GlobalTransform&, engine::With<SkyDome>> domes, LimbCameras cameras,
                 LimbWindows windows,
                 engine::Query<engine::Entity, engine::Has<engine::render::RenderLayers>, engine::With<LimbShell>> limbs,
                 engine::Commands commands) {
  if (domes.count() != 1) return;
  const glm::vec3 sun = sun::sun_direction(clock->time);
  float window_aspect = 0.0f;
  for (const engine::window::Window& w : windows)
    if (w.physical_size.x > 0 && w.physical_size.y > 0)
      window_aspect = static_cast<float>(w.physical_size.x) / static_cast<float>(w.physical_size.y);
  // Dark only when it is dark in every camera's picture; a camera whose
  // picture's shape is not the window's counts with its whole horizon.
  bool dark = true;
  bool any = false;
  for (const auto& [global, camera, projection, orthographic] : cameras) {
    any = true;
    const bool framed = !orthographic && window_aspect > 0.0f && !camera.target_image.valid() && !camera.viewport;
    const glm::vec3 eye = global.translation();
    dark = dark && (framed ? limb_lights_nothing(
                                 eye, sun,
                                 view_corners(global, projection ? *projection : engine::render::PerspectiveProjection{},
                                              window_aspect))
                           : limb_lights_nothing(eye, sun));
  }
  if (!any) dark = limb_lights_nothing((*domes.begin()).translation(), sun);
  for (auto [limb, off] : limbs) {
    if (dark && !off) commands.entity(limb).insert(engine::render::RenderLayers::none());
    if (!dark && off) commands.entity(limb).remove<engine::render::RenderLayers>();
  }
}

void SkyPlugin::build(engine::App& app) {
  app.add_plugins(materials::MaterialPlugin<SkyMaterial>{}, materials::MaterialPlugin<CloudMaterial>{},
                  materials::MaterialPlugin<LimbMaterial>{}, materials::MaterialPlugin<RainMaterial>{});
  app.init_asset<engine::render::Mesh>();
  app.init_resource<weather::Weather>();
  app.init_resource<game::Wind>();
  app.init_resource<game::GameClock>();
  app.add_message<game::ConsoleCommand>();
  app.add_message<graphics::GraphicsChanged>();
  app.add_systems(engine::Update,
                  engine::chain<spawn_sky, update_sky, rain::follow_rain, toggle_sky_layers, apply_graphics>().after(
                      ClockSystems::Advance));
  app.add_systems(engine::PostUpdate, engine::system<face_shells>().after(engine::TransformSystems::Propagate));
  app.add_systems(engine::PostUpdate, engine::system<darken_limb>().after(engine::TransformSystems::Propagate));
}

}  // namespace sky
