// Carried-goods labels: their text, where they hang beside the unit on the
// screen, when they hide, when they go, and leaving the game.

#include <gtest/gtest.h>

#include "kelvo/engine/ui/plugin.hpp"
#include "pointer_fixture.hpp"
#include "units/labels.hpp"

namespace game::units {
namespace {

using namespace testing;
using protocol::Resource;

constexpr float G = 12742.0f;

TEST(CarryLabels, TheTextNamesTheFirstGoodsAndCountsTheOthers) {
  const std::pair<protocol::Stock, const char*> cases[] = {
      {{{Resource::Wood, 12}}, "12 Wood"},
      {{{Resource::Clay, 5}, {Resource::Stone, 3}}, "5 Clay +1"},
      {{{Resource::IronOre, 1}, {Resource::Wood, 2}, {Resource::FishOil, 3}}, "1 Iron Ore +2"},
      {{}, ""},
  };
  for (const auto& [stock, text] : cases) EXPECT_EQ(carry_text(stock), text);
}

struct LabelApp : PointerApp {
  LabelApp() {
    app.init_state(AppState::InGame);
    add(engine::system<sync_carry_labels>(), engine::system<update_carry_labels>());
    app.add_systems(engine::OnExit(AppState::InGame), engine::system<clear_carry_labels>());
  }
  engine::Entity carrier(std::uint64_t id, glm::vec3 at, protocol::Stock goods,
                         engine::Visibility v = engine::Visibility::Inherited) {
    const engine::Entity e = unit(id, at);
    w.get_mut<Unit>(e)->record.carried = std::move(goods);
    w.insert(e, v);
    return e;
  }
  struct Shown {
    engine::Entity label;
    bool visible = false;
    std::string text;
    engine::ui::Node node;
  };
  std::optional<Shown> label_of(engine::Entity unit) {
    for (auto [e, l, v, t, n] : w.query<engine::Entity, const CarryLabel&, const engine::Visibility&,
                                        const engine::ui::Text&, const engine::ui::Node&>()) {
      if (l.unit == unit) return Shown{e, v == engine::Visibility::Visible, t.value, n};
    }
    return std::nullopt;
  }
  std::size_t labels() { return w.query<engine::Entity, engine::With<CarryLabel>>().count(); }
  void step() { app.update(std::chrono::milliseconds(16)); }
};

TEST(CarryLabels, ALabelHangsBesideItsUnitAndHidesWithIt) {
  LabelApp l;
  const glm::vec3 at{3, 2, G};
  const engine::Entity wood = l.carrier(1, at, {{Resource::Wood, 12}});
  const engine::Entity behind = l.carrier(2, {0, 0, 12900}, {{Resource::Wood, 1}});  // above the camera
  const engine::Entity far = l.carrier(3, {-3, 0, G}, {{Resource::Clay, 5}}, engine::Visibility::Hidden);
  l.unit(4, {0, 3, G});  // carries nothing: no label
  l.step();
  EXPECT_EQ(l.labels(), 3u);

  const auto shown = l.label_of(wood);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->text, "12 Wood");
  // 1.2 units above the unit, radially, then 8 px right and 6 px up.
  const glm::vec2 p = l.screen_of(at + 1.2f * glm::normalize(at));
  EXPECT_EQ(shown->node.left, engine::ui::px(p.x + 8));
  EXPECT_EQ(shown->node.top, engine::ui::px(p.y - 6));
  EXPECT_EQ(shown->node.position_type, engine::ui::PositionType::Absolute);
  EXPECT_TRUE(l.w.has<engine::ui::Pickable>(shown->label));
  EXPECT_FALSE(l.label_of(behind)->visible) << "behind the camera";
  EXPECT_FALSE(l.label_of(far)->visible) << "its unit is hidden";

  // Shown again once the unit is.
  *l.w.get_mut<engine::Visibility>(far) = engine::Visibility::Inherited;
  l.step();
  EXPECT_TRUE(l.label_of(far)->visible);
  EXPECT_EQ(l.label_of(far)->text, "5 Clay");

  // Without a camera every label keeps what it shows.
  l.w.despawn(l.camera);
  l.w.get_mut<Unit>(wood)->record.carried = {{Resource::Wood, 12}, {Resource::Stone, 1}};
  l.step();
  EXPECT_EQ(l.label_of(wood)->text, "12 Wood");
}

// The labels follow the first camera there is, as it stands, whether it is
// marked active or not, and whatever other cameras come after it.
TEST(CarryLabels, TheFirstCameraPlacesTheLabels) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "an active camera after it" : "alone");
    LabelApp l;
    const glm::vec3 at{3, 2, G};
    const engine::Entity wood = l.carrier(1, at, {{Resource::Wood, 12}});
    const glm::vec2 p = l.screen_of(at + 1.2f * glm::normalize(at));
    l.w.get_mut<engine::render::Camera3d>(l.camera)->is_active = false;
    if (second) spawn_window_and_camera(l.w, glm::normalize(glm::dvec3(1, 0, 1)), 300.0f);
    l.step();
    const auto shown = l.label_of(wood);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->visible);
    EXPECT_EQ(shown->node.left, engine::ui::px(p.x + 8));
    EXPECT_EQ(shown->node.top, engine::ui::px(p.y - 6));
  }
}

TEST(CarryLabels, ALabelGoesInTheFrameItsUnitStopsCarryingOrGoes) {
  LabelApp l;
  const engine::Entity a = l.carrier(1, {0, 0, G}, {{Resource::Wood, 1}});
  const engine::Entity b = l.carrier(2, {3, 0, G}, {{Resource::Wood, 1}});
  l.step();
  ASSERT_EQ(l.labels(), 2u);
  const engine::Entity first = l.label_of(a)->label;
  l.w.get_mut<Unit>(a)->record.carried = {};
  l.w.despawn(b);
  l.step();
  EXPECT_EQ(l.labels(), 0u);
  EXPECT_FALSE(l.w.is_alive(first));
  // Carrying again: one new label.
  l.w.get_mut<Unit>(a)->record.carried = {{Resource::Hide, 2}};
  l.step();
  l.step();
  EXPECT_EQ(l.labels(), 1u);
}

// A panel of the HUD, a root node spanning the window.
engine::Entity panel(engine::World& w) {
  namespace ui = engine::ui;
  return w.spawn(ui::Node{.position_type = ui::PositionType::Absolute, .width = ui::percent(100),
                          .height = ui::percent(100)},
                 ui::BackgroundColor{ui::Color::srgba(0.9f, 0.8f, 0.6f, 1.0f)});
}

// Labels come and go while the game runs, long after the HUD's panels were
// made; drawn in the order roots were made, they lay over the unit bar.
TEST(CarryLabels, ALabelLiesUnderEveryPanelMadeBeforeOrAfterIt) {
  LabelApp l;
  l.app.add_plugins(engine::ui::UiPlugin{});
  const engine::Entity before = panel(l.w);
  l.step();
  const engine::Entity wood = l.carrier(1, {0, 0, G}, {{Resource::Wood, 20}});
  l.step();
  const engine::Entity after = panel(l.w);
  l.step();
  l.step();
  const auto shown = l.label_of(wood);
  ASSERT_TRUE(shown && shown->visible);
  const auto drawn = [&](engine::Entity e) { return l.w.get<engine::ui::ComputedNode>(e)->stack_index; };
  EXPECT_LT(drawn(shown->label), drawn(before));
  EXPECT_LT(drawn(shown->label), drawn(after));
}

// Labels that would cover one another stack upwards, the lowest staying
// where it hangs; labels apart stay where they hang.
TEST(CarryLabels, LabelsThatWouldMeetAreStacked) {
  const glm::vec2 size{60, 18};
  struct Case {
    const char* name;
    std::vector<LabelBox> boxes;
    std::vector<glm::vec2> want;
  } cases[] = {
      {"apart", {{{100, 100}, size}, {{300, 100}, size}}, {{100, 100}, {300, 100}}},
      // Two villagers side by side, their "10 Wood" and "10 Wood" read as "110 Wood".
      {"a few pixels apart", {{{100, 100}, size}, {{108, 102}, size}}, {{100, 83}, {108, 102}}},
      {"on the same spot, left first", {{{100, 100}, size}, {{100, 100}, size}}, {{100, 100}, {100, 81}}},
      {"three in a heap", {{{100, 100}, size}, {{104, 96}, size}, {{98, 103}, size}},
       {{100, 84}, {104, 65}, {98, 103}}},
      {"touching edges are apart", {{{100, 100}, size}, {{160, 100}, size}}, {{100, 100}, {160, 100}}},
      {"one above the other, a gap between", {{{100, 100}, size}, {{100, 120}, size}}, {{100, 100}, {100, 120}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<glm::vec2> got = stack_labels(c.boxes);
    EXPECT_EQ(got, c.want);
    for (std::size_t i = 0; i < got.size(); ++i)
      for (std::size_t j = i + 1; j < got.size(); ++j) {
        const bool apart = got[i].x >= got[j].x + size.x || got[j].x >= got[i].x + size.x ||
                           got[i].y >= got[j].y + size.y || got[j].y >= got[i].y + size.y;
        EXPECT_TRUE(apart) << i << " and " << j;
      }
  }
}

// In the game: two carriers on one spot show both labels, one over the other.
TEST(CarryLabels, TwoCarriersTogetherShowBothLabels) {
  LabelApp l;
  const glm::vec3 at{3, 2, G};
  const engine::Entity a = l.carrier(1, at, {{Resource::Wood, 10}});
  const engine::Entity b = l.carrier(2, at, {{Resource::Wood, 10}});
  l.step();
  const auto la = l.label_of(a), lb = l.label_of(b);
  ASSERT_TRUE(la && lb && la->visible && lb->visible);
  const glm::vec2 p = l.screen_of(at + 1.2f * glm::normalize(at));
  EXPECT_EQ(la->node.left, engine::ui::px(p.x + 8));
  EXPECT_EQ(lb->node.left, engine::ui::px(p.x + 8));
  const float gap = std::abs(la->node.top.value - lb->node.top.value);
  EXPECT_GE(gap, label_size_guess("10 Wood").y) << "one line apart at least";
  EXPECT_TRUE(la->node.top == engine::ui::px(p.y - 6) || lb->node.top == engine::ui::px(p.y - 6))
      << "the lowest stays where it hangs";
}

TEST(CarryLabels, LeavingTheGameTakesEveryLabelHiddenOnesToo) {
  LabelApp l;
  l.carrier(1, {0, 0, G}, {{Resource::Wood, 1}});
  l.carrier(2, {3, 0, G}, {{Resource::Wood, 1}}, engine::Visibility::Hidden);
  l.step();
  ASSERT_EQ(l.labels(), 2u);
  l.w.resource_mut<engine::NextState<AppState>>()->set(AppState::MainMenu);
  // The exit's despawns apply before Update's sync, which labels the
  // carrying units anew: one frame without labels is not promised, new
  // entities are.
  std::vector<engine::Entity> before;
  for (engine::Entity e : l.w.query<engine::Entity, engine::With<CarryLabel>>()) before.push_back(e);
  l.step();
  for (engine::Entity e : before) EXPECT_FALSE(l.w.is_alive(e));
}

}  // namespace
}  // namespace game::units
