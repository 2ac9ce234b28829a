// UI nodes as entities, without a window: layout written to ComputedNode,
// work skipped on unchanged frames, pointer picking into Interaction, the
// hover map and PointerOverUi.

#include <gtest/gtest.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::ui {
namespace {

using namespace std::chrono_literals;

class UiApp : public ::testing::Test {
 protected:
  UiApp() {
    app.add_plugins(window::WindowPlugin::headless_mode(), UiPlugin{});
    app.insert_resource(UiViewport{{800.0f, 600.0f}, 1.0f});
  }
  World& world() { return app.world(); }
  void frame() { app.update(16ms); }
  const ComputedNode& computed(Entity e) { return *world().get<ComputedNode>(e); }
  const UiStats& stats() { return *world().resource<UiStats>(); }
  input::InputSnapshot& input() { return *world().resource_mut<input::InputSnapshot>(); }
  // A frame with the mouse at `at`, the left button as given.
  void mouse(std::optional<glm::vec2> at, bool held) {
    input().mouse_buttons.clear_just();
    input().cursor_position = at;
    if (held) {
      input().mouse_buttons.press(input::MouseButton::left());
    } else {
      input().mouse_buttons.release(input::MouseButton::left());
    }
    frame();
  }
  Interaction interaction(Entity e) { return *world().get<Interaction>(e); }

  App app;
};

TEST_F(UiApp, LaysOutEntitiesIntoComputedNodes) {
  Entity root = world().spawn(Node{.width = percent(100), .height = percent(100), .justify_content = JustifyContent::Center,
                                   .align_items = AlignItems::Center});
  Entity panel = world().spawn(Node{.width = px(200), .padding = UiRect::all(px(10)),
                                    .flex_direction = FlexDirection::Column, .row_gap = px(4)},
                               Parent{root});
  Entity a = world().spawn(Node{.height = px(30)}, Parent{panel});
  Entity b = world().spawn(Node{.height = px(30)}, Parent{panel});
  Entity chip = world().spawn(Node{.position_type = PositionType::Absolute, .right = px(3), .top = px(2),
                                   .width = px(10), .height = px(10)},
                              Parent{panel});
  frame();
  EXPECT_EQ(computed(root).size, glm::vec2(800, 600));
  EXPECT_EQ(computed(panel).rect(), (Rect{{300, 258}, {500, 342}}));
  EXPECT_EQ(computed(a).rect(), (Rect{{310, 268}, {490, 298}}));
  EXPECT_EQ(computed(b).position, glm::vec2(310, 302));
  EXPECT_EQ(computed(chip).position, glm::vec2(487, 260));
  EXPECT_FLOAT_EQ(computed(panel).inverse_scale_factor, 1.0f);
  // Drawing order: parents first, children in order.
  EXPECT_LT(computed(root).stack_index, computed(panel).stack_index);
  EXPECT_LT(computed(a).stack_index, computed(b).stack_index);

  // The global UI scale doubles every logical length.
  world().resource_mut<UiScale>()->value = 2.0f;
  frame();
  EXPECT_EQ(computed(panel).size, glm::vec2(400, 168));
  EXPECT_FLOAT_EQ(computed(panel).inverse_scale_factor, 0.5f);

  // A node that leaves the flow (display none) takes no room and shows
  // nothing, and neither do its children.
  world().resource_mut<UiScale>()->value = 1.0f;
  Entity inner = world().spawn(Node{.width = px(10), .height = px(10)}, Parent{a});
  frame();
  EXPECT_EQ(computed(inner).size, glm::vec2(10, 10));
  world().get_mut<Node>(a)->display = Display::None;
  frame();
  EXPECT_EQ(computed(b).position.y, 285);
  EXPECT_EQ(computed(a).size, glm::vec2(0, 0));
  EXPECT_EQ(computed(inner).size, glm::vec2(0, 0));

  // Despawning a node lays its parent out again.
  world().despawn(b);
  frame();
  EXPECT_EQ(computed(panel).size.y, 20);
}

TEST_F(UiApp, AnUnchangedFrameCostsNoLayoutShapingOrDrawing) {
  Entity root = world().spawn(Node{.flex_direction = FlexDirection::Column}, BackgroundColor{BLACK});
  std::vector<Entity> labels;
  for (int i = 0; i < 20; ++i) {
    labels.push_back(world().spawn(Node{}, Text{"Row " + std::to_string(i)}, TextFont{.font_size = 12}, Parent{root}));
  }
  frame();
  const UiStats first = stats();
  EXPECT_EQ(first.texts_shaped, 20u);
  EXPECT_GE(first.nodes_laid_out, 21u);
  const std::uint64_t version = world().resource<UiDrawData>()->version;
  EXPECT_FALSE(world().resource<UiDrawData>()->list.empty());

  frame();
  frame();
  EXPECT_EQ(stats().nodes_laid_out, first.nodes_laid_out);
  EXPECT_EQ(stats().texts_shaped, first.texts_shaped);
  EXPECT_EQ(world().resource<UiDrawData>()->version, version);

  // Labels rewritten every frame with the same strings (marked changed) are
  // not shaped again and move nothing.
  for (Entity l : labels) world().get_mut<Text>(l)->value = world().get<Text>(l)->value;
  frame();
  EXPECT_EQ(stats().texts_shaped, first.texts_shaped);
  EXPECT_EQ(stats().nodes_laid_out, first.nodes_laid_out);

  // One new string: one text shaped, the column laid out again.
  world().get_mut<Text>(labels[3])->value = "A much longer row of text";
  frame();
  EXPECT_EQ(stats().texts_shaped, first.texts_shaped + 1);
  EXPECT_GT(stats().nodes_laid_out, first.nodes_laid_out);
  EXPECT_GT(world().resource<UiDrawData>()->version, version);

  // A colour change redraws without any layout.
  const std::uint64_t laid = stats().nodes_laid_out;
  const std::uint64_t drawn = stats().draw_lists_built;
  world().get_mut<BackgroundColor>(root)->color = WHITE;
  frame();
  EXPECT_EQ(stats().nodes_laid_out, laid);
  EXPECT_EQ(stats().draw_lists_built, drawn + 1);
}

TEST_F(UiApp, TextIsMeasuredForTheLayoutAndDrawnInItsContentBox) {
  Entity button = world().spawn(Node{.width = px(110), .height = px(30), .justify_content = JustifyContent::Center,
                                     .align_items = AlignItems::Center},
                                BackgroundColor{WHITE});
  Entity label = world().spawn(Node{}, Text{"Hold"}, TextFont{.font_size = 14}, TextColor{BLACK}, Parent{button});
  frame();
  const ComputedNode& l = computed(label);
  EXPECT_NEAR(l.size.y, std::round(14 * LINE_HEIGHT_FACTOR), 1.0f);
  EXPECT_GT(l.size.x, 15.0f);
  EXPECT_LT(l.size.x, 40.0f);
  // Centred in the button.
  EXPECT_NEAR(l.center().x, 55.0f, 1.0f);
  EXPECT_NEAR(l.center().y, 15.0f, 1.0f);
  // The glyphs sit inside the label's box.
  const auto& list = world().resource<UiDrawData>()->list;
  int glyphs = 0;
  for (const Instance& in : list.instances()) {
    if (in.info.x != static_cast<std::uint32_t>(InstanceKind::Glyph)) continue;
    ++glyphs;
    EXPECT_GE(in.rect.x, l.position.x - 1);
    EXPECT_LE(in.rect.z, l.position.x + l.size.x + 1);
  }
  EXPECT_EQ(glyphs, 4);

  // A wrapped text takes the width it was given and more lines.
  world().get_mut<Node>(button)->width = px(40);
  world().get_mut<Node>(button)->height = AUTO;
  world().get_mut<Text>(label)->value = "Hold on now";
  frame();
  EXPECT_NEAR(computed(label).size.y, std::round(3 * 14 * LINE_HEIGHT_FACTOR), 1.0f);
}

TEST_F(UiApp, ScrollPositionMovesChildrenWithinTheContent) {
  Entity area = world().spawn(Node{.height = px(100), .flex_direction = FlexDirection::Column,
                                   .overflow = Overflow::scroll_y()},
                              ScrollPosition{});
  std::vector<Entity> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(world().spawn(Node{.width = px(50), .height = px(40), .flex_shrink = 0}, Parent{area}));
  frame();
  EXPECT_EQ(computed(area).content_size.y, 200.0f);
  EXPECT_EQ(computed(rows[1]).position.y, 40.0f);
  EXPECT_EQ(computed(rows[0]).clip, (Rect{{-1e9f, 0}, {1e9f, 100}}));

  world().get_mut<ScrollPosition>(area)->y = 30;
  frame();
  EXPECT_EQ(computed(rows[1]).position.y, 10.0f);
  // Held within the content: at most 200 − 100.
  world().get_mut<ScrollPosition>(area)->y = 500;
  frame();
  EXPECT_EQ(computed(rows[4]).position.y, 60.0f);
}

TEST_F(UiApp, ButtonInteractionFollowsThePointer) {
  Entity screen = world().spawn(Node{.width = percent(100), .height = percent(100)});
  Entity button = world().spawn(Node{.width = px(100), .height = px(40), .margin = UiRect::all(px(50))}, Button{},
                                Parent{screen});
  Entity label = world().spawn(Node{}, Text{"Quit game"}, TextFont{.font_size = 12}, Parent{button});
  // An ignored overlay across everything, like a screen backdrop drawn on top.
  Entity overlay = world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(0),
                                      .width = percent(100), .height = percent(100)},
                                 Pickable::ignore(), GlobalZIndex{10});
  frame();
  ASSERT_TRUE(world().has<Interaction>(button));

  struct Step {
    std::optional<glm::vec2> at;
    bool held;
    Interaction want;
  } steps[] = {
      {glm::vec2{10, 10}, false, Interaction::None},
      {glm::vec2{60, 60}, false, Interaction::Hovered},   // over the label: the button is hovered
      {glm::vec2{60, 60}, true, Interaction::Pressed},    // set on the press
      {glm::vec2{60, 60}, true, Interaction::Pressed},
      {glm::vec2{300, 300}, true, Interaction::Pressed},  // held while the pointer leaves
      {glm::vec2{300, 300}, false, Interaction::None},
      {glm::vec2{300, 300}, true, Interaction::None},     // a press elsewhere does not press it
      {glm::vec2{60, 60}, true, Interaction::Hovered},    // nor does sliding onto it held
      {std::nullopt, false, Interaction::None},            // the pointer left the window
  };
  int i = 0;
  for (const Step& s : steps) {
    mouse(s.at, s.held);
    EXPECT_EQ(interaction(button), s.want) << "step " << i++;
  }

  // The hover map lists the nodes under the pointer, topmost first, and not the ignored overlay.
  mouse(glm::vec2{60, 60}, false);
  const auto& hovered = world().resource<HoverMap>()->pointers.at(PointerId::Mouse);
  ASSERT_EQ(hovered.size(), 1u);
  EXPECT_EQ(hovered[0], label);
  EXPECT_TRUE(world().resource<PointerOverUi>()->value);
  (void)overlay;

  // Hidden nodes are not picked.
  world().insert(button, Visibility::Hidden);
  frame();
  mouse(glm::vec2{60, 60}, false);
  EXPECT_EQ(interaction(button), Interaction::None);
  EXPECT_EQ(world().resource<HoverMap>()->pointers.at(PointerId::Mouse), std::vector<Entity>{screen});
}

TEST_F(UiApp, ThePadPointerHoversAndPressesLikeTheMouse) {
  Entity a = world().spawn(Node{.width = px(100), .height = px(40)}, Button{});
  Entity b = world().spawn(Node{.position_type = PositionType::Absolute, .left = px(200), .width = px(100),
                                .height = px(40)},
                           Button{});
  frame();
  // Mouse over a, pad pointer over b: both hovered at once.
  input().cursor_position = glm::vec2{10, 10};
  world().resource_mut<VirtualPointer>()->position = glm::vec2{210, 10};
  frame();
  EXPECT_EQ(interaction(a), Interaction::Hovered);
  EXPECT_EQ(interaction(b), Interaction::Hovered);
  EXPECT_EQ(world().resource<HoverMap>()->pointers.size(), 2u);

  world().resource_mut<VirtualPointer>()->pressed = true;
  frame();
  EXPECT_EQ(interaction(b), Interaction::Pressed);
  EXPECT_EQ(interaction(a), Interaction::Hovered);
  world().resource_mut<VirtualPointer>()->pressed = false;
  frame();
  EXPECT_EQ(interaction(b), Interaction::Hovered);

  // PointerOverUi is written only when it changes.
  input().cursor_position = glm::vec2{500, 500};
  world().resource_mut<VirtualPointer>()->position.reset();
  frame();
  EXPECT_FALSE(world().resource<PointerOverUi>()->value);
  const Tick changed = world().resource_ticks<PointerOverUi>()->changed;
  frame();
  EXPECT_EQ(world().resource_ticks<PointerOverUi>()->changed, changed);
}

TEST_F(UiApp, ImagesThatArriveOrChangeAreDrawnAgain) {
  auto* images = world().resource_mut<Assets<render::Image>>();
  Handle<render::Image> skin = images->reserve_handle();
  world().spawn(Node{.width = px(100), .height = px(60)},
                ImageNode{skin, WHITE, ImageMode::sliced(TextureSlicer::uniform(15, SliceScaleMode::tile(), {}))});
  auto image_quads = [&] {
    std::vector<Instance> out;
    for (const Instance& in : world().resource<UiDrawData>()->list.instances())
      if (in.info.x == static_cast<std::uint32_t>(InstanceKind::Image)) out.push_back(in);
    return out;
  };
  frame();
  EXPECT_TRUE(image_quads().empty());  // not loaded: nothing shown

  world().resource_mut<Assets<render::Image>>()->insert(skin.id(), render::Image::blank(64, 64));
  frame();
  ASSERT_FALSE(image_quads().empty());
  EXPECT_FLOAT_EQ(image_quads()[0].uv.z, 15.0f / 64);

  // The same image replaced by a smaller one: the slices follow.
  *world().resource_mut<Assets<render::Image>>()->get_mut(skin) = render::Image::blank(32, 32);
  frame();
  frame();
  ASSERT_FALSE(image_quads().empty());
  EXPECT_FLOAT_EQ(image_quads()[0].uv.z, 15.0f / 32);
}

TEST_F(UiApp, ClipboardWithoutAWindowKeepsTextInMemory) {
  world().resource_mut<Clipboard>()->set_text("ciao «mondo»");
  EXPECT_EQ(world().resource<Clipboard>()->text(), "ciao «mondo»");
}

}  // namespace
}  // namespace engine::ui
