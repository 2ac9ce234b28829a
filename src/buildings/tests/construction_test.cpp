// Construction sites on screen: every mesh part of an unfinished building
// painted amber (once: a painted tree is never written again), finished
// buildings left alone; and the bars over the sites near the camera that
// have received something, placed under their anchor with their fill.

#include <gtest/gtest.h>

#include "buildings/construction.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/ui/style.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/protocol/balance.hpp"
#include "support.hpp"

namespace game::buildings {
namespace {

using namespace testing;
using engine::Entity;
using engine::render::Material;
using engine::render::MeshMaterial3d;
namespace ui = engine::ui;

struct TintApp {
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<Material> own, amber;
  explicit TintApp(bool with_system = true) {
    app.init_asset<Material>();
    auto& store = *w.resource_mut<engine::Assets<Material>>();
    own = store.add(Material{});
    BuildingAssets a;
    a.construction_material = amber = store.add(Material{});
    app.insert_resource(std::move(a));
    if (with_system) app.add_systems(engine::Update, engine::system<tint_construction>());
  }
  // A root, a part with a mesh, a nested part's mesh and a part without one.
  std::vector<Entity> building(bool completed) {
    const Entity root = w.spawn(Building{record(1, {0, 0, 1}, protocol::BuildingKind::House, completed)});
    const Entity part = w.spawn(MeshMaterial3d{own});
    const Entity bare = w.spawn_empty();
    const Entity nested = w.spawn(MeshMaterial3d{own});
    w.set_parent(part, root);
    w.set_parent(bare, root);
    w.set_parent(nested, bare);
    return {part, nested};
  }
  engine::Handle<Material> on(Entity e) { return w.get<MeshMaterial3d>(e)->handle; }
};

TEST(ConstructionTint, ASiteIsAmberThroughoutAndAFinishedBuildingKeepsItsOwn) {
  TintApp t;
  const std::vector<Entity> site = t.building(false);
  const std::vector<Entity> done = t.building(true);
  t.app.update(16ms);
  for (const Entity e : site) EXPECT_EQ(t.on(e), t.amber);
  for (const Entity e : done) EXPECT_EQ(t.on(e), t.own);

  // A painted tree is left alone; a part that appears later is painted when found.
  const engine::Tick before = t.w.change_tick();
  const Entity late = t.w.spawn(MeshMaterial3d{t.own});
  t.w.set_parent(late, site[1]);
  t.app.update(16ms);
  EXPECT_EQ(t.on(late), t.amber);
  std::vector<Entity> rewritten;
  for (auto [e, m] : t.w.query_since<Entity, const MeshMaterial3d&, engine::Changed<MeshMaterial3d>>(before)) {
    rewritten.push_back(e);
  }
  EXPECT_EQ(rewritten, std::vector<Entity>{late});
}

TEST(ConstructionTint, TheWalkReportsEachPartItChangesOnce) {
  TintApp t(false);
  const std::vector<Entity> parts = t.building(false);
  const Entity root = *t.w.parent_of(parts[0]);
  t.w.insert(root, MeshMaterial3d{t.amber});  // already right: not reported
  std::vector<Entity> replaced;
  auto run = [&](engine::Query<const engine::Children&> children, MaterialParts materials) {
    paint_tree(root, t.amber, children, materials, [&](Entity e) { replaced.push_back(e); });
  };
  t.app.add_systems(engine::Update, engine::system(run));
  t.app.update(16ms);
  std::sort(replaced.begin(), replaced.end());
  std::vector<Entity> expected = parts;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(replaced, expected);
  replaced.clear();
  t.app.update(16ms);
  EXPECT_TRUE(replaced.empty()) << "a painted tree is not written again";

  TintApp bare;
  bare.w.remove_resource<BuildingAssets>();
  const std::vector<Entity> untouched = bare.building(false);
  bare.app.update(16ms);
  for (const Entity e : untouched) EXPECT_EQ(bare.on(e), bare.own) << "nothing before the assets exist";
}

// A camera straight above the site at (0, 0, 1) on flat ground 5 high,
// looking down at it, in a 1280 x 720 window.
struct BarApp {
  engine::App app;
  engine::World& w = app.world();
  Entity camera;
  explicit BarApp(std::optional<float> camera_above_ground) {
    app.insert_resource(flat_terrain(5.0f));
    app.init_resource<BuildingRegistry>();
    w.spawn(engine::window::Window{});
    if (camera_above_ground) camera = spawn_camera(w, {0.0f, 0.0f, 12747.0f + *camera_above_ground});
    app.add_systems(engine::Update,
                    engine::chain(engine::system<sync_build_bars>(), engine::system<update_build_bars>()));
  }
  void site(std::uint64_t id, float progress, bool completed = false) {
    protocol::BuildingRecord r = record(id, {0, 0, 1}, protocol::BuildingKind::House, completed);
    for (const auto& e : balance::balance_current().params(r.kind).build_cost.entries) {
      r.missing.entries.push_back({e.resource, static_cast<std::uint32_t>(std::lround(e.amount * (1.0f - progress)))});
    }
    w.resource_mut<BuildingRegistry>()->records.insert_or_assign(id, r);
  }
  std::vector<Entity> bars() {
    std::vector<Entity> out;
    for (auto [e, b] : w.query<Entity, const BuildBar&>()) out.push_back(e);
    return out;
  }
  ui::Val fill(Entity bar) {
    return w.get<ui::Node>(*w.get<engine::Children>(bar)->begin())->width;
  }
};

TEST(BuildBars, OnlyUnfinishedSitesWithSomethingDeliveredWithinRange) {
  struct Case {
    const char* what;
    float progress;
    bool completed;
    std::optional<float> camera;
    bool bar;
  };
  const Case cases[] = {
      {"half delivered, near", 0.5f, false, 100.0f, true},
      {"nothing delivered yet", 0.0f, false, 100.0f, false},
      {"finished", 1.0f, true, 100.0f, false},
      {"exactly at the range from the ground", 0.5f, false, 260.0f, true},
      {"just beyond it", 0.5f, false, 260.01f, false},
      {"no camera", 0.5f, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BarApp b(c.camera);
    b.site(1, c.progress, c.completed);
    b.app.update(16ms);
    ASSERT_EQ(b.bars().size(), c.bar ? 1u : 0u);
    if (!c.bar) continue;
    const Entity bar = b.bars()[0];
    EXPECT_EQ(b.w.get<BuildBar>(bar)->building, 1u);
    // Shown in the frame it is made, centred under the anchor in the middle of the view.
    EXPECT_EQ(*b.w.get<engine::Visibility>(bar), engine::Visibility::Visible);
    EXPECT_NEAR(b.w.get<ui::Node>(bar)->left.value, 640.0f - 32.0f, 0.5f);
    EXPECT_NEAR(b.w.get<ui::Node>(bar)->top.value, 360.0f, 0.5f);
    EXPECT_NEAR(b.fill(bar).value, 100.0f * c.progress, 1.0f);
    EXPECT_EQ(b.fill(bar).kind, ui::Val::Kind::Percent);
  }
}

// A site's bar is made when its first goods arrive, long after the HUD's
// panels; drawn in the order roots were made, it lay over the unit bar.
TEST(BuildBars, ABarLiesUnderEveryPanelMadeBeforeOrAfterIt) {
  BarApp b(100.0f);
  b.app.add_plugins(ui::UiPlugin{});
  const auto panel = [&] {
    return b.w.spawn(ui::Node{.position_type = ui::PositionType::Absolute, .width = ui::percent(100),
                              .height = ui::percent(100)},
                     ui::BackgroundColor{ui::Color::srgba(0.9f, 0.8f, 0.6f, 1.0f)});
  };
  const Entity before = panel();
  b.app.update(16ms);
  b.site(1, 0.5f);
  b.app.update(16ms);
  const Entity after = panel();
  b.app.update(16ms);
  b.app.update(16ms);
  ASSERT_EQ(b.bars().size(), 1u);
  const Entity bar = b.bars()[0];
  const Entity fill = *b.w.get<engine::Children>(bar)->begin();
  const auto drawn = [&](Entity e) { return b.w.get<ui::ComputedNode>(e)->stack_index; };
  for (const Entity e : {bar, fill}) {
    EXPECT_LT(drawn(e), drawn(before));
    EXPECT_LT(drawn(e), drawn(after));
  }
}

TEST(BuildBars, KeptAcrossTicksHiddenOffTheViewAndGoneWhenFinished) {
  BarApp b(100.0f);
  b.site(1, 0.5f);
  b.app.update(16ms);
  const std::vector<Entity> first = b.bars();
  ASSERT_EQ(first.size(), 1u);
  b.app.update(16ms);
  EXPECT_EQ(b.bars(), first) << "the same wanted set spawns and despawns nothing";

  // The camera turns away: hidden, kept, shown again when it turns back.
  const auto turn = [&](float angle) {
    engine::Transform t = engine::Transform::from_translation(b.w.get<engine::GlobalTransform>(b.camera)->translation());
    t.rotation = glm::angleAxis(angle, glm::vec3(1, 0, 0));
    *b.w.get_mut<engine::GlobalTransform>(b.camera) = engine::GlobalTransform(t);
  };
  turn(3.14159f);
  b.app.update(16ms);
  EXPECT_EQ(*b.w.get<engine::Visibility>(first[0]), engine::Visibility::Hidden);
  turn(0.0f);
  b.app.update(16ms);
  EXPECT_EQ(*b.w.get<engine::Visibility>(first[0]), engine::Visibility::Visible);

  // Finished: the next selection takes the bar away.
  b.site(1, 1.0f, true);
  b.app.update(16ms);
  EXPECT_TRUE(b.bars().empty());
}

}  // namespace
}  // namespace game::buildings
