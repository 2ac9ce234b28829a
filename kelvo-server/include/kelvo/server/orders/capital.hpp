#pragma once
// Founding a player's capital: the town hall (finished, holding the starting
// goods), its settlement and starting villagers, the ring of wall segments
// and watch towers 40 game units around it (construction sites), the trees
// cleared on the site and on the wall line, and, when this founding completes
// the start conditions, the start of play. The geometry of the ring and the
// choice of trees are pure computations over the world data.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// The ring's distance from the centre; the capital's centre must lie at least
// this far inside the start territory.
inline constexpr double WALL_RING_RADIUS = 40.0;
// Below this share of walled ring the site is refused.
inline constexpr float WALLED_SHARE_MIN = 0.45f;

namespace capital_reason {
inline constexpr std::string_view ALREADY = "You have already founded your capital";
inline constexpr std::string_view NO_TERRITORY = "Territory not assigned yet: please wait";
inline constexpr std::string_view BORDER = "Too close to the border: the walls must stay inside your territory";
inline constexpr std::string_view ROUGH = "Terrain too rough: the walls would not close";
}  // namespace capital_reason

// One buildable ring position.
struct WallPiece {
  Vec3 position{};
  float yaw = 0.0f;  // the heading of the centre as seen from the piece
  std::uint32_t ring_index = 0;
  std::uint8_t tower = 0;  // 0 a wall segment, 1 a watch tower
};

// A ring entry that needs no wall: water, a river, steep ground or a gate.
enum class BarrierKind : std::uint8_t { Water = 0, River = 1, Steep = 2, Gate = 3 };
struct RingBarrier {
  std::uint32_t index = 0;  // the ring index; for gate k its bitwise NOT
  BarrierKind kind = BarrierKind::Gate;
};

struct WallRingPlan {
  std::vector<WallPiece> pieces;  // in ring order
  std::vector<RingBarrier> barriers;  // the four gates first
  std::uint32_t total = 0;  // ring positions plus gates
  float walled_share = 0.0f;  // (gates + pieces) / total
  float natural_share = 0.0f;  // (water, river, steep) / total
};

// The ring of a capital at unit direction n: 8 towers beside the 4 gates (the
// first gate at heading `rotation`) and 84 wall segments between them, sorted
// by arc and judged against water, rivers and slope.
WallRingPlan plan_wall_ring(const nav::NavData& nav, const Vec3& n, float rotation);

// The pieces without an ore vein within 0.5 game units, in order.
std::vector<WallPiece> drop_pieces_near_veins(const nav::NavData& nav, const std::vector<WallPiece>& pieces);

// The trees to fell (cell keys, nearest first): those on the town hall's site
// (within its footprint reach `h` plus the site margin) and those within 3.1
// game units of the wall line.
std::vector<std::uint64_t> capital_trees(const nav::NavData& nav, std::uint64_t world_seed, const Vec3& n, double h);

// The game time of the settlement's first daily step: the next 06:00 local
// solar time at the direction.
double next_morning(const Vec3& n, double clock);

// The whole order, run on the blocking pool.
void found_capital_task(SharedWorld& world, nav::NavData& nav, const PlayerId& player, Vec3 position,
                        float rotation);

}  // namespace server
