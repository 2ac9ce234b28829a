/*
 * Checks the path of an input from text to code and back, its label on screen, and the bindings
 * built from such codes. Expected keys mostly come from the framework's own name lookup, so the
 * parser is measured against something other than itself. Typed text goes through parse_input,
 * which knows only the key table, while stored text goes through parse_saved_input, which also
 * accepts the framework's other key names. The Bindings tests then feed saved maps in, read lists
 * out and compare what would be written back; order inside a list counts everywhere.
 */
#include <gtest/gtest.h>

#include <set>

#include "binding/action.hpp"
#include "binding/binding.hpp"
#include "binding/bindings.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace input {
namespace {

using binding::input_name;
using binding::pad_glyph;
using binding::parse_input;
using binding::parse_saved_input;
using BK = PadButton::Kind;
using AK = PadAxis::Kind;

// Looks the name up in the framework, not in parse_input, so "PrintScreen" works here although the
// key table lacks it.
InputCode key(std::string_view name) { return InputCode::key(engine::input::key(name)); }
// A text that does not parse is reported here by EXPECT, since ASSERT cannot leave a function that
// returns a value; the default code then lets the caller go on.
InputCode code(std::string_view text) {
  auto c = parse_input(text);
  EXPECT_TRUE(c) << text;
  return c.value_or(InputCode{});
}

TEST(Actions, AllListsEveryActionOnceInLoopOrder) {
  std::set<InputAction> seen(action::ALL.begin(), action::ALL.end());
  // A repeated action collapses in the set, so the size would fall short of ACTION_COUNT.
  EXPECT_EQ(seen.size(), ACTION_COUNT);
  // Spot checks at fixed positions: inserting or moving an action shifts those after it and fails
  // here.
  EXPECT_EQ(action::ALL[16], InputAction::command);
  EXPECT_EQ(action::ALL[17], InputAction::stop);
  EXPECT_EQ(action::ALL[30], InputAction::demolish);
  EXPECT_EQ(action::ALL[31], InputAction::rotate_ghost_left);
  EXPECT_EQ(action::ALL[42], InputAction::console);
  // Saved bindings are keyed by these names, so a name that did not read back would lose the
  // player's change.
  for (InputAction a : action::ALL) EXPECT_EQ(action::from_name(action::name(a)), a);
}

TEST(Actions, FromNameTrimsAndIgnoresCase) {
  EXPECT_EQ(action::from_name("  Pan_Forward \t"), InputAction::pan_forward);
  // Only case and outer blanks are forgiven; a hyphen does not stand for the underscore.
  EXPECT_EQ(action::from_name("pan-forward"), std::nullopt);
  EXPECT_EQ(action::from_name(""), std::nullopt);
  EXPECT_EQ(action::label(InputAction::focus_selection), "Center on selection");
  EXPECT_EQ(action::label(InputAction::cereal_field), "Field");
}

struct ReadCase {
  std::string_view text;
  std::optional<InputCode> expected;
};

TEST(ParseInput, ReadsStoredAndTypedForms) {
  const ReadCase cases[] = {
      {" KeyW ", key("KeyW")},
      {"KEYW", key("KeyW")},
      {"keyw", key("KeyW")},
      {"w", key("KeyW")},
      {"ArrowUp", key("ArrowUp")},
      {"ARROWUP", key("ArrowUp")},
      {"up", key("ArrowUp")},
      {"arrowup", key("ArrowUp")},
      {"↑", key("ArrowUp")},
      {"plus", key("Equal")},
      {"tilde", key("Backquote")},
      {"esc", key("Escape")},
      {"spacebar", key("Space")},
      {"num+", key("NumpadAdd")},
      {"Super", key("MetaLeft")},
      {"F13", InputCode::key(engine::input::KeyCode{104})},
      {"lmb", InputCode::mouse(MouseButton::left())},
      {"Mouse2", InputCode::mouse(MouseButton::right())},
      {"middleclick", InputCode::mouse(MouseButton::middle())},
      {"wheel+", InputCode::wheel(Wheel::Up)},
      {"ScrollDown", InputCode::wheel(Wheel::Down)},
      {"PadLeftStickY+", InputCode::axis(AK::LeftStickY, true)},
      {"padrightstickx-", InputCode::axis(AK::RightStickX, false)},
      {"PadLeftStickY", std::nullopt},
      {"padx", InputCode::pad(BK::West)},
      {"x", key("KeyX")},
      {"PadSouth", InputCode::pad(BK::South)},
      {"pada", InputCode::pad(BK::South)},
      {"lb", InputCode::pad(BK::LeftTrigger)},
      {"left", key("ArrowLeft")},
      {"padleft", InputCode::pad(BK::DPadLeft)},
      {"home", key("Home")},
      {"guide", InputCode::pad(BK::Mode)},
      {"PadLeftTrigger2", InputCode::pad(BK::LeftTrigger2)},
      {"jump", std::nullopt},
      {"", std::nullopt},
      {"pad", std::nullopt},
      // The table is the whole key vocabulary: keys the framework names but
      // the table does not hold are no input here.
      {"printscreen", std::nullopt},
      {"PrintScreen", std::nullopt},
      {"ScrollLock", std::nullopt},
      {"NumpadMultiply", std::nullopt},
      {"MetaLeft", std::nullopt},
  };
  // EXPECT lets the remaining rows run after a failure, and the text tells which row it was.
  for (const ReadCase& c : cases) EXPECT_EQ(parse_input(c.text), c.expected) << "text: " << c.text;
  // A settings file an earlier build wrote with such a key still reads.
  EXPECT_EQ(parse_saved_input("PrintScreen"), key("PrintScreen"));
  // The saved reader forgives blanks and case just as the typed one does.
  EXPECT_EQ(parse_saved_input(" keyw "), key("KeyW"));
  EXPECT_EQ(parse_saved_input("jump"), std::nullopt);
}

TEST(ParseInput, EveryStoredFormReadsBack) {
  std::vector<InputCode> codes;
  // Walks the raw key numbers 0 to 511; those named "Unidentified" are left out, as that text
  // tells no key apart.
  for (std::uint16_t k = 0; k < 512; ++k) {
    const InputCode c = InputCode::key(engine::input::KeyCode{k});
    if (input_name(c) != "Unidentified") codes.push_back(c);
  }
  using MK = MouseButton::Kind;
  for (MK m : {MK::Left, MK::Right, MK::Middle, MK::Back, MK::Forward}) codes.push_back(InputCode::mouse({m, 0}));
  codes.push_back(InputCode::mouse({MK::Other, 9}));
  codes.push_back(InputCode::wheel(Wheel::Up));
  codes.push_back(InputCode::wheel(Wheel::Down));
  // Relies on DPadRight being the last kind before `Other`; a kind added between them would go
  // untested. `Other` needs a button number and is added by hand below.
  for (int b = 0; b <= static_cast<int>(BK::DPadRight); ++b) codes.push_back(InputCode::pad(static_cast<BK>(b)));
  codes.push_back(InputCode{PadButton{BK::Other, 200}});
  // Six axes in two directions each give twelve codes.
  for (int a = 0; a <= static_cast<int>(AK::RightZ); ++a)
    for (bool pos : {true, false}) codes.push_back(InputCode::axis(static_cast<AK>(a), pos));
  // Number and direction must both survive the text, as both count in equality.
  codes.push_back(InputCode{PadAxis{AK::Other, 7, false}});
  for (const InputCode& c : codes) {
    // Needs the saved reader: the scan also yields keys outside the table, which parse_input
    // refuses.
    auto back = parse_saved_input(input_name(c));
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(back) << input_name(c);
    // Two physical keys the framework names alike (the ISO "Backslash") read
    // back as one: the text is what must survive.
    if (c.get_if<engine::input::KeyCode>()) {
      EXPECT_EQ(input_name(*back), input_name(c));
    } else {
      EXPECT_EQ(*back, c) << input_name(c);
    }
  }
}

TEST(InputName, StoredForms) {
  EXPECT_EQ(input_name(key("KeyW")), "KeyW");
  // The stored name is the table's, not the framework's: "MetaRight" becomes "SuperRight".
  EXPECT_EQ(input_name(key("MetaRight")), "SuperRight");
  EXPECT_EQ(input_name(InputCode::mouse({MouseButton::Kind::Other, 12})), "MouseOther12");
  EXPECT_EQ(input_name(InputCode::wheel(Wheel::Down)), "WheelDown");
  EXPECT_EQ(input_name(InputCode::pad(BK::LeftTrigger2)), "PadLeftTrigger2");
  // The sign is part of the name; without it the two directions of an axis would store alike, and
  // "PadLeftStickY" alone does not parse.
  EXPECT_EQ(input_name(InputCode::axis(AK::LeftStickY, true)), "PadLeftStickY+");
  EXPECT_EQ(input_name(InputCode::axis(AK::RightStickX, false)), "PadRightStickX-");
}

TEST(KeyTable, HoldsTheHundredBindableKeysAndNothingElse) {
  std::size_t in = 0;
  for (std::uint16_t k = 0; k < 512; ++k) in += binding::in_key_table(engine::input::KeyCode{k}) ? 1 : 0;
  // Adding a key to the table or removing one means changing this count too.
  EXPECT_EQ(in, 100u);
  for (const char* name : {"KeyQ", "Digit0", "F16", "Escape", "SuperLeft", "Backquote", "NumpadSubtract"}) {
    // The table's own names (F13 to F16 have no framework name).
    const auto code = binding::parse_input(name);
    // Both halves must hold before the next line dereferences the key pointer.
    ASSERT_TRUE(code && code->get_if<engine::input::KeyCode>()) << name;
    EXPECT_TRUE(binding::in_key_table(*code->get_if<engine::input::KeyCode>())) << name;
  }
  for (const char* name : {"PrintScreen", "Pause", "NumpadMultiply", "ScrollLock", "IntlBackslash"})
    EXPECT_FALSE(binding::in_key_table(engine::input::key(name))) << name;
}

TEST(PadGlyph, LabelsByStyle) {
  const InputCode south = InputCode::pad(BK::South);
  // One physical button, several labels: the bottom one is A on Xbox but B on Nintendo.
  EXPECT_EQ(pad_glyph(south, GlyphStyle::Xbox), "A");
  EXPECT_EQ(pad_glyph(south, GlyphStyle::PlayStation), "✕");
  EXPECT_EQ(pad_glyph(south, GlyphStyle::Nintendo), "B");
  EXPECT_EQ(pad_glyph(south, GlyphStyle::SteamDeck), "A");
  EXPECT_EQ(pad_glyph(south, GlyphStyle::Generic), "A");
  // The label is the minus sign U+2212, not the ASCII hyphen.
  EXPECT_EQ(pad_glyph(InputCode::pad(BK::Select), GlyphStyle::Nintendo), "\u2212");
  EXPECT_EQ(pad_glyph(InputCode::pad(BK::Mode), GlyphStyle::SteamDeck), "Steam");
  EXPECT_EQ(pad_glyph(InputCode{PadButton{BK::Other, 3}}, GlyphStyle::Xbox), "?");
  for (GlyphStyle s : {GlyphStyle::Xbox, GlyphStyle::PlayStation, GlyphStyle::Nintendo, GlyphStyle::SteamDeck})
    EXPECT_EQ(pad_glyph(InputCode::axis(AK::LeftStickY, true), s), "L↑");
  // A trigger axis gets no arrow, even for its negative direction.
  EXPECT_EQ(pad_glyph(InputCode::axis(AK::RightZ, false), GlyphStyle::Xbox), "RZ");
  EXPECT_EQ(pad_glyph(key("KeyW"), GlyphStyle::Xbox), "W");
  EXPECT_EQ(pad_glyph(key("Space"), GlyphStyle::Xbox), "Spc");
  EXPECT_EQ(pad_glyph(key("NumpadAdd"), GlyphStyle::Xbox), "Num+");
  // A key without a short label falls back to its full name.
  EXPECT_EQ(pad_glyph(key("PrintScreen"), GlyphStyle::Xbox), "PrintScreen");
  EXPECT_EQ(pad_glyph(InputCode::mouse(MouseButton::left()), GlyphStyle::Xbox), "LMB");
  EXPECT_EQ(pad_glyph(InputCode::mouse({MouseButton::Kind::Back, 0}), GlyphStyle::Xbox), "MBack");
  EXPECT_EQ(pad_glyph(InputCode::wheel(Wheel::Up), GlyphStyle::Xbox), "Whl↑");
}

TEST(Bindings, DefaultsWriteNothingAndDifferencesRoundTrip) {
  const Bindings d = Bindings::defaults();
  EXPECT_TRUE(d.to_config().empty());
  EXPECT_EQ(d.get(InputAction::rotate_left), (std::vector<InputCode>{key("KeyE"), code("PadRightStickX-")}));
  EXPECT_EQ(d.get(InputAction::rotate_ghost_left), (std::vector<InputCode>{key("KeyQ"), code("PadLeftTrigger")}));
  EXPECT_EQ(d.get(InputAction::chat).size(), 3u);

  // Three ways to differ from the defaults: a name in another case, an empty list, and a list in
  // another order.
  SavedBindings saved{{"Stop", {key("KeyS")}}, {"hold", {}}, {"zoom_in", {key("Equal"), code("WheelUp"), code("PadRightTrigger2")}}};
  const Bindings b = Bindings::from_config(saved);
  EXPECT_EQ(b.get(InputAction::stop), std::vector<InputCode>{key("KeyS")});
  // The empty list must stay empty and not bring the default inputs back.
  EXPECT_TRUE(b.get(InputAction::hold).empty());
  const SavedBindings back = b.to_config();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back.contains("stop"));  // the key as the action names itself
  EXPECT_TRUE(back.contains("hold"));
  EXPECT_TRUE(back.contains("zoom_in"));  // same inputs, another order
}

// An unknown action binds nothing but is carried, as it was written, into
// the saved form; its warning comes once a run however often the bindings
// are read again.
TEST(Bindings, UnknownActionIsCarriedAndLaterDuplicateWins) {
  // Opened before the first read: a name warns once a run, so a warning given earlier would be
  // missed.
  kelvo::testing::LogCapture log("kelvo_game::input");
  // " STOP" and "stop" are two map keys but one action after trimming, so KeyB replaces KeyA.
  SavedBindings saved{{"leap", {key("Space")}}, {" STOP", {key("KeyA")}}, {"stop", {key("KeyB")}}};
  const Bindings b = Bindings::from_config(saved);
  // Keys walk in ascending order: " STOP" before "leap" before "stop".
  EXPECT_EQ(b.get(InputAction::stop), std::vector<InputCode>{key("KeyB")});
  Bindings only_unknown = Bindings::from_config({{"leap", {key("Space")}}, {" Glide ", {}}});
  EXPECT_EQ(only_unknown.all(), Bindings::defaults().all());
  // The unknown name keeps its outer blanks and its empty list.
  EXPECT_EQ(only_unknown.to_config(), (SavedBindings{{" Glide ", {}}, {"leap", {key("Space")}}}));
  // Both spellings of stop come out as one canonical entry.
  EXPECT_EQ(b.to_config(), (SavedBindings{{"leap", {key("Space")}}, {"stop", {key("KeyB")}}}));
  EXPECT_EQ(normalized(saved), b.to_config());
  for (int again = 0; again < 3; ++again) (void)Bindings::from_config(saved);
  EXPECT_EQ(log.count("controls: azione ignota in settings.json: leap"), 1u) << log.text();
  // Two blanks follow the colon: one from the message, one from the name itself.
  EXPECT_EQ(log.count("controls: azione ignota in settings.json:  Glide "), 1u) << log.text();
  // Carried entries belong to the object that read them and do not reach the defaults.
  EXPECT_EQ(Bindings::defaults().to_config(), SavedBindings{});
}

TEST(Bindings, ReplaceInClassKeepsTheOtherClassInFront) {
  Bindings b = Bindings::defaults();
  // `true` picks the pad class: PadSouth goes, MouseLeft stays in front.
  b.replace_in_class(InputAction::select, true, code("PadEast"));
  EXPECT_EQ(b.get(InputAction::select), (std::vector<InputCode>{code("MouseLeft"), code("PadEast")}));
  b = Bindings::defaults();
  b.replace_in_class(InputAction::select, false, key("KeyZ"));
  // The kept PadSouth now comes first, because the new code is appended and does not take the old
  // one's place.
  EXPECT_EQ(b.get(InputAction::select), (std::vector<InputCode>{code("PadSouth"), key("KeyZ")}));
  b = Bindings::defaults();
  b.replace_in_class(InputAction::pan_forward, false, key("Space"));
  EXPECT_EQ(b.get(InputAction::pan_forward), (std::vector<InputCode>{code("PadLeftStickY+"), key("Space")}));
  // Binding never removes the input from another action.
  EXPECT_EQ(b.get(InputAction::focus_selection).front(), key("Space"));
  // Back to exactly the default list: no longer saved.
  b.replace_in_class(InputAction::stop, false, key("KeyS"));
  EXPECT_TRUE(b.to_config().contains("stop"));
  // KeyX goes to the end of the list, which equals the default only because no pad input follows
  // it there.
  b.replace_in_class(InputAction::stop, false, key("KeyX"));
  EXPECT_FALSE(b.to_config().contains("stop"));
  // Starts without any entries, not even defaults, so the call must create the action's list.
  Bindings empty;
  empty.replace_in_class(InputAction::hold, false, key("KeyH"));
  EXPECT_EQ(empty.get(InputAction::hold), std::vector<InputCode>{key("KeyH")});
}

}  // namespace
}  // namespace input
