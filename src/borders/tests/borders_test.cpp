// The border and wall-preview systems through the plugin: which rings a
// session gives, with which colours, when they are rebuilt, the preview's
// colour around the ghost, and that nothing outlives its phase or piles up
// in the asset stores.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <vector>

#include <glm/geometric.hpp>

#include "borders/plugin.hpp"
#include "borders/ring.hpp"
#include "game_state/state.hpp"
#include "kelvo/engine/render/components.hpp"
#include "planet/chunk.hpp"

namespace plugins::borders {
namespace {

using game::AppState;
using namespace std::chrono_literals;

constexpr double R = 12742.0;

game::PlayerId id_of(std::uint8_t b) {
  game::PlayerId id{};
  id.fill(b);
  return id;
}
const game::PlayerId ME = id_of(7);    // bytes sum to 224: palette 0
const game::PlayerId THEM = id_of(9);  // 288 % 256 = 32: palette 0 too, so tint seeds decide

// `units` along the surface from `dir` towards +x.
glm::dvec3 beside(glm::dvec3 dir, double units) {
  const glm::dvec3 d = glm::normalize(dir);
  const glm::dvec3 ref = std::abs(d.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 t = glm::normalize(glm::cross(ref, d));
  return glm::normalize(d * std::cos(units / R) + t * std::sin(units / R));
}

struct Drawn {
  double radius;  // the middle line's, along the surface
  glm::vec4 base;
  glm::vec4 emissive;
};

struct BordersApp {
  engine::App app;
  engine::World& w = app.world();

  explicit BordersApp(AppState state = AppState::TownHallPlacement) {
    app.init_state(state);
    app.init_asset<engine::render::Mesh>();
    app.init_asset<engine::render::Material>();
    planet::TerrainHeights flat;
    for (std::uint8_t face = 0; face < 6; ++face)
      flat.grids.emplace(planet::chunk_key(face, 0, 0, 0), std::vector<float>(planet::SAMPLES, 1.0f));
    app.insert_resource(std::move(flat));
    game::Session s;
    s.my_id = ME;
    app.insert_resource(std::move(s));
    app.add_plugins(BordersPlugin{});
  }
  game::Session& session() { return *w.resource_mut<game::Session>(); }
  void frames(int n, std::chrono::duration<double> each = 250ms) {
    for (int i = 0; i < n; ++i) app.update(each);
  }
  void go(AppState s) {
    w.resource_mut<engine::NextState<AppState>>()->set(s);
    app.update(1ms);
  }
  template <class Marker>
  std::vector<engine::Entity> entities() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : w.query<engine::Entity, engine::With<Marker>>()) out.push_back(e);
    return out;
  }
  template <class Marker>
  std::vector<Drawn> drawn(glm::dvec3 centre) {
    std::vector<Drawn> out;
    const auto& meshes = *w.resource<engine::Assets<engine::render::Mesh>>();
    const auto& materials = *w.resource<engine::Assets<engine::render::Material>>();
    for (auto [mesh, mat] : w.query<const engine::render::Mesh3d&, const engine::render::MeshMaterial3d&,
                                    engine::With<Marker>>()) {
      const auto* m = meshes.get(mesh.handle);
      const auto* material = materials.get(mat.handle);
      EXPECT_TRUE(m && material);
      if (!m || !material) continue;
      const glm::dvec3 c = glm::normalize(centre);
      const auto arc = [&](glm::vec3 p) { return std::acos(glm::dot(glm::normalize(glm::dvec3(p)), c)) * R; };
      out.push_back({(arc(m->positions[0]) + arc(m->positions[1])) / 2.0, material->standard.base_color,
                     material->standard.emissive});
    }
    return out;
  }
};

glm::vec3 emissive_of(engine::ui::Color c) { return glm::vec3(c.to_linear()) * 0.5f; }

TEST(Borders, RecordsAddTheOwnTerritoryOnceWithItsColourByte) {
  const glm::dvec3 mine(0, 0, 1), theirs(1, 0, 0);
  {
    game::Session s;
    s.my_id = ME;
    s.territory = protocol::Territory{mine, 140.0};
    s.territories[THEM] = protocol::make_territory_entry(THEM, theirs);
    const auto records = border_records(s);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].owner, ME);
    EXPECT_EQ(records[1].colour, 224);
    EXPECT_EQ(records[0].colour, 32);
    // Listed by the server under the player's id: not appended again.
    s.territories[ME] = protocol::make_territory_entry(ME, mine);
    EXPECT_EQ(border_records(s).size(), 2u);
    // Without the player's id nothing is appended.
    s.territories.erase(ME);
    s.my_id.reset();
    EXPECT_EQ(border_records(s).size(), 1u);
  }
  EXPECT_EQ(owner_colour(id_of(1)), BORDER_PALETTE[32 % 8]);
  EXPECT_EQ(owner_colour(id_of(3)), BORDER_PALETTE[96 % 8]);
  game::PlayerId odd{};
  odd[0] = 5;
  EXPECT_EQ(owner_colour(odd), BORDER_PALETTE[5]);
}

TEST(Borders, TerritoriesAndSettlementsAreDrawnWithTheirColoursAndAlphas) {
  BordersApp b;
  const glm::dvec3 mine(0, 0, 1), theirs(1, 0, 0);
  game::PlayerId seeded = THEM;
  auto& s = b.session();
  s.territory = protocol::Territory{mine, 140.0};
  protocol::TerritoryEntry other = protocol::make_territory_entry(seeded, theirs, 90.0);
  other.tint_seed = 3;
  s.territories[THEM] = other;
  s.settlement_summaries[protocol::SettlementId(5)] = protocol::SettlementView{protocol::SettlementView::Remote{5, THEM, theirs, 30.0f, 120.0f}};
  b.frames(3);

  const auto own = b.drawn<BorderRibbon>(mine);
  std::vector<Drawn> at_mine, at_theirs;
  for (const Drawn& d : own)
    if (d.radius < 150.0) at_mine.push_back(d);
  for (const Drawn& d : b.drawn<BorderRibbon>(theirs))
    if (d.radius < 150.0) at_theirs.push_back(d);
  ASSERT_EQ(at_mine.size(), 1u);
  EXPECT_NEAR(at_mine[0].radius, 140.0, 0.05);
  EXPECT_FLOAT_EQ(at_mine[0].base.w, 0.75f);
  EXPECT_NEAR(glm::distance(glm::vec3(at_mine[0].emissive), emissive_of(BORDER_PALETTE[224 % 8])), 0.0f, 1e-5f);

  // Theirs: the territory in its seed's colour, the settlement's two rings
  // and centre mark in the owner colour.
  ASSERT_EQ(at_theirs.size(), 4u);
  std::vector<std::pair<double, float>> rings;
  for (const Drawn& d : at_theirs) rings.emplace_back(std::round(d.radius), d.base.w);
  std::sort(rings.begin(), rings.end());
  EXPECT_EQ(rings, (std::vector<std::pair<double, float>>{{4.0, 0.5f}, {30.0, 0.3f}, {90.0, 0.45f}, {120.0, 0.3f}}));
  for (const Drawn& d : at_theirs) {
    const engine::ui::Color want = std::round(d.radius) == 90.0 ? BORDER_PALETTE[3] : owner_colour(THEM);
    EXPECT_NEAR(glm::distance(glm::vec3(d.emissive), emissive_of(want)), 0.0f, 1e-5f) << d.radius;
  }

  // A full record carries no radii: the standard ones.
  b.session().settlement_summaries.clear();
  protocol::SettlementView::Visible v{};
  v.id = 6;
  v.owner = THEM;
  v.centre = theirs;
  b.session().settlements[protocol::SettlementId(6)] = protocol::SettlementView{v};
  b.frames(3);
  rings.clear();
  for (const Drawn& d : b.drawn<BorderRibbon>(theirs))
    if (d.radius < 150.0) rings.emplace_back(std::round(d.radius), d.base.w);
  std::sort(rings.begin(), rings.end());
  EXPECT_EQ(rings, (std::vector<std::pair<double, float>>{{4.0, 0.5f}, {40.0, 0.3f}, {90.0, 0.45f}, {140.0, 0.3f}}));
}

// A capital's land is its owner's territory, drawn once: founded away from
// the territory's centre, its settlement brings no second ring of the
// territory's size around it; other settlements keep theirs, and so does a
// capital whose owner's territory the client does not know.
TEST(Borders, ACapitalFoundedAnywhereInItsTerritoryLeavesOneTerritoryRing) {
  const glm::dvec3 centre(0, 0, 1), away = beside(centre, 70.0), elsewhere(1, 0, 0);
  const auto visible = [](std::uint64_t id, const game::PlayerId& owner, glm::dvec3 at) {
    protocol::SettlementView::Visible v{};
    v.id = id;
    v.owner = owner;
    v.centre = at;
    return protocol::SettlementView{v};
  };
  const auto in_lobby = [](game::Session& s, const game::PlayerId& who, glm::dvec3 capital) {
    if (!s.lobby) s.lobby.emplace();
    protocol::PlayerEntry p;
    p.id = who;
    p.capital = capital;
    s.lobby->players.push_back(p);
  };
  struct Case {
    const char* name;
    std::function<void(game::Session&)> set;
    std::size_t wide_rings;  // rings of 140 units, the territories' and the settlements' outer ones
  };
  const Case cases[] = {
      {"the own capital off the centre, just clicked",
       [&](game::Session& s) {
         s.territory = protocol::Territory{centre, 140.0};
         s.capital = away;
         s.settlements[protocol::SettlementId(1)] = visible(1, ME, away);
       },
       1},
      {"the own capital off the centre, from the lobby, the territory listed",
       [&](game::Session& s) {
         s.territories[ME] = protocol::make_territory_entry(ME, centre);
         in_lobby(s, ME, away);
         s.settlement_summaries[protocol::SettlementId(1)] =
             protocol::SettlementView{protocol::SettlementView::Remote{1, ME, away, 40.0f, 140.0f}};
       },
       1},
      {"the own capital at the centre",
       [&](game::Session& s) {
         s.territory = protocol::Territory{centre, 140.0};
         s.capital = centre;
         s.settlements[protocol::SettlementId(1)] = visible(1, ME, centre);
       },
       1},
      {"another player's capital with its territory",
       [&](game::Session& s) {
         s.territories[THEM] = protocol::make_territory_entry(THEM, elsewhere);
         in_lobby(s, THEM, beside(elsewhere, 50.0));
         s.settlements[protocol::SettlementId(2)] = visible(2, THEM, beside(elsewhere, 50.0));
       },
       1},
      {"a second settlement of the player's, not the capital",
       [&](game::Session& s) {
         s.territory = protocol::Territory{centre, 140.0};
         s.capital = away;
         s.settlements[protocol::SettlementId(1)] = visible(1, ME, away);
         s.settlements[protocol::SettlementId(3)] = visible(3, ME, beside(centre, 400.0));
       },
       2},
      {"a capital whose owner's territory is unknown",
       [&](game::Session& s) {
         in_lobby(s, THEM, elsewhere);
         s.settlements[protocol::SettlementId(2)] = visible(2, THEM, elsewhere);
       },
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    game::Session s;
    s.my_id = ME;
    k.set(s);
    std::size_t wide = 0;
    for (const auto& [key, ring] : border_rings(s)) wide += std::abs(ring.radius - 140.0) < 1e-9 ? 1 : 0;
    EXPECT_EQ(wide, k.wide_rings);
  }
}

// The widest circle about a footprint's origin inside one of its shapes, the
// room a settlement's centre mark has under its town hall.
TEST(Borders, TheInnerReachOfAFootprint) {
  using footprint::FootprintShape;
  struct Case {
    const char* name;
    std::vector<FootprintShape> shapes;
    double reach;
  } cases[] = {
      {"a box about the origin", {{true, {7.0, 6.0}, {0.0, 0.0}, 0.0f}}, 6.0},
      {"a box beside it, and a tower off the origin", {{true, {7.0, 6.0}, {1.0, 0.5}, 0.0f}, {false, {2.0, 2.0}, {7.0, -6.0}, 0.0f}}, 5.5},
      {"a turned box", {{true, {7.0, 6.0}, {0.0, 2.0}, 1.5707964f}}, 5.0},
      {"a circle about a near point", {{false, {5.0, 5.0}, {3.0, 4.0}, 0.0f}}, 0.0},
      {"a circle about the origin", {{false, {4.5, 4.5}, {0.0, 0.0}, 0.0f}}, 4.5},
      {"the origin outside every shape", {{true, {1.0, 1.0}, {5.0, 0.0}, 0.0f}}, 0.0},
      {"no shape", {}, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(inner_reach(c.shapes), c.reach, 1e-6) << c.name;
}

// A settlement's centre mark lies under its town hall: it reaches no
// farther than the town hall's walls (less a gap), so none of it shows on
// the ground beside them; with a town hall wider than the mark, and without
// footprints, it covers the ground from 0.8 to 7.2 units out.
TEST(Borders, TheCentreMarkLiesUnderTheTownHall) {
  using footprint::FootprintShape;
  const glm::dvec3 at(0, 0, 1);
  struct Case {
    const char* name;
    std::optional<std::vector<FootprintShape>> town_hall;  // none: no building assets
    double outer;
  } cases[] = {
      {"a town hall of 14 by 12 with its tower", std::vector<FootprintShape>{{true, {7.0, 6.0}, {0.0, 0.0}, 0.0f}, {false, {2.0, 2.0}, {7.0, -6.0}, 0.0f}}, 5.7},
      {"a town hall of 20 by 18", std::vector<FootprintShape>{{true, {10.0, 9.0}, {0.0, 0.0}, 0.0f}}, 7.2},
      {"no building assets", std::nullopt, 7.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BordersApp b;
    if (c.town_hall) {
      game::buildings::BuildingAssets assets;
      assets.footprints[protocol::BuildingKind::TownHall] = *c.town_hall;
      b.w.insert_resource(std::move(assets));
    }
    protocol::SettlementView::Visible v{};
    v.id = 4;
    v.owner = THEM;
    v.centre = at;
    b.session().settlements[protocol::SettlementId(4)] = protocol::SettlementView{v};
    b.frames(3);
    // The mark's vertices, the ribbons that come within 10 units.
    double nearest = 1e9, farthest = 0.0;
    const auto& meshes = *b.w.resource<engine::Assets<engine::render::Mesh>>();
    for (const auto& mesh : b.w.query<const engine::render::Mesh3d&, engine::With<BorderRibbon>>()) {
      const auto* m = meshes.get(mesh.handle);
      ASSERT_TRUE(m);
      const double first = std::acos(std::clamp(glm::dot(glm::normalize(glm::dvec3(m->positions[0])), at), -1.0, 1.0)) * R;
      if (first > 10.0) continue;
      for (const glm::vec3& p : m->positions) {
        const double d = std::acos(std::clamp(glm::dot(glm::normalize(glm::dvec3(p)), at), -1.0, 1.0)) * R;
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
      }
    }
    EXPECT_NEAR(nearest, 0.8, 1e-3);
    EXPECT_NEAR(farthest, c.outer, 1e-3);
  }
}

TEST(Borders, RebuildsOnTheThreeQuarterSecondBoundaryOnlyWhenSomethingChanged) {
  BordersApp b;
  b.session().territory = protocol::Territory{{0, 0, 1}, 140.0};
  b.frames(2);
  EXPECT_TRUE(b.entities<BorderRibbon>().empty());
  b.frames(1);  // 0.75 s
  const auto first = b.entities<BorderRibbon>();
  ASSERT_EQ(first.size(), 1u);

  // Nothing changed: the next boundaries rebuild nothing.
  b.frames(6);
  EXPECT_EQ(b.entities<BorderRibbon>(), first);

  // A change just after a boundary waits for the next one.
  b.session().territories[THEM] = protocol::make_territory_entry(THEM, {1, 0, 0});
  b.frames(2);
  EXPECT_EQ(b.entities<BorderRibbon>(), first);
  b.frames(1);
  EXPECT_EQ(b.entities<BorderRibbon>().size(), 2u);
  EXPECT_TRUE(b.w.is_alive(first[0])) << "the ring that did not change is kept";

  // A write that leaves the session as it was rebuilds nothing.
  const auto second = b.entities<BorderRibbon>();
  b.session();
  b.frames(3);
  EXPECT_EQ(b.entities<BorderRibbon>(), second);
}

// THEM with its first byte replaced: 10 sums to 289 (palette 1), 17 to 296
// (palette 0, as THEM).
game::PlayerId them_but_first(std::uint8_t b) {
  game::PlayerId id = THEM;
  id[0] = b;
  return id;
}

std::size_t kept(const std::vector<engine::Entity>& before, const std::vector<engine::Entity>& after) {
  return std::ranges::count_if(before, [&](engine::Entity e) { return std::ranges::find(after, e) != after.end(); });
}

TEST(Borders, OnlyTheRingsWhoseInputsChangedAreMadeAgain) {
  const glm::dvec3 mine(0, 0, 1), theirs(1, 0, 0), far(0, 1, 0);
  using Remote = protocol::SettlementView::Remote;
  const auto remote = [](game::Session& s) -> Remote& {
    return std::get<Remote>(s.settlement_summaries.at(protocol::SettlementId(5)).value);
  };
  struct Case {
    const char* name;
    void (*change)(game::Session&, Remote&);
    std::size_t replaced;  // of the rings still asked for
    std::size_t rings;     // after the change; 6 before
  } cases[] = {
      {"the same message again", [](game::Session& s, Remote& r) { s.apply_settlements({protocol::SettlementView{r}}); }, 0, 6},
      {"a settlement moved", [](game::Session&, Remote& r) { r.centre = beside(r.centre, 5.0); }, 3, 6},
      {"its outer ring widened", [](game::Session&, Remote& r) { r.outer_radius += 1.0f; }, 1, 6},
      {"an owner of another colour", [](game::Session&, Remote& r) { r.owner = them_but_first(10); }, 3, 6},
      {"an owner of the same colour", [](game::Session&, Remote& r) { r.owner = them_but_first(17); }, 0, 6},
      {"its summary turned into the full record",
       [](game::Session& s, Remote& r) {
         protocol::SettlementView::Visible v{};
         v.id = r.id;
         v.owner = r.owner;
         v.centre = r.centre;
         s.apply_settlements({protocol::SettlementView{v}});
       },
       0, 6},
      {"a territory's tint", [](game::Session& s, Remote&) { s.territories[THEM].tint_seed += 1; }, 1, 6},
      {"a territory grown", [](game::Session& s, Remote&) { s.territories[THEM].radius += 0.5; }, 1, 6},
      {"a territory gone", [](game::Session& s, Remote&) { s.territories.erase(THEM); }, 0, 5},
      {"the own territory listed by the server as drawn",
       [](game::Session& s, Remote&) {
         protocol::TerritoryEntry own = protocol::make_territory_entry(ME, {0, 0, 1}, 140.0);
         own.tint_seed = 224;
         s.territories[ME] = own;
       },
       0, 6},
      {"the own territory moved", [](game::Session& s, Remote&) { s.territory->centre = beside({0, 0, 1}, 3.0); }, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BordersApp b;
    auto& s = b.session();
    s.territory = protocol::Territory{mine, 140.0};
    s.territories[THEM] = protocol::make_territory_entry(THEM, theirs, 90.0);
    s.territories[id_of(1)] = protocol::make_territory_entry(id_of(1), far, 60.0);
    s.settlement_summaries[protocol::SettlementId(5)] =
        protocol::SettlementView{Remote{5, THEM, theirs, 40.0f, 140.0f}};
    b.frames(3);
    const auto before = b.entities<BorderRibbon>();
    ASSERT_EQ(before.size(), 6u);
    c.change(b.session(), remote(b.session()));
    b.frames(2);
    EXPECT_EQ(b.entities<BorderRibbon>(), before) << "nothing before the next boundary";
    b.frames(1);
    const auto after = b.entities<BorderRibbon>();
    EXPECT_EQ(after.size(), c.rings);
    EXPECT_EQ(kept(before, after), c.rings - c.replaced);
  }
}

// Territories of radius 1,000: one ring of 4,096 segments fills a frame's budget.
struct ManyRings : BordersApp {
  static constexpr int N = 12;
  ManyRings() {
    for (int i = 0; i < N; ++i)
      session().territories[id_of(static_cast<std::uint8_t>(i + 1))] =
          protocol::make_territory_entry(id_of(static_cast<std::uint8_t>(i + 1)), beside({0, 0, 1}, 300.0 * i), 1000.0);
  }
};

TEST(Borders, AFullRebuildIsSpreadOverFramesAndTheOldRingsStayUntilReplaced) {
  static_assert(::borders::RING_MAX_SEGMENTS * 2 > RING_SEGMENTS_PER_FRAME, "one big ring a frame");
  ManyRings b;
  b.frames(2);
  b.frames(1, 250ms);  // the boundary: the first ring
  for (int i = 1; i <= ManyRings::N; ++i) {
    EXPECT_EQ(b.entities<BorderRibbon>().size(), static_cast<std::size_t>(i)) << "one more each frame";
    b.frames(1, 16ms);
  }
  const auto first = b.entities<BorderRibbon>();
  ASSERT_EQ(first.size(), static_cast<std::size_t>(ManyRings::N));

  // All of them grow: each frame swaps one old ring for its replacement.
  for (auto& [player, t] : b.session().territories) t.radius += 2.0;
  b.frames(3);
  for (int i = 1; i <= ManyRings::N; ++i) {
    const auto now = b.entities<BorderRibbon>();
    EXPECT_EQ(now.size(), first.size()) << "never a ring missing or twice";
    EXPECT_EQ(kept(first, now), first.size() - static_cast<std::size_t>(i));
    b.frames(1, 16ms);
  }
  EXPECT_EQ(kept(first, b.entities<BorderRibbon>()), 0u);

  // A small change waits for no one: its ring is made on the boundary.
  const auto settled = b.entities<BorderRibbon>();
  b.session().settlement_summaries[protocol::SettlementId(9)] =
      protocol::SettlementView{protocol::SettlementView::Remote{9, THEM, {1, 0, 0}, 30.0f, 120.0f}};
  b.frames(3);
  EXPECT_EQ(b.entities<BorderRibbon>().size(), settled.size() + 3);
}

TEST(Borders, ARingIsMadeAgainWhenTheTerrainUnderItChanges) {
  BordersApp b;
  // The middle of a chunk of level 2 (some 5,000 units across) on the +z face.
  const planet::ChunkKey fine = planet::chunk_key(cube::dir_to_face_uv({0, 0, 1}).face, 2, 2, 2);
  const glm::dvec3 here = glm::normalize(planet::grid_dir(fine, 32.0, 32.0)), there = -here;
  b.session().territory = protocol::Territory{here, 140.0};
  b.session().territories[THEM] = protocol::make_territory_entry(THEM, there, 90.0);
  b.frames(3);
  const auto lift = [&](glm::dvec3 centre) {
    for (auto [mesh, e] : b.w.query<const engine::render::Mesh3d&, engine::Entity, engine::With<BorderRibbon>>()) {
      const auto* m = b.w.resource<engine::Assets<engine::render::Mesh>>()->get(mesh.handle);
      if (glm::dot(glm::normalize(glm::dvec3(m->positions[0])), glm::normalize(centre)) > 0.99)
        return glm::length(glm::dvec3(m->positions[0])) - R;
    }
    return -1.0;
  };
  EXPECT_NEAR(lift(here), 1.5, 1e-2);
  const auto before = b.entities<BorderRibbon>();

  // A finer chunk under the own ring: that ring lifts at the next boundary,
  // the one on the far side stays as it is.
  b.w.resource_mut<planet::TerrainHeights>()->grids.emplace(fine, std::vector<float>(planet::SAMPLES, 6.0f));
  b.frames(3);
  EXPECT_NEAR(lift(here), 6.5, 1e-2);
  EXPECT_NEAR(lift(there), 1.5, 1e-2);
  EXPECT_EQ(kept(before, b.entities<BorderRibbon>()), 1u);

  // Dropped again: back on the coarse ground.
  b.w.resource_mut<planet::TerrainHeights>()->grids.erase(fine);
  b.frames(3);
  EXPECT_NEAR(lift(here), 1.5, 1e-2);
}

TEST(Borders, ComingBackToTheSameSessionDrawsItsRingsAgain) {
  // Left for the menus and back with the session as it was (a reconnect to
  // the same world): the rings the leaving took are drawn again.
  BordersApp b(AppState::InGame);
  b.session().territory = protocol::Territory{{0, 0, 1}, 140.0};
  b.frames(3);
  ASSERT_EQ(b.entities<BorderRibbon>().size(), 1u);
  b.go(AppState::MainMenu);
  ASSERT_TRUE(b.entities<BorderRibbon>().empty());
  b.go(AppState::InGame);
  b.frames(3);
  EXPECT_EQ(b.entities<BorderRibbon>().size(), 1u);
}

TEST(WallPreview, GreenOnlyWhereTheWallsStayInsideTheTerritory) {
  const glm::dvec3 centre(0, 0, 1);
  struct Case {
    const char* name;
    std::optional<double> radius;  // none: no territory known
    double from_centre;
    bool green;
  } cases[] = {
      {"50 at 20", 50.0, 20.0, false}, {"100 just inside 60", 100.0, 59.999, true}, {"100 just beyond 60", 100.0, 60.001, false},
      {"30 at the centre", 30.0, 0.0, true}, {"30 at 1", 30.0, 1.0, false}, {"no territory", std::nullopt, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BordersApp b;
    if (c.radius) b.session().territory = protocol::Territory{centre, *c.radius};
    const glm::dvec3 at = c.from_centre == 0.0 ? centre : beside(centre, c.from_centre);
    b.w.insert_resource(game::placement::GhostState{.dir = at, .valid_material = {}, .invalid_material = {}, .yaw = 0.4f});
    b.frames(1, 100ms);
    const auto rings = b.drawn<WallPreview>(at);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_NEAR(rings[0].radius, 40.0, 0.05);
    EXPECT_FLOAT_EQ(rings[0].base.w, 0.8f);
    const glm::vec3 want = emissive_of(c.green ? WALL_INSIDE : WALL_OUTSIDE);
    EXPECT_NEAR(glm::distance(glm::vec3(rings[0].emissive), want), 0.0f, 1e-5f);
  }
}

TEST(WallPreview, FollowsTheGhostAndGoesWithThePointerAndThePhase) {
  BordersApp b;
  b.frames(1, 100ms);
  EXPECT_TRUE(b.entities<WallPreview>().empty()) << "no ghost yet";
  b.w.insert_resource(game::placement::GhostState{.dir = glm::dvec3(0, 0, 1), .valid_material = {}, .invalid_material = {}});
  b.frames(1, 50ms);
  EXPECT_TRUE(b.entities<WallPreview>().empty()) << "within the first tenth of a second";
  b.frames(1, 50ms);
  const auto first = b.entities<WallPreview>();
  ASSERT_EQ(first.size(), 1u);
  b.frames(3, 100ms);
  EXPECT_EQ(b.entities<WallPreview>(), first) << "a still ghost keeps its ring";
  // Turned, moved, or its colour changed: a new ring at the next tenth.
  for (const auto change : std::initializer_list<void (*)(BordersApp&)>{
           [](BordersApp& a) { a.w.resource_mut<game::placement::GhostState>()->yaw += 0.2f; },
           [](BordersApp& a) { a.w.resource_mut<game::placement::GhostState>()->dir = beside({0, 0, 1}, 2.0); },
           [](BordersApp& a) { a.session().territory = protocol::Territory{{0, 0, 1}, 140.0}; },
           [](BordersApp& a) { a.session().territory.reset(); },
       }) {
    const auto shown = b.entities<WallPreview>();
    change(b);
    b.frames(1, 100ms);
    ASSERT_EQ(b.entities<WallPreview>().size(), 1u);
    EXPECT_NE(b.entities<WallPreview>(), shown);
  }

  // Pointer off the planet: gone at the next tenth, back when it returns.
  b.w.resource_mut<game::placement::GhostState>()->dir.reset();
  b.frames(1, 100ms);
  EXPECT_TRUE(b.entities<WallPreview>().empty());
  b.w.resource_mut<game::placement::GhostState>()->dir = glm::dvec3(0, 1, 0);
  b.frames(1, 100ms);
  EXPECT_EQ(b.entities<WallPreview>().size(), 1u);

  // Leaving the founding for the game takes the preview and keeps the borders.
  b.session().territory = protocol::Territory{{0, 0, 1}, 140.0};
  b.frames(8, 100ms);
  ASSERT_EQ(b.entities<BorderRibbon>().size(), 1u);
  b.go(AppState::InGame);
  EXPECT_TRUE(b.entities<WallPreview>().empty());
  EXPECT_EQ(b.entities<BorderRibbon>().size(), 1u);
  // Leaving the game takes the borders.
  b.go(AppState::MainMenu);
  EXPECT_TRUE(b.entities<BorderRibbon>().empty());
}

TEST(Borders, LeavingTheFoundingForTheMenusTakesTheBorders) {
  // Quitting to the menu, or a lost connection, during the founding: the
  // globe behind the menus shows no ring of the session that ended.
  for (const AppState back : {AppState::MainMenu, AppState::Connecting, AppState::Loading}) {
    SCOPED_TRACE(static_cast<int>(back));
    BordersApp b;
    b.session().territory = protocol::Territory{{0, 0, 1}, 140.0};
    b.w.insert_resource(game::placement::GhostState{.dir = glm::dvec3(0, 0, 1), .valid_material = {}, .invalid_material = {}});
    b.frames(4);
    ASSERT_EQ(b.entities<BorderRibbon>().size(), 1u);
    b.go(back);
    EXPECT_TRUE(b.entities<BorderRibbon>().empty());
    EXPECT_TRUE(b.entities<WallPreview>().empty());
  }
}

TEST(Borders, TheAssetStoresKeepTheirSizeHoweverOftenTheRingsAreRebuilt) {
  BordersApp b;
  auto& s = b.session();
  s.territory = protocol::Territory{{0, 0, 1}, 140.0};
  s.territories[THEM] = protocol::make_territory_entry(THEM, {1, 0, 0});
  b.w.insert_resource(game::placement::GhostState{.dir = glm::dvec3(0, 0, 1), .valid_material = {}, .invalid_material = {}});
  b.frames(4);
  const auto meshes = [&] { return b.w.resource<engine::Assets<engine::render::Mesh>>()->len(); };
  const auto materials = [&] { return b.w.resource<engine::Assets<engine::render::Material>>()->len(); };
  const std::size_t m0 = meshes(), t0 = materials();
  EXPECT_EQ(m0, 3u);  // two borders and the preview
  for (int i = 0; i < 40; ++i) {
    b.session().territories[THEM].radius = 100.0 + i;  // a fresh signature every time
    b.frames(3);
  }
  EXPECT_EQ(meshes(), m0);
  EXPECT_EQ(materials(), t0);
}

}  // namespace
}  // namespace plugins::borders
