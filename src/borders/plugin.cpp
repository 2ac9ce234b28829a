#include "borders/plugin.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include <glm/geometric.hpp>

#include "borders/ring.hpp"
#include "game_state/state.hpp"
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

engine::Entity spawn_ribbon(engine::Commands& commands, engine::Assets<engine::render::Mesh>& meshes,
                            engine::Assets<engine::render::Material>& materials, const planet::TerrainHeights& heights,
                            const Ring& ring, auto marker) {
  // The entity holds the only handles: despawning it frees both assets.
  return commands
      .spawn(marker,
             engine::render::Mesh3d{meshes.add(
                 ::borders::ring_ribbon_mesh(ring.centre, ring.radius, ring.width, heights, ring.gates, ring.yaw))},
             engine::render::MeshMaterial3d{materials.add(ribbon_material(ring.colour, ring.alpha))},
             engine::Transform{}, engine::render::NotShadowCaster{})
      .id();
}

// A cap of the sphere holding a chunk: its middle direction and angular radius.
struct Cap {
  glm::dvec3 dir;
  double angle;
  double cos_angle, sin_angle;
};

Cap chunk_cap(const planet::ChunkKey& key) {
  const glm::dvec3 mid = glm::normalize(planet::grid_dir(key, 32.0, 32.0));
  double nearest = 1.0;
  for (const double c : {0.0, 32.0, 64.0})
    for (const double r : {0.0, 32.0, 64.0})
      nearest = std::min(nearest, glm::dot(mid, glm::normalize(planet::grid_dir(key, c, r))));
  // A little beyond the farthest corner or edge: a chunk's sides bow outwards.
  const double angle = std::acos(std::clamp(nearest, -1.0, 1.0)) * 1.02 + 1e-6;
  return {mid, angle, std::cos(angle), std::sin(angle)};
}

// Whether any vertex of `ring` may lie over one of the caps.
bool ring_touches(const Ring& ring, const std::vector<Cap>& caps) {
  const double reach = (std::abs(ring.radius) + static_cast<double>(ring.width) * 0.5) / PLANET_RADIUS;
  const double cos_reach = std::cos(reach), sin_reach = std::sin(reach);
  const glm::dvec3 centre = glm::normalize(ring.centre);
  return std::ranges::any_of(caps, [&](const Cap& cap) {
    if (reach + cap.angle >= std::numbers::pi) return true;
    // The centres may lie no farther apart than the two angles together.
    return glm::dot(centre, cap.dir) >= cos_reach * cap.cos_angle - sin_reach * cap.sin_angle;
  });
}

// Above this many chunks changed in one tick every ring is made again: cheaper
// than testing each ring against each chunk, and rare (a jump of the camera).
constexpr std::size_t MANY_CHUNKS = 256;

// The chunks loaded, replaced or dropped since the last look, which becomes
// the new one; nothing when the terrain is as it was.
std::vector<planet::ChunkKey> terrain_changes(TerrainSeen& seen, const planet::TerrainHeights& heights) {
  std::vector<planet::ChunkKey> changed;
  for (const auto& [key, grid] : heights.grids) {
    const auto it = seen.grids.find(key);
    if (it == seen.grids.end() || it->second != grid.data()) changed.push_back(key);
  }
  for (const auto& [key, grid] : seen.grids)
    if (!heights.grids.contains(key)) changed.push_back(key);
  seen.grids.clear();
  for (const auto& [key, grid] : heights.grids) seen.grids.emplace(key, grid.data());
  return changed;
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

bool walls_inside(const std::optional<protocol::Territory>& territory, const glm::dvec3& dir) {
  if (!territory) return false;
  return std::max(territory->radius - WALL_RADIUS, 0.0) >= surface_distance(territory->centre, dir);
}

double inner_reach(const std::vector<footprint::FootprintShape>& shapes) {
  double best = 0.0;
  for (const footprint::FootprintShape& shape : shapes) {
    // The origin in the shape's own frame.
    const double c = std::cos(static_cast<double>(shape.yaw)), n = std::sin(static_cast<double>(shape.yaw));
    const double x = -shape.offset.first, z = -shape.offset.second;
    const double lx = c * x - n * z, lz = n * x + c * z;
    const double reach = shape.is_box
                             ? std::min(shape.half_extents.first - std::abs(lx), shape.half_extents.second - std::abs(lz))
                             : shape.half_extents.first - std::hypot(shape.offset.first, shape.offset.second);
    if (reach > best) best = reach;  // NaN never wins
  }
  return best;
}

double centre_mark_reach(const footprint::Footprints& footprints) {
  const auto hall = footprints.find(protocol::BuildingKind::TownHall);
  if (hall == footprints.end() || hall->second.empty()) return CENTRE_MARK_REACH;
  return std::min(CENTRE_MARK_REACH, inner_reach(hall->second) - CENTRE_MARK_GAP);
}

std::vector<std::pair<RingKey, Ring>> border_rings(const game::Session& s, double mark_reach) {
  std::vector<std::pair<RingKey, Ring>> out;
  out.reserve(3 * (s.settlements.size() + s.settlement_summaries.size()) + s.territories.size() + 1);
  const std::vector<BorderRecord> records = border_records(s);
  // The capitals the session knows of: the lobby's, and the own one from
  // the founding click on, before the lobby has it.
  std::vector<std::pair<game::PlayerId, glm::dvec3>> capitals;
  if (s.lobby)
    for (const protocol::PlayerEntry& p : s.lobby->players)
      if (p.capital) capitals.emplace_back(p.id, *p.capital);
  if (s.my_id && s.capital) capitals.emplace_back(*s.my_id, *s.capital);
  const auto outlined_by_territory = [&](const SettlementRings& r) {
    const bool capital = std::ranges::any_of(capitals, [&](const auto& c) {
      return c.first == r.owner && surface_distance(c.second, r.centre) < 1.0;
    });
    return capital && std::ranges::any_of(records, [&](const BorderRecord& t) { return t.owner == r.owner; });
  };
  const bool mark = mark_reach > CENTRE_MARK_INNER;
  const double mark_radius = (CENTRE_MARK_INNER + mark_reach) / 2.0;
  const auto mark_width = static_cast<float>(mark_reach - CENTRE_MARK_INNER);
  for (const auto* table : {&s.settlements, &s.settlement_summaries}) {
    for (const auto& [id, view] : *table) {
      const SettlementRings r = settlement_rings(view);
      const engine::ui::Color colour = owner_colour(r.owner);
      const Ring rings[] = {{r.centre, r.inner, BORDER_WIDTH, colour, 0.3f},
                            {r.centre, r.outer, BORDER_WIDTH, colour, 0.3f},
                            {r.centre, mark_radius, mark_width, colour, 0.5f}};
      const bool drawn[] = {true, !outlined_by_territory(r), mark};
      // A settlement keeps its rings when its summary turns into the full
      // record; a summary left beside a full record of the same id draws apart.
      const std::uint8_t first = table == &s.settlement_summaries && s.settlements.contains(id) ? 3 : 0;
      for (std::uint8_t part = 0; part < 3; ++part) {
        if (!drawn[part]) continue;
        out.push_back({RingKey{.kind = RingKey::Kind::Settlement, .settlement = id.value,
                               .part = static_cast<std::uint8_t>(first + part)},
                       rings[part]});
      }
    }
  }
  // The records follow the territories map, the own one appended last under
  // the player's id, so that it keeps its ring when the server lists it.
  auto listed = s.territories.begin();
  for (const BorderRecord& r : records) {
    RingKey key{.kind = RingKey::Kind::Territory, .owner = r.owner.value_or(game::PlayerId{})};
    if (listed != s.territories.end()) key.owner = (listed++)->first;
    const float alpha = r.owner && r.owner == s.my_id ? 0.75f : 0.45f;
    out.push_back({key, Ring{r.centre, r.radius, BORDER_WIDTH, BORDER_PALETTE[r.colour % 8], alpha}});
  }
  return out;
}

void rebuild_borders(engine::Local<BorderClock> clock, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                     engine::Res<planet::TerrainHeights> heights,
                     std::optional<engine::Res<game::buildings::BuildingAssets>> buildings,
                     engine::Query<engine::Entity, engine::With<BorderRibbon>> ribbons,
                     engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                     engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  BorderClock& c = *clock;
  c.terrain.dirty = c.terrain.dirty || heights.is_changed();
  c.timer += time->delta_secs();
  if (c.timer >= BORDER_PERIOD) {
    c.timer = 0.0f;
    ++c.tick;
    // Every ring is compared on every tick, whether the session was written
    // or not: the server rewrites its settlements each second, mostly as they
    // were, and that must cost no more than a tick without a message.
    const auto queue = [&](const RingKey& key, BorderSlot& slot, const Ring& ring) {
      if (!slot.wanted) c.queue.push_back(key);
      slot.wanted = ring;
    };
    for (auto& [key, slot] : c.slots) {
      // Taken by the leaving of a phase: drawn again when asked for.
      if (slot.entity && !ribbons.contains(*slot.entity)) {
        slot.entity.reset();
        slot.shown.reset();
      }
    }
    const double mark_reach = buildings ? centre_mark_reach((**buildings).footprints) : CENTRE_MARK_REACH;
    for (const auto& [key, ring] : border_rings(*session, mark_reach)) {
      BorderSlot& slot = c.slots[key];
      slot.seen = c.tick;
      if (slot.wanted ? *slot.wanted != ring : slot.shown != ring) queue(key, slot, ring);
    }
    for (auto it = c.slots.begin(); it != c.slots.end();) {
      if (it->second.seen == c.tick) {
        ++it;
        continue;
      }
      if (it->second.entity) commands.despawn(*it->second.entity);
      it = c.slots.erase(it);  // its queue entry, if any, is skipped
    }
    if (c.terrain.dirty) {
      c.terrain.dirty = false;
      const std::vector<planet::ChunkKey> changed = terrain_changes(c.terrain, *heights);
      std::vector<Cap> caps;
      if (changed.size() <= MANY_CHUNKS) {
        caps.reserve(changed.size());
        for (const planet::ChunkKey& k : changed) caps.push_back(chunk_cap(k));
      }
      if (!changed.empty()) {
        for (auto& [key, slot] : c.slots) {
          if (slot.wanted || !slot.shown) continue;
          if (changed.size() > MANY_CHUNKS || ring_touches(*slot.shown, caps)) queue(key, slot, *slot.shown);
        }
      }
    }
  }

  // The queued rings, oldest first, as many as the frame's budget holds. The
  // old ribbon goes in the same frame its replacement comes, so no frame
  // shows a ring missing or twice.
  std::size_t spent = 0;
  while (!c.queue.empty()) {
    const auto it = c.slots.find(c.queue.front());
    if (it == c.slots.end() || !it->second.wanted) {
      c.queue.pop_front();
      continue;
    }
    BorderSlot& slot = it->second;
    const std::size_t cost = ::borders::ring_segments(slot.wanted->radius);
    if (spent > 0 && spent + cost > RING_SEGMENTS_PER_FRAME) break;
    spent += cost;
    c.queue.pop_front();
    if (slot.entity && ribbons.contains(*slot.entity)) commands.despawn(*slot.entity);
    slot.entity = spawn_ribbon(commands, *meshes, *materials, *heights, *slot.wanted, BorderRibbon{});
    slot.shown = slot.wanted;
    slot.wanted.reset();
  }
}

void rebuild_wall_preview(engine::Local<WallClock> clock, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                          engine::Res<planet::TerrainHeights> heights,
                          std::optional<engine::Res<game::placement::GhostState>> ghost,
                          engine::Query<engine::Entity, engine::With<WallPreview>> previews,
                          engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                          engine::ResMut<engine::Assets<engine::render::Material>> materials,
                          engine::Commands commands) {
  WallClock& c = *clock;
  c.terrain_changed = c.terrain_changed || heights.is_changed();
  c.timer += time->delta_secs();
  if (c.timer < PREVIEW_PERIOD) return;
  c.timer = 0.0f;
  if (c.entity && !previews.contains(*c.entity)) {
    c.entity.reset();
    c.shown.reset();
  }
  std::optional<Ring> wanted;
  if (ghost && (*ghost)->dir) {
    const glm::dvec3 dir = *(*ghost)->dir;
    const engine::ui::Color colour = walls_inside(session->territory, dir) ? WALL_INSIDE : WALL_OUTSIDE;
    wanted = Ring{dir, WALL_RADIUS, WALL_WIDTH, colour, 0.8f, true, (*ghost)->yaw};
  }
  // A still ghost keeps its ring; the ground under it may still have changed.
  if (wanted == c.shown && !(wanted && c.terrain_changed)) return;
  c.terrain_changed = false;
  for (engine::Entity e : previews) commands.despawn(e);
  c.entity.reset();
  c.shown = wanted;
  if (wanted) c.entity = spawn_ribbon(commands, *meshes, *materials, *heights, *wanted, WallPreview{});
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
