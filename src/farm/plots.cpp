/*
 * Collects the ground plots of completed buildings and writes them to the terrain material as one
 * uniform block. `sync_fields_to_terrain` drives the rest: it fills the per-kind templates once,
 * places each template by its building's transform, lets `fields_block` choose the plots nearest
 * the camera, and writes only when `fields_differ` reports a change. The cache is shared between
 * runs and is not refilled here when the building assets change later.
 */
#include "farm/plots.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/std140.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"

namespace farm {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::plugins::farm");
}  // namespace

// Replaces each kind's list. A kind without a composite keeps an empty list, so the cache still
// counts as filled and the error is not logged again every frame.
void fill_plot_cache(PlotCache& cache, const game::buildings::BuildingAssets& assets) {
  for (const protocol::BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
    std::vector<PlotTemplate>& list = cache.kinds[static_cast<std::uint8_t>(kind)];
    list.clear();
    const auto def = assets.composites.find(kind);
    if (def == assets.composites.end()) {
      logger->error("composite mancante per un tipo di edificio");
      continue;
    }
    for (composite::GroundPatch& patch : def->second.ground_patches()) {
      // Looked up before the patch is moved from. The template keeps a pointer to the row, so the
      // row must outlive the cache.
      const FarmSurface& row = surface_row(patch.surface);
      list.push_back(PlotTemplate{std::move(patch), &row});
    }
  }
}

// Yaw turns the patch within the building and the building's rotation then turns the result: at
// yaw 0 the tangent is local +x and the bitangent +z, at 90 degrees they are -z and +x. The
// building's scale is not applied.
materials::FieldRect plot_rect(const PlotTemplate& plot, const engine::Transform& building) {
  const glm::quat r = building.rotation;
  const composite::GroundPatch& p = plot.patch;
  const float c = std::cos(p.yaw), s = std::sin(p.yaw);
  materials::FieldRect rect;
  rect.center = building.translation + r * glm::vec3(p.center[0], 0.0f, p.center[1]);
  rect.half_x = p.half_extent[0];
  rect.tangent = r * glm::vec3(c, 0.0f, -s);
  rect.half_z = p.half_extent[1];
  rect.bitangent = r * glm::vec3(s, 0.0f, c);
  rect.edge_fade = p.edge_fade;
  rect.soil_lo = plot.surface->soil_lo;
  rect.furrow_pitch = plot.surface->furrow_pitch;
  rect.soil_hi = plot.surface->soil_hi;
  rect.furrow_depth = plot.surface->furrow_depth;
  rect.grain = plot.surface->grain;
  rect.roughness = plot.surface->roughness;
  return rect;
}

namespace {

// Floats in their total order as integers: -NaN < -inf < ... < +inf < +NaN.
std::int32_t total_order(float f) {
  const auto i = std::bit_cast<std::int32_t>(f);
  // For negative floats this flips every bit but the sign, as their bits grow with magnitude: -2
  // becomes 0xBFFFFFFF, below 0xC07FFFFF for -1. Positive floats stay as they are.
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

bool has_nan(const materials::FieldRect& r) {
  const float values[] = {r.center.x,    r.center.y,    r.center.z,  r.half_x,     r.tangent.x,      r.tangent.y,
                          r.tangent.z,   r.half_z,      r.bitangent.x, r.bitangent.y, r.bitangent.z, r.edge_fade,
                          r.soil_lo.x,   r.soil_lo.y,   r.soil_lo.z, r.furrow_pitch, r.soil_hi.x,     r.soil_hi.y,
                          r.soil_hi.z,   r.furrow_depth, r.grain,    r.roughness};
  return std::any_of(std::begin(values), std::end(values), [](float v) { return std::isnan(v); });
}

}  // namespace

materials::FieldsUniform fields_block(std::vector<PlotCandidate> plots) {
  if (plots.size() > materials::MAX_FIELD_RECTS) {
    // Comparing integers keeps the order valid even with a NaN key, which a plain float comparison
    // would not. Equal distances keep their gathered order.
    std::stable_sort(plots.begin(), plots.end(), [](const PlotCandidate& a, const PlotCandidate& b) {
      return total_order(a.key) < total_order(b.key);
    });
    plots.resize(materials::MAX_FIELD_RECTS);
  }
  materials::FieldsUniform out;
  out.count = static_cast<std::uint32_t>(plots.size());
  for (std::size_t i = 0; i < plots.size(); ++i) out.rects[i] = plots[i].rect;
  return out;
}

// Compares the std140 bytes, and a difference in length counts as a change. A NaN in any rectangle
// also counts as one, even when the bytes match.
bool fields_differ(const engine::render::Material& terrain, const materials::FieldsUniform& fields) {
  const auto current = materials::block(terrain, materials::binding<&materials::GrassExtension::fields>());
  const std::vector<std::uint8_t> wanted = engine::render::std140_block(fields);
  if (!std::equal(current.begin(), current.end(), wanted.begin(), wanted.end())) return true;
  return std::any_of(fields.rects.begin(), fields.rects.end(), has_nan);
}

void sync_fields_to_terrain(
    engine::Query<const game::buildings::Building&, const engine::GlobalTransform&> buildings,
    std::optional<engine::Res<game::buildings::BuildingAssets>> assets,
    std::optional<engine::Res<planet::TerrainMaterial>> terrain,
    engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::ResMut<PlotCache> cache,
    engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras) {
  if (!assets || !terrain) return;
  if (cache.read().kinds.empty()) fill_plot_cache(*cache, **assets);
  glm::vec3 camera(0.0f);
  // Only the first camera counts; without one, distances are measured from the origin.
  for (const engine::GlobalTransform& c : cameras) {
    camera = c.translation();
    break;
  }
  const PlotCache& plots = cache.read();
  std::vector<PlotCandidate> gathered;
  for (auto [building, world] : buildings) {
    if (!building.record.completed) continue;
    const auto kind = plots.kinds.find(static_cast<std::uint8_t>(building.record.kind));
    if (kind == plots.kinds.end() || kind->second.empty()) continue;
    const engine::Transform placed = world.compute_transform();
    for (const PlotTemplate& plot : kind->second) {
      const materials::FieldRect rect = plot_rect(plot, placed);
      const glm::vec3 d = rect.center - camera;
      // The squared distance sorts the same way as the distance and saves the root.
      gathered.push_back(PlotCandidate{glm::dot(d, d), rect});
    }
  }
  // An empty list is passed on too: the block with count 0 is what removes the last plots from the
  // terrain.
  const materials::FieldsUniform fields = fields_block(std::move(gathered));
  const engine::render::Material* current = materials.read().get((*terrain)->handle);
  // Mutable access to the material is asked for only past this point, so a frame without changes
  // leaves it untouched.
  if (!current || !fields_differ(*current, fields)) return;
  materials::set<&materials::GrassExtension::fields>(*materials->get_mut((*terrain)->handle), fields);
}

}  // namespace farm
