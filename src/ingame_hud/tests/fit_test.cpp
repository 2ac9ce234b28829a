// The command and build bar laid out for the window it has: the fit's
// choice for windows and UI scales from a large screen down to a small
// window at the largest scale, and the bar as the interface lays it out,
// every button inside the window and none under the settlement panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ingame_hud/fit.hpp"
#include "ingame_hud/plugin.hpp"
#include "ingame_hud/settlement_panel.hpp"
#include "ingame_hud/tests/game_resources.hpp"
#include "ingame_hud/texts.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace {

namespace ui = engine::ui;
using namespace std::chrono_literals;

bool inside(const ui::Rect& r, glm::vec2 window) {
  return r.min.x >= 0.0f && r.min.y >= 0.0f && r.max.x <= window.x && r.max.y <= window.y;
}
bool overlap(const ui::Rect& a, const ui::Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// The top-right panels as the game lays them out at their own size: the
// weather widget from 96 px down and the settlement panel under it, 290 wide
// and 12 from the right edge.
ui::Rect corner(glm::vec2 window) { return {{window.x - 12.0f - 290.0f, 96.0f}, {window.x - 12.0f, 278.0f}}; }

TEST(HudFit, AtItsOwnSizeTheBarIsAsBuilt) {
  for (glm::vec2 window : {glm::vec2(1280, 720), glm::vec2(1920, 1080)}) {
    for (const std::optional<ui::Rect>& c : {std::optional<ui::Rect>{}, std::optional(corner(window))})
      EXPECT_EQ(hud::fit_cluster(window, c), hud::ClusterFit{}) << window.x;
  }
  EXPECT_EQ(hud::cluster_size(1).x, 829.0f) << "the unit bar over nine build buttons in a row";
}

// In every window at every UI scale the settings offer, the bar lies inside
// the window; wherever the window leaves 640 x 400 UI px it also keeps clear
// of the corner's panels, and it shrinks no more than it must.
TEST(HudFit, TheBarLiesInsideEveryWindowAndClearOfTheCorner) {
  const glm::vec2 windows[] = {{1280, 720}, {1024, 600}, {800, 600}, {800, 500}, {640, 480}};
  const float scales[] = {0.6f, 1.0f, 1.25f, 1.5f, 2.0f, 2.5f};
  for (glm::vec2 screen : windows) {
    for (float scale : scales) {
      const glm::vec2 window = screen / scale;
      SCOPED_TRACE(fmt::format("{}x{} at {}", screen.x, screen.y, scale));
      const hud::ClusterFit fit = hud::fit_cluster(window, corner(window));
      const ui::Rect at = hud::cluster_rect(fit, window);
      EXPECT_TRUE(inside(at, window)) << at.min.x << "," << at.min.y << " " << at.max.x << "," << at.max.y;
      EXPECT_GT(fit.scale, 0.0f);
      EXPECT_LE(fit.scale, 1.0f);
      EXPECT_GE(fit.build_lines, 1u);
      EXPECT_LE(fit.build_lines, 3u);
      if (window.x >= 640.0f && window.y >= 400.0f) {
        EXPECT_FALSE(overlap(at, corner(window))) << at.min.x << "," << at.min.y << " " << at.max.x;
        // Readable: at least two thirds of the bar's own size, in the window's pixels.
        EXPECT_GE(fit.scale * scale, std::min(scale, 0.66f)) << fit.scale;
      }
    }
  }
}

// The nodes the fit writes keep what the other systems set on them.
TEST(HudFit, NodesKeepTheirDisplayAndTheirSlide) {
  const hud::ClusterFit fit{0.5f, 2, 300.0f};
  ui::Node row{.display = ui::Display::None};
  row = hud::bar_node(hud::BarPart::BuildRow, row, fit);
  EXPECT_EQ(row.display, ui::Display::None);
  EXPECT_EQ(row.flex_wrap, ui::FlexWrap::Wrap);
  EXPECT_EQ(row.width, ui::px((23.0f + 5 * 78.0f + 4 * 8.0f) * 0.5f + 1.0f));
  ui::Node wrap{.bottom = ui::px(-40)};
  wrap = hud::bar_node(hud::BarPart::Wrap, wrap, fit);
  EXPECT_EQ(wrap.bottom, ui::px(-40));
  EXPECT_EQ(wrap.right, ui::px(300.0f));
  EXPECT_EQ(hud::bar_node(hud::BarPart::BuildRow, row, hud::ClusterFit{}).width, ui::AUTO);
  EXPECT_EQ(hud::bar_font(hud::BarPart::IconLabel, fit), 4.75f);
  EXPECT_EQ(hud::bar_font(hud::BarPart::Button, fit), std::nullopt);
}

// The HUD in a headless interface of a given window and UI scale, in the
// game, with villagers selected and the settlement panel showing its text.
struct LaidOutHud {
  engine::App app;
  LaidOutHud(glm::uvec2 size, float scale) {
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{});
    app.add_plugins(ui::UiPlugin{.pointer_over_ui = false});
    app.world().spawn(engine::window::Window{.resolution = size, .physical_size = size},
                      engine::window::PrimaryWindow{});
    app.insert_resource(ui::UiScale{scale});
    app.init_state(game::AppState::InGame);
    hud_test::insert_game_resources(app);
    app.insert_resource(game::buildings::BuildingRegistry{});
    app.add_plugins(hud::HudPlugin{});
    hud_test::spawn_unit(app.world(), 1, protocol::UnitKind::Villager);
    frames(2);
    protocol::SettlementView::Visible s{};
    s.population = 5;
    s.capacity = 5;
    s.food = 40;
    s.food_kinds = 2;
    s.morale = 1.0f;
    s.live = true;
    say(hud::settlement_text(s, std::nullopt, 1.0));
    for (auto v : app.world().query<engine::Mut<engine::Visibility>, engine::With<hud::settlement_panel::SettlementPanel>>())
      *v = engine::Visibility::Visible;
    frames(60);  // the panels slide in, the fit follows the corner
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update(16ms);
  }
  // The settlement panel's text, as its refresh writes it.
  void say(const std::string& value) {
    for (auto text : app.world().query<engine::Mut<ui::Text>, engine::With<hud::settlement_panel::SettlementPanelText>>())
      text->value = value;
  }
  // Where every button of the bar stands, in the order the query meets them.
  std::vector<ui::Rect> buttons() {
    std::vector<ui::Rect> out;
    for (auto [button, computed] : app.world().query<const hud::HudButton&, const ui::ComputedNode&>())
      if (button.action != input::InputAction::demolish) out.push_back(rect(computed));
    return out;
  }
  // A node's rectangle in UI px.
  static ui::Rect rect(const ui::ComputedNode& c) {
    return {c.position * c.inverse_scale_factor, (c.position + c.size) * c.inverse_scale_factor};
  }
};

TEST(HudFit, EveryButtonOfTheBarIsInsideTheWindowAndOffTheSettlementPanel) {
  struct Case {
    glm::uvec2 size;
    float scale;
  };
  const Case cases[] = {{{1280, 720}, 1.0f}, {{800, 500}, 1.0f}, {{800, 500}, 1.25f}, {{1024, 600}, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{} at {}", c.size.x, c.size.y, c.scale));
    LaidOutHud h(c.size, c.scale);
    engine::World& w = h.app.world();
    const glm::vec2 window = glm::vec2(c.size) / c.scale;
    std::optional<ui::Rect> panel;
    for (const ui::ComputedNode& computed :
         w.query<const ui::ComputedNode&, engine::With<hud::settlement_panel::SettlementPanel>>())
      panel = LaidOutHud::rect(computed);
    ASSERT_TRUE(panel);
    ASSERT_GT(panel->size().y, 100.0f) << "the panel holds its text";
    std::size_t buttons = 0;
    for (auto [button, computed] : w.query<const hud::HudButton&, const ui::ComputedNode&>()) {
      if (button.action == input::InputAction::demolish) continue;
      ++buttons;
      const ui::Rect r = LaidOutHud::rect(computed);
      SCOPED_TRACE(static_cast<int>(button.action));
      EXPECT_GT(r.size().x, 40.0f);
      EXPECT_TRUE(inside(r, window)) << r.min.x << "," << r.min.y << " " << r.max.x << "," << r.max.y;
      EXPECT_FALSE(overlap(r, *panel)) << r.min.x << "," << r.min.y << " " << r.max.x << "," << r.max.y;
    }
    EXPECT_EQ(buttons, 13u);
    for (const ui::ComputedNode& computed : w.query<const ui::ComputedNode&, engine::With<hud::BuildRow>>())
      EXPECT_TRUE(inside(LaidOutHud::rect(computed), window)) << "the row and its \"Build\" label";
  }
}

// Whatever the settlement panel says (the owner's advice, a production
// list, a foreign village's one line), its width stays, and so does the bar
// that stands beside it: nothing slides under the pointer.
TEST(HudFit, TheBarStaysPutWhateverTheSettlementPanelSays) {
  protocol::SettlementView::Visible s{};
  s.population = 5;
  s.capacity = 10;
  s.food = 17;
  s.morale = 1.15f;
  s.live = true;
  const protocol::PlayerId me{1};
  protocol::SettlementView::Visible producing = s;
  producing.owner = me;
  producing.production = {{protocol::Resource::Wood, 7250.5f}, {protocol::Resource::Stone, 331.2f}};
  producing.idle = 2;
  protocol::SettlementView::Visible mine = s;
  mine.owner = me;
  protocol::SettlementView::Visible starving = s;
  starving.live = false;
  starving.starving_days = 3;
  const std::string texts[] = {
      hud::settlement_text(mine, me, 1.0),       // the advice
      hud::settlement_text(producing, me, 1.0),  // the production list
      hud::settlement_text(s, std::nullopt, 1.0),
      hud::settlement_text(starving, std::nullopt, 1.0),
      hud::settlement_text(producing, me, 1.0) + "\nTown hall full (600 / 600):\nwhat is brought to it is lost",
  };
  for (glm::uvec2 size : {glm::uvec2(1280, 720), glm::uvec2(800, 500)}) {
    SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
    LaidOutHud h(size, 1.0f);
    const std::vector<ui::Rect> first = h.buttons();
    ASSERT_EQ(first.size(), 13u);
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      h.say(text);
      h.frames(4);
      const std::vector<ui::Rect> now = h.buttons();
      ASSERT_EQ(now.size(), first.size());
      for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].min, first[i].min) << "button " << i << " moved by " << now[i].min.x - first[i].min.x;
      }
    }
  }
}

// The toast ("Choose where to build: House") stands above the bar, never
// over one of its buttons, and inside the window.
TEST(HudFit, TheToastStandsAboveTheBar) {
  for (glm::uvec2 size : {glm::uvec2(1280, 720), glm::uvec2(800, 500), glm::uvec2(1024, 600)}) {
    SCOPED_TRACE(fmt::format("{}x{}", size.x, size.y));
    LaidOutHud h(size, 1.0f);
    engine::World& w = h.app.world();
    w.resource_mut<hud::Toast>()->text = "Choose where to build: House";
    w.resource_mut<hud::Toast>()->until = static_cast<float>(w.resource<engine::Time>()->elapsed_secs()) + 100.0f;
    h.frames(4);
    std::optional<ui::Rect> toast;
    for (const ui::ComputedNode& c : w.query<const ui::ComputedNode&, engine::With<hud::ToastText>>())
      toast = LaidOutHud::rect(c);
    ASSERT_TRUE(toast);
    ASSERT_GT(toast->size().x, 100.0f) << "the notice is laid out";
    EXPECT_TRUE(inside(*toast, glm::vec2(size)));
    for (const ui::Rect& b : h.buttons())
      EXPECT_FALSE(overlap(*toast, b)) << "over the button at " << b.min.x << "," << b.min.y;
  }
}

// The notices' places: their own while the bar is hidden or low, above a
// taller bar, and the tooltip never out of the window's top.
TEST(HudFit, NoticePlaces) {
  using Place = hud::CommandBar::Place;
  struct Case {
    const char* name;
    hud::CommandBar bar;
    float window, tooltip;
    hud::NoticePlaces want;
  } cases[] = {
      {"no bar", {}, 720, 120, {150, 198}},
      {"a low bar", {Place{400, 800, 120}}, 720, 120, {150, 198}},
      {"the unit bar over the build row", {Place{225, 1054, 248}}, 720, 120, {256, 304}},
      {"a tall bar in a small window", {Place{20, 480, 406}}, 500, 120, {414, 372}},
      {"nothing known of the window", {Place{225, 1054, 248}}, 0, 120, {256, 304}},
  };
  for (const Case& c : cases) EXPECT_EQ(hud::notice_places(c.bar, c.window, c.tooltip), c.want) << c.name;
}

}  // namespace
