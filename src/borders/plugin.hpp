#pragma once
// Where players hold land, drawn on the ground: every territory and
// settlement the server reports is outlined by ribbon rings coloured by
// owner, rebuilt at most every 0.75 s and only when the session changed;
// while the capital is founded, the ring its walls would get follows the
// town-hall ghost, green inside the player's territory and red outside.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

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
// Changes with the records and the settlements' ids.
std::uint64_t border_signature(const std::vector<BorderRecord>& records, const game::Session& session);

// Whether the walls of a capital at `dir` would lie inside `territory`.
bool walls_inside(const std::optional<protocol::Territory>& territory, const glm::dvec3& dir);

struct BorderClock {
  float timer = 0.0f;
  bool dirty = false;
  std::uint64_t signature = 0;
};

void rebuild_borders(engine::Local<BorderClock> clock, engine::Res<engine::Time> time, engine::Res<game::Session> session,
                     engine::Res<planet::TerrainHeights> heights,
                     engine::Query<engine::Entity, engine::With<BorderRibbon>> ribbons,
                     engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                     engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands);

void rebuild_wall_preview(engine::Local<float> timer, engine::Res<engine::Time> time, engine::Res<game::Session> session,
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
