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

TEST(PointerPopover, LiesOverThePanelsBesideThePointer) {
  engine::App app;
  app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{});
  app.add_plugins(ui::UiPlugin{});
  app.insert_resource(ui::UiViewport{glm::vec2(1280, 720), 1.0f});
  hud::init_skins(app);
  app.add_systems(engine::Startup, engine::system([](engine::Commands commands, engine::Res<hud::Skins> skins) {
                    hud::spawn_pointer_popover(commands, *skins).insert(Marker{});
                  }));
  app.update(std::chrono::milliseconds(16));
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
