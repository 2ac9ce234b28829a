/*
 * Turns queued vein ids into patches of rocks and sets those rocks on the terrain.
 * drain_vein_spawn takes ids from the registry's queue, sizes each patch by the amount left and
 * spawns the rocks that rock_layout derives from the id alone. They start with an identity
 * transform; place_vein_rocks then computes the real one from each rock's direction, scale and yaw
 * and the terrain heights.
 */
#include "veins/patches.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/base/numeric.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "veins/scale.hpp"

namespace game::veins {

namespace {

// Radius to which terrain heights are added; cull_vein_patches uses the same number for its
// distances, so the two must change together.
constexpr double R = 12742.0;

}  // namespace

// Rounds up, so a vein keeps a rock until it is empty: 500 left of 1000 with a full count of 9
// gives 4.5, hence 5 rocks. An amount above the generated one is capped at full, and a generated
// amount of 0 divides by 1.
std::uint32_t patch_rock_count(std::uint32_t current, std::uint32_t generated, std::uint8_t full) {
  const float share = static_cast<float>(current) / static_cast<float>(std::max<std::uint32_t>(generated, 1));
  const auto c = kelvo::saturating_cast<std::uint32_t>(std::ceil(share * static_cast<float>(full)));
  return c == 0 ? 1 : std::min<std::uint32_t>(c, full);
}

// Grows with the square root of the count, so the area per rock stays roughly level: 16 rocks at
// scale 1 give 2.8.
float patch_radius(std::uint8_t full, float rock_scale) {
  return (std::sqrt(static_cast<float>(full)) * 0.5f + 0.8f) * rock_scale;
}

std::vector<RockPlacement> rock_layout(VeinId id, const glm::dvec3& dir, std::uint8_t full, std::uint32_t count,
                                       float rock_scale, std::size_t models) {
  // Every step as written, f32 and f64 where they are: clients must agree bit
  // for bit, whatever their compiler.
  const glm::dvec3 n = dir / std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  // The helper axis must not be parallel to n, or the cross product vanishes and cannot be
  // normalised; near the Y axis X is taken instead.
  const glm::dvec3 a = std::fabs(n.y) < 0.9 ? glm::dvec3(0.0, 1.0, 0.0) : glm::dvec3(1.0, 0.0, 0.0);
  const glm::dvec3 t1 = glm::normalize(glm::cross(a, n));
  const glm::dvec3 t2 = glm::cross(n, t1);
  const float rho = patch_radius(full, rock_scale);
  const std::uint64_t base = kelvo::splitmix(id.value ^ LAYOUT_SALT);
  std::vector<RockPlacement> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each rock is seeded by the vein's id and its own index, not by the count, so a smaller count
    // drops the last rocks and leaves the others where they were.
    const std::uint64_t h = kelvo::splitmix(static_cast<std::uint64_t>(i) ^ base) | 1;
    // The draws are chained, so adding or removing one in the middle changes those after it.
    const std::uint64_t x1 = kelvo::splitmix(h), x2 = kelvo::splitmix(x1), x3 = kelvo::splitmix(x2),
                        x4 = kelvo::splitmix(x3), x5 = kelvo::splitmix(x4);
    const double theta = kelvo::unit_f64(x1) * 2.0 * std::numbers::pi;
    // The square root spreads the rocks evenly over the disc's area.
    const double r = static_cast<double>(static_cast<float>(std::sqrt(kelvo::unit_f64(x2))) * rho);
    const glm::dvec3 offset = (r * std::cos(theta)) * t1 + (r * std::sin(theta)) * t2;
    RockPlacement p;
    // The offset is in world units along the tangent plane; dividing by R brings it to the scale
    // of the unit direction.
    p.dir = glm::normalize(n + offset / R);
    // A draw of 0 gives 0.7 times the rock scale, one of 0.5 gives 1.05.
    p.scale = rock_scale * (static_cast<float>(kelvo::unit_f64(x3)) * 0.7f + 0.7f);
    p.yaw = static_cast<float>(kelvo::unit_f64(x4)) * 6.2831855f;
    // At least 1, since the modulo below would otherwise divide by zero.
    const std::size_t l = std::max<std::size_t>(models, 1);
    p.model = static_cast<std::size_t>(std::floor(kelvo::unit_f64(x5) * static_cast<double>(l))) % l;
    out.push_back(p);
  }
  return out;
}

void drain_vein_spawn(engine::ResMut<VeinRegistry> registry, std::optional<engine::Res<VeinAssets>> assets,
                      engine::Commands commands) {
  if (!assets || (*assets)->models.empty() || registry.read().spawn_queue.empty()) return;
  const VeinAssets& a = **assets;
  VeinRegistry& reg = *registry;
  const float s = vein_rock_scale();
  // Skipped ids use up the frame's allowance too.
  for (std::size_t taken = 0; taken < PATCHES_PER_FRAME && !reg.spawn_queue.empty(); ++taken) {
    const VeinId id = reg.spawn_queue.front();
    reg.spawn_queue.pop_front();
    reg.queued.erase(id);
    // The vein may have been spawned or exhausted since it was queued.
    if (reg.spawned.contains(id) || reg.depleted.contains(id)) continue;
    const auto record = reg.veins.find(id);
    if (record == reg.veins.end()) continue;
    const std::uint32_t current = reg.lookup(id);
    if (current == 0) continue;
    const ::veins::Vein& v = record->second;
    const std::uint32_t count = patch_rock_count(current, v.amount, v.size);
    const std::vector<RockPlacement> rocks = rock_layout(id, v.pos, v.size, count, s, a.models.size());
    // The patch stays at identity because rock_transform yields planet coordinates, which its
    // children take as local ones.
    const engine::Entity patch =
        commands.spawn(VeinPatch{id}, engine::Transform{}, engine::Visibility::Inherited)
            .with_children([&](engine::ChildSpawner& children) {
              for (const RockPlacement& p : rocks) {
                children.spawn(VeinRock{p.dir, p.scale, p.yaw, v.kind}, engine::gltf::SceneRoot{a.models[p.model]},
                               engine::Transform{}, engine::Visibility::Inherited);
              }
            })
            .id();
    reg.spawned.emplace(id, patch);
  }
}

engine::Transform rock_transform(const VeinRock& rock, const planet::TerrainHeights& heights) {
  glm::vec3 m = heights.ground_normal(rock.dir);
  const glm::dvec3 d = rock.dir / std::sqrt(glm::dot(rock.dir, rock.dir));
  const std::optional<float> h = heights.height_at(d);
  // Without a height the rock sits at R, and negative heights count as 0: 45 gives 12787, -20
  // gives 12742.
  const double radius = R + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
  const glm::vec3 t = planet::default_tangent(m);
  // Turns the tangent about the normal: a yaw of 0 keeps t, a quarter turn gives cross(m, t).
  glm::vec3 f = std::cos(rock.yaw) * t + std::sin(rock.yaw) * glm::cross(m, t);
  const float inv = 1.0f / glm::length(f);
  f = std::isfinite(inv) && inv > 0.0f ? f * inv : glm::vec3(0.0f);
  // Degenerate inputs as the look-to rotation takes them: no forward is -Z,
  // no normal +Y.
  if (f == glm::vec3(0.0f)) f = glm::vec3(0.0f, 0.0f, -1.0f);
  if (m == glm::vec3(0.0f)) m = glm::vec3(0.0f, 1.0f, 0.0f);
  engine::Transform out;
  out.translation = glm::vec3(d * radius);
  out.scale = glm::vec3(rock.scale);
  return out.looking_to(f, m);
}

void place_vein_rocks(engine::Res<planet::TerrainHeights> heights,
                      engine::Query<const VeinRock&, engine::Mut<engine::Transform>> rocks) {
  // Rewrites the transform of every rock on each run, so rocks follow terrain heights that change
  // after they were spawned.
  for (auto [rock, transform] : rocks) *transform = rock_transform(rock, *heights);
}

}  // namespace game::veins
