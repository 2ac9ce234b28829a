#include "planet/material.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/mix.hpp"
#include "kelvo/engine/render/std140.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "planet/resources.hpp"

namespace planet {

using engine::render::Image;

namespace {

constexpr int EDGE = 128;
constexpr int LATTICE = 64;

float lattice_value(std::uint64_t i, std::uint64_t j, std::uint64_t k) {
  const std::uint64_t s = (i * 0x9e3779b97f4a7c15ull) ^ (j * 0xbf58476d1ce4e5b9ull) ^ (k * 0x94d049bb133111ebull);
  return static_cast<float>(kelvo::unit_f64(kelvo::splitmix(s)));
}

struct Axis {
  int lo, hi;
  float w;
};

Axis axis(int u) {
  const float p = static_cast<float>(u) * 0.5f;
  const int n = static_cast<int>(std::floor(p));
  const float f = p - static_cast<float>(n);
  return Axis{n & (LATTICE - 1), (n + 1) & (LATTICE - 1), f * f * (3.0f - 2.0f * f)};
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

Image noise_texture() {
  std::vector<float> lattice(static_cast<std::size_t>(LATTICE) * LATTICE * LATTICE);
  for (int k = 0; k < LATTICE; ++k) {
    for (int j = 0; j < LATTICE; ++j) {
      for (int i = 0; i < LATTICE; ++i) {
        lattice[static_cast<std::size_t>(i + LATTICE * (j + LATTICE * k))] =
            lattice_value(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(k));
      }
    }
  }
  auto v = [&](int i, int j, int k) { return lattice[static_cast<std::size_t>(i + LATTICE * (j + LATTICE * k))]; };
  std::array<Axis, EDGE> axes{};
  for (int u = 0; u < EDGE; ++u) axes[static_cast<std::size_t>(u)] = axis(u);

  Image img;
  img.width = img.height = img.depth_or_layers = EDGE;
  img.dimension = engine::render::ImageDimension::D3;
  img.format = engine::render::ImageFormat::R8Unorm;
  img.data.assign(static_cast<std::size_t>(EDGE) * EDGE * EDGE, 0);
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = engine::render::AddressMode::Repeat;
  img.sampler.mag_filter = img.sampler.min_filter = engine::render::FilterMode::Linear;
  img.sampler.mipmap_filter = engine::render::FilterMode::Nearest;
  img.sampler.anisotropy = 1.0f;
  for (int z = 0; z < EDGE; ++z) {
    const Axis az = axes[static_cast<std::size_t>(z)];
    for (int y = 0; y < EDGE; ++y) {
      const Axis ay = axes[static_cast<std::size_t>(y)];
      for (int x = 0; x < EDGE; ++x) {
        const Axis ax = axes[static_cast<std::size_t>(x)];
        const float x00 = lerp(v(ax.lo, ay.lo, az.lo), v(ax.hi, ay.lo, az.lo), ax.w);
        const float x10 = lerp(v(ax.lo, ay.hi, az.lo), v(ax.hi, ay.hi, az.lo), ax.w);
        const float x01 = lerp(v(ax.lo, ay.lo, az.hi), v(ax.hi, ay.lo, az.hi), ax.w);
        const float x11 = lerp(v(ax.lo, ay.hi, az.hi), v(ax.hi, ay.hi, az.hi), ax.w);
        const float blend = lerp(lerp(x00, x10, ay.w), lerp(x01, x11, ay.w), az.w);
        img.data[static_cast<std::size_t>(z * EDGE * EDGE + y * EDGE + x)] =
            static_cast<std::uint8_t>(std::clamp(blend, 0.0f, 1.0f) * 255.0f);
      }
    }
  }
  return img;
}

engine::render::StandardMaterial terrain_standard() {
  engine::render::StandardMaterial s;
  s.base_color = glm::vec4(1.0f);
  s.perceptual_roughness = 1.0f;
  s.metallic = 0.0f;
  s.reflectance = 0.5f;
  s.alpha_mode = engine::render::AlphaMode::Opaque;
  s.cull_mode = engine::render::CullMode::Back;
  s.unlit = false;
  s.fog_enabled = true;
  s.depth_bias = 0.0f;
  return s;
}

void setup_material(engine::ResMut<engine::Assets<engine::render::Material>> materials,
                    engine::ResMut<engine::Assets<engine::render::Image>> images, engine::Commands commands) {
  materials::GrassExtension grass;
  grass.noise = images->add(noise_texture());
  engine::render::Material terrain = materials::material(grass, terrain_standard());
  terrain.forms = {"TERRAIN_NIGHT", "TERRAIN_DAY"};
  const engine::render::Material clear = fog_twin(terrain, materials::FOG_OF_WAR_CLEAR);
  const engine::render::Material hidden = fog_twin(terrain, materials::FOG_OF_WAR_HIDDEN);
  commands.insert_resource(TerrainFogTwins{materials->add(clear), materials->add(hidden)});
  commands.insert_resource(TerrainPlotlessTwins{materials->add(plotless_twin(terrain)),
                                                materials->add(plotless_twin(clear)),
                                                materials->add(plotless_twin(hidden))});
  const engine::render::Material bare[3] = {detail_free_twin(terrain), detail_free_twin(clear),
                                            detail_free_twin(hidden)};
  commands.insert_resource(TerrainDetailFreeTwins{
      materials->add(bare[0]), materials->add(bare[1]), materials->add(bare[2]),
      TerrainPlotlessTwins{materials->add(plotless_twin(bare[0])), materials->add(plotless_twin(bare[1])),
                           materials->add(plotless_twin(bare[2]))}});
  commands.insert_resource(TerrainPlotSubsets{});
  commands.insert_resource(TerrainMaterial{materials->add(terrain)});
}

engine::render::Material fog_twin(const engine::render::Material& terrain, std::string_view define) {
  engine::render::Material twin = terrain;
  materials::set_define(twin, materials::FOG_OF_WAR_CLEAR, define == materials::FOG_OF_WAR_CLEAR);
  materials::set_define(twin, materials::FOG_OF_WAR_HIDDEN, define == materials::FOG_OF_WAR_HIDDEN);
  return twin;
}

engine::render::Material plotless_twin(const engine::render::Material& terrain) {
  engine::render::Material twin = terrain;
  materials::set_define(twin, materials::FARM_PLOTS, false);
  materials::set_define(twin, materials::FARM_ONE_PLOT, false);
  return twin;
}

engine::render::Material detail_free_twin(const engine::render::Material& terrain) {
  engine::render::Material twin = terrain;
  materials::set_define(twin, materials::GROUND_DETAIL_OUT_OF_REACH, true);
  return twin;
}

namespace {

// The box around the eight corners of `box` placed by `m`.
engine::render::Aabb placed(const engine::render::Aabb& box, const glm::mat4& m) {
  glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  for (int i = 0; i < 8; ++i) {
    const glm::vec3 sign((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
    const glm::vec3 p = glm::vec3(m * glm::vec4(box.center + sign * box.half_extents, 1.0f));
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return engine::render::Aabb::from_min_max(lo, hi);
}

// Beyond the detail's range: the shader measures a pixel's distance in
// floats some 12,742 units from the planet's centre, where a float's step is
// about a thousandth of a unit, from a position interpolated across the
// triangle; its fade then divides by the width of the fade. A few
// thousandths would do; this keeps the fade's end well clear of both.
constexpr double DETAIL_MARGIN = 0.05;

}  // namespace

bool ground_detail_in_reach(std::span<const glm::vec3> eyes, std::span<const ChunkBounds> chunks, float range) {
  if (eyes.empty()) return true;
  for (const ChunkBounds& c : chunks) {
    if (!c.box && !c.shell) return true;
    for (const glm::vec3& eye : eyes) {
      // Both bound the land from below, so the larger holds.
      double nearest = 0.0;
      if (c.box) {
        const glm::vec3 outside = glm::max(glm::abs(eye - c.box->center) - c.box->half_extents, glm::vec3(0.0f));
        nearest = glm::length(outside);
      }
      if (c.shell) nearest = std::max(nearest, nearest_distance(*c.shell, glm::dvec3(eye)));
      // Written so that a distance that is not a number keeps the detail.
      if (!(nearest >= static_cast<double>(range) + DETAIL_MARGIN)) return true;
    }
  }
  return false;
}

engine::render::PerspectiveProjection generous_projection(const engine::render::PerspectiveProjection& projection,
                                                          float window_aspect) {
  engine::render::PerspectiveProjection wide = projection;
  wide.fov_y = std::min(projection.fov_y * 1.05f + 0.01f, 3.1f);
  wide.aspect = std::max(projection.aspect, window_aspect) * 1.1f;
  wide.near = projection.near * 0.5f;
  wide.far = 0.0f;
  return wide;
}

engine::render::Frustum generous_frustum(const engine::GlobalTransform& camera,
                                         const engine::render::PerspectiveProjection& projection, float window_aspect) {
  return engine::render::Frustum::from_clip_from_world(
      engine::render::perspective_reversed_z(generous_projection(projection, window_aspect)) *
      glm::inverse(camera.matrix));
}

std::vector<ChunkBounds> chunks_in_view(const ChunkStore& store, const RenderSet& drawn,
                                        const engine::render::MeshBounds* bounds, TerrainCameras& cameras,
                                        PrimaryWindows& windows, ChunkMeshes& meshes) {
  float aspect = 0.0f;
  for (const engine::window::Window& w : windows) {
    if (w.physical_size.x > 0 && w.physical_size.y > 0)
      aspect = static_cast<float>(w.physical_size.x) / static_cast<float>(w.physical_size.y);
  }
  std::vector<engine::render::Frustum> frusta;
  bool all = false;
  for (const auto& [g, projection] : cameras) {
    if (projection)
      frusta.push_back(generous_frustum(g, *projection, aspect));
    else
      all = true;
  }
  std::vector<ChunkBounds> out;
  out.reserve(drawn.keys.size());
  for (const ChunkKey& key : drawn.keys) {
    const auto it = store.chunks.find(key);
    const Ready* ready = it == store.chunks.end() ? nullptr : std::get_if<Ready>(&it->second.state);
    if (!ready) continue;
    ChunkBounds c{.box = std::nullopt, .shell = ready->shell};
    bool seen = all || !bounds;
    if (auto mesh = meshes.get(ready->terrain); mesh && bounds) {
      const auto& [handle, global] = *mesh;
      if (const engine::render::Aabb* local = bounds->find(handle.key())) {
        c.box = placed(*local, global.matrix);
        for (const engine::render::Frustum& f : frusta) seen = seen || f.intersects_obb(*local, global.matrix);
      } else {
        seen = true;
      }
    } else {
      seen = true;
    }
    if (seen) out.push_back(c);
  }
  return out;
}

void fit_ground_detail(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                       std::optional<engine::Res<TerrainMaterial>> terrain,
                       std::optional<engine::Res<engine::render::MeshBounds>> bounds, TerrainCameras cameras,
                       PrimaryWindows windows, ChunkMeshes meshes,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  if (!terrain) return;
  const engine::render::Material* m = materials.read().get((*terrain)->handle);
  if (!m) return;
  const float quality = materials::vec4_at(*m, materials::binding<&materials::GrassExtension::quality>()).x;
  std::vector<glm::vec3> eyes;
  for (const auto& [g, projection] : cameras) eyes.push_back(g.translation());
  const std::vector<ChunkBounds> chunks =
      chunks_in_view(*store, *drawn, bounds ? &**bounds : nullptr, cameras, windows, meshes);
  // Without the detail (quality 0) the cheap program leaves it out already.
  const bool out_of_reach =
      quality > 0.0f && !ground_detail_in_reach(eyes, chunks, materials::GROUND_DETAIL_RANGE * quality);
  const auto& defines = m->shaders.defines;
  const bool now = std::find(defines.begin(), defines.end(), materials::GROUND_DETAIL_OUT_OF_REACH) != defines.end();
  if (now != out_of_reach)
    materials::set_define(*materials->get_mut((*terrain)->handle), materials::GROUND_DETAIL_OUT_OF_REACH, out_of_reach);
}

namespace {

// Beyond the cosines' own edges: a float dot product of a normalised
// direction and a disc's centre strays by a few units in the last place from
// the exact one, far less than this.
constexpr double COVER_MARGIN = 4e-6;

// Where the members of the fog block lie in its bytes.
struct FogOffsets {
  std::int64_t count, enabled, noise_octaves, first_disc, stride, center, cos_outer, cos_inner;
  std::size_t size;
};

const FogOffsets& fog_offsets() {
  static const FogOffsets offsets = [] {
    const auto& layout = engine::render::std140_layout<materials::FogUniform>();
    const std::int64_t first = layout.offset_of("discs[0].center");
    return FogOffsets{layout.offset_of("count"),
                      layout.offset_of("enabled"),
                      layout.offset_of("noise_octaves"),
                      first,
                      layout.offset_of("discs[1].center") - first,
                      0,
                      layout.offset_of("discs[0].cos_outer") - first,
                      layout.offset_of("discs[0].cos_inner") - first,
                      layout.size()};
  }();
  return offsets;
}

}  // namespace

std::optional<materials::FogUniform> fog_block_of(const engine::render::Material& m) {
  const std::span<const std::uint8_t> bytes = materials::block(m, materials::FOG_BINDING);
  const FogOffsets& o = fog_offsets();
  if (bytes.size() < o.size) return std::nullopt;
  auto read = [&](std::int64_t at, auto& value) { std::memcpy(&value, bytes.data() + at, sizeof value); };
  materials::FogUniform fog;
  read(o.count, fog.count);
  read(o.enabled, fog.enabled);
  read(o.noise_octaves, fog.noise_octaves);
  for (std::size_t i = 0; i < fog.discs.size(); ++i) {
    const std::int64_t at = o.first_disc + o.stride * static_cast<std::int64_t>(i);
    read(at + o.center, fog.discs[i].center);
    read(at + o.cos_outer, fog.discs[i].cos_outer);
    read(at + o.cos_inner, fog.discs[i].cos_inner);
  }
  return fog;
}

FogCover fog_cover(const materials::FogUniform& fog, std::span<const std::optional<ChunkShell>> shells) {
  if (fog.enabled == 0 || shells.empty()) return FogCover::Mixed;
  // The shader reads the first `count` discs, masked as it masks them.
  const std::size_t count = std::min<std::size_t>(fog.count, materials::MAX_FOG_DISCS);
  bool clear = true, hidden = true;
  for (const auto& shell : shells) {
    if (!shell) return FogCover::Mixed;
    bool within_one = false, beyond_all = true;
    for (std::size_t i = 0; i < count; ++i) {
      const materials::FogDisc& d = fog.discs[i];
      const glm::dvec3 centre(d.center);
      const double len = glm::length(centre);
      // The shader takes the centre as it comes: only a unit one is a cone.
      if (!(std::abs(len - 1.0) < 1e-6)) return FogCover::Mixed;
      if (clear && std::cos(farthest_angle(*shell, centre / len)) >= static_cast<double>(d.cos_inner) + COVER_MARGIN)
        within_one = true;
      // The shader clears a point at or within the inner cosine before it
      // looks at the outer one, so neither may be reached.
      const double edge = std::min(static_cast<double>(d.cos_outer), static_cast<double>(d.cos_inner));
      if (!(std::cos(nearest_angle(*shell, centre / len)) <= edge - COVER_MARGIN)) beyond_all = false;
    }
    clear = clear && within_one;
    hidden = hidden && beyond_all;
    if (!clear && !hidden) return FogCover::Mixed;
  }
  return clear ? FogCover::Clear : FogCover::Hidden;
}

Daylight daylight_of(const glm::vec3& sun_dir, const std::optional<ChunkShell>& shell) {
  const glm::dvec3 s(sun_dir);
  const double len = glm::length(s);
  if (!shell || !std::isfinite(len) || !(len > 0.0)) return Daylight::Mixed;
  // The shader's tint: 1 - smoothstep(-0.18, 0.06, the cosine of the angle
  // to the sun), whole at and below the first edge, none at and above the
  // second.
  constexpr double NIGHT_EDGE = -0.18, DAY_EDGE = 0.06;
  if (std::cos(nearest_angle(*shell, s / len)) <= NIGHT_EDGE - COVER_MARGIN) return Daylight::Night;
  if (std::cos(farthest_angle(*shell, s / len)) >= DAY_EDGE + COVER_MARGIN) return Daylight::Day;
  return Daylight::Mixed;
}

void fit_chunk_daylight(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                        std::optional<engine::Res<TerrainMaterial>> terrain,
                        engine::Res<engine::Assets<engine::render::Material>> materials,
                        engine::Query<engine::Mut<engine::render::MaterialForms>> chunk_forms,
                        engine::Commands commands) {
  if (!terrain) return;
  const engine::render::Material* m = materials->get((*terrain)->handle);
  if (!m) return;
  const glm::vec3 sun(materials::vec4_at(*m, materials::binding<&materials::GrassExtension::sun_dir>()));
  for (const ChunkKey& key : drawn->keys) {
    const auto it = store->chunks.find(key);
    if (it == store->chunks.end()) continue;
    const Ready* ready = std::get_if<Ready>(&it->second.state);
    if (!ready) continue;
    const Daylight d = daylight_of(sun, ready->shell);
    const engine::render::MaterialForms want{d == Daylight::Night ? NIGHT_FORM : d == Daylight::Day ? DAY_FORM : 0u};
    if (auto forms = chunk_forms.get(ready->terrain)) {
      forms->set_if_neq(want);
    } else {
      commands.entity(ready->terrain).insert(want);
    }
  }
}

namespace {

// Where the members of the plots' block lie in its bytes: the count, and
// each member of a plot from the plot's first byte.
struct FieldsOffsets {
  std::int64_t count, first_rect, stride;
  std::int64_t half_x, tangent, half_z, bitangent, edge_fade, soil_lo, furrow_pitch, soil_hi, furrow_depth, grain,
      roughness;
  std::size_t size;
};

const FieldsOffsets& fields_offsets() {
  static const FieldsOffsets offsets = [] {
    const auto& layout = engine::render::std140_layout<materials::FieldsUniform>();
    const std::int64_t first = layout.offset_of("rects[0].center");
    auto member = [&](std::string_view name) { return layout.offset_of(fmt::format("rects[0].{}", name)) - first; };
    return FieldsOffsets{layout.offset_of("count"),
                         first,
                         layout.offset_of("rects[1].center") - first,
                         member("half_x"),
                         member("tangent"),
                         member("half_z"),
                         member("bitangent"),
                         member("edge_fade"),
                         member("soil_lo"),
                         member("furrow_pitch"),
                         member("soil_hi"),
                         member("furrow_depth"),
                         member("grain"),
                         member("roughness"),
                         layout.size()};
  }();
  return offsets;
}

// Beyond a plot's own edges: the shader takes a point's offset from the
// plot's centre in floats some 12,742 units from the planet's centre, where
// a float's step is about a thousandth of a unit, so the offset strays from
// the exact one by a few thousandths, far less than this.
constexpr double PLOT_MARGIN = 0.05;

// The interval of dot(p - centre, axis) over the box's points.
std::pair<double, double> along(const engine::render::Aabb& box, const glm::vec3& centre, const glm::vec3& axis) {
  const glm::dvec3 a(axis), half(box.half_extents);
  const double mid = glm::dot(glm::dvec3(box.center) - glm::dvec3(centre), a);
  const double reach = std::abs(a.x) * half.x + std::abs(a.y) * half.y + std::abs(a.z) * half.z;
  return {mid - reach, mid + reach};
}

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

std::optional<materials::FieldsUniform> fields_block_of(const engine::render::Material& m) {
  const std::span<const std::uint8_t> bytes =
      materials::block(m, materials::binding<&materials::GrassExtension::fields>());
  const FieldsOffsets& o = fields_offsets();
  if (bytes.size() < o.size) return std::nullopt;
  auto read = [&](std::int64_t at, auto& value) { std::memcpy(&value, bytes.data() + at, sizeof value); };
  materials::FieldsUniform fields;
  read(o.count, fields.count);
  for (std::size_t i = 0; i < fields.rects.size(); ++i) {
    const std::int64_t at = o.first_rect + o.stride * static_cast<std::int64_t>(i);
    materials::FieldRect& r = fields.rects[i];
    read(at, r.center);
    read(at + o.half_x, r.half_x);
    read(at + o.tangent, r.tangent);
    read(at + o.half_z, r.half_z);
    read(at + o.bitangent, r.bitangent);
    read(at + o.edge_fade, r.edge_fade);
    read(at + o.soil_lo, r.soil_lo);
    read(at + o.furrow_pitch, r.furrow_pitch);
    read(at + o.soil_hi, r.soil_hi);
    read(at + o.furrow_depth, r.furrow_depth);
    read(at + o.grain, r.grain);
    read(at + o.roughness, r.roughness);
  }
  return fields;
}

std::uint64_t plots_reaching(const materials::FieldsUniform& fields, const engine::render::Aabb& box) {
  // The shader masks the index as it walks the first `count` entries: past
  // 64 it goes round them again, which adds no new plot.
  const std::size_t count = std::min<std::size_t>(fields.count, materials::MAX_FIELD_RECTS);
  const std::uint64_t all = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  if (count == 0) return 0;
  if (!finite(box.center) || !finite(box.half_extents)) return all;
  std::uint64_t reaching = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const materials::FieldRect& r = fields.rects[i];
    // The shader takes the roughness before it finds the plot empty; a half
    // size that is not a number is not negative, and reaches below.
    if (!std::isfinite(r.roughness)) return all;
    if (r.half_x < 0.0f || r.half_z < 0.0f) continue;
    if (!finite(r.center) || !finite(r.tangent) || !finite(r.bitangent) || !std::isfinite(r.half_x) ||
        !std::isfinite(r.half_z) || !std::isfinite(r.edge_fade))
      return all;
    // A point at or beyond a half size along either axis is not covered
    // (1 - smoothstep there is exactly 0); the plot's soil is mixed in by
    // exactly nothing, and its roughness too.
    const auto [x_lo, x_hi] = along(box, r.center, r.tangent);
    const auto [z_lo, z_hi] = along(box, r.center, r.bitangent);
    const double hx = static_cast<double>(r.half_x) + PLOT_MARGIN, hz = static_cast<double>(r.half_z) + PLOT_MARGIN;
    if (x_hi > -hx && x_lo < hx && z_hi > -hz && z_lo < hz) reaching |= std::uint64_t{1} << i;
  }
  return reaching;
}

bool plots_reach(const materials::FieldsUniform& fields, const engine::render::Aabb& box) {
  return plots_reaching(fields, box) != 0;
}

materials::FieldsUniform only_plots(const materials::FieldsUniform& fields, std::uint64_t plots) {
  materials::FieldsUniform out;
  out.count = 0;
  for (std::size_t i = 0; i < fields.rects.size(); ++i)
    if (plots >> i & 1) out.rects[out.count++] = fields.rects[i];
  return out;
}

namespace {

// Whether the twin already holds what `want` does in all that can change
// after start-up (the writers of the terrain touch only these), so that an
// unchanged twin is not uploaded again.
bool same_twin(const engine::render::Material& twin, const engine::render::Material& want) {
  if (twin.shaders.defines != want.shaders.defines || twin.uniforms.size() != want.uniforms.size() ||
      twin.textures.size() != want.textures.size())
    return false;
  for (std::size_t i = 0; i < want.uniforms.size(); ++i) {
    if (twin.uniforms[i].binding != want.uniforms[i].binding || twin.uniforms[i].bytes != want.uniforms[i].bytes)
      return false;
  }
  for (std::size_t i = 0; i < want.textures.size(); ++i) {
    if (twin.textures[i].binding != want.textures[i].binding || !(twin.textures[i].image == want.textures[i].image))
      return false;
  }
  return true;
}

}  // namespace

void fit_chunk_materials(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                         std::optional<engine::Res<TerrainMaterial>> terrain,
                         std::optional<engine::Res<TerrainFogTwins>> twins,
                         std::optional<engine::Res<TerrainPlotlessTwins>> plotless,
                         std::optional<engine::Res<TerrainDetailFreeTwins>> detail_free,
                         std::optional<engine::ResMut<TerrainPlotSubsets>> subsets,
                         std::optional<engine::Res<engine::render::MeshBounds>> bounds, ChunkMeshes meshes,
                         TerrainCameras cameras,
                         engine::Query<engine::Mut<engine::render::MeshMaterial3d>> chunk_materials,
                         engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  if (!terrain || !twins) return;
  const auto& main = (*terrain)->handle;
  const engine::render::Material* m = materials.read().get(main);
  if (!m) return;
  const engine::render::Material source = *m;
  auto follow = [&](const engine::Handle<engine::render::Material>& twin, engine::render::Material want) {
    const engine::render::Material* now = materials.read().get(twin);
    if (now && !same_twin(*now, want)) *materials->get_mut(twin) = std::move(want);
    return now != nullptr;
  };
  // The forms a chunk may take: the fog of war's Mixed, Clear and Hidden
  // forms, then each of them without the ground detail (BARE + the fog's).
  constexpr int BARE = 3;
  std::array<engine::render::Material, 6> forms;
  forms[0] = source;
  forms[1] = fog_twin(source, materials::FOG_OF_WAR_CLEAR);
  forms[2] = fog_twin(source, materials::FOG_OF_WAR_HIDDEN);
  std::array<engine::Handle<engine::render::Material>, 6> with_plots{main, (*twins)->clear, (*twins)->hidden};
  std::array<bool, 6> have{true, follow(with_plots[1], forms[1]), follow(with_plots[2], forms[2])};
  // The plotless forms, each only where it is there to take.
  std::array<engine::Handle<engine::render::Material>, 6> without{};
  std::array<bool, 6> have_without{};
  if (plotless) {
    without[0] = (*plotless)->full;
    without[1] = (*plotless)->clear;
    without[2] = (*plotless)->hidden;
    for (int k = 0; k < BARE; ++k) have_without[k] = follow(without[k], plotless_twin(forms[k]));
  }
  if (detail_free) {
    const TerrainDetailFreeTwins& d = **detail_free;
    with_plots[3] = d.full;
    with_plots[4] = d.clear;
    with_plots[5] = d.hidden;
    without[3] = d.plotless.full;
    without[4] = d.plotless.clear;
    without[5] = d.plotless.hidden;
  }
  // The forms a resource does not provide hold no handle, which no chunk's
  // own material is taken for.
  auto ours = [&](const engine::Handle<engine::render::Material>& h) {
    if (!h.valid()) return false;
    if (std::ranges::find(with_plots, h) != with_plots.end()) return true;
    if (std::ranges::find(without, h) != without.end()) return true;
    return subsets && std::ranges::any_of((*subsets)->entries, [&](const auto& e) { return e.handle == h; });
  };
  const std::optional<materials::FogUniform> fog = fog_block_of(source);
  const std::optional<materials::FieldsUniform> fields = plotless ? fields_block_of(source) : std::nullopt;
  // Every plot of the block, in the one order the loop takes them; past 64
  // the loop goes round them again, which a block of some of them would not.
  std::uint64_t whole = 0;
  if (fields && fields->count <= materials::MAX_FIELD_RECTS)
    whole = fields->count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << fields->count) - 1;
  // Where the detail may be left out: from every 3-D camera, at a quality
  // that draws it (at 0 the cheap program leaves it out already).
  const float quality = materials::vec4_at(source, materials::binding<&materials::GrassExtension::quality>()).x;
  std::vector<glm::vec3> eyes;
  if (detail_free && quality > 0.0f)
    for (const auto& [g, projection] : cameras) eyes.push_back(g.translation());
  const float reach = materials::GROUND_DETAIL_RANGE * quality;
  struct Fit {
    engine::Mut<engine::render::MeshMaterial3d> material;
    int form;
    // The plots that reach it (none: the plotless form); nothing for every
    // plot of the block.
    std::optional<std::uint64_t> plots;
  };
  std::vector<Fit> fits;
  bool any_bare = false;
  for (const ChunkKey& key : drawn->keys) {
    const auto it = store->chunks.find(key);
    if (it == store->chunks.end()) continue;
    const Ready* ready = std::get_if<Ready>(&it->second.state);
    if (!ready) continue;
    auto current = chunk_materials.get(ready->terrain);
    if (!current) continue;
    if (!ours(current->read().handle)) continue;
    const FogCover cover = fog ? fog_cover(*fog, std::span(&ready->shell, 1)) : FogCover::Mixed;
    int form = cover == FogCover::Clear && have[1] ? 1 : cover == FogCover::Hidden && have[2] ? 2 : 0;
    ChunkBounds where{.box = std::nullopt, .shell = ready->shell};
    if (bounds) {
      if (auto mesh = meshes.get(ready->terrain)) {
        const auto& [mesh_handle, global] = *mesh;
        if (const engine::render::Aabb* local = (*bounds)->find(mesh_handle.key()))
          where.box = placed(*local, global.matrix);
      }
    }
    if (!eyes.empty() && !ground_detail_in_reach(eyes, std::span(&where, 1), reach)) {
      form += BARE;
      any_bare = true;
    }
    std::optional<std::uint64_t> plots;
    if (fields && where.box) plots = plots_reaching(*fields, *where.box);
    fits.push_back(Fit{*current, form, plots});
  }
  // The forms without the detail follow only while some chunk takes one.
  if (any_bare) {
    for (int k = 0; k < BARE; ++k) {
      forms[BARE + k] = detail_free_twin(forms[k]);
      have[BARE + k] = have[k] && follow(with_plots[BARE + k], forms[BARE + k]);
      have_without[BARE + k] =
          have[BARE + k] && have_without[k] && follow(without[BARE + k], plotless_twin(forms[BARE + k]));
    }
  }
  for (Fit& f : fits) {
    if (!have[f.form]) f.form -= BARE;
    // Past 64 plots, a plot's test, a box not measured yet, or no plotless
    // form to take: all of them.
    if (f.plots && (!have_without[f.form] || (*f.plots != 0 && (whole == 0 || *f.plots == whole)))) f.plots.reset();
  }
  // The sets of plots in use take their materials: one an entry holds
  // already, else an entry no chunk takes now, else a new one while there
  // is room.
  std::vector<const TerrainPlotSubsets::Entry*> subset_of(fits.size(), nullptr);
  if (subsets && fields) {
    auto& entries = (*subsets)->entries;
    auto wanted = [](const Fit& f) { return f.plots && *f.plots != 0; };
    auto form_of = [](const TerrainPlotSubsets::Entry& e) { return e.form + (e.detail_free ? BARE : 0); };
    std::vector<bool> taken(entries.size(), false);
    auto find = [&](const Fit& f) {
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (form_of(entries[i]) == f.form && entries[i].plots == *f.plots) return i;
      return entries.size();
    };
    for (const Fit& f : fits)
      if (wanted(f))
        if (const std::size_t i = find(f); i < entries.size()) taken[i] = true;
    for (const Fit& f : fits) {
      if (!wanted(f) || find(f) < entries.size()) continue;
      const auto free = std::find(taken.begin(), taken.end(), false);
      if (free != taken.end()) {
        const auto i = static_cast<std::size_t>(free - taken.begin());
        entries[i].form = f.form % BARE;
        entries[i].detail_free = f.form >= BARE;
        entries[i].plots = *f.plots;
        *free = true;
      } else if (entries.size() < TerrainPlotSubsets::MAX) {
        entries.push_back({f.form % BARE, f.form >= BARE, *f.plots, materials->add(forms[f.form])});
        taken.push_back(true);
      }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!taken[i]) continue;
      engine::render::Material want = forms[form_of(entries[i])];
      materials::set<&materials::GrassExtension::fields>(want, only_plots(*fields, entries[i].plots));
      follow(entries[i].handle, std::move(want));
    }
    for (std::size_t n = 0; n < fits.size(); ++n)
      if (wanted(fits[n]))
        if (const std::size_t i = find(fits[n]); i < entries.size()) subset_of[n] = &entries[i];
  }
  for (std::size_t n = 0; n < fits.size(); ++n) {
    Fit& f = fits[n];
    const auto& wanted = subset_of[n]                 ? subset_of[n]->handle
                         : f.plots && *f.plots == 0 ? without[f.form]
                                                    : with_plots[f.form];
    if (!(f.material.read().handle == wanted)) f.material->handle = wanted;
  }
}

}  // namespace planet
