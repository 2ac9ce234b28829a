#pragma once
// Where players hold land, drawn on the ground: every territory and
// settlement the server reports is outlined by ribbon rings coloured by
// owner, a settlement's centre marked under its town hall. Every 0.75 s each ring is compared with what it was drawn from
// (its centre, radius, width, colour and the terrain under it) and only the
// rings that differ are made again, a few per frame, each old ring staying
// until its replacement is spawned; while the capital is founded, the ring
// its walls would get follows the town-hall ghost, green inside the
// player's territory and red outside.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "game/building_assets.hpp"
#include "game/session.hpp"
#include "game_state/ghost_state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/ui/color.hpp"
#include "planet/heights.hpp"

namespace plugins::borders {

// Marker of a territory or settlement ring.
struct BorderRibbon {};
// Marker of the wall preview ring.
struct WallPreview {};

// Owner colours (sRGB).
inline constexpr std::array<engine::ui::Color, 8> BORDER_PALETTE{{
    {0.2f, 0.62f, 1.0f, 1.0f},
    {1.0f, 0.35f, 0.25f, 1.0f},
    {0.45f, 0.9f, 0.35f, 1.0f},
    {1.0f, 0.8f, 0.2f, 1.0f},
    {0.75f, 0.4f, 1.0f, 1.0f},
    {0.2f, 0.9f, 0.85f, 1.0f},
    {1.0f, 0.55f, 0.85f, 1.0f},
    {0.95f, 0.6f, 0.25f, 1.0f},
}};

// The wall ring of a capital: its radius, which is also the margin a
// founding click keeps inside the territory, and its width.
inline constexpr double WALL_RADIUS = 40.0;
inline constexpr float WALL_WIDTH = 1.5f;

inline constexpr engine::ui::Color WALL_INSIDE = engine::ui::Color::srgb(0.4f, 1.0f, 0.5f);
inline constexpr engine::ui::Color WALL_OUTSIDE = engine::ui::Color::srgb(1.0f, 0.3f, 0.25f);

// The palette entry of a player: the sum of its id bytes picks it.
engine::ui::Color owner_colour(const game::PlayerId& owner);

// A ribbon's material: translucent, unlit, both faces, fogged, glowing with
// half its colour.
engine::render::Material ribbon_material(engine::ui::Color colour, float alpha);

// One outlined circle of a rebuild.
struct BorderRecord {
  glm::dvec3 centre{};
  double radius = 0.0;
  std::optional<game::PlayerId> owner;
  std::uint8_t colour = 0;
};
// The server's territories, then the own one when the server does not list it yet.
std::vector<BorderRecord> border_records(const game::Session& session);

// Whether the walls of a capital at `dir` would lie inside `territory`.
bool walls_inside(const std::optional<protocol::Territory>& territory, const glm::dvec3& dir);

// Everything a ribbon's mesh and material are made from, terrain aside.
struct Ring {
  glm::dvec3 centre{};
  double radius = 0.0;
  float width = 0.0f;
  engine::ui::Color colour{};
  float alpha = 0.0f;
  bool gates = false;
  float yaw = 0.0f;
  bool operator==(const Ring&) const = default;
};

// A settlement's centre mark covers the ground from 0.8 units out to this
// reach, unless its town hall is smaller: a mark lies wholly under the town
// hall that stands on it, so none of it shows beside the walls.
inline constexpr double CENTRE_MARK_INNER = 0.8;
inline constexpr double CENTRE_MARK_REACH = 7.2;
// The gap a mark keeps inside the walls.
inline constexpr double CENTRE_MARK_GAP = 0.3;

// The radius of the widest circle about a footprint's origin that lies inside
// one of its shapes; 0 when the origin lies in none.
double inner_reach(const std::vector<footprint::FootprintShape>& shapes);
// How far out a centre mark reaches under the town halls of these footprints.
double centre_mark_reach(const footprint::Footprints& footprints);

// Which ring of the session a ribbon draws, the same from one rebuild to the
// next so that a ring is compared with its own former self.
struct RingKey {
  enum class Kind : std::uint8_t { Settlement, Territory };
  Kind kind = Kind::Territory;
  std::uint64_t settlement = 0;
  std::uint8_t part = 0;  // of a settlement: inner ring, outer ring, centre mark
  game::PlayerId owner{};
  auto operator<=>(const RingKey&) const = default;
};

// Every ring the session asks for, settlements first, then the records. A
// capital's settlement has no outer ring of its own while its owner's
// territory is drawn: its land is that territory, outlined once.
std::vector<std::pair<RingKey, Ring>> border_rings(const game::Session& session,
                                                   double mark_reach = CENTRE_MARK_REACH);

// The rings a frame may build, counted in segments (each two height queries,
// about half a microsecond): one and a half of the largest ring, some 3 ms,
// so that a full rebuild of a busy world is spread over frames, none of them
// spending more than a few milliseconds on borders; a ring is never split.
inline constexpr std::size_t RING_SEGMENTS_PER_FRAME = 6144;

// Which chunks the rings were last made over, so that a chunk loaded,
// refined or dropped under a ring makes it again at the next tick.
struct TerrainSeen {
  std::unordered_map<planet::ChunkKey, const float*, planet::ChunkKeyHash> grids;
  // Whether the heights resource changed since the last tick; the first
  // tick takes the first look.
  bool dirty = true;
};

struct BorderSlot {
  std::optional<engine::Entity> entity;  // the ribbon on the ground, when one is
  std::optional<Ring> shown;             // what it was made from
  std::optional<Ring> wanted;            // what replaces it, while queued
  std::uint64_t seen = 0;                // the last tick that asked for it
};

struct BorderClock {
  float timer = 0.0f;
  std::uint64_t tick = 0;
  std::map<RingKey, BorderSlot> slots;
  std::deque<RingKey> queue;  // slots with a `wanted` ring, oldest first
  TerrainSeen terrain;
};

// The wall preview's state: the ring on the ground and what it was made from.
struct WallClock {
  float timer = 0.0f;
  std::optional<engine::Entity> entity;
  std::optional<Ring> shown;
  bool terrain_changed = false;
};

void rebuild_borders(engine::Local<BorderClock> clock, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                     engine::Res<planet::TerrainHeights> heights,
                     std::optional<engine::Res<game::buildings::BuildingAssets>> buildings,
                     engine::Query<engine::Entity, engine::With<BorderRibbon>> ribbons,
                     engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                     engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);

void rebuild_wall_preview(engine::Local<WallClock> clock, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                          engine::Res<planet::TerrainHeights> heights,
                          std::optional<engine::Res<game::placement::GhostState>> ghost,
                          engine::Query<engine::Entity, engine::With<WallPreview>> previews,
                          engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                          engine::ResMut<engine::Assets<engine::render::Material>> materials,
                          engine::Commands commands);

void despawn_borders(engine::Query<engine::Entity, engine::With<BorderRibbon>> ribbons,
                     engine::Query<engine::Entity, engine::With<WallPreview>> previews, engine::Commands commands);
// The founding is over: its wall preview goes with it.
void despawn_wall_preview(engine::Query<engine::Entity, engine::With<WallPreview>> previews, engine::Commands commands);

struct BordersPlugin {
  void build(engine::App& app);
};

}  // namespace plugins::borders
