// The HUD's systems in a headless app: the plugin's resources and states, the
// selection fold and its panels, the actions on the wire, building clicks,
// hotkeys and chips, the slide, the toast and the pointer flag, the weather
// widget, the settlement panel and the reset on leaving the game.

#include <gtest/gtest.h>

#include <numbers>

#include "binding/binding.hpp"
#include "game_state/console_state.hpp"
#include "ingame_hud/settlement_panel.hpp"
#include "ingame_hud/systems.hpp"
#include "ingame_hud/texts.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "support.hpp"

namespace hud_test {
namespace {

using hud::HudActionEvent;
using input::InputAction;
using protocol::ClientMsg;
using protocol::UnitKind;

// The resources go in before the plugin, which must fill in just what is absent. No frame is run
// after build(), so the comparison sees the plugin's set-up alone; a step would let the pointer
// system write PointerOverUi from the empty hover map.
TEST_F(HudApp, ExistingResourcesKeepTheirValues) {
  app.insert_resource(hud::Toast{"kept", 9.0f});
  app.insert_resource(hud::SelectedBuilding{protocol::BuildingId{4}});
  app.insert_resource(ui::PointerOverUi{true});
  build();
  EXPECT_EQ(res<hud::Toast>(), (hud::Toast{"kept", 9.0f}));
  EXPECT_EQ(res<hud::SelectedBuilding>().building, protocol::BuildingId{4});
  EXPECT_TRUE(res<ui::PointerOverUi>().value);
}

// The fixture starts in MainMenu, so build() and step() leave the app there. The unit spawned next
// carries Selected, which would open the cluster in the game; here it must change nothing.
TEST_F(HudApp, OutsideTheGameOnlyTheEveryFrameSystemsRun) {
  build();
  step();
  unit(1, UnitKind::Soldier);
  step();
  // No fold on the main menu: the cluster panel stays closed and hidden.
  EXPECT_EQ(res<hud::HudSelection>(), hud::HudSelection{});
  // The extra parentheses are needed wherever one<M, C>() stands in a macro: the preprocessor
  // would otherwise split the arguments at the comma between the template parameters.
  EXPECT_FALSE((one<hud::ClusterWrap, hud::SlidePanel>().open));
  EXPECT_EQ((one<hud::ClusterWrap, engine::Visibility>()), engine::Visibility::Hidden);
  EXPECT_EQ((one<hud::WeatherRoot, engine::Visibility>()), engine::Visibility::Hidden);
  // The chips are labelled in every state.
  EXPECT_EQ(text<hud::UnitBarTitle>(), "");
  // enter() sets the next state and runs one frame, so the transition, the weather widget's
  // showing and the fold of the waiting unit must all happen within that single update.
  enter(game::AppState::InGame);
  EXPECT_EQ((one<hud::WeatherRoot, engine::Visibility>()), engine::Visibility::Inherited);
  EXPECT_EQ(text<hud::UnitBarTitle>(), "1 unit");
}

// Follows one selection as it grows. A soldier alone opens the cluster but leaves the build row
// out of the layout, since building takes a villager; the info panel waits for a building that the
// registry knows.
TEST_F(HudApp, TheSelectionOpensThePanels) {
  start_game();
  unit(1, UnitKind::Soldier);
  step();
  EXPECT_TRUE((one<hud::ClusterWrap, hud::SlidePanel>().open));
  EXPECT_EQ((one<hud::BuildRow, ui::Node>().display), ui::Display::None);
  EXPECT_FALSE((one<hud::InfoPanel, hud::SlidePanel>().open));
  unit(2, UnitKind::Villager);
  unit(3, UnitKind::Villager, false);
  step();
  // Units 1 and 2 are selected and one of them is a villager, hence 2 and 1. Unit 3 was spawned
  // without Selected and must not be counted.
  EXPECT_EQ(res<hud::HudSelection>(), (hud::HudSelection{std::nullopt, 2, 1, true}));
  EXPECT_EQ(text<hud::UnitBarTitle>(), "2 units \u00b7 1 villager");
  EXPECT_EQ((one<hud::BuildRow, ui::Node>().display), ui::Display::Flex);
  // A chosen id the registry lacks shows no building until the registry has it.
  res<hud::SelectedBuilding>().building = protocol::BuildingId{17};
  step();
  EXPECT_FALSE(res<hud::HudSelection>().building);
  // The stock stays empty, which the storage line has to put into words. The chosen id 17 is still
  // in SelectedBuilding from before, so adding the record is enough to open the panel.
  protocol::BuildingRecord r;
  r.kind = protocol::BuildingKind::Warehouse;
  r.completed = true;
  r.health = 100;
  building(17, r);
  step();
  EXPECT_EQ(res<hud::HudSelection>().building, 17u);
  EXPECT_TRUE((one<hud::InfoPanel, hud::SlidePanel>().open));
  EXPECT_EQ(text<hud::InfoTitle>(), "Warehouse");
  EXPECT_EQ(text<hud::InfoStoreText>(), "Storage empty");
}

// Sends one action at a time, runs a frame and drains the bridge with sent(), so that the counts
// in a block cover that block's messages alone. The toast is checked beside them, because some
// actions give a notice and send nothing.
TEST_F(HudApp, ActionsGoOutAsTheirMessages) {
  start_game();
  unit(1, UnitKind::Villager);
  unit(2, UnitKind::Villager);
  unit(3, UnitKind::Soldier);
  // A route the server never sends: no point to stand at, so no move order,
  // but the villager is still taken off its job.
  const engine::Entity empty = unit(4, UnitKind::Villager);
  app.world().get_mut<game::units::Unit>(empty)->record.path.points.clear();
  step();
  // Throws away whatever the start-up frames queued, so the counts below start from zero.
  sent();

  app.world().send(HudActionEvent{InputAction::stop});
  step();
  auto msgs = sent();
  // Three moves and one release: units 1, 2 and 3 get a MoveUnits of their own, unit 4 has no
  // point to be sent to, and a single StopUnits at the end names the villagers 1, 2 and 4.
  ASSERT_EQ(msgs.size(), 4u);
  std::vector<std::uint64_t> moved;
  for (int i = 0; i < 3; ++i) {
    const auto* m = std::get_if<ClientMsg::MoveUnits>(&msgs[i].msg);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->units.size(), 1u);
    moved.push_back(m->units[0]);
    // spawn_unit stands the units at (0, 0, 1), so a target of length 1 with z = 1 is the unit's
    // own place: stopping is an order to move to where it already is.
    EXPECT_NEAR(glm::length(m->target), 1.0, 1e-12);
    EXPECT_NEAR(m->target.z, 1.0, 1e-12);
  }
  // The order in which units are met is not part of what is tested, so the ids are sorted before
  // they are compared.
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::uint64_t>{1, 2, 3}));
  const auto* release = std::get_if<ClientMsg::StopUnits>(&msgs[3].msg);
  ASSERT_NE(release, nullptr);
  std::vector<std::uint64_t> villagers = release->units;
  std::sort(villagers.begin(), villagers.end());
  EXPECT_EQ(villagers, (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(res<hud::Toast>().text, "Stop");
  // Time still holds the moment of the frame that set the toast, so its end can be compared
  // exactly: that moment plus 2.6 s.
  const float now = static_cast<float>(res<engine::Time>().elapsed_secs());
  EXPECT_FLOAT_EQ(res<hud::Toast>().until, now + 2.6f);

  app.world().send(HudActionEvent{InputAction::hold});
  step();
  msgs = sent();
  // Hold sends the same three moves as Stop but no StopUnits, so villagers are not released from
  // their jobs by it.
  EXPECT_EQ(msgs.size(), 3u);
  for (const auto& m : msgs) EXPECT_TRUE(std::holds_alternative<ClientMsg::MoveUnits>(m.msg));
  EXPECT_EQ(res<hud::Toast>().text, "Hold position");

  struct Quiet {
    InputAction action;
    const char* notice;
  } quiet[] = {{InputAction::patrol, "Patrol \u2014 not available yet"},
               {InputAction::attack, "Attack \u2014 not available yet"}};
  for (const Quiet& q : quiet) {
    app.world().send(HudActionEvent{q.action});
    step();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(res<hud::Toast>().text, q.notice);
  }

  app.world().send(HudActionEvent{InputAction::olive_grove});
  step();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(res<hud::Toast>().text, "Choose where to build: Olive Grove");

  // Demolish with nothing chosen: nothing at all; with building 17: one request.
  res<hud::Toast>() = {};
  app.world().send(HudActionEvent{InputAction::demolish});
  step();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(res<hud::Toast>().text, "");
  // No record 17 is registered here and the request still goes out: the event is carried out for
  // whatever id is chosen. The test of ownership comes earlier, at the key and the button, as
  // DemolishIsOfferedOnlyForTheOwnBuildings shows.
  res<hud::SelectedBuilding>().building = protocol::BuildingId{17};
  app.world().send(HudActionEvent{InputAction::demolish});
  step();
  msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], ClientMsg{ClientMsg::Demolish{17}});
  // The request also drops the choice, so a test that wants to demolish again must first choose
  // the building again.
  EXPECT_FALSE(res<hud::SelectedBuilding>().building);
  EXPECT_EQ(res<hud::Toast>().text, "Demolition requested");
}

// A build action reaches the rest of the game as a ConsoleCommand, not over the network. The test
// adds a reader of its own that collects the building number of each Place command.
TEST_F(HudApp, BuildActionsWriteThePlaceCommand) {
  start_game();
  std::vector<std::uint8_t> kinds;
  app.add_systems(engine::Update, engine::system([&kinds](engine::MessageReader<game::ConsoleCommand> commands) {
                    for (const auto& c : commands.read())
                      if (const auto* p = c.get_if<game::ConsoleCommand::Place>()) kinds.push_back(p->building);
                  }));
  // Two in one frame: both carried out in order, the second notice shown.
  app.world().send(HudActionEvent{InputAction::olive_grove});
  app.world().send(HudActionEvent{InputAction::warehouse});
  step();
  // The reader may run before the system that writes the commands, in which case it meets them one
  // frame later; the second step covers both orders.
  step();
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{8, 0}));
  EXPECT_EQ(res<hud::Toast>().text, "Choose where to build: Warehouse");
}

// One frame of the select action: a press and/or release at a pointer position.
struct Click {
  // The three flags are independent: a drag's middle frame has hold alone, and press and release
  // may fall in the same frame. Here over_ui sets both the pointer flag and the hover map.
  bool press, hold, release;
  glm::vec2 at;
  bool over_ui;
};

// Building 9 is under the pointer throughout, so what differs between the cases is the gesture. A
// click takes 9 and lets the units go, a drag clears the building but keeps the units, and a
// gesture that touches a panel changes neither.
TEST_F(HudApp, AClickSelectsTheBuildingUnderThePointer) {
  start_game();
  const engine::Entity soldier = unit(1, UnitKind::Soldier);
  building(9);
  res<game::buildings::HoveredBuilding>().id = 9;
  // Without a layout pass no node is laid out: give the panel its box so that
  // the hover map can put the pointer over it.
  const engine::Entity panel = entity<hud::InfoPanel>();
  app.world().insert(panel, ui::ComputedNode{});
  // What counts is the path travelled, not the distance between the ends. From 100 to 105.9 is 5.9
  // and still a click; 100 to 103 and back is 3 + 3 = 6.0 and already a drag, although it ends
  // where it began.
  struct Case {
    const char* what;
    std::vector<Click> frames;
    std::optional<std::uint64_t> chosen;
  } cases[] = {
      {"a click of 5.9", {{true, true, false, {100, 100}, false}, {false, false, true, {105.9f, 100}, false}}, 9},
      {"a drag of 6.0",
       {{true, true, false, {100, 100}, false},
        {false, true, false, {103, 100}, false},
        {false, true, false, {100, 100}, false},
        {false, false, true, {100, 100}, false}},
       std::nullopt},
      {"press and release together", {{true, true, true, {10, 10}, false}}, 9},
      {"begun over a panel", {{true, true, false, {10, 10}, true}, {false, false, true, {10, 10}, false}}, 5},
      {"ended over a panel", {{true, true, false, {10, 10}, false}, {false, false, true, {10, 10}, true}}, 5},
  };
  for (const Case& c : cases) {
    // Starting from 5 tells the three results apart: 9 means chosen, none means cleared and 5
    // means left alone. The soldier is selected again because a click that succeeds removes the
    // mark.
    res<hud::SelectedBuilding>().building = protocol::BuildingId{5};
    if (!app.world().get<game::units::Selected>(soldier)) app.world().insert(soldier, game::units::Selected{});
    for (const Click& f : c.frames) {
      input::InputState& in = input();
      in.just_pressed.clear();
      in.just_released.clear();
      in.held.clear();
      if (f.press) in.just_pressed.insert(InputAction::select);
      if (f.hold) in.held.insert(InputAction::select);
      if (f.release) in.just_released.insert(InputAction::select);
      in.pointer = f.at;
      // The flag is this frame's: the pointer's place is known before the click is read.
      res<ui::PointerOverUi>().value = f.over_ui;
      // The HUD works the flag out from the hover map, so both must agree; with the flag set
      // alone, the map would contradict it within the same frame.
      auto& map = res<ui::HoverMap>().pointers;
      map.clear();
      if (f.over_ui) map[ui::PointerId::Mouse] = {panel};
      step();
    }
    // Drops the last release and pointer position. After the final case nothing else would empty
    // them before the placement check below adds its own.
    input() = input::InputState{};
    const auto chosen = res<hud::SelectedBuilding>().building;
    EXPECT_EQ(chosen ? std::optional<std::uint64_t>(chosen->value) : std::nullopt, c.chosen) << c.what;
    const bool deselected = app.world().get<game::units::Selected>(soldier) == nullptr;
    EXPECT_EQ(deselected, c.chosen == 9u) << c.what;
  }
  // A placement ghost takes every click.
  res<hud::SelectedBuilding>().building.reset();
  // The same press and release in one frame chose building 9 in the third case, and 9 is still
  // hovered; the PlacementMode resource is the one thing that is different.
  app.insert_resource(game::buildings::PlacementMode{});
  input().just_pressed.insert(InputAction::select);
  input().just_released.insert(InputAction::select);
  input().pointer = glm::vec2(1, 1);
  step();
  EXPECT_FALSE(res<hud::SelectedBuilding>().building);
}

// A hotkey becomes an event when its button is available and neither the console nor a modal is
// open. The test's reader records what gets through.
TEST_F(HudApp, HotkeysFollowAvailabilityAndTheConsole) {
  start_game();
  std::vector<InputAction> seen;
  app.add_systems(engine::Update, engine::system([&seen](engine::MessageReader<HudActionEvent> events) {
                    for (const auto& e : events.read()) seen.push_back(e.action);
                  }));
  // The first frame has the keys just pressed. The second has none, so nothing is sent twice and a
  // reader that ran ahead of the writer still gets its events.
  auto press = [&](std::initializer_list<InputAction> actions) {
    input().just_pressed = actions;
    step();
    input().just_pressed.clear();
    step();
  };
  press({InputAction::stop});
  EXPECT_TRUE(seen.empty());
  unit(1, UnitKind::Soldier);
  // Demolish needs a building owned by the player; own_building sets both the session's my_id and
  // the record's owner, which plain building() leaves unset.
  own_building(17);
  res<hud::SelectedBuilding>().building = protocol::BuildingId{17};
  step();
  // Warehouse is dropped because a soldier is selected and no villager. Stop comes out ahead of
  // Demolish although the list names them the other way round, so the events do not follow the
  // order given here.
  press({InputAction::demolish, InputAction::stop, InputAction::warehouse});
  EXPECT_EQ(seen, (std::vector<InputAction>{InputAction::stop, InputAction::demolish}));
  seen.clear();
  res<game::ConsoleState>().open = true;
  press({InputAction::stop});
  EXPECT_TRUE(seen.empty());
  // The console is closed again so that the modal alone stands in the way; the soldier is still
  // selected and Stop would otherwise go through.
  res<game::ConsoleState>().open = false;
  res<hud::SelectedBuilding>().building = protocol::BuildingId{17};
  res<game::UiModal>().open = true;
  press({InputAction::stop});
  EXPECT_TRUE(seen.empty());
}

// build() without entering the game is enough, because the chips are labelled on the main menu
// too.
TEST_F(HudApp, ChipsShowTheActiveSchemesInput) {
  build();
  step();
  // Returns a chip's text and whether its parent is laid out. The parent is what gets hidden, so
  // an action without an input leaves no empty box on the button.
  auto chip = [&](InputAction a) {
    for (auto [c, t, parent] : app.world().query<const hud::HotkeyChip&, const ui::Text&, const engine::Parent&>())
      if (c.action == a)
        return std::pair{t.value, app.world().get<ui::Node>(parent.get())->display == ui::Display::Flex};
    return std::pair{std::string("missing"), false};
  };
  EXPECT_EQ(chip(InputAction::stop), (std::pair{std::string("X"), true}));
  EXPECT_EQ(chip(InputAction::demolish), (std::pair{std::string("Del"), true}));
  input().gamepad = true;
  step();
  EXPECT_EQ(chip(InputAction::stop), (std::pair{std::string(""), false}));
  input().gamepad = false;
  step();
  EXPECT_EQ(chip(InputAction::hold), (std::pair{std::string("H"), true}));

  // A mouse button bound before a key wins; an emptied list hides the chip.
  res<input::Bindings>().set(InputAction::stop, {*input::binding::parse_input("MouseRight"),
                                                 *input::binding::parse_input("KeyX")});
  res<input::Bindings>().set(InputAction::hold, {});
  step();
  EXPECT_EQ(chip(InputAction::stop), (std::pair{std::string("RMB"), true}));
  EXPECT_EQ(chip(InputAction::hold), (std::pair{std::string(""), false}));

  // Between the triggers nothing is written: a chip text changed by hand stays.
  for (auto [c, t] : app.world().query<const hud::HotkeyChip&, engine::Mut<ui::Text>>())
    if (c.action == InputAction::attack) t->value = "?";
  step();
  EXPECT_EQ(chip(InputAction::attack).first, "?");
  // The glyph style belongs to controllers and the keyboard is in use, so the label itself stays
  // T. The change still triggers a refresh, and that is what replaces the question mark.
  input().glyphs = input::GlyphStyle::PlayStation;
  step();
  EXPECT_EQ(chip(InputAction::attack).first, "T");
}

// Sets the pointer state of the button of `action`.
void press(engine::App& app, InputAction action, ui::Interaction state) {
  // The state is written straight to the component, since these tests run no layout and move no
  // pointer. It stays until the next call, which is how a button is held over several frames.
  for (auto [button, interaction] : app.world().query<const hud::HudButton&, engine::Mut<ui::Interaction>>())
    if (button.action == action) interaction.set_if_neq(state);
}

// Checks two things about a button: its skin and tint for each state, and that a press sends one
// event if the action is available and none if it is not.
TEST_F(HudApp, ButtonsLookTheirStateAndSendOncePerPress) {
  start_game();
  std::vector<InputAction> seen;
  app.add_systems(engine::Update, engine::system([&seen](engine::MessageReader<HudActionEvent> events) {
                    for (const auto& e : events.read()) seen.push_back(e.action);
                  }));
  const hud::Skins& skins = res<hud::Skins>();
  // The first value tells whether the pressed skin is on, the second is the tint. They are read
  // separately because a dimmed button keeps the plain skin even while it is pressed.
  auto look = [&](InputAction a) {
    for (auto [button, image] : app.world().query<const hud::HudButton&, const ui::ImageNode&>())
      if (button.action == a) return std::pair{image.image == skins.button_pressed, image.color};
    return std::pair{false, ui::Color{}};
  };
  const ui::Color dimmed = ui::Color::srgba(0.72f, 0.70f, 0.66f, 0.8f);
  press(app, InputAction::stop, ui::Interaction::Pressed);
  step();
  step();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(look(InputAction::stop), (std::pair{false, dimmed}));
  // Let go before the unit is selected, so that the press further down is a new one and not the
  // refused press still being held.
  press(app, InputAction::stop, ui::Interaction::None);
  unit(1, UnitKind::Soldier);
  // The looks may read the selection folded the frame before.
  step();
  step();
  EXPECT_EQ(look(InputAction::stop), (std::pair{false, ui::WHITE}));
  EXPECT_EQ(look(InputAction::house), (std::pair{false, dimmed}));
  // Held over three frames: one message.
  press(app, InputAction::stop, ui::Interaction::Pressed);
  step();
  step();
  step();
  EXPECT_EQ(seen, std::vector<InputAction>{InputAction::stop});
  EXPECT_EQ(look(InputAction::stop), (std::pair{true, ui::WHITE}));
  // Demolish keeps its own tint, pressed or not, and the common hover tint.
  own_building(17);
  res<hud::SelectedBuilding>().building = protocol::BuildingId{17};
  // Two frames again: one folds the chosen building into the selection, and the looks may not read
  // it until the next.
  step();
  step();
  const ui::Color demolition = ui::Color::srgba(1.05f, 0.82f, 0.74f, 1.0f);
  EXPECT_EQ(look(InputAction::demolish), (std::pair{false, demolition}));
  press(app, InputAction::demolish, ui::Interaction::Hovered);
  step();
  EXPECT_EQ(look(InputAction::demolish), (std::pair{false, ui::Color::srgba(1.06f, 1.03f, 0.95f, 1.0f)}));
  press(app, InputAction::demolish, ui::Interaction::Pressed);
  step();
  EXPECT_EQ(look(InputAction::demolish), (std::pair{true, demolition}));
}

// Only the player's own buildings can be pulled down: another player's is
// described in the info panel, but its Demolish button is dimmed and neither
// the button nor the key asks the server for anything.
TEST_F(HudApp, DemolishIsOfferedOnlyForTheOwnBuildings) {
  // Each case is tried through the key and then through the button, so the player's own building
  // yields 1 + 1 = 2 requests and another player's yields 0.
  struct Case {
    const char* what;
    std::uint64_t id;
    protocol::PlayerId owner;
    std::size_t requests;  // of the key and the button together
    const char* notice;
  };
  const Case cases[] = {{"the player's own", 17, ME, 2, "Demolition requested"},
                        {"another player's", 18, protocol::PlayerId{9}, 0, ""}};
  start_game();
  res<game::Session>().my_id = ME;
  const ui::Color dimmed = ui::Color::srgba(0.72f, 0.70f, 0.66f, 0.8f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    protocol::BuildingRecord r = warehouse_record();
    r.owner = c.owner;
    building(c.id, r);
    res<hud::Toast>() = {};
    // Needed before each attempt, because a request clears the choice. Without choosing again, the
    // button would find nothing to demolish after the key had worked.
    auto choose = [&] {
      res<hud::SelectedBuilding>().building = protocol::BuildingId{c.id};
      step();
      step();
    };
    choose();
    EXPECT_TRUE((one<hud::InfoPanel, hud::SlidePanel>().open));
    EXPECT_EQ(text<hud::InfoTitle>(), "Warehouse");
    for (auto [button, image] : app.world().query<const hud::HudButton&, const ui::ImageNode&>())
      if (button.action == InputAction::demolish) EXPECT_EQ(image.color == dimmed, c.requests == 0);

    std::size_t requests = 0;
    // sent() empties the bridge, so each call adds just what was queued since the last one.
    // Messages of other kinds are passed over.
    auto count = [&] {
      for (const ClientMsg& m : sent()) requests += std::holds_alternative<ClientMsg::Demolish>(m.msg) ? 1 : 0;
    };
    // The Delete key, then a press on the button.
    input().just_pressed = {InputAction::demolish};
    step();
    input().just_pressed.clear();
    step();
    count();
    choose();
    press(app, InputAction::demolish, ui::Interaction::Pressed);
    step();
    step();
    // Back to None, so that the next case begins with a button that is not pressed.
    press(app, InputAction::demolish, ui::Interaction::None);
    step();
    count();
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(res<hud::Toast>().text, c.notice);
  }
}

// No unit is selected here, so the build buttons are unavailable, and their tooltip must show all
// the same. It stays while the button is pressed and goes when the pointer leaves.
TEST_F(HudApp, TheTooltipDescribesTheBuildButtonUnderThePointer) {
  start_game();
  const auto shown = [&] { return one<hud::TooltipRoot, ui::Node>().display == ui::Display::Flex; };
  for (InputAction a : {InputAction::stop, InputAction::attack, InputAction::demolish}) {
    press(app, a, ui::Interaction::Hovered);
    step();
    EXPECT_FALSE(shown()) << static_cast<int>(a);
    // No frame runs between this and the next hover, so a step in this loop meets one hovered
    // button at a time.
    press(app, a, ui::Interaction::None);
  }
  press(app, InputAction::cereal_field, ui::Interaction::Hovered);
  step();
  EXPECT_TRUE(shown());
  EXPECT_EQ(text<hud::TooltipTitle>(), "Cereal Field");
  // One paragraph, which the node wraps at its own width: the catalogue's
  // breaks, made for a wider panel, would cut its sentences.
  EXPECT_EQ(text<hud::TooltipDesc>(),
            hud::one_paragraph(protocol::building_info(protocol::BuildingKind::CerealField).description));
  EXPECT_FALSE(text<hud::TooltipDesc>().contains('\n'));
  EXPECT_EQ(text<hud::TooltipCost>(), hud::cost_line(protocol::building_build_cost(protocol::BuildingKind::CerealField)));
  press(app, InputAction::cereal_field, ui::Interaction::Pressed);
  step();
  EXPECT_TRUE(shown());
  press(app, InputAction::cereal_field, ui::Interaction::None);
  step();
  EXPECT_FALSE(shown());
}

// The arguments are the progress, whether the panel is open, and the frame's seconds. Easing alone
// would leave about exp(-12) = 0.000006 after one second, too far off for these comparisons, so a
// long frame has to land on 0 or 1 itself.
TEST(Slide, Steps) {
  EXPECT_FLOAT_EQ(hud::slide_step(0.3f, true, 0.0f), 0.3f);
  EXPECT_FLOAT_EQ(hud::slide_step(0.0f, true, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(hud::slide_step(1.0f, false, 1.0f), 0.0f);
  // Reversal mid-way continues from where it stands.
  const float half = hud::slide_step(0.5f, false, 0.05f);
  // With the rate of 12 per second used in the next test, 0.05 s leaves 0.5 * exp(-0.6), about
  // 0.27: lower than before, but with no jump to the closed end.
  EXPECT_LT(half, 0.5f);
  EXPECT_GT(half, 0.2f);
}

TEST_F(HudApp, PanelsSlideAndHideThemselves) {
  start_game();
  // Puts the slide at a chosen point. The HUD sets the open flag itself from the selection, so the
  // chosen building must agree with the value given here or the next frame turns it round.
  auto set = [&](float progress, bool open) {
    for (auto p : app.world().query<engine::Mut<hud::SlidePanel>, engine::With<hud::InfoPanel>>()) {
      p->progress = progress;
      p->open = open;
    }
  };
  // A 1 s frame with `open` just set: in place at rest.
  res<hud::SelectedBuilding>().building = protocol::BuildingId{3};
  building(3);
  step(1.0);  // the fold and the target
  set(0.0f, true);
  step(1.0);
  EXPECT_FLOAT_EQ((one<hud::InfoPanel, hud::SlidePanel>().progress), 1.0f);
  EXPECT_EQ((one<hud::InfoPanel, ui::Node>().bottom), ui::px(16));
  EXPECT_EQ((one<hud::InfoPanel, engine::Visibility>()), engine::Visibility::Inherited);
  // dt 0 moves nothing.
  set(0.4f, true);
  step(0.0);
  EXPECT_FLOAT_EQ((one<hud::InfoPanel, hud::SlidePanel>().progress), 0.4f);
  // Closing: 0.0025 after the step stays shown, 0.002 hides.
  res<hud::SelectedBuilding>().building.reset();
  // A frame of zero length lets the cleared choice reach the panel's open flag without moving the
  // slide.
  step(0.0);
  // The share of the remaining way covered in 0.01 s: 1 - exp(-0.12), about 0.113. Dividing by 1 -
  // k finds the start that lands on the wanted value: 0.0025 / 0.887 is about 0.00282, which the
  // step brings back to 0.0025.
  const float k = 1.0f - std::exp(-12.0f * 0.01f);
  set(0.0025f / (1.0f - k), false);
  step(0.01);
  EXPECT_NEAR((one<hud::InfoPanel, hud::SlidePanel>().progress), 0.0025f, 1e-6f);
  EXPECT_EQ((one<hud::InfoPanel, engine::Visibility>()), engine::Visibility::Inherited);
  set(0.002f / (1.0f - k), false);
  step(0.01);
  EXPECT_EQ((one<hud::InfoPanel, engine::Visibility>()), engine::Visibility::Hidden);
}

// The toast runs outside the game as well, so build() is enough. It is fully opaque until half a
// second is left, then falls in a straight line: 0.25 s left gives 0.25 / 0.5 = 0.5.
TEST_F(HudApp, ToastFadesOverItsLastHalfSecond) {
  build();
  step();
  const auto alpha = [&] { return one<hud::ToastText, ui::TextColor>().color.a; };
  const float now = static_cast<float>(res<engine::Time>().elapsed_secs());
  struct Case {
    float remaining, alpha;
  } cases[] = {{2.0f, 1.0f}, {0.5f, 1.0f}, {0.25f, 0.5f}, {0.0f, 0.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(hud::toast_alpha(c.remaining), c.alpha) << c.remaining;
  res<hud::Toast>() = {"Stop", now + 1.0f};
  // The end is 1 s away, so this step leaves 0.5 s, the last moment at full strength; the 0.25 s
  // step further down leaves 0.25 s and half the alpha.
  step(0.5);
  EXPECT_EQ(text<hud::ToastText>(), "Stop");
  EXPECT_FLOAT_EQ(alpha(), 1.0f);
  EXPECT_FLOAT_EQ((one<hud::ToastText, ui::ImageNode>().color.a), 1.0f);
  step(0.25);
  EXPECT_FLOAT_EQ(alpha(), 0.5f);
  // The same text again: not rewritten, its time moved on.
  std::uint64_t written = 0;
  // Reads the change tick through Ref, which does not mark the text as changed. An equal tick
  // later proves that a repeated notice moves its end without writing the text again.
  for (auto t : app.world().query<engine::Ref<ui::Text>, engine::With<hud::ToastText>>()) written = t.last_changed();
  res<hud::Toast>().until = static_cast<float>(res<engine::Time>().elapsed_secs()) + 2.6f;
  step(0.1);
  for (auto t : app.world().query<engine::Ref<ui::Text>, engine::With<hud::ToastText>>())
    EXPECT_EQ(t.last_changed(), written);
  EXPECT_FLOAT_EQ(alpha(), 1.0f);
  // Only 2.5 s were left after the step of 0.1, so 3 s pass the end; the text must then be emptied
  // as well as faded out.
  step(3.0);
  EXPECT_EQ(text<hud::ToastText>(), "");
  EXPECT_FLOAT_EQ(alpha(), 0.0f);
}

TEST_F(HudApp, WhatARightClickSaysIsTheNotice) {
  start_game();
  // The notice is written to the message queue directly, standing in for the order system. The HUD
  // has to pick it up and show it as the toast within one frame.
  app.world().resource_mut<engine::Messages<game::units::OrderNotice>>()->write(
      game::units::OrderNotice{"Wood Cutting \u00b7 2 villagers"});
  step();
  EXPECT_EQ(res<hud::Toast>().text, "Wood Cutting \u00b7 2 villagers");
  EXPECT_GT(res<hud::Toast>().until, static_cast<float>(res<engine::Time>().elapsed_secs()) + 2.0f);
}

// The flag is true when at least one pointer is over a laid-out node. The mouse is over a plain
// entity here and the pad's pointer over the panel, which is enough.
TEST_F(HudApp, PointerOverUiIsWrittenOnTransitions) {
  build();
  step();
  const engine::Entity panel = entity<hud::InfoPanel>();
  // Without a ComputedNode the panel would not count as interface; no layout pass runs in this
  // fixture to give it one.
  app.world().insert(panel, ui::ComputedNode{});
  const engine::Entity world_mesh = app.world().spawn(engine::Transform{});
  auto& map = res<ui::HoverMap>();
  map.pointers[ui::PointerId::Mouse] = {world_mesh};
  map.pointers[ui::PointerId::Pad] = {panel};
  step();
  EXPECT_TRUE(res<ui::PointerOverUi>().value);
  // The tick of the last write. A second frame with the same answer must leave it alone, or
  // whatever watches the resource for changes would wake on every frame.
  const auto ticks = app.world().resource_ticks<ui::PointerOverUi>()->changed;
  step();
  EXPECT_EQ(app.world().resource_ticks<ui::PointerOverUi>()->changed, ticks);
  // The controller's hidden pointer is over nothing.
  input().gamepad = input().crosshair = true;
  step();
  EXPECT_FALSE(res<ui::PointerOverUi>().value);
  input().gamepad = input().crosshair = false;
  // Replaces the whole map, since the pad's entry would still be over the panel. The controller is
  // off again by now, so it is the map that has to give false.
  res<ui::HoverMap>().pointers = {{ui::PointerId::Mouse, {world_mesh}}};
  step();
  EXPECT_FALSE(res<ui::PointerOverUi>().value);
}

TEST_F(HudApp, WeatherWidgetFollowsTheCamera) {
  start_game();
  res<sky::weather::Weather>().intensity = 0.8f;
  step();
  EXPECT_EQ(text<hud::WeatherLabel>(), "Storm");
  EXPECT_EQ(text<hud::WeatherSub>(), "wind 49 km/h \u00b7 rain 77%");
  EXPECT_EQ((one<hud::WeatherIcon, ui::BackgroundColor>().color), ui::Color::srgba(0.30f, 0.33f, 0.42f, 1.0f));
}

TEST_F(HudApp, LeavingResetsTheHud) {
  start_game();
  building(17);
  res<hud::SelectedBuilding>().building = protocol::BuildingId{17};
  // The first long frame folds the choice and sets the panel's target, the second brings the slide
  // to rest, so leaving starts from a panel that is fully in.
  step(1.0);
  step(1.0);
  EXPECT_EQ((one<hud::InfoPanel, engine::Visibility>()), engine::Visibility::Inherited);
  // This single short frame clears the choice, closes the slide's target and hides the weather
  // widget at once. The info panel still has its way out to go, and the long frame below finishes
  // it.
  enter(game::AppState::MainMenu);
  EXPECT_FALSE(res<hud::SelectedBuilding>().building);
  EXPECT_FALSE((one<hud::InfoPanel, hud::SlidePanel>().open));
  EXPECT_EQ((one<hud::WeatherRoot, engine::Visibility>()), engine::Visibility::Hidden);
  step(1.0);
  EXPECT_EQ((one<hud::InfoPanel, engine::Visibility>()), engine::Visibility::Hidden);
  // Again: the same entities, no second HUD.
  enter(game::AppState::InGame);
  enter(game::AppState::MainMenu);
  std::size_t panels = 0;
  // Adds one per entity found, so a HUD spawned again on the second visit would make the count 2.
  for (engine::Entity e : app.world().query<engine::Entity, engine::With<hud::InfoPanel>>()) panels += e != engine::Entity{};
  EXPECT_EQ(panels, 1u);
}

// A running game with a camera and settlements at measured distances from it. Tests place the
// camera with camera_over, add settlements with settle, and then step at least half a second for
// the panel to refresh.
class SettlementPanelApp : public HudApp {
 protected:
  void SetUp() override {
    start_game();
    camera_ = app.world().spawn(engine::render::Camera3d{}, engine::GlobalTransform{});
    // A default id, and settle() leaves a settlement's owner at its default too, so the panel
    // takes these settlements for the player's own.
    res<game::Session>().my_id = protocol::PlayerId{};
  }
  // Writes the GlobalTransform itself. The camera was spawned without a Transform, so there is no
  // local placement to derive it from.
  void camera_over(const glm::dvec3& dir) {
    *app.world().get_mut<engine::GlobalTransform>(camera_) =
        engine::GlobalTransform(glm::translate(glm::mat4(1.0f), glm::vec3(dir * 13000.0)));
  }
  void settle(std::uint64_t id, double arc_units) {
    protocol::SettlementView::Visible v{};
    v.id = id;
    // The population repeats the id, so the panel's text tells which settlement was picked:
    // "Population  3 / 0" is number 3, with the capacity left at 0.
    v.population = static_cast<std::uint32_t>(id);
    v.live = true;
    // Arc length over radius gives the angle, tilted from the z axis towards x. With the camera
    // over z, 400 units become 400 / 12742, about 0.0314 rad.
    const double a = arc_units / 12742.0;
    v.centre = {std::sin(a), 0.0, std::cos(a)};
    res<game::Session>().settlements[protocol::SettlementId{id}] = protocol::SettlementView{v};
  }
  engine::Visibility shown() { return one<hud::settlement_panel::SettlementPanel, engine::Visibility>(); }
  std::string content() { return text<hud::settlement_panel::SettlementPanelText>(); }
  engine::Entity camera_;
};

// The range ends at 400 units and includes its limit: 400.1 is not shown and 400.0 is. Of two
// within range the nearer wins, so number 3 at 10 units is shown and number 2 at 399 is not.
TEST_F(SettlementPanelApp, ShowsTheNearestWithinRangeTwiceASecond) {
  camera_over({0.0, 0.0, 1.0});
  settle(1, 400.1);
  step(0.5);
  EXPECT_EQ(shown(), engine::Visibility::Hidden);
  settle(2, 399.0);
  settle(3, 10.0);
  // 0.2 s frames: the third refreshes (0.6 ≥ 0.5), the two before do not.
  step(0.2);
  step(0.2);
  EXPECT_EQ(shown(), engine::Visibility::Hidden);
  step(0.2);
  EXPECT_EQ(shown(), engine::Visibility::Visible);
  EXPECT_TRUE(content().starts_with("Your settlement\nPopulation  3 / 0\n")) << content();
  res<game::Session>().settlements.clear();
  settle(4, 400.0);
  step(0.5);
  EXPECT_EQ(shown(), engine::Visibility::Visible);
  EXPECT_TRUE(content().starts_with("Your settlement\nPopulation  4 / 0\n")) << content();
  // This is one frame of a sixtieth of a second, too short for a refresh to come due, so the
  // hiding belongs to leaving the game and not to the timer.
  enter(game::AppState::MainMenu);
  EXPECT_EQ(shown(), engine::Visibility::Hidden);
}

// A site is named when the hall's stock covers some of what it lacks and no villager has it as a
// task. One site is named at a time, and giving it a builder moves the panel on to the next.
TEST_F(SettlementPanelApp, TheSiteThatWaitsForBuildersIsNamedAndLogged) {
  // Must exist before the first refresh, because the lines checked at the end are collected over
  // all the steps between.
  kelvo::testing::LogCapture log("kelvo_game::hud::settlement");
  camera_over({0.0, 0.0, 1.0});
  settle(1, 0.0);
  app.insert_resource(game::units::UnitRegistry{});
  using protocol::BuildingKind;
  using protocol::Resource;
  // Makes an unfinished building that still lacks the given goods, placed along the same arc that
  // settle() uses, so distances can be compared directly.
  auto site = [](std::uint64_t id, BuildingKind kind, protocol::Stock missing, double arc_units) {
    protocol::BuildingRecord r;
    r.id = id;
    r.kind = kind;
    r.missing = std::move(missing);
    const double a = arc_units / 12742.0;
    r.position = {std::sin(a), 0.0, std::cos(a)};
    return r;
  };
  auto hall = site(1, BuildingKind::TownHall, {}, 0.0);
  hall.completed = true;
  hall.stock = {{Resource::Wood, 545}, {Resource::Stone, 20}};
  building(1, hall);
  // The wall has a lower id than the house and the hall holds its wood too, yet the house is named
  // first, so the choice does not follow the ids.
  building(20, site(20, BuildingKind::WallSegment, {{Resource::Wood, 10}}, 40.0));
  building(30, site(30, BuildingKind::House, {{Resource::Wood, 40}, {Resource::Stone, 10}}, 20.0));
  building(31, site(31, BuildingKind::Warehouse, {{Resource::Wood, 30}}, 500.0));  // beyond the panel's range
  step(0.5);
  EXPECT_TRUE(content().contains("\nHouse waits for builders\n(Wood, Stone in store):\n"
                                 "select villagers, right-click the site."))
      << content();
  // The player's villagers come back to the house: the walls the founding
  // laid out are next.
  protocol::UnitRecord u;
  u.id = 5;
  u.task = protocol::JobTarget{protocol::JobTarget::Construction{30}};
  res<game::units::UnitRegistry>().units[5] = u;
  step(0.5);
  EXPECT_TRUE(content().contains("\nPalisade waits for builders\n(Wood in store):")) << content();
  u.id = 6;
  u.task = protocol::JobTarget{protocol::JobTarget::Construction{20}};
  res<game::units::UnitRegistry>().units[6] = u;
  step(0.5);
  // Site 31 still has no builder and its wood is in store, but it lies 500 units away and must not
  // be named.
  EXPECT_FALSE(content().contains("waits")) << content();
  // The amounts in the log are capped at what the site lacks: the hall holds 545 wood and 20
  // stone, and the house's line says 40 of 40 and 10 of 10. The log uses the kind's own name,
  // WallSegment, where the panel says Palisade.
  const std::string lines = log.text();
  EXPECT_TRUE(lines.contains("il cantiere House aspetta costruttori (in magazzino: Wood 40 di 40, Stone 10 di 10;"))
      << lines;
  EXPECT_TRUE(lines.contains("il cantiere WallSegment aspetta costruttori (in magazzino: Wood 10 di 10;")) << lines;
  EXPECT_TRUE(lines.contains("nessun cantiere aspetta costruttori")) << lines;
}

// The panel of a village whose town hall holds all it can says so under its
// figures; with room again the line goes.
TEST_F(SettlementPanelApp, AFullTownHallIsToldUnderTheFigures) {
  camera_over({0.0, 0.0, 1.0});
  settle(7, 0.0);
  protocol::BuildingRecord hall{};
  hall.kind = protocol::BuildingKind::TownHall;
  hall.level = 1;
  // 545 + 20 + 35 = 600, exactly the limit the message names, so a hall counts as full on reaching
  // it. The record is stored under the settlement's own id, 7.
  hall.stock = {{protocol::Resource::Wood, 545}, {protocol::Resource::Stone, 20}, {protocol::Resource::Fish, 35}};
  building(7, hall);
  step(0.5);
  EXPECT_TRUE(content().ends_with("\nTown hall full (600 / 600):\nwhat is brought to it is lost")) << content();
  // 545 of 600 leaves room for 55. Storing the record under 7 again replaces the full one, and the
  // next refresh must drop the line.
  hall.stock = {{protocol::Resource::Wood, 545}};
  building(7, hall);
  step(0.5);
  EXPECT_FALSE(content().contains("Town hall full")) << content();
}

// The pointer on the panel shows, beside it, what its figures count.
TEST_F(SettlementPanelApp, ThePointerOnThePanelShowsWhatItsFiguresCount) {
  camera_over({0.0, 0.0, 1.0});
  settle(3, 0.0);
  step(0.5);
  const auto help = [&] { return one<hud::settlement_panel::SettlementHelp, engine::Visibility>(); };
  EXPECT_EQ(help(), engine::Visibility::Hidden);
  engine::Entity panel{};
  for (engine::Entity e : app.world().query<engine::Entity, engine::With<hud::settlement_panel::SettlementPanel>>())
    panel = e;
  // Checked before use, as the lines below dereference the component without looking.
  ASSERT_TRUE(app.world().get<ui::Interaction>(panel)) << "the panel sees the pointer";
  *app.world().get_mut<ui::Interaction>(panel) = ui::Interaction::Hovered;
  // A normal short frame: the help follows the pointer at once and does not wait for the panel's
  // half-second refresh.
  step();
  EXPECT_EQ(help(), engine::Visibility::Visible);
  EXPECT_TRUE(text<hud::settlement_panel::SettlementHelpText>().starts_with("Production (per day): "));
  *app.world().get_mut<ui::Interaction>(panel) = ui::Interaction::None;
  step();
  EXPECT_EQ(help(), engine::Visibility::Hidden);
  // Leaving the game hides it whatever the pointer did.
  *app.world().get_mut<ui::Interaction>(panel) = ui::Interaction::Hovered;
  step();
  enter(game::AppState::MainMenu);
  EXPECT_EQ(help(), engine::Visibility::Hidden);
}

// The refresh expects a single text node. The settlement lies right under the camera and would be
// shown after half a second, but with a second node present the panel must stay hidden, even when
// two refreshes have come due.
TEST_F(SettlementPanelApp, TwoTextsStopTheRefresh) {
  camera_over({0.0, 0.0, 1.0});
  settle(3, 0.0);
  app.world().spawn(hud::settlement_panel::SettlementPanelText{}, ui::Text{""});
  step(0.5);
  step(0.5);
  EXPECT_EQ(shown(), engine::Visibility::Hidden);
}

}  // namespace
}  // namespace hud_test
