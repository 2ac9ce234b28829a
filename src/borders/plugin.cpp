#include "borders/plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <glm/geometric.hpp>

#include "borders/ring.hpp"
#include "game_state/state.hpp"
#include "kelvo/base/siphash.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/protocol/records.hpp"

namespace plugins::borders {

namespace {

constexpr double PLANET_RADIUS = 12742.0;
constexpr float BORDER_WIDTH = 2.5f;
constexpr float BORDER_PERIOD = 0.75f;
constexpr float PREVIEW_PERIOD = 0.1f;

std::uint8_t id_sum(const game::PlayerId& id) {
  return static_cast<std::uint8_t>(std::accumulate(id.begin(), id.end(), 0u) % 256u);
}

double surface_distance(const glm::dvec3& a, const glm::dvec3& b) {
  return std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0, 1.0)) * PLANET_RADIUS;
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_f64(std::vector<std::uint8_t>& out, double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  put_u64(out, bits);
}

struct Ring {
  glm::dvec3 centre;
  double radius;
  float width;
  engine::ui::Color colour;
  float alpha;
};

void spawn_ribbon(engine::Commands& commands, engine::Assets<engine::render::Mesh>& meshes,
                  engine::Assets<engine::render::Material>& materials, const planet::TerrainHeights& heights,
                  const Ring& ring, bool gates, float yaw, auto marker) {
  // The entity holds the only handles: despawning it frees both assets.
  commands.spawn(marker,
                 engine::render::Mesh3d{meshes.add(::borders::ring_ribbon_mesh(ring.centre, ring.radius, ring.width,
                                                                                 heights, gates, yaw))},
                 engine::render::MeshMaterial3d{materials.add(ribbon_material(ring.colour, ring.alpha))},
                 engine::Transform{}, engine::render::NotShadowCaster{});
}

// Both forms of a settlement: the summary names its two ring radii, the
// full record carries none and takes the standard ones.
struct SettlementRings {
  glm::dvec3 centre;
  game::PlayerId owner;
  float inner, outer;
};
SettlementRings settlement_rings(const protocol::SettlementView& view) {
  if (const auto* remote = std::get_if<protocol::SettlementView::Remote>(&view.value)) {
    return {remote->centre, remote->owner, remote->inner_radius, remote->outer_radius};
  }
  const auto& visible = std::get<protocol::SettlementView::Visible>(view.value);
  return {visible.centre, visible.owner, protocol::SETTLEMENT_INNER_RADIUS, protocol::SETTLEMENT_OUTER_RADIUS};
}

}  // namespace

engine::ui::Color owner_colour(const game::PlayerId& owner) { return BORDER_PALETTE[id_sum(owner) % 8]; }

engine::render::Material ribbon_material(engine::ui::Color colour, float alpha) {
  const glm::vec4 linear = colour.to_linear();
  engine::render::Material m;
  // The linear values are taken as sRGB channels once more: the rings are
  // meant to read darker and richer than the flat palette.
  const glm::vec4 base = engine::ui::Color::srgba(linear.x, linear.y, linear.z, alpha).to_linear();
  m.standard.base_color = base;
  m.standard.emissive = glm::vec4(glm::vec3(linear) * 0.5f, 1.0f);
  m.standard.alpha_mode = engine::render::AlphaMode::Blend;
  m.standard.unlit = true;
  m.standard.double_sided = true;
  m.standard.cull_mode = engine::render::CullMode::None;
  m.standard.fog_enabled = true;
  return m;
}

std::vector<BorderRecord> border_records(const game::Session& session) {
  std::vector<BorderRecord> out;
  out.reserve(session.territories.size() + 1);
  for (const auto& [player, t] : session.territories) out.push_back({t.centre, t.radius, t.player, t.tint_seed});
  if (session.my_id && session.territory) {
    const bool listed = std::ranges::any_of(out, [&](const BorderRecord& r) { return r.owner == session.my_id; });
    if (!listed) out.push_back({session.territory->centre, session.territory->radius, session.my_id, id_sum(*session.my_id)});
  }
  return out;
}

std::uint64_t border_signature(const std::vector<BorderRecord>& records, const game::Session& session) {
  std::uint64_t sig = records.size();
  std::vector<std::uint8_t> bytes;
  for (const BorderRecord& r : records) {
    bytes.clear();
    put_u64(bytes, r.owner ? 1 : 0);
    if (r.owner) {
      put_u64(bytes, r.owner->size());
      bytes.insert(bytes.end(), r.owner->begin(), r.owner->end());
    }
    put_f64(bytes, r.centre.x);
    put_f64(bytes, r.centre.y);
    put_f64(bytes, r.centre.z);
    put_f64(bytes, r.radius);
    bytes.push_back(r.colour);
    sig += kelvo::siphash13(bytes);
  }
  sig += session.settlements.size() + session.settlement_summaries.size();
  for (const auto* table : {&session.settlements, &session.settlement_summaries}) {
    for (const auto& [id, view] : *table) sig += id.value * 0x9E3779B1ULL;
  }
  return sig;
}

bool walls_inside(const std::optional<protocol::Territory>& territory, const glm::dvec3& dir) {
  if (!territory) return false;
  return std::max(territory->radius - WALL_RADIUS, 0.0) >= surface_distance(territory->centre, dir);
}

void rebuild_borders(engine::Local<BorderClock> clock, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                     engine::Res<planet::TerrainHeights> heights,
                     engine::Query<engine::Entity, engine::With<BorderRibbon>> ribbons,
                     engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                     engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  clock->dirty = clock->dirty || session.is_changed();
  clock->timer += time->delta_secs();
  if (clock->timer < BORDER_PERIOD) return;
  clock->timer = 0.0f;

  const game::Session& s = *session;
  const std::vector<BorderRecord> records = border_records(s);
  const std::uint64_t sig = border_signature(records, s);
  if (!clock->dirty && sig == clock->signature) return;
  clock->dirty = false;
  clock->signature = sig;

  for (engine::Entity e : ribbons) commands.despawn(e);
  const auto alpha_of = [&](const std::optional<game::PlayerId>& owner) {
    return owner && owner == s.my_id ? 0.75f : 0.45f;
  };
  for (const auto* table : {&s.settlements, &s.settlement_summaries}) {
    for (const auto& [id, view] : *table) {
      const SettlementRings r = settlement_rings(view);
      const engine::ui::Color colour = owner_colour(r.owner);
      for (const Ring& ring : {Ring{r.centre, r.inner, BORDER_WIDTH, colour, 0.3f},
                               Ring{r.centre, r.outer, BORDER_WIDTH, colour, 0.3f},
                               // The centre mark: covers the ground from 0.8 to 7.2 units out.
                               Ring{r.centre, 4.0, 6.4f, colour, 0.5f}}) {
        spawn_ribbon(commands, *meshes, *materials, *heights, ring, false, 0.0f, BorderRibbon{});
      }
    }
  }
  for (const BorderRecord& r : records) {
    spawn_ribbon(commands, *meshes, *materials, *heights,
                 Ring{r.centre, r.radius, BORDER_WIDTH, BORDER_PALETTE[r.colour % 8], alpha_of(r.owner)}, false, 0.0f,
                 BorderRibbon{});
  }
}

void rebuild_wall_preview(engine::Local<float> timer, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                          engine::Res<planet::TerrainHeights> heights,
                          std::optional<engine::Res<game::placement::GhostState>> ghost,
                          engine::Query<engine::Entity, engine::With<WallPreview>> previews,
                          engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                          engine::ResMut<engine::Assets<engine::render::Material>> materials,
                          engine::Commands commands) {
  *timer += time->delta_secs();
  if (*timer < PREVIEW_PERIOD) return;
  *timer = 0.0f;
  for (engine::Entity e : previews) commands.despawn(e);
  if (!ghost || !(*ghost)->dir) return;
  const glm::dvec3 dir = *(*ghost)->dir;
  const engine::ui::Color colour = walls_inside(session->territory, dir) ? WALL_INSIDE : WALL_OUTSIDE;
  spawn_ribbon(commands, *meshes, *materials, *heights, Ring{dir, WALL_RADIUS, WALL_WIDTH, colour, 0.8f}, true,
               (*ghost)->yaw, WallPreview{});
}

void despawn_borders(engine::Query<engine::Entity, engine::With<BorderRibbon>> ribbons,
                     engine::Query<engine::Entity, engine::With<WallPreview>> previews, engine::Commands commands) {
  for (engine::Entity e : ribbons) commands.despawn(e);
  for (engine::Entity e : previews) commands.despawn(e);
}

void despawn_wall_preview(engine::Query<engine::Entity, engine::With<WallPreview>> previews, engine::Commands commands) {
  for (engine::Entity e : previews) commands.despawn(e);
}

void BordersPlugin::build(engine::App& app) {
  using game::AppState;
  app.add_systems(engine::Update, engine::system<rebuild_borders>().run_if(
                                      engine::in_state(AppState::InGame) || engine::in_state(AppState::TownHallPlacement)));
  app.add_systems(engine::OnExit(AppState::InGame), engine::system<despawn_borders>());
  app.add_systems(engine::Update,
                  engine::system<rebuild_wall_preview>().run_if(engine::in_state(AppState::TownHallPlacement)));
  // A wall ring left on the ground would mark a capital that is not there.
  app.add_systems(engine::OnExit(AppState::TownHallPlacement), engine::system<despawn_wall_preview>());
  // The founding left for the menus (quitting, a lost connection): the
  // rings of the session that ended leave the globe behind them. Leaving for
  // the game keeps them; leaving the game takes them above.
  for (const AppState before : {AppState::Login, AppState::MainMenu, AppState::Settings, AppState::ServerList,
                                AppState::Connecting, AppState::Loading}) {
    app.add_systems(engine::OnEnter(before), engine::system<despawn_borders>());
  }
}

}  // namespace plugins::borders
