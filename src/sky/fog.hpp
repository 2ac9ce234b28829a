#pragma once
// The fog of war: what the player may see is a list of at most 32 discs on
// the sphere (the test disc, the territory assigned for the capital, the
// territories and settlements of the player's side, the player's own
// scouts), rebuilt every frame and written as one block into every material
// that fogs. The shaders veil everything outside the discs.
//
// The player's side is the player and the members of the player's guild:
// their territories and settlements clear the fog, only the player's own
// scouts do.

#include <optional>
#include <span>
#include <string_view>

#include <glm/vec3.hpp>

#include "game/session.hpp"
#include "game/unit_registry.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/sphere_path.hpp"
#include "materials/fog.hpp"
#include "net/settings.hpp"

namespace sky::fog {

using materials::FogDisc;
using materials::FogUniform;

// Each disc fades over 8 units on both sides of its radius.
inline constexpr double SOFT_EDGE = 8.0;
// A settlement's own disc, 140 units: its cosines, cos(148/12742) and
// cos(132/12742), as f32 (written with all nine digits: 0.9999464f would be
// the next float up).
inline constexpr float SETTLEMENT_COS_OUTER = 0.999932528f;
inline constexpr float SETTLEMENT_COS_INNER = 0.999946356f;
// `KELVO_FOG_TEST`: a disc on the +y axis, 200 units when the value is no number.
inline constexpr double TEST_RADIUS = 200.0;
inline constexpr glm::dvec3 TEST_CENTRE{0.0, 1.0, 0.0};

// A disc of radius `radius` (game units) about the direction `centre`,
// its cosines computed in double precision from the arcs; none when the
// centre has no direction (zero or not finite).
std::optional<FogDisc> disc(const glm::dvec3& centre, double radius);

// The test disc's radius for the value of `KELVO_FOG_TEST`: the whole value
// read as a decimal number, with a sign either way ("+50"); anything else,
// infinities and NaN included, gives 200.
double test_radius(std::string_view value);

// The haze's noise octaves for the graphics `clouds` level: 0, 0, 2, 3, 3.
std::uint32_t noise_octaves(std::uint8_t clouds);

// A unit as the fog reads it: its owner, kind and route.
struct VisionUnit {
  protocol::PlayerId owner{};
  protocol::UnitKind kind = protocol::UnitKind::Villager;
  const protocol::SpherePath* route = nullptr;
};

struct FogInputs {
  const game::Session* session = nullptr;
  std::span<const protocol::PlayerId> guild_members;  // none without a guild
  std::span<const VisionUnit> units;
  double seconds = 0.0;  // the game clock, where the scouts stand
  double scout_vision = 70.0;
  std::uint8_t clouds = 0;
  std::optional<std::string> test;  // `KELVO_FOG_TEST`, when set and valid Unicode
};

// The block of one frame; none while the session knows no own id (the
// materials then keep what they have).
std::optional<FogUniform> fog_block(const FogInputs& in);

// Overwrites the fog block of every grass, tree, river and fog-extension
// material (each marked changed), in that order of kinds.
void deliver(engine::Assets<engine::render::Material>& store, const FogUniform& fog);

// Every frame, unordered: the block from the session, the player's guild
// (none without the guilds' plugin), the units the server reported (their
// scouts; none without the units' plugin), the clock, the graphics settings
// and the balance, into every fog-aware material.
void update_fog_discs(engine::Res<game::Session> session, engine::Res<game::GameClock> clock,
                      engine::Res<net::Settings> settings, std::optional<engine::Res<game::MyGuild>> guild,
                      std::optional<engine::Res<game::units::UnitRegistry>> registry,
                      engine::ResMut<engine::Assets<engine::render::Material>> materials);

// The fog extension's kind and shared module (materials::FogPlugin) and
// `update_fog_discs`.
struct FogPlugin {
  void build(engine::App& app);
};

}  // namespace sky::fog
