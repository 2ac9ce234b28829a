// The pointer's popover in a laid-out interface: shown beside the pointer,
// it lies over the game's panels, those created after it included (the
// command bar, the settlement panel), never under them.

#include <gtest/gtest.h>

#include <chrono>

#include "hud/popover.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace {

namespace ui = engine::ui;

struct Marker {};

// A laid-out interface of `size` with the popover spawned (its first frame run).
void popover_app(engine::App& app, glm::vec2 size) {
  app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{});
  app.add_plugins(ui::UiPlugin{});
  app.insert_resource(ui::UiViewport{size, 1.0f});
  hud::init_skins(app);
  app.add_systems(engine::Startup, engine::system([](engine::Commands commands, engine::Res<hud::Skins> skins) {
                    hud::spawn_pointer_popover(commands, *skins).insert(Marker{});
                  }));
  app.update(std::chrono::milliseconds(16));
}

TEST(PointerPopover, LiesOverThePanelsBesideThePointer) {
  engine::App app;
  popover_app(app, {1280, 720});
  // A panel of the game's, made after the popover, over the place where it shows.
  const engine::Entity panel =
      app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                 .left = ui::px(500),
                                 .top = ui::px(300),
                                 .width = ui::px(400),
                                 .height = ui::px(200)},
                        ui::BackgroundColor{ui::WHITE});
  const auto popover = hud::find_popover<Marker>(app.world());
  ASSERT_TRUE(popover);
  const std::string text = "Town Hall\n(empty)";
  hud::show_popover(app.world(), *popover, glm::vec2(600, 350), &text);
  app.update(std::chrono::milliseconds(16));
  app.update(std::chrono::milliseconds(16));

  const ui::ComputedNode* shown = app.world().get<ui::ComputedNode>(*popover);
  const ui::ComputedNode* under = app.world().get<ui::ComputedNode>(panel);
  ASSERT_TRUE(shown && under);
  EXPECT_GT(shown->stack_index, under->stack_index) << "the popover is drawn after the panel";
  EXPECT_TRUE(under->rect().contains(shown->rect().min)) << "and lies over it here";
}

}  // namespace

namespace {

// Where the popover goes: beside the pointer, inside the window, off the
// interface's panels wherever one of its four sides allows.
TEST(PointerPopover, StandsWholeInTheWindowAndOffThePanels) {
  const glm::vec2 window{800, 500};
  const glm::vec2 size{180, 60};
  // The command bar at the bottom centre and a settlement panel at the top right.
  const ui::Rect bar{{200, 300}, {600, 478}};
  const ui::Rect corner{{560, 148}, {788, 290}};
  struct Case {
    const char* name;
    glm::vec2 pointer;
    std::vector<ui::Rect> panels;
    glm::vec2 want;
  } cases[] = {
      {"open ground: right of and below the pointer", {100, 100}, {bar, corner}, {114, 114}},
      // The palisade a player found cut at the bottom edge.
      {"near the bottom edge: above", {100, 470}, {}, {114, 396}},
      {"near the right edge: left", {760, 60}, {}, {566, 74}},
      {"in the bottom right corner: left and above", {790, 490}, {}, {596, 416}},
      // The pointer on the world just above the bar: below it would lie on
      // the bar's buttons.
      {"above the bar: above the pointer", {300, 280}, {bar, corner}, {314, 206}},
      {"left of the settlement panel: left", {540, 200}, {bar, corner}, {346, 214}},
      // Nowhere clear: the side over the least of the panels, inside the window.
      {"between the bar and the corner, nowhere clear", {560, 296},
       {bar, corner, ui::Rect{{0, 0}, {800, 290}}}, {574, 310}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::vec2 at = hud::popover_place(c.pointer, size, window, c.panels);
    EXPECT_EQ(at, c.want) << at.x << ", " << at.y;
    EXPECT_GE(at.x, 0.0f);
    EXPECT_GE(at.y, 0.0f);
    EXPECT_LE(at.x + size.x, window.x);
    EXPECT_LE(at.y + size.y, window.y);
  }
  // Without a window (none known yet) the rule's place, whatever it reaches.
  EXPECT_EQ(hud::popover_place({790, 490}, size, {0, 0}, {}), glm::vec2(804, 504));
}

// In a laid-out interface: a marked panel where the popover would stand
// sends it to the pointer's other side; a hidden one does not.
TEST(PointerPopover, KeepsClearOfAMarkedPanelThatShows) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden panel" : "shown panel");
    engine::App app;
    popover_app(app, {800, 500});
    // A bar below the pointer, as the build row stands under a building near it.
    app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                               .left = ui::px(200),
                               .top = ui::px(320),
                               .width = ui::px(400),
                               .height = ui::px(160)},
                      ui::BackgroundColor{ui::WHITE}, hud::ClearOfPopovers{},
                      hidden ? engine::Visibility::Hidden : engine::Visibility::Inherited);
    const auto popover = hud::find_popover<Marker>(app.world());
    ASSERT_TRUE(popover);
    const std::string text = "Palisade";
    const glm::vec2 pointer{300, 300};
    // Shown once to be measured, then placed with its size.
    for (int i = 0; i < 3; ++i) {
      hud::show_popover(app.world(), *popover, pointer, &text);
      app.update(std::chrono::milliseconds(16));
    }
    const ui::Rect r = app.world().get<ui::ComputedNode>(*popover)->rect();
    ASSERT_GT(r.size().y, 0.0f);
    if (hidden) {
      EXPECT_EQ(r.min, pointer + glm::vec2(14, 14));
    } else {
      EXPECT_LE(r.max.y, pointer.y) << "above the pointer, off the bar";
      EXPECT_EQ(r.min.x, pointer.x + 14);
    }
  }
}

}  // namespace
