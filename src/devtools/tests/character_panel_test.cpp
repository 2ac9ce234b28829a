// The character debug panel: its buttons and texts, what a press does (once
// per press), the highlights, the pause label, the readout's six lines, and
// the wheel scrolling the panel only under the pointer and without Shift.

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "devtools/character_panel.hpp"

namespace devtools::character_debug {
namespace {

using namespace std::chrono_literals;
using Kind = Action::Kind;

// The first tests call readout_text and apply_action directly on plain Rig and Bones values, with
// no app running. The later ones go through PanelApp, which builds the panel in a real app and
// sets button interactions and wheel input by hand. There a press travels from an Interaction
// through apply_buttons into the Rig resource, and comes back out as colours and label text that
// the helpers read. Rig, Bones and the clipboard are shared by the systems, so state carries over
// from one press to the next within a test.
TEST(CharacterPanelReadout, ShowsTheRigLineByLine) {
  // An empty bone list prints a dash and 0/1, while a filled one prints the selection counted from
  // one, so index 1 of three becomes 2/3 below.
  EXPECT_EQ(readout_text(Rig{}, Bones{}),
            "bone: \u2014 (0/1)\nmode: MOVE  axis: Y\nlayer: off\nT: 0.000 0.000 0.000\nR(deg): 0.0 0.0 0.0\n"
            "scale: 100.000");
  Rig rig;
  rig.overlay_on = true;
  rig.clip = 1;
  rig.overlay_clip = 7;
  rig.overlay_weight = 0.3f;
  rig.gizmo_mode = 2;
  rig.axis = 0;
  rig.equip_translation = {0.5f, -1.25f, 2.0f};
  rig.equip_rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  rig.equip_scale = 12.3456f;
  Bones bones;
  bones.list = {{"pelvis", engine::Entity{}}, {"Hand_R", engine::Entity{}}, {"head", engine::Entity{}}};
  bones.selected = 1;
  EXPECT_EQ(readout_text(rig, bones),
            "bone: Hand_R (2/3)\nmode: SCALE  axis: X\nlayer: ON  base(lo)=Walk  over(up)=Carry(arm) w=0.3\n"
            "T: 0.500 -1.250 2.000\nR(deg): 0.0 90.0 0.0\nscale: 12.346");
  // Values outside the named ranges must still print: clip 9 has no name and gives "?", and axis 7
  // falls through to Z.
  rig.overlay_clip = 9;
  rig.axis = 7;
  EXPECT_NE(readout_text(rig, bones).find("over(up)=? w=0.3"), std::string::npos);
  EXPECT_NE(readout_text(rig, bones).find("axis: Z\n"), std::string::npos);
}

TEST(CharacterPanelActions, ChangeTheRigAndRaiseTheirFlags) {
  Bones bones;
  bones.list = {{"pelvis", engine::Entity{}}, {"mixamorig:RightHand", engine::Entity{}}, {"head", engine::Entity{}}};
  struct Case {
    const char* what;
    Action action;
    void (*check)(const Rig&, const Bones&);
  };
  // Expected values are relative to a fresh Rig and a selection of 0. Previous therefore goes from
  // 0 to 2 in a list of three, and one scale step takes 100 to 110.
  const Case cases[] = {
      {"the current character again does nothing", {Kind::Character, 0},
       [](const Rig& r, const Bones&) { EXPECT_FALSE(r.respawn_pending); }},
      {"another character respawns", {Kind::Character, 2},
       [](const Rig& r, const Bones&) { EXPECT_TRUE(r.respawn_pending && r.character == 2); }},
      {"an item re-equips", {Kind::Item, 0}, [](const Rig& r, const Bones&) { EXPECT_TRUE(r.equip_pending && r.item == 0); }},
      {"previous from the first wraps to the last", {Kind::PrevBone},
       [](const Rig& r, const Bones& b) { EXPECT_TRUE(r.equip_pending && b.selected == 2); }},
      {"next moves on", {Kind::NextBone}, [](const Rig& r, const Bones& b) { EXPECT_TRUE(r.equip_pending && b.selected == 1); }},
      {"the hand button finds the right hand", {Kind::HandBone},
       [](const Rig& r, const Bones& b) { EXPECT_TRUE(r.equip_pending && b.selected == 1); }},
      {"an overlay clip switches the layer on", {Kind::Overlay, 3},
       [](const Rig& r, const Bones&) { EXPECT_TRUE(r.overlay_on && r.overlay_clip == 3); }},
      {"the layer toggles", {Kind::ToggleLayer}, [](const Rig& r, const Bones&) { EXPECT_TRUE(r.overlay_on); }},
      {"W + at 1.0 stays 1.0", {Kind::WeightUp}, [](const Rig& r, const Bones&) { EXPECT_EQ(r.overlay_weight, 1.0f); }},
      {"scale up", {Kind::ScaleUp}, [](const Rig& r, const Bones&) { EXPECT_FLOAT_EQ(r.equip_scale, 110.0f); }},
      {"mode and axis", {Kind::Mode, 1}, [](const Rig& r, const Bones&) { EXPECT_EQ(r.gizmo_mode, 1); }},
      {"pause", {Kind::TogglePause}, [](const Rig& r, const Bones&) { EXPECT_TRUE(r.paused); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // Cleared so that a raised flag can only come from the action; the first case checks that it
    // stays down.
    rig.respawn_pending = false;
    // A copy for each case, because the bone actions move the selection and would shift the start
    // of the next case.
    Bones b = bones;
    apply_action(c.action, rig, b, nullptr);
    c.check(rig, b);
  }
  // Without bones the bone buttons do nothing.
  for (Kind k : {Kind::PrevBone, Kind::NextBone, Kind::HandBone}) {
    // An empty list has no index to wrap to, so the selection must stay 0 and no re-equip may be
    // requested.
    Rig rig;
    Bones none;
    apply_action({k}, rig, none, nullptr);
    EXPECT_FALSE(rig.equip_pending);
    EXPECT_EQ(none.selected, 0u);
  }
}

TEST(CharacterPanelActions, TheWeightAndScaleStepsStopAtTheirEnds) {
  Rig rig;
  Bones bones;
  // Taking 0.1f from 1.0f ten times in plain float arithmetic ends slightly below zero, so the
  // exact comparison depends on the lower limit being applied.
  for (int i = 0; i < 10; ++i) apply_action({Kind::WeightDown}, rig, bones, nullptr);
  EXPECT_EQ(rig.overlay_weight, 0.0f) << "ten steps of 0.1 in single precision reach zero";
  apply_action({Kind::WeightDown}, rig, bones, nullptr);
  EXPECT_EQ(rig.overlay_weight, 0.0f);
  // Far more steps than the way from 100 down to 0.01 takes, so the result shows the floor and not
  // a step that happens to land there.
  for (int i = 0; i < 200; ++i) apply_action({Kind::ScaleDown}, rig, bones, nullptr);
  EXPECT_EQ(rig.equip_scale, 0.01f);
  apply_action({Kind::ResetTransform}, rig, bones, nullptr);
  EXPECT_EQ(rig.equip_scale, 100.0f);
}

// The panel in an app, with the buttons' interactions set by hand.
struct PanelApp {
  // Must be declared before w, which binds to this app's world during member initialisation.
  engine::App app;
  engine::World& w = app.world();
  PanelApp() {
    app.insert_resource(engine::input::InputSnapshot{});
    app.insert_resource(Rig{});
    app.insert_resource(Bones{});
    app.insert_resource(engine::ui::Clipboard{});
    w.spawn(engine::window::Window{});
    app.add_systems(engine::Startup, engine::system<setup_ui>());
    // The chain applies buttons before it refreshes colours and labels, so one update after a
    // press is enough to see its effect.
    app.add_systems(engine::Update,
                    engine::chain<scroll_panel, apply_buttons, highlight_buttons, update_readout, update_pause_label>());
    // The first update runs Startup, so the buttons exist before a test looks them up.
    app.update(16ms);
  }
  // Finds a button by its current label, skipping texts without an Action. Equal labels are told
  // apart by nth, counted from 0 in query order. A miss records a failure but does not stop the
  // test.
  engine::Entity button(std::string_view text, std::size_t nth = 0) {
    for (auto [e, t] : w.query<engine::Entity, const engine::ui::Text&>()) {
      if (!w.has<Action>(e) || t.value != text) continue;
      if (nth-- == 0) return e;
    }
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // The interaction stays Pressed afterwards, so further updates count as holding; call release
  // before pressing the same button again.
  void press(engine::Entity b) {
    *w.get_mut<engine::ui::Interaction>(b) = engine::ui::Interaction::Pressed;
    app.update(16ms);
  }
  void release(engine::Entity b) {
    *w.get_mut<engine::ui::Interaction>(b) = engine::ui::Interaction::None;
    app.update(16ms);
  }
  // Recognises active buttons by their exact background colour. Being a set, it merges buttons
  // that share a label, such as the two "Walk" ones.
  std::set<std::string> highlighted() {
    std::set<std::string> out;
    for (auto [t, bg] : w.query<const engine::ui::Text&, const engine::ui::BackgroundColor&>())
      if (bg.color == engine::ui::Color::srgba(0.78f, 0.66f, 0.47f, 1.0f)) out.insert(t.value);
    return out;
  }
  std::string text_of(engine::Entity e) { return w.get<engine::ui::Text>(e)->value; }
  float scroll() {
    for (auto [s, root] : w.query<const engine::ui::ScrollPosition&, const PanelRoot&>()) return s.y;
    // No offset checked here is negative, so -1 reveals a missing panel root.
    return -1.0f;
  }
};

TEST(CharacterPanel, HoldsItsButtonsTextsAndHelp) {
  PanelApp p;
  std::vector<std::string> texts;
  for (auto [t, a] : p.w.query<const engine::ui::Text&, const Action&>()) texts.push_back(t.value);
  EXPECT_EQ(texts.size(), 44u);
  for (const char* t : {"Re", "Turn R", "Carry(arm)", "Rock Iron", "W \u2212", "Scale \u2212", "\u2192 Hand_R", "Reset TF",
                        "Layer ON/OFF", "< Prev", "COPY"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  EXPECT_EQ(HELP_TEXT.size(), 200u);
  bool help = false, label = false;
  // Searches all texts, since the help and the row label need not carry an Action.
  for (const engine::ui::Text& t : p.w.query<const engine::ui::Text&>()) {
    help = help || t.value == HELP_TEXT;
    label = label || t.value == "Layer: base=^anim  overlay=v";
  }
  EXPECT_TRUE(help && label);
}

TEST(CharacterPanel, HighlightsTheRigsStateAndActsOncePerPress) {
  PanelApp p;
  EXPECT_EQ(p.highlighted(), (std::set<std::string>{"Re", "Idle", "Pickaxe", "Move", "Y"}));
  EXPECT_NE(p.text_of(p.button("PAUSE")), "PLAY");
  // Kept as an entity because the label changes to PLAY, after which a lookup by "PAUSE" would
  // find nothing.
  const engine::Entity pause = p.button("PAUSE");
  p.press(pause);
  EXPECT_EQ(p.text_of(pause), "PLAY");
  EXPECT_TRUE(p.highlighted().contains("PLAY"));
  // Held down: no second toggle.
  p.app.update(16ms);
  EXPECT_TRUE(p.w.resource<Rig>()->paused);
  p.release(pause);
  p.press(pause);
  EXPECT_EQ(p.text_of(pause), "PAUSE");
  // The overlay row's "Walk" is the second "Walk".
  p.press(p.button("Walk", 1));
  EXPECT_EQ(p.highlighted(), (std::set<std::string>{"Re", "Idle", "Pickaxe", "Move", "Y", "Layer ON/OFF", "Walk"}));
  // The highlighted set cannot tell which "Walk" is lit, so the base clip is checked separately.
  EXPECT_EQ(p.w.resource<Rig>()->clip, 0u) << "the base clip stays";
  // A hovered button that is not active brightens.
  const engine::Entity rot = p.button("Rot");
  *p.w.get_mut<engine::ui::Interaction>(rot) = engine::ui::Interaction::Hovered;
  p.app.update(16ms);
  EXPECT_EQ(p.w.get<engine::ui::BackgroundColor>(rot)->color, engine::ui::Color::srgba(0.95f, 0.88f, 0.72f, 0.97f));
  EXPECT_EQ(p.w.get<engine::ui::BorderColor>(rot)->color, engine::ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f));
  EXPECT_EQ(p.w.resource<Rig>()->gizmo_mode, 0) << "hovering does nothing";
  // COPY puts the text on the clipboard.
  p.press(p.button("COPY"));
  // Bones is empty in this app, yet the copied text still names Hand_R.
  EXPECT_TRUE(p.w.resource<engine::ui::Clipboard>()->text().starts_with("// equip anchor bone: Hand_R\n"));
}

TEST(CharacterPanel, TheWheelScrollsItOnlyUnderThePointerAndWithoutShift) {
  PanelApp p;
  auto wheel = [&](glm::vec2 cursor, float y, bool shift) {
    auto& in = *p.w.resource_mut<engine::input::InputSnapshot>();
    in.cursor_position = cursor;
    in.wheel = {{engine::input::WheelUnit::Line, 0.0f, y}};
    // Resets the keys so that Shift from an earlier call does not leak into this one.
    in.keys = {};
    if (shift) in.keys.press(engine::input::key("ShiftLeft"));
    p.app.update(16ms);
    in.wheel.clear();
  };
  // Two lines down give 56, that is 28 per line.
  wheel({100, 300}, -2.0f, false);
  EXPECT_EQ(p.scroll(), 56.0f);
  wheel({100, 300}, -1.0f, true);
  EXPECT_EQ(p.scroll(), 56.0f) << "Shift and the wheel scale the equipment";
  wheel({272, 300}, -1.0f, false);
  EXPECT_EQ(p.scroll(), 56.0f) << "right of the panel the wheel zooms";
  // Five lines up from 56 would give 56 - 140 = -84, which is held at 0.
  wheel({100, 300}, 5.0f, false);
  EXPECT_EQ(p.scroll(), 0.0f) << "not above the top";
}

}  // namespace
}  // namespace devtools::character_debug
