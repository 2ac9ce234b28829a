// The sample world as a player meets it, over several seeds: rivers that run
// downhill into the sea or a lake and join without crossing, lakes held in
// basins and drained by a river, a spawn the capital's checks accept, and
// woods, ore, water and mountains within reach of it. Heights and classes are
// read back from the written atlas, as the game reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/placement.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/orders/capital.hpp"
#include "kelvo/server/orders/site_checks.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/sample_world.hpp"
#include "worldgen/composites.hpp"
#include "worldgen/make_world.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double PIXEL_RAD = (M_PI / 2.0) / 4096.0;

// The worlds of the table, each made once for the whole binary: every coarse
// level the veins read, level 6 over the whole disc of lakes and rivers.
const kelvo::testing::SampleWorld& world_of(std::uint64_t seed) {
  static std::map<std::uint64_t, std::unique_ptr<kelvo::testing::SampleWorld>> made;
  auto& w = made[seed];
  if (!w) {
    worldgen::WorldOptions o;
    o.seed = seed;
    o.full_levels = 3;
    w = std::make_unique<kelvo::testing::SampleWorld>(o);
  }
  return *w;
}

class SampleWorlds : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override {
    const auto& w = world_of(GetParam());
    ASSERT_TRUE(w.made()) << w.made().error().chain();
    auto list = rivers::read_rivers_file(w.atlas() / "rivers.riv");
    ASSERT_TRUE(list) << list.error().chain();
    rivers_ = std::move(*list);
    atlas_ = std::make_unique<atlas::Atlas>(w.atlas());
  }
  const kelvo::testing::SampleWorld& world() const { return world_of(GetParam()); }
  glm::dvec3 spawn() const { return world().spawn(); }

  std::vector<rivers::River> rivers_;
  std::unique_ptr<atlas::Atlas> atlas_;
};

std::uint64_t point_key(std::pair<float, float> p) {
  std::uint32_t a, b;
  std::memcpy(&a, &p.first, 4);
  std::memcpy(&b, &p.second, 4);
  return (std::uint64_t{a} << 32) | b;
}

// Every point is over written level-6 ground and no higher than the one
// before it; a river ends in the sea, in a lake, or on the river it joins
// (then exactly on one of that river's points, and it fades there); widths
// never shrink downstream.
TEST_P(SampleWorlds, RiversRunDownhillIntoTheSeaALakeOrAnotherRiver) {
  ASSERT_GT(rivers_.size(), 20u);
  std::unordered_map<std::uint64_t, std::set<std::size_t>> owners;
  for (std::size_t i = 0; i < rivers_.size(); ++i) {
    for (const auto& p : rivers_[i].points) owners[point_key(p)].insert(i);
  }
  std::size_t to_sea = 0;
  for (std::size_t i = 0; i < rivers_.size(); ++i) {
    const rivers::River& r = rivers_[i];
    ASSERT_GE(r.points.size(), 2u) << i;
    ASSERT_EQ(r.widths.size(), r.points.size()) << i;
    ASSERT_EQ(r.profile.size(), r.points.size()) << i;
    std::optional<float> before;
    for (std::size_t k = 0; k < r.points.size(); ++k) {
      const auto h = atlas::sample_height(*atlas_, rivers::point_dir(r.points[k]));
      ASSERT_TRUE(h) << "river " << i << " point " << k << " has no level-6 ground";
      if (before) {
        EXPECT_LE(*h, *before) << "river " << i << " climbs at point " << k;
      }
      before = h;
      if (k > 0) {
        EXPECT_GE(r.widths[k], r.widths[k - 1]) << i << " " << k;
        EXPECT_LT(r.profile[k], r.profile[k - 1]) << i << " " << k;  // the distance left to its end
      }
    }
    const glm::dvec3 end = rivers::point_dir(r.points.back());
    const auto cls = atlas::sample_biome(*atlas_, end).first;
    if (r.fade_end) {
      EXPECT_GE(owners[point_key(r.points.back())].size(), 2u) << "tributary " << i << " ends on no other river";
      EXPECT_NE(cls, 12) << i;
    } else {
      EXPECT_EQ(cls, 12) << "river " << i << " ends on dry land";
      to_sea += *before <= 0.0f;
    }
    EXPECT_EQ(r.width, r.widths.back()) << i;
    EXPECT_TRUE(std::is_sorted(r.profile_marks.begin(), r.profile_marks.end())) << i;
  }
  EXPECT_GT(to_sea, 5u);
}

// Distance in game units along the surface between the points of two
// segments, in a plane tangent at the spawn: rivers are kilometres apart
// there, so the flat picture keeps crossings and separations as they are.
struct Flat {
  glm::dvec3 centre, east, north;
  std::pair<double, double> operator()(const glm::dvec3& p) const {
    const double c = sphere::dot(p, centre);
    return {sphere::dot(p, east) / c * 12742.0, sphere::dot(p, north) / c * 12742.0};
  }
};

bool segments_cross(std::pair<double, double> a, std::pair<double, double> b, std::pair<double, double> c,
                    std::pair<double, double> d) {
  auto side = [](auto p, auto q, auto r) {
    return (q.first - p.first) * (r.second - p.second) - (q.second - p.second) * (r.first - p.first);
  };
  const double d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

TEST_P(SampleWorlds, RiversMeetOnlyWhereOneJoinsAnother) {
  const sphere::LocalFrame f = sphere::local_frame(spawn());
  const Flat flat{spawn(), f.east, f.north};
  struct Seg {
    std::size_t river;
    std::pair<double, double> a, b;
  };
  std::vector<Seg> segs;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> grid;
  auto cell = [](double x, double y) {
    return (static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(x / 20.0)) + (1 << 20)) << 32) |
           static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(y / 20.0)) + (1 << 20));
  };
  std::size_t shared_points = 0;
  std::map<std::uint64_t, std::size_t> seen;
  for (std::size_t i = 0; i < rivers_.size(); ++i) {
    const auto& pts = rivers_[i].points;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      // Only the last point of a tributary may lie on another river.
      const auto [it, fresh] = seen.emplace(point_key(pts[k]), i);
      if (!fresh && it->second != i) {
        ++shared_points;
        // (or both end in the same water)
        const bool end = k + 1 == pts.size() || rivers_[it->second].points.back() == pts[k];
        EXPECT_TRUE(end) << "rivers " << it->second << " and " << i << " share a point that is no junction";
      }
      if (k + 1 == pts.size()) break;
      const Seg s{i, flat(rivers::point_dir(pts[k])), flat(rivers::point_dir(pts[k + 1]))};
      const std::size_t id = segs.size();
      segs.push_back(s);
      grid[cell((s.a.first + s.b.first) / 2, (s.a.second + s.b.second) / 2)].push_back(id);
    }
  }
  EXPECT_GT(shared_points, 0u) << "no river joins another";
  std::size_t crossings = 0;
  for (const Seg& s : segs) {
    const double mx = (s.a.first + s.b.first) / 2, my = (s.a.second + s.b.second) / 2;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        auto it = grid.find(cell(mx + dx * 20.0, my + dy * 20.0));
        if (it == grid.end()) continue;
        for (std::size_t o : it->second) {
          const Seg& t = segs[o];
          if (t.river == s.river) continue;
          if (segments_cross(s.a, s.b, t.a, t.b)) ++crossings;
        }
      }
    }
  }
  EXPECT_EQ(crossings, 0u);
}

// Lake pixels: level-6 water above the sea. Each lake's shore is no lower
// than its water, and a river leaves it from the shore.
TEST_P(SampleWorlds, LakesFillBasinsAndSpillIntoARiver) {
  struct Pixel {
    std::uint8_t face;
    std::int32_t x, y;
    bool operator<(const Pixel& o) const { return std::tie(face, x, y) < std::tie(o.face, o.x, o.y); }
  };
  std::map<Pixel, std::int16_t> lake;
  std::map<Pixel, std::pair<std::int16_t, std::uint8_t>> ground;
  const fs::path dir = world().atlas();
  for (std::uint8_t face = 0; face < 6; ++face) {
    const fs::path level6 = dir / "height" / std::to_string(face) / "6";
    if (!fs::exists(level6)) continue;
    for (const auto& entry : fs::directory_iterator(level6)) {
      const std::string stem = entry.path().stem().string();
      const std::uint32_t tx = std::stoul(stem.substr(0, stem.find('_')));
      const std::uint32_t ty = std::stoul(stem.substr(stem.find('_') + 1));
      const cube::ChunkKey key{tx, ty, face, 6};
      auto h = tile_format::read_height_tile(entry.path());
      auto b = tile_format::read_biome_tile(atlas::tile_path(dir, atlas::Layer::Biome, key));
      ASSERT_TRUE(h && b) << entry.path();
      for (std::int32_t j = 0; j < 64; ++j) {
        for (std::int32_t i = 0; i < 64; ++i) {
          const std::size_t idx = static_cast<std::size_t>(i + 65 * j);
          const Pixel p{face, static_cast<std::int32_t>(tx * 64) + i, static_cast<std::int32_t>(ty * 64) + j};
          ground[p] = {h->samples[idx], b->classes[idx]};
          if (b->classes[idx] == 12 && h->samples[idx] > 0) lake[p] = h->samples[idx];
        }
      }
    }
  }
  ASSERT_FALSE(lake.empty());
  // Pixels a river leaves: every point but the last, which lies in the water
  // (or on the river) it flows into.
  std::set<Pixel> flowing;
  for (const rivers::River& r : rivers_) {
    for (std::size_t k = 0; k + 1 < r.points.size(); ++k) {
      const cube::FaceUv uv = cube::dir_to_face_uv(rivers::point_dir(r.points[k]));
      flowing.insert({uv.face, static_cast<std::int32_t>(cube::cell_index(uv.u, 4096)),
                      static_cast<std::int32_t>(cube::cell_index(uv.v, 4096))});
    }
  }
  std::set<Pixel> done;
  std::size_t lakes = 0;
  for (const auto& [start, level] : lake) {
    if (done.contains(start)) continue;
    ++lakes;
    std::vector<Pixel> part{start};
    done.insert(start);
    bool drained = false;
    for (std::size_t k = 0; k < part.size(); ++k) {
      const Pixel p = part[k];
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Across a face's edge too: the pixel under the neighbour's centre.
          const glm::dvec3 d = cube::face_uv_dir(p.face, (p.x + dx + 0.5) / 4096.0, (p.y + dy + 0.5) / 4096.0);
          const cube::FaceUv uv = cube::dir_to_face_uv(d);
          const Pixel q{uv.face, static_cast<std::int32_t>(cube::cell_index(uv.u, 4096)),
                        static_cast<std::int32_t>(cube::cell_index(uv.v, 4096))};
          auto g = ground.find(q);
          if (g == ground.end()) continue;
          if (auto l = lake.find(q); l != lake.end()) {
            EXPECT_EQ(l->second, level) << "one lake, two levels";
            if (done.insert(q).second) part.push_back(q);
            continue;
          }
          EXPECT_GE(g->second.first, level) << "the shore of a lake at " << level << " m lies lower";
          drained |= flowing.contains(q) && g->second.first == level;
        }
      }
    }
    EXPECT_TRUE(drained) << "a lake of " << part.size() << " pixels at " << level << " m";
  }
  EXPECT_GE(lakes, 3u);
}

// The capital can be founded at the spawn as the server judges it.
TEST_P(SampleWorlds, TheSpawnPassesTheCapitalsSiteChecks) {
  auto nav = nav::make_nav_data(world().atlas());
  nav::build_river_proximity(*nav, world().atlas() / "rivers.riv");
  server::SiteRules rules;
  rules.spawn = server::SpawnRegion{42.5, 12.5, 700.0, 0.9f};
  EXPECT_EQ(server::start_site_check(*nav, rules, {}, spawn()), server::SITE_SUITABLE);
  EXPECT_EQ(server::check_site_terrain(*nav, GetParam(), protocol::BuildingKind::TownHall, spawn()), std::nullopt);
  EXPECT_GE(server::plan_wall_ring(*nav, spawn(), 0.0f).walled_share, server::WALLED_SHARE_MIN);
}

// What a player finds around the capital, and how far out: woods, every
// kind of ore, a river a short walk away outside the wall ring, a lake, the
// coast with a river mouth, and snow on the mountains.
TEST_P(SampleWorlds, WhatLiesWithinReachOfTheSpawn) {
  const glm::dvec3 s = spawn();
  const sphere::LocalFrame f = sphere::local_frame(s);
  double forest = 1e9, lake = 1e9, sea = 1e9, snow = 1e9;
  for (double r = 4.0; r <= 2000.0; r += 4.0) {
    const int n = static_cast<int>(std::ceil(2.0 * M_PI * r / 4.0));
    for (int k = 0; k < n; ++k) {
      const double a = 2.0 * M_PI * k / n;
      const glm::dvec3 p = sphere::step_from(s, f, std::cos(a), std::sin(a), r / 12742.0);
      const auto [cls, weight] = atlas::sample_biome(*atlas_, p);
      const float h = atlas::sample_height(*atlas_, p).value_or(0.0f);
      if (cls >= 1 && cls <= 4 && weight > 0.3f) forest = std::min(forest, r);
      if (cls == 12 && h > 0.0f) lake = std::min(lake, r);
      if (cls == 12 && h < 0.0f) sea = std::min(sea, r);
      if (h > 2200.0f) snow = std::min(snow, r);
    }
    if (r > 300.0 && forest < 1e9 && lake < 1e9 && sea < 1e9 && snow < 1e9) break;
  }
  EXPECT_LE(forest, 150.0);
  EXPECT_LE(lake, 400.0);
  EXPECT_GE(lake, 150.0);  // the capital's land stays dry
  EXPECT_LE(sea, 1200.0);
  EXPECT_LE(snow, 1800.0);

  double river = 1e9;
  std::size_t nearest_river = 0;
  std::unordered_map<std::uint64_t, std::size_t> river_at;
  for (std::size_t i = 0; i < rivers_.size(); ++i) {
    for (std::size_t k = 0; k + 1 < rivers_[i].points.size(); ++k) {
      const auto& p = rivers_[i].points[k];
      river_at.emplace(point_key(p), i);
      const double d = sphere::distance(s, rivers::point_dir(p));
      if (d < river) {
        river = d;
        nearest_river = i;
      }
    }
  }
  EXPECT_LE(river, 140.0);  // within the start territory
  EXPECT_GE(river, 44.0);   // outside the wall ring
  // Down that river, the ones it joins and the lakes it crosses, to the sea
  // within sight.
  using Pixel = std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>;
  auto pixel_of = [](const glm::dvec3& d) {
    const cube::FaceUv uv = cube::dir_to_face_uv(d);
    return Pixel{uv.face, cube::cell_index(uv.u, 4096), cube::cell_index(uv.v, 4096)};
  };
  auto centre = [](const Pixel& p, int dx, int dy) {
    return cube::face_uv_dir(std::get<0>(p), (std::get<1>(p) + dx + 0.5) / 4096.0, (std::get<2>(p) + dy + 0.5) / 4096.0);
  };
  // Where each river flows (every point but its last), by pixel.
  std::map<Pixel, std::size_t> flowing;
  for (std::size_t i = 0; i < rivers_.size(); ++i) {
    for (std::size_t k = 0; k + 1 < rivers_[i].points.size(); ++k) {
      flowing.emplace(pixel_of(rivers::point_dir(rivers_[i].points[k])), i);
    }
  }
  std::size_t r = nearest_river;
  glm::dvec3 mouth{};
  for (int hops = 0; hops < 100; ++hops) {
    mouth = rivers::point_dir(rivers_[r].points.back());
    if (rivers_[r].fade_end) {
      auto it = river_at.find(point_key(rivers_[r].points.back()));
      ASSERT_NE(it, river_at.end());
      r = it->second;
      continue;
    }
    if (atlas::sample_height(*atlas_, mouth).value_or(1.0f) <= 0.0f) break;  // the sea
    // A lake: the river that leaves it passes its shore at the lake's level.
    const float level = atlas::sample_height(*atlas_, mouth).value_or(0.0f);
    std::set<Pixel> lake{pixel_of(mouth)};
    std::vector<Pixel> todo{pixel_of(mouth)};
    std::optional<std::size_t> out;
    while (!todo.empty() && !out && lake.size() < 100000) {
      const Pixel p = todo.back();
      todo.pop_back();
      for (int dy = -1; dy <= 1 && !out; ++dy) {
        for (int dx = -1; dx <= 1 && !out; ++dx) {
          const glm::dvec3 q = centre(p, dx, dy);
          const Pixel n = pixel_of(q);
          if (atlas::sample_biome(*atlas_, q).first == 12) {
            if (lake.insert(n).second) todo.push_back(n);
          } else if (auto f = flowing.find(n); f != flowing.end() && atlas::sample_height(*atlas_, q) == level) {
            out = f->second;
          }
        }
      }
    }
    ASSERT_TRUE(out) << "no river leaves the lake of river " << r;
    r = *out;
  }
  EXPECT_LE(atlas::sample_height(*atlas_, mouth).value_or(1.0f), 0.0f) << "the river near the spawn never reaches the sea";
  EXPECT_LE(sphere::distance(s, mouth), 1500.0);

  const auto mask = veins::RiverMask::load(world().atlas());
  ASSERT_TRUE(mask);
  const veins::VeinSampler sampler(world().atlas());
  std::map<veins::VeinKind, double> nearest;
  for (const veins::Vein& v : veins::generate(GetParam(), sampler, &*mask)) {
    const double d = sphere::distance(s, v.pos);
    auto [it, fresh] = nearest.emplace(v.kind, d);
    if (!fresh) it->second = std::min(it->second, d);
  }
  for (const veins::VeinKind k : {veins::VeinKind::Stone, veins::VeinKind::Iron, veins::VeinKind::Clay}) {
    ASSERT_TRUE(nearest.contains(k)) << static_cast<int>(k);
    EXPECT_LE(nearest[k], 400.0) << static_cast<int>(k);
  }
  // The veins of the world the game's own server starts on this data: the
  // knoll of the capital's plain holds stone, inside the start territory and
  // off the capital's walls, whatever the relief's seed.
  double stone = HUGE_VAL;
  for (const veins::Vein& v : veins::generate(worldgen::WorldOptions{}.vein_seed, sampler, &*mask)) {
    if (v.kind == veins::VeinKind::Stone) stone = std::min(stone, sphere::distance(s, v.pos));
  }
  EXPECT_GE(stone, 45.0);
  EXPECT_LE(stone, 100.0);
}

// A player's first buildings find room beside the capital right after its
// founding, wherever in the start territory the server lets it stand (at the
// centre, where the automatic founding puts it, or at any clicked point whose
// walls stay inside): a house and a warehouse each have a site within 60
// units of the town hall that the server accepts, dry, flat enough and clear
// of trees, of the town hall, its ring of walls and towers and the ore veins.
// Beside the automatic founding such sites are common, so the ghost a player
// moves about turns green soon. The trees are those of the single-player
// world; the founding's own clearing is left out, so a site found here is
// free without it.
TEST_P(SampleWorlds, AHouseAndAWarehouseFitBesideTheCapitalWhereverItIsFounded) {
  constexpr std::uint64_t WORLD_SEED = 517194;
  constexpr double REACH = 60.0, STEP = 2.0, FOUNDING_STEP = 10.0;
  ASSERT_TRUE(worldgen::write_composites(world().assets()));
  auto nav = nav::make_nav_data(world().atlas());
  nav::build_river_proximity(*nav, world().atlas() / "rivers.riv");
  const auto mask = veins::RiverMask::load(world().atlas());
  ASSERT_TRUE(mask);
  const std::vector<veins::Vein> vein_list = veins::generate(WORLD_SEED, veins::VeinSampler(world().atlas()), &*mask);
  nav::publish_veins(*nav, vein_list);
  const server::SiteRules rules;
  const std::optional<glm::dvec3> found = server::find_start_site(*nav, rules, {}, {});
  ASSERT_TRUE(found);
  const glm::dvec3 centre = sphere::normalise(*found);
  const sphere::LocalFrame f = sphere::local_frame(centre);
  auto at = [&](double east, double north) { return sphere::step_from(centre, f, east, north, 1.0 / 12742.0); };

  using protocol::BuildingKind;
  const double hall = nav::footprint_radius(*nav, BuildingKind::TownHall);
  const double tower = nav::footprint_radius(*nav, BuildingKind::WatchTower);
  const double segment = nav::footprint_radius(*nav, BuildingKind::WallSegment);
  ASSERT_GT(hall, 0.0);

  // The trees of the territory and a little around it, by cells of 8 units
  // on the centre's tangent plane: the grid sites are sorted against them
  // once, and a site is then confirmed by the server's own check.
  std::map<std::pair<int, int>, std::vector<glm::dvec3>> trees;
  auto cell_of = [&](const glm::dvec3& d) {
    return std::pair{static_cast<int>(std::floor(sphere::dot(d, f.east) * 12742.0 / 8.0)),
                     static_cast<int>(std::floor(sphere::dot(d, f.north) * 12742.0 / 8.0))};
  };
  for (const auto& t : nav::trees_near(*nav, centre, rules.radius + 10.0, {}, WORLD_SEED)) {
    trees[cell_of(t.centre)].push_back(t.centre);
  }
  auto tree_within = [&](const glm::dvec3& p, double r) {
    const auto [cx, cy] = cell_of(p);
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const auto it = trees.find({cx + dx, cy + dy});
        if (it == trees.end()) continue;
        for (const glm::dvec3& t : it->second)
          if (sphere::distance(p, t) <= r) return true;
      }
    }
    return false;
  };
  std::vector<glm::dvec3> veins_near;
  for (const veins::Vein& v : vein_list)
    if (sphere::distance(centre, v.pos) < rules.radius + 10.0) veins_near.push_back(v.pos);

  struct Kind {
    BuildingKind kind;
    double reach;
    double common;                 // the share of the sites beside the automatic founding that is open, at least
    std::vector<glm::dvec3> free;  // the grid sites of the territory clear of trees and veins
  };
  std::vector<Kind> kinds{{BuildingKind::House, 0.0, 0.1, {}}, {BuildingKind::Warehouse, 0.0, 0.05, {}}};
  for (Kind& kind : kinds) {
    kind.reach = nav::footprint_radius(*nav, kind.kind);
    ASSERT_GT(kind.reach, 0.0);
    for (double y = -rules.radius; y <= rules.radius; y += STEP) {
      for (double x = -rules.radius; x <= rules.radius; x += STEP) {
        const glm::dvec3 p = at(x, y);
        if (sphere::distance(centre, p) > rules.radius || tree_within(p, kind.reach + server::SITE_MARGIN)) continue;
        if (std::ranges::any_of(veins_near, [&](const glm::dvec3& v) { return sphere::distance(p, v) < 2.0 + kind.reach; }))
          continue;
        kind.free.push_back(p);
      }
    }
  }

  int foundings = 0;
  std::vector<std::string> cramped;
  const double inside = rules.radius - server::WALL_RING_RADIUS;
  for (double y = -inside; y <= inside; y += FOUNDING_STEP) {
    for (double x = -inside; x <= inside; x += FOUNDING_STEP) {
      const glm::dvec3 n = at(x, y);
      if (sphere::distance(centre, n) > inside) continue;
      // Only where the server founds a capital.
      if (server::check_site_terrain(*nav, WORLD_SEED, BuildingKind::TownHall, n)) continue;
      const server::WallRingPlan plan = server::plan_wall_ring(*nav, n, 0.0f);
      if (plan.walled_share < server::WALLED_SHARE_MIN) continue;
      const std::vector<server::WallPiece> pieces = server::drop_pieces_near_veins(*nav, plan.pieces);
      ++foundings;
      for (const Kind& kind : kinds) {
        // Beside the town hall and clear of it and of the ring.
        auto beside = [&](const glm::dvec3& s) {
          const double d = sphere::distance(n, s);
          if (d > REACH || d < hall + kind.reach + 0.3) return false;
          return std::ranges::none_of(pieces, [&](const server::WallPiece& piece) {
            const double reach = piece.tower ? tower : segment;
            return sphere::distance(sphere::normalise(piece.position), s) < reach + kind.reach + 0.3;
          });
        };
        auto accepted = [&](const glm::dvec3& s) { return !server::check_site_terrain(*nav, WORLD_SEED, kind.kind, s); };
        if (!std::ranges::any_of(kind.free, [&](const glm::dvec3& s) { return beside(s) && accepted(s); }))
          cramped.push_back(fmt::format("{} at ({:.0f}, {:.0f})", protocol::building_kind_name(kind.kind), x, y));
        if (x != 0.0 || y != 0.0) continue;
        // Every site beside the automatic founding, not only the free ones.
        int sites = 0, open = 0;
        for (double v = -REACH; v <= REACH; v += STEP) {
          for (double u = -REACH; u <= REACH; u += STEP) {
            const glm::dvec3 s = at(u, v);
            if (!beside(s)) continue;
            ++sites;
            open += !tree_within(s, kind.reach + server::SITE_MARGIN) && accepted(s) ? 1 : 0;
          }
        }
        EXPECT_GE(open, kind.common * sites) << protocol::building_kind_name(kind.kind) << ": " << open << " of "
                                             << sites << " sites open beside the automatic founding";
      }
    }
  }
  EXPECT_GT(foundings, 200) << "the capital may stand in most of the territory";
  EXPECT_TRUE(cramped.empty()) << cramped.size() << " of " << 2 * foundings << " without a site, first "
                               << (cramped.empty() ? "" : cramped.front()) << " units east and north of the centre";
}

INSTANTIATE_TEST_SUITE_P(Seeds, SampleWorlds, ::testing::Values(20261217u, 1u, 424242u));

// The lakes and rivers are worked out over a fixed disc whatever the options:
// a test world with a small level-6 region holds the game's rivers, and its
// tiles are the game's tiles.
TEST(SampleWorld, ASmallRegionHoldsTheSameWaterAndTiles) {
  worldgen::WorldOptions o;
  o.full_levels = 2;
  o.region_radius = 0.03;
  const kelvo::testing::SampleWorld small(o);
  ASSERT_TRUE(small.made()) << small.made().error().chain();
  const auto& big = world_of(o.seed);
  ASSERT_TRUE(big.made());
  EXPECT_EQ(small.made()->rivers, big.made()->rivers);
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(small.atlas() / "rivers.riv"), bytes(big.atlas() / "rivers.riv"));
  const cube::FaceUv uv = cube::dir_to_face_uv(small.spawn());
  const cube::ChunkKey key{cube::cell_index(uv.u, 64), cube::cell_index(uv.v, 64), uv.face, 6};
  for (const auto layer : {atlas::Layer::Height, atlas::Layer::Biome}) {
    const std::string a = bytes(atlas::tile_path(small.atlas(), layer, key));
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, bytes(atlas::tile_path(big.atlas(), layer, key)));
  }
}

}  // namespace
