// The shared widgets as spawned, and the themed buttons' looks as their
// interaction changes.

#include <gtest/gtest.h>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "menu/widgets.hpp"

namespace {

using namespace menu;

// Stands in for a screen's own action type; `spawn_button` puts the value on the button entity,
// where the test reads it back.
enum class TestAction : std::uint8_t { Go };

// A small app with the skins, the button system and one root node. Tests spawn through `build`,
// then inspect the world directly or step it with `app.update()`.
struct Widgets {
  engine::App app;
  engine::Entity root;

  Widgets() {
    // Must come before anything calls `skins()`, which dereferences the resource.
    hud::init_skins(app);
    app.add_systems(engine::Update, engine::system<sync_button_skins>());
    root = app.world().spawn(ui::Node{});
  }
  const hud::Skins& skins() { return *app.world().resource<hud::Skins>(); }
  // Runs `f(builder)` under the root and applies the spawns.
  template <class F>
  void build(F f) {
    // Commands are only recorded here; the spawned entities can be inspected once `apply` has run,
    // so `build` does both before it returns.
    engine::CommandQueue queue;
    engine::Commands commands(app.world(), queue);
    engine::ChildSpawner builder(commands, root);
    f(builder);
    queue.apply(app.world());
  }
  // Returns a copy in child order, empty when the entity has no `Children` component.
  std::vector<engine::Entity> children(engine::Entity e) {
    const auto* c = app.world().get<engine::Children>(e);
    return c ? std::vector<engine::Entity>(c->begin(), c->end()) : std::vector<engine::Entity>{};
  }
};

TEST(Widgets, TitleFieldAndButtonAsSpawned) {
  Widgets w;
  const FormState form{"", "pässw", std::nullopt};
  w.build([&](engine::ChildSpawner& b) {
    spawn_title(b, "");
    spawn_field(b, w.skins(), form, "Password", FieldId::Password);
    spawn_button(b, w.skins(), "Quit game", TestAction::Go, true);
  });
  const auto kids = w.children(w.root);
  // Three calls make four children, since a field adds its label and its box as siblings. The
  // indices below follow from that: title 0, label 1, box 2, button 3.
  ASSERT_EQ(kids.size(), 4u);
  engine::World& world = w.app.world();
  // An empty title still keeps its 8 px below.
  EXPECT_EQ(world.get<ui::Node>(kids[0])->margin.bottom, ui::px(8));
  EXPECT_EQ(world.get<ui::TextFont>(kids[0])->font_size, 26.0f);
  EXPECT_EQ(world.get<ui::TextColor>(kids[0])->color, INK);
  // The label, then the box whose text shows bullets from the first frame.
  EXPECT_EQ(world.get<ui::Text>(kids[1])->value, "Password");
  EXPECT_EQ(world.get<ui::TextColor>(kids[1])->color, MUTED_INK);
  EXPECT_EQ(world.get<ui::Node>(kids[2])->height, ui::px(38));
  EXPECT_EQ(world.get<FieldWidget>(kids[2])->field, FieldId::Password);
  // The box wears the pressed button's image, which makes it look sunken beside the raised
  // buttons.
  EXPECT_EQ(world.get<ui::ImageNode>(kids[2])->image, w.skins().button_pressed);
  const auto box_text = w.children(kids[2]);
  ASSERT_EQ(box_text.size(), 1u);
  EXPECT_EQ(world.get<ui::Text>(box_text[0])->value, "•••••");
  // The danger button: red-tinted raised skin, danger ink, its action.
  EXPECT_EQ(*world.get<TestAction>(kids[3]), TestAction::Go);
  EXPECT_TRUE(world.get<ThemedButton>(kids[3])->danger);
  EXPECT_EQ(world.get<ui::Node>(kids[3])->height, ui::px(46));
  EXPECT_EQ(world.get<ui::ImageNode>(kids[3])->color, DANGER_TINT);
  EXPECT_EQ(world.get<ui::ImageNode>(kids[3])->image_mode, ui::ImageMode::sliced(w.skins().button_slice));
  const auto label = w.children(kids[3]);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(world.get<ui::TextColor>(label[0])->color, DANGER_INK);
  EXPECT_EQ(world.get<ui::TextFont>(label[0])->font_size, 16.0f);
}

TEST(Widgets, ThemedButtonsFollowTheirInteractionAndDisabledOnesKeepTheirLook) {
  Widgets w;
  engine::World& world = w.app.world();
  // Filled inside the lambda: `spawn_button` returns the entity at once, but its components are
  // there only after `build` has applied the queue.
  engine::Entity plain{}, danger{}, disabled{};
  w.build([&](engine::ChildSpawner& b) {
    plain = spawn_button(b, w.skins(), "Settings", TestAction::Go);
    danger = spawn_button(b, w.skins(), "Quit game", TestAction::Go, true);
    disabled = spawn_button(b, w.skins(), "Nope", TestAction::Go);
  });
  // Inserted before the first update, so the system meets this button already disabled.
  world.insert(disabled, Disabled{});
  // Taken by value, so that it keeps the spawned look for comparison whatever happens to the
  // component later.
  const ui::ImageNode disabled_look = *world.get<ui::ImageNode>(disabled);
  w.app.update();  // new buttons get their idle look, the one they were spawned with
  EXPECT_EQ(*world.get<ui::ImageNode>(plain), button_image(w.skins(), false, ui::WHITE));
  EXPECT_EQ(*world.get<ui::ImageNode>(danger), button_image(w.skins(), false, DANGER_TINT));
  struct Step {
    ui::Interaction state;
    bool sunken;
    ui::Color plain_tint, danger_tint;
  };
  // Hovering gives both buttons the same tint, so the step back to `None` proves that the danger
  // button recovers its own red. `Pressed` changes the image and leaves each button its idle tint.
  for (const Step& s : {Step{ui::Interaction::Hovered, false, HOVER_TINT, HOVER_TINT},
                        Step{ui::Interaction::None, false, ui::WHITE, DANGER_TINT},
                        Step{ui::Interaction::Pressed, true, ui::WHITE, DANGER_TINT}}) {
    // The disabled button gets every interaction too; otherwise its unchanged look would prove
    // nothing.
    for (engine::Entity e : {plain, danger, disabled}) *world.get_mut<ui::Interaction>(e) = s.state;
    w.app.update();
    EXPECT_EQ(*world.get<ui::ImageNode>(plain), button_image(w.skins(), s.sunken, s.plain_tint));
    EXPECT_EQ(*world.get<ui::ImageNode>(danger), button_image(w.skins(), s.sunken, s.danger_tint));
    EXPECT_EQ(*world.get<ui::ImageNode>(disabled), disabled_look);
  }
}

}  // namespace
