// The text forms: typing into the focused field under the length and
// character rules, the password's bullets and the caret, focus by clicks,
// keys meant for the console, and the player name stored back into the
// settings file.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kelvo/engine/app.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "menu/forms.hpp"
#include "net/config_dir.hpp"

namespace {

using namespace menu;
using engine::input::ButtonState;
using engine::input::KeyboardMessage;
using engine::input::key;

// The default key is one that `apply_keys` gives no meaning of its own, so the message is judged
// by its text alone.
KeyboardMessage typed(std::string text, const char* code = "KeyA") {
  return {key(code), ButtonState::Pressed, false, std::move(text)};
}
// With an empty text the message can act only through its key code; a key without a branch in
// `apply_keys` then does nothing.
KeyboardMessage press(const char* code) { return {key(code), ButtonState::Pressed, false, ""}; }
KeyboardMessage release(const char* code) { return {key(code), ButtonState::Released, false, ""}; }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each row runs one frame's messages through `apply_keys` on a fresh form, so rows do not depend
// on each other.
TEST(TextForms, TypingIntoTheFocusedField) {
  struct Case {
    const char* what;
    std::string start;
    std::vector<KeyboardMessage> keys;
    std::string text;
    // Only the rows that end with Enter or Escape override this.
    bool focused_after = true;
  };
  std::vector<KeyboardMessage> seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(typed("a"));
  const std::string b63 = repeat("b", 63);
  // The limits are approached from both sides: 62 bytes take "x" and "y" and refuse "z" at 64,
  // while 63 bytes take the two-byte "è" whole and refuse all that follows. The control characters
  // arrive under the default key, so it is the filter in `append_typed` that drops them, not a key
  // branch.
  const std::vector<Case> cases = {
      {"70 letters keep the first 64", "", seventy, repeat("a", 64)},
      {"a two-byte letter at 63 bytes makes 65; nothing more fits, a space neither", b63,
       {typed("è"), typed("x"), press("Space")}, b63 + "è"},
      {"a text of several characters is filtered and limited one character at a time", repeat("c", 62), {typed("xyz")},
       repeat("c", 62) + "xy"},
      {"Space types one space (not its text twice)", "a", {{key("Space"), ButtonState::Pressed, false, " "}}, "a "},
      {"Backspace removes a whole three-byte character", "a€", {press("Backspace")}, "a"},
      {"Backspace on an empty text does nothing", "", {press("Backspace"), press("Backspace")}, ""},
      {"releases are ignored, repeats count", "", {release("KeyA"), {key("KeyA"), ButtonState::Pressed, true, "a"}}, "a"},
      {"control characters and C1 controls are dropped, every script typed", "",
       {typed("\x07"), typed("\t"), typed("\xC2\x85"), typed("\x7F"), typed("Ж"), typed("日"), typed("!")}, "Ж日!"},
      {"modifiers are not consulted: the typed text counts", "", {typed("A", "KeyA")}, "A"},
      {"other keys are ignored", "x", {press("ArrowLeft"), press("Delete"), press("Tab"), press("F5")}, "x"},
      {"Enter drops the focus and keeps the text; what follows it is not typed", "Ada",
       {press("Enter"), typed("z")}, "Ada", false},
      {"Escape drops the focus too", "Ada", {press("Escape")}, "Ada", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormState form{c.start, "", FieldId::PlayerName};
    // Empty `ConsoleKeys` hold two null pointers, which turns both console checks off.
    apply_keys(form, c.keys, {});
    EXPECT_EQ(form.player_name, c.text);
    // The last append starts at 63 bytes at most and adds up to four, so 67 is the ceiling.
    EXPECT_LE(form.player_name.size(), MAX_FIELD_BYTES + 3);
    EXPECT_EQ(form.focus.has_value(), c.focused_after);
  }
}

// Runs the real system over three frames, because the rule concerns what survives from one frame
// to the next.
TEST(TextForms, WithoutAFocusKeysAreDiscardedAndNeverReplayed) {
  engine::App app;
  app.init_resource<engine::input::InputSnapshot>();
  app.insert_resource(FormState{"Ada", "", std::nullopt});
  app.add_systems(engine::Update, engine::system<text_input>());
  // The test plays the part of the input devices: it fills the snapshot by hand and must also
  // clear it, or "x" and "y" would still be there when the field gets its focus.
  app.world().resource_mut<engine::input::InputSnapshot>()->keyboard = {typed("x"), typed("y")};
  app.update();
  EXPECT_EQ(app.world().resource<FormState>()->player_name, "Ada");
  // Focused in a later frame, with nothing new typed: nothing old comes back.
  app.world().resource_mut<engine::input::InputSnapshot>()->keyboard.clear();
  app.world().resource_mut<FormState>()->focus = FieldId::PlayerName;
  app.update();
  EXPECT_EQ(app.world().resource<FormState>()->player_name, "Ada");
  // The focus set for the previous frame still holds, so this shows that typing works and the
  // earlier result was not just a dead field.
  app.world().resource_mut<engine::input::InputSnapshot>()->keyboard = {typed("!")};
  app.update();
  EXPECT_EQ(app.world().resource<FormState>()->player_name, "Ada!");
}

TEST(TextForms, KeysTypedForTheConsoleNeverEditAField) {
  const input::Bindings bindings = input::Bindings::defaults();  // console: Backslash, F14
  // Index 1 relies on the order of the default bindings and must hold a key code, since the result
  // of `get_if` is dereferenced. The message has no text, so it can only be recognised by its key.
  const KeyboardMessage f14{*bindings.get(input::InputAction::console).at(1).get_if<input::KeyCode>(),
                            ButtonState::Pressed, false, ""};
  struct Case {
    const char* what;
    std::vector<KeyboardMessage> keys;
    bool console_open;
    std::string text;
  };
  // In the first row the "a" before the backslash stays, because messages are applied in order and
  // only the toggle and what follows it are dropped.
  const std::vector<Case> cases = {
      {"a typed backslash opens the console: it and the rest of the frame go", {typed("a"), typed("\\", "Backslash"),
                                                                                 typed("/"), typed("h")},
       false, "Ada" "a"},
      {"a typed bar too", {typed("|", "Backslash"), typed("x")}, false, "Ada"},
      {"a bound key without text too", {f14, typed("x")}, false, "Ada"},
      {"while the console is open nothing is typed", {typed("x"), press("Backspace")}, true, "Ada"},
      {"with the console closed and no toggle, typing works", {typed("x")}, false, "Adax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormState form{"Ada", "", FieldId::PlayerName};
    // Constant for the whole row: `apply_keys` does not open the console itself, so after a toggle
    // it is the early return that drops the later keys, not this flag.
    const input::TextFocus focus{false, c.console_open};
    apply_keys(form, c.keys, {&focus, &bindings});
    EXPECT_EQ(form.player_name, c.text);
  }
}

TEST(TextForms, WhatAFieldShows) {
  struct Case {
    std::string name, password;
    std::optional<FieldId> focus;
    std::string name_shown, password_shown;
  };
  // The rows combine focus on neither field, on the name and on the password with empty and
  // multi-byte texts; "é" is two bytes but one bullet.
  for (const Case& c : {
           Case{"Ada", "abc", std::nullopt, "Ada", "•••"},
           Case{"Ada", "abc", FieldId::Password, "Ada", "•••_"},
           Case{"Ada", "é", FieldId::PlayerName, "Ada_", "•"},
           Case{"", "pässw", std::nullopt, "", "•••••"},  // five characters, six bytes
           Case{"", "", FieldId::Password, "", "_"},
       }) {
    // Both fields are read from the same form, so a caret appearing on the wrong one fails the row
    // as well.
    const FormState form{c.name, c.password, c.focus};
    EXPECT_EQ(display_text(form, FieldId::PlayerName), c.name_shown);
    EXPECT_EQ(display_text(form, FieldId::Password), c.password_shown);
  }
}

TEST(TextForms, APressOnAFieldBoxFocusesItAndOtherPressesLeaveTheFocus) {
  namespace ui = engine::ui;
  engine::App app;
  // Starts with the name focused, so that a press that should change nothing can be told from one
  // that clears the focus.
  app.insert_resource(FormState{"Ada", "", FieldId::PlayerName});
  app.add_systems(engine::Update, engine::system<focus_clicks>());
  engine::World& w = app.world();
  const engine::Entity name_box = w.spawn(ui::Interaction::None, FieldWidget{FieldId::PlayerName});
  const engine::Entity password_box = w.spawn(ui::Interaction::None, FieldWidget{FieldId::Password});
  // Has no `FieldWidget`, so the query in `focus_clicks` does not match it even when it is
  // pressed.
  const engine::Entity button = w.spawn(ui::Interaction::None);
  // Whether or not the new interactions count as changed, none is `Pressed`, so the focus stays.
  app.update();
  EXPECT_EQ(w.resource<FormState>()->focus, FieldId::PlayerName);
  *w.get_mut<ui::Interaction>(button) = ui::Interaction::Pressed;
  app.update();
  EXPECT_EQ(w.resource<FormState>()->focus, FieldId::PlayerName);
  *w.get_mut<ui::Interaction>(password_box) = ui::Interaction::Hovered;
  // This change passes the `Changed` filter and is turned away by the comparison with `Pressed`.
  app.update();
  EXPECT_EQ(w.resource<FormState>()->focus, FieldId::PlayerName) << "hovering focuses nothing";
  *w.get_mut<ui::Interaction>(password_box) = ui::Interaction::Pressed;
  app.update();
  EXPECT_EQ(w.resource<FormState>()->focus, FieldId::Password);
  (void)name_box;
}

TEST(TextForms, EnteringTheSettingsShowsTheSavedNameWithoutACaret) {
  engine::App app;
  net::Settings settings;
  settings.player_name = "Saved";
  app.insert_resource(settings);
  // Name and focus both differ from the expected result, so neither check can pass unless the
  // system ran; the password must come through untouched.
  app.insert_resource(FormState{"unsaved edit", "secret", FieldId::PlayerName});
  app.add_systems(engine::Update, engine::system<sync_form_from_settings>());
  app.update();
  const FormState& form = *app.world().resource<FormState>();
  EXPECT_EQ(form.player_name, "Saved");
  EXPECT_EQ(form.password, "secret");
  EXPECT_FALSE(form.focus);
}

// A file that cannot be opened gives an empty string instead of an error.
std::string read_settings_file() {
  std::ifstream in(net::user_dir() / "settings.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextForms, StoringTheNameTrimsUnicodeWhiteSpaceAndAlwaysSaves) {
  kelvo::testing::TempDir dir("kelvo-forms");
  // Declared after `dir` and so destroyed before it: the variable is dealt with while the
  // directory object still exists.
  kelvo::testing::ScopedEnv home("XDG_CONFIG_HOME", dir.path().string());
  struct Case {
    std::string typed;
    std::string stored;
  };
  // The order of the rows matters: "Bea Ada" from the third row is what the three blank ones must
  // leave in place.
  for (const Case& c : {
           Case{"  Ada  ", "Ada"},
           Case{"\u00A0Bea\u3000", "Bea"},
           Case{"Bea Ada", "Bea Ada"},
           Case{"   ", "Bea Ada"},  // nothing left: the stored name stays
           Case{"", "Bea Ada"},
           Case{"\u3000\t\u00A0", "Bea Ada"},
       }) {
    SCOPED_TRACE(c.typed);
    std::error_code ec;
    // Without this a file left by the previous row could pass for this row's save. The
    // `error_code` overload keeps a missing file, as there may be on the first row, from throwing.
    std::filesystem::remove(net::user_dir() / "settings.json", ec);
    // Initialised once although it stands in the loop, which is how the stored name reaches the
    // next row.
    static net::Settings settings;  // one record across the rows, as in the game
    store_player_name(settings, c.typed);
    EXPECT_EQ(settings.player_name, c.stored);
    auto saved = net::settings::from_json(read_settings_file());
    // Has to be an `ASSERT`, because the next line dereferences `saved`.
    ASSERT_TRUE(saved) << "the file is written in any case";
    EXPECT_EQ(saved->player_name, c.stored);
  }
}

}  // namespace
