// UI nodes as entities, without a window: layout written to ComputedNode,
// work skipped on unchanged frames, pointer picking into Interaction, the
// hover map and PointerOverUi.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Roots spawned together are drawn in the order they were spawned, whatever
// components each carries (which decides the order a query meets them in).
TEST_F(UiApp, RootsSpawnedTogetherAreDrawnInSpawnOrder) {
  struct Marker {};
  const Entity first = world().spawn(Node{.width = px(50), .height = px(50)}, Marker{}, BackgroundColor{});
  const Entity second = world().spawn(Node{.width = px(50), .height = px(50)});
  const Entity third = world().spawn(Node{.width = px(50), .height = px(50)}, Pickable::ignore(), ZIndex{0});
  frame();
  EXPECT_LT(computed(first).stack_index, computed(second).stack_index);
  EXPECT_LT(computed(second).stack_index, computed(third).stack_index);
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

  // Rows rewritten every frame with what they already hold (marked changed:
  // strings, fonts, colours, styles) are not shaped or laid out again, and
  // change neither the draw list nor any ComputedNode.
  const Tick before_rewrite = world().change_tick();
  for (int i = 0; i < 3; ++i) {
    for (Entity l : labels) {
      world().get_mut<Text>(l)->value = world().get<Text>(l)->value;
      *world().get_mut<TextFont>(l) = *world().get<TextFont>(l);
      *world().get_mut<Node>(l) = *world().get<Node>(l);
    }
    world().get_mut<BackgroundColor>(root)->color = BLACK;
    frame();
  }
  EXPECT_EQ(stats().texts_shaped, first.texts_shaped);
  EXPECT_EQ(stats().nodes_laid_out, first.nodes_laid_out);
  EXPECT_EQ(world().resource<UiDrawData>()->version, version);
  EXPECT_TRUE((world().query_since<Entity, Changed<ComputedNode>>(before_rewrite).is_empty()));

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

// A settings page and a HUD described once, kept up to date frame by frame
// in one app and built afresh in another for each comparison: the nodes'
// ComputedNodes, the draw list and the picking order must be the same.
struct PageDesc {
  struct Item {
    int parent = -1;
    Node node = {};
    std::string text = {};  // none: no Text
    std::optional<Color> background = std::nullopt;
    std::optional<ScrollPosition> scroll = std::nullopt;
    std::optional<Visibility> visibility = std::nullopt;
    std::optional<ZIndex> z = std::nullopt;
    bool alive = true;
  };
  std::vector<Item> items;

  int add(Item item) {
    items.push_back(std::move(item));
    return static_cast<int>(items.size()) - 1;
  }
  // A row of the page: label, a button with a sign, a value.
  int add_row(int page, int i) {
    const int row = add({page, Node{.align_items = AlignItems::Center, .column_gap = px(8)}});
    add({row, Node{.flex_grow = 1}, "Setting " + std::to_string(i)});
    const int button = add({row, Node{.width = px(30), .height = px(26), .justify_content = JustifyContent::Center},
                            "", Color::srgb(0.9f, 0.85f, 0.7f)});
    add({button, Node{}, "+"});
    add({row, Node{.width = px(60)}, std::to_string(i * 5) + "%"});
    return row;
  }

  static Entity spawn(World& w, const Item& it, std::optional<Entity> parent) {
    const Entity e = w.spawn(it.node, TextColor{BLACK});
    if (parent) w.insert(e, Parent{*parent});
    if (!it.text.empty()) w.insert(e, Text{it.text}, TextFont{.font_size = 14});
    if (it.background) w.insert(e, BackgroundColor{*it.background});
    if (it.scroll) w.insert(e, *it.scroll);
    if (it.visibility) w.insert(e, *it.visibility);
    if (it.z) w.insert(e, *it.z);
    return e;
  }
  std::vector<Entity> spawn_all(World& w) const {
    std::vector<Entity> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].alive) continue;
      out[i] = spawn(w, items[i], items[i].parent >= 0 ? std::optional(out[items[i].parent]) : std::nullopt);
    }
    return out;
  }
};

class UiIncremental : public ::testing::Test {
 protected:
  UiIncremental() {
    page_ = desc_.add({-1, Node{.width = px(360), .height = px(300), .padding = UiRect::all(px(6)),
                                .flex_direction = FlexDirection::Column, .row_gap = px(4), .overflow = Overflow::scroll_y()},
                       "", Color::srgb(0.95f, 0.9f, 0.8f), ScrollPosition{}});
    for (int i = 0; i < 12; ++i) rows_.push_back(desc_.add_row(page_, i));
    hud_ = desc_.add({-1, Node{.position_type = PositionType::Absolute, .left = px(0), .right = px(0), .bottom = px(10),
                               .justify_content = JustifyContent::Center, .column_gap = px(6)}});
    for (int i = 0; i < 5; ++i) {
      const int b = desc_.add({hud_, Node{.width = px(60), .height = px(60), .padding = UiRect::all(px(4)),
                                          .justify_content = JustifyContent::Center, .align_items = AlignItems::Center},
                               "", Color::srgb(0.8f, 0.7f, 0.6f)});
      desc_.add({b, Node{}, "Act " + std::to_string(i)});
      hud_buttons_.push_back(b);
    }
    live_.add_plugins(window::WindowPlugin::headless_mode(), UiPlugin{});
    live_.insert_resource(UiViewport{{800.0f, 600.0f}, 1.0f});
    entities_ = desc_.spawn_all(live_.world());
    live_.update(16ms);
  }

  World& w() { return live_.world(); }
  Entity entity(int i) const { return entities_[i]; }
  // Adds to the description and to the live app.
  int add(PageDesc::Item item) {
    const int i = desc_.add(item);
    entities_.push_back(PageDesc::spawn(w(), item, item.parent >= 0 ? std::optional(entities_[item.parent]) : std::nullopt));
    return i;
  }
  int add_row(int i) {
    const std::size_t first = desc_.items.size();
    const int row = desc_.add_row(page_, i);
    for (std::size_t k = first; k < desc_.items.size(); ++k)
      entities_.push_back(PageDesc::spawn(w(), desc_.items[k], entities_[desc_.items[k].parent]));
    return row;
  }
  void remove(int i) {
    w().despawn(entities_[i]);
    std::vector<int> todo{i};
    while (!todo.empty()) {
      const int n = todo.back();
      todo.pop_back();
      desc_.items[n].alive = false;
      for (std::size_t k = 0; k < desc_.items.size(); ++k)
        if (desc_.items[k].parent == n && desc_.items[k].alive) todo.push_back(static_cast<int>(k));
    }
  }

  // One frame of the live app against a fresh app built from the description.
  void check(const std::string& step) {
    live_.update(16ms);
    App fresh;
    fresh.add_plugins(window::WindowPlugin::headless_mode(), UiPlugin{});
    fresh.insert_resource(UiViewport{{800.0f, 600.0f}, 1.0f});
    const std::vector<Entity> fresh_entities = desc_.spawn_all(fresh.world());
    fresh.update(16ms);
    for (std::size_t i = 0; i < desc_.items.size(); ++i) {
      if (!desc_.items[i].alive) continue;
      const ComputedNode* got = w().get<ComputedNode>(entities_[i]);
      const ComputedNode* want = fresh.world().get<ComputedNode>(fresh_entities[i]);
      ASSERT_TRUE(got && want) << step << ": node " << i;
      EXPECT_TRUE(*got == *want) << step << ": node " << i << " at " << got->position.x << "," << got->position.y
                                 << " size " << got->size.x << "x" << got->size.y << " stack " << got->stack_index
                                 << ", afresh at " << want->position.x << "," << want->position.y << " size "
                                 << want->size.x << "x" << want->size.y << " stack " << want->stack_index;
    }
    // Each app has its own glyph atlas: a glyph's place in it may differ.
    auto quads = [](const DrawList& list) {
      std::vector<Instance> out = list.instances();
      for (Instance& in : out) {
        if (in.info.x != static_cast<std::uint32_t>(InstanceKind::Glyph)) continue;
        in.uv = {};
        in.info.y = 0;
      }
      return out;
    };
    const DrawList& got = w().resource<UiDrawData>()->list;
    const DrawList& want = fresh.world().resource<UiDrawData>()->list;
    EXPECT_EQ(got.instances().size(), want.instances().size()) << step;
    EXPECT_TRUE(quads(got) == quads(want)) << step;
    EXPECT_TRUE(got.stops() == want.stops()) << step;
    EXPECT_TRUE(got.batches() == want.batches()) << step;
    // The pointer finds the same nodes.
    for (glm::vec2 at : {glm::vec2{100, 40}, glm::vec2{330, 120}, glm::vec2{400, 560}, glm::vec2{250, 545}}) {
      live_.world().resource_mut<input::InputSnapshot>()->cursor_position = at;
      fresh.world().resource_mut<input::InputSnapshot>()->cursor_position = at;
      live_.update(16ms);
      fresh.update(16ms);
      std::vector<Entity> got_hover, want_hover;
      for (Entity e : w().resource<HoverMap>()->pointers.at(PointerId::Mouse))
        got_hover.push_back(e);
      std::vector<Entity> mapped;
      for (Entity e : fresh.world().resource<HoverMap>()->pointers.at(PointerId::Mouse)) {
        const auto it = std::find(fresh_entities.begin(), fresh_entities.end(), e);
        mapped.push_back(entities_[static_cast<std::size_t>(it - fresh_entities.begin())]);
      }
      EXPECT_EQ(got_hover, mapped) << step << " at " << at.x << "," << at.y;
    }
  }

  PageDesc desc_;
  int page_ = -1, hud_ = -1;
  std::vector<int> rows_, hud_buttons_;
  App live_;
  std::vector<Entity> entities_;
};

TEST_F(UiIncremental, FramesAfterChangesMatchAFreshLayoutAndDrawing) {
  check("first frame");
  struct Step {
    std::string name;
    std::function<void()> apply;
  };
  auto text_of = [](int row, int child) { return row + 1 + child; };  // label 0, button 1, sign 2, value 3
  const std::vector<Step> steps = {
      {"a label of the same width", [&] {
         desc_.items[text_of(rows_[2], 0)].text = "Setting 8";
         w().get_mut<Text>(entity(text_of(rows_[2], 0)))->value = "Setting 8";
       }},
      {"a wider value wraps", [&] {
         const std::string s = "a much longer value 100%";
         desc_.items[text_of(rows_[1], 3)].text = s;
         w().get_mut<Text>(entity(text_of(rows_[1], 3)))->value = s;
       }},
      {"a HUD label", [&] {
         desc_.items[hud_buttons_[3] + 1].text = "Stop";
         w().get_mut<Text>(entity(hud_buttons_[3] + 1))->value = "Stop";
       }},
      {"a row's style", [&] {
         Node& n = desc_.items[rows_[4]].node;
         n.padding = UiRect::all(px(5));
         *w().get_mut<Node>(entity(rows_[4])) = n;
       }},
      {"a row inserted", [&] { rows_.push_back(add_row(99)); }},
      {"a row removed", [&] { remove(rows_[3]); }},
      {"a row taken out by display none", [&] {
         Node& n = desc_.items[rows_[6]].node;
         n.display = Display::None;
         *w().get_mut<Node>(entity(rows_[6])) = n;
       }},
      {"the page scrolled", [&] {
         desc_.items[page_].scroll = ScrollPosition{0, 45};
         *w().get_mut<ScrollPosition>(entity(page_)) = ScrollPosition{0, 45};
       }},
      {"the row displayed again, scrolled", [&] {
         Node& n = desc_.items[rows_[6]].node;
         n.display = Display::Flex;
         *w().get_mut<Node>(entity(rows_[6])) = n;
       }},
      {"a button's colour", [&] {
         desc_.items[hud_buttons_[1]].background = Color::srgb(0.2f, 0.5f, 0.2f);
         w().get_mut<BackgroundColor>(entity(hud_buttons_[1]))->color = Color::srgb(0.2f, 0.5f, 0.2f);
       }},
      {"a HUD button hidden", [&] {
         desc_.items[hud_buttons_[2]].visibility = Visibility::Hidden;
         w().insert(entity(hud_buttons_[2]), Visibility::Hidden);
       }},
      {"a HUD button raised above its siblings", [&] {
         desc_.items[hud_buttons_[0]].z = ZIndex{3};
         w().insert(entity(hud_buttons_[0]), ZIndex{3});
       }},
      {"a text in a new node under a button", [&] {
         add({hud_buttons_[4], Node{.position_type = PositionType::Absolute, .right = px(2), .top = px(1)}, "Q"});
       }},
  };
  for (const Step& s : steps) {
    s.apply();
    check(s.name);
    if (HasFailure()) break;
  }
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

// At a few frames a second a click's press and release often fall in one
// frame; a button reads each click as one change to Pressed, as a
// consumer watching `Changed<Interaction>` sees it.
TEST_F(UiApp, AClickCountsHoweverShortItIs) {
  Entity button = world().spawn(Node{.width = px(100), .height = px(40), .margin = UiRect::all(px(50))}, Button{});
  int clicks = 0;
  app.add_systems(Update, [&](Query<const Interaction&, Changed<Interaction>> changed) {
    for (const Interaction& i : changed) clicks += i == Interaction::Pressed ? 1 : 0;
  });
  frame();
  auto& buttons = input().mouse_buttons;
  const auto left = input::MouseButton::left();
  // One frame's events: the pointer where it is, then presses and releases in their order.
  auto events = [&](std::optional<glm::vec2> at, std::initializer_list<bool> presses) {
    buttons.clear_just();
    input().cursor_position = at;
    for (bool down : presses) down ? buttons.press(left) : buttons.release(left);
    frame();
  };
  events(glm::vec2{60, 60}, {});
  ASSERT_EQ(interaction(button), Interaction::Hovered);
  clicks = 0;

  struct Step {
    std::optional<glm::vec2> at;
    std::initializer_list<bool> presses;
    Interaction want;
    int clicks;  // counted so far
  } steps[] = {
      {glm::vec2{60, 60}, {true, false}, Interaction::Pressed, 1},  // down and up in one frame
      {glm::vec2{60, 60}, {}, Interaction::Hovered, 1},             // and over in the next
      {glm::vec2{60, 60}, {true, false}, Interaction::Pressed, 2},  // two quick clicks in a row
      {glm::vec2{60, 60}, {true, false}, Interaction::Pressed, 3},
      {glm::vec2{60, 60}, {true}, Interaction::Pressed, 4},  // a press held over frames is one click
      {glm::vec2{60, 60}, {}, Interaction::Pressed, 4},
      {glm::vec2{60, 60}, {false, true}, Interaction::Pressed, 5},  // let go and pressed again in one frame
      {glm::vec2{60, 60}, {false}, Interaction::Hovered, 5},
      {glm::vec2{400, 400}, {true, false}, Interaction::None, 5},  // a quick click elsewhere
      {glm::vec2{400, 400}, {}, Interaction::None, 5},
      {std::nullopt, {true, false}, Interaction::None, 5},  // and with no pointer in the window
  };
  int i = 0;
  for (const Step& s : steps) {
    events(s.at, s.presses);
    EXPECT_EQ(interaction(button), s.want) << "step " << i;
    EXPECT_EQ(clicks, s.clicks) << "step " << i;
    ++i;
  }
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
