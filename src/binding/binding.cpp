/*
 * Translates input codes to their stored names and display labels, and reads stored or typed text
 * back into codes. Keys go through one table that holds code, label and aliases, while pad buttons
 * and axes have name tables shared by the writer and the reader. Reading tries mouse forms, then
 * "pad" forms, then keys, then bare pad words, and the first match wins. The settings reader adds
 * one more step for keys outside the table. A stored name that changes here must still be read, or
 * saved bindings are lost.
 */
#include "binding/binding.hpp"

#include <SDL2/SDL_scancode.h>

#include <array>
#include <charconv>
#include <map>
#include <vector>

#include <fmt/core.h>

#include "kelvo/base/unicode.hpp"

namespace input::binding {

namespace {

using engine::input::key_code_name;
using BK = PadButton::Kind;
using AK = PadAxis::Kind;

// One bindable key: the stored code name, the short label and the typed aliases.
struct KeyRow {
  std::string code;
  std::string label;
  std::vector<std::string> aliases;
  KeyCode key{};
  // Lower-case forms the reader compares against.
  std::string code_lower, label_lower;
};

// Finds the framework's key for a code of the table. The table keeps its own spelling, so the left
// Super key is stored as "SuperLeft" although the lookup uses "MetaLeft".
KeyCode engine_key(std::string_view code) {
  // The framework names the Super keys by their W3C "Meta" codes and has no
  // names for F13 to F16.
  if (code == "SuperLeft") return engine::input::key("MetaLeft");
  if (code == "SuperRight") return engine::input::key("MetaRight");
  if (code == "F13") return KeyCode{SDL_SCANCODE_F13};
  if (code == "F14") return KeyCode{SDL_SCANCODE_F14};
  if (code == "F15") return KeyCode{SDL_SCANCODE_F15};
  if (code == "F16") return KeyCode{SDL_SCANCODE_F16};
  return engine::input::key(code);
}

// The 100 bindable keys, in table order: the reader's whole key vocabulary.
const std::vector<KeyRow>& key_table() {
  // Built once on first use and not changed afterwards, so the row pointers that key_row hands out
  // stay valid.
  static const std::vector<KeyRow> table = [] {
    std::vector<KeyRow> t;
    auto add = [&t](std::string label, std::string code, std::vector<std::string> aliases) {
      KeyRow r;
      r.key = engine_key(code);
      // The key and the lowered forms are taken before code and label are moved into the row;
      // after the moves both strings are unspecified.
      r.code_lower = kelvo::ascii_lowercase(code);
      r.label_lower = kelvo::ascii_lowercase(label);
      r.code = std::move(code);
      r.label = std::move(label);
      r.aliases = std::move(aliases);
      t.push_back(std::move(r));
    };
    // The table adds up to 100: 26 letters, 10 digits, 16 function keys, 36 named and punctuation
    // keys, 10 numpad digits and 2 numpad operators.
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string(1, c), std::string("Key") + c, {});
    for (char c = '0'; c <= '9'; ++c) add(std::string(1, c), std::string("Digit") + c, {});
    for (int i = 1; i <= 16; ++i) add(fmt::format("F{}", i), fmt::format("F{}", i), {});
    add("Esc", "Escape", {"escape"});
    add("Spc", "Space", {"space", "spacebar"});
    add("↵", "Enter", {"enter", "return"});
    add("Num↵", "NumpadEnter", {"numenter"});
    add("⌫", "Backspace", {"backspace"});
    add("Tab", "Tab", {});
    add("Del", "Delete", {"delete"});
    add("Ins", "Insert", {"insert"});
    add("Home", "Home", {});
    add("End", "End", {});
    add("PgUp", "PageUp", {"pageup"});
    add("PgDn", "PageDown", {"pagedown"});
    add("↑", "ArrowUp", {"up", "arrowup"});
    add("↓", "ArrowDown", {"down", "arrowdown"});
    add("←", "ArrowLeft", {"left", "arrowleft"});
    add("→", "ArrowRight", {"right", "arrowright"});
    // A bare modifier word means the left key; the right one needs its own form, such as "rshift".
    add("Shift", "ShiftLeft", {"shift", "lshift"});
    add("RShift", "ShiftRight", {"rshift"});
    add("Ctrl", "ControlLeft", {"ctrl", "lctrl", "control"});
    add("RCtrl", "ControlRight", {"rctrl"});
    add("Alt", "AltLeft", {"alt", "lalt"});
    add("RAlt", "AltRight", {"ralt", "altgr"});
    add("Super", "SuperLeft", {"super", "cmd", "win"});
    add("RSuper", "SuperRight", {"rsuper", "rcmd"});
    add("Caps", "CapsLock", {"caps", "capslock"});
    add("-", "Minus", {"minus"});
    add("=", "Equal", {"equal", "plus"});
    add("[", "BracketLeft", {"bracketleft"});
    add("]", "BracketRight", {"bracketright"});
    add("\\", "Backslash", {"backslash"});
    add(";", "Semicolon", {"semicolon"});
    add("'", "Quote", {"quote", "apostrophe"});
    add(",", "Comma", {"comma"});
    add(".", "Period", {"period", "dot"});
    add("/", "Slash", {"slash"});
    add("`", "Backquote", {"backquote", "tilde"});
    for (int i = 0; i <= 9; ++i) add(fmt::format("Num{}", i), fmt::format("Numpad{}", i), {fmt::format("num{}", i)});
    add("Num+", "NumpadAdd", {"numadd"});
    add("Num-", "NumpadSubtract", {"numsub"});
    return t;
  }();
  return table;
}

// Null means the key is outside the table, which is what in_key_table reports and what sends the
// name and label functions to the framework's name.
const KeyRow* key_row(KeyCode k) {
  for (const KeyRow& r : key_table())
    if (r.key == k) return &r;
  return nullptr;
}

struct ButtonName {
  BK kind;
  std::string_view name;
};
// These names are both written by input_name and matched by parse_pad, so they are part of the
// settings format. Other has no row because it is stored with its number.
constexpr std::array<ButtonName, 19> BUTTON_NAMES{{
    {BK::South, "South"}, {BK::East, "East"}, {BK::North, "North"}, {BK::West, "West"}, {BK::C, "C"},
    {BK::Z, "Z"}, {BK::LeftTrigger, "LeftTrigger"}, {BK::LeftTrigger2, "LeftTrigger2"},
    {BK::RightTrigger, "RightTrigger"}, {BK::RightTrigger2, "RightTrigger2"}, {BK::Select, "Select"},
    {BK::Start, "Start"}, {BK::Mode, "Mode"}, {BK::LeftThumb, "LeftThumb"}, {BK::RightThumb, "RightThumb"},
    {BK::DPadUp, "DPadUp"}, {BK::DPadDown, "DPadDown"}, {BK::DPadLeft, "DPadLeft"}, {BK::DPadRight, "DPadRight"},
}};

struct AxisName {
  AK kind;
  std::string_view name;
};
constexpr std::array<AxisName, 6> AXIS_NAMES{{
    {AK::LeftStickX, "LeftStickX"}, {AK::LeftStickY, "LeftStickY"}, {AK::LeftZ, "LeftZ"},
    {AK::RightStickX, "RightStickX"}, {AK::RightStickY, "RightStickY"}, {AK::RightZ, "RightZ"},
}};

std::string_view button_name(BK k) {
  for (const auto& b : BUTTON_NAMES)
    if (b.kind == k) return b.name;
  return "Other";
}
std::string_view axis_name(AK k) {
  for (const auto& a : AXIS_NAMES)
    if (a.kind == k) return a.name;
  return "Other";
}

// Lowers the second argument alone; the first must already be lower case.
bool equals_lower(std::string_view lowered, std::string_view name) { return lowered == kelvo::ascii_lowercase(name); }

// "other" followed by a decimal number that fits in T.
template <class T>
std::optional<T> other_number(std::string_view s) {
  constexpr std::string_view prefix = "other";
  if (!s.starts_with(prefix)) return std::nullopt;
  s.remove_prefix(prefix.size());
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the rest of the text and fit the type: for an 8-bit value "other7" gives
  // 7, while "other300", "other7x" and "other-1" are refused.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view mouse_button_name(const MouseButton& b) {
  switch (b.kind) {
    case MouseButton::Kind::Left: return "Left";
    case MouseButton::Kind::Right: return "Right";
    case MouseButton::Kind::Middle: return "Middle";
    case MouseButton::Kind::Back: return "Back";
    case MouseButton::Kind::Forward: return "Forward";
    case MouseButton::Kind::Other: return "Other";
  }
  return "Other";
}

// Expects trimmed, lowercased text, as parse_input prepares it.
std::optional<InputCode> parse_mouse(std::string_view t) {
  using MK = MouseButton::Kind;
  if (t == "lmb" || t == "mouse1" || t == "mouseleft" || t == "leftclick") return InputCode::mouse({MK::Left, 0});
  if (t == "rmb" || t == "mouse2" || t == "mouseright" || t == "rightclick") return InputCode::mouse({MK::Right, 0});
  if (t == "mmb" || t == "mouse3" || t == "mousemiddle" || t == "middleclick") return InputCode::mouse({MK::Middle, 0});
  if (t == "wheel+" || t == "wheelup" || t == "scrollup") return InputCode::wheel(Wheel::Up);
  if (t == "wheel-" || t == "wheeldown" || t == "scrolldown") return InputCode::wheel(Wheel::Down);
  // The stored forms of the other buttons, which a rebinding capture can write.
  if (t == "mouseback") return InputCode::mouse({MK::Back, 0});
  if (t == "mouseforward") return InputCode::mouse({MK::Forward, 0});
  // Dropping the five letters of "mouse" leaves "other8" from "mouseother8", which gives button 8.
  // Anything else falls through to none.
  if (t.starts_with("mouse"))
    if (auto n = other_number<std::uint16_t>(t.substr(5))) return InputCode::mouse({MK::Other, *n});
  return std::nullopt;
}

// Takes the lowercased text after "pad". Full names are tried before the short words, so both
// "padsouth" and "pada" give the South button.
std::optional<InputCode> parse_pad(std::string_view r) {
  // A trailing sign marks an axis direction: "leftsticky+" is the positive half of LeftStickY. It
  // also separates the numbered forms, since "other3+" is an axis and "other3" a button.
  if (r.ends_with('+') || r.ends_with('-')) {
    const bool positive = r.back() == '+';
    const std::string_view base = r.substr(0, r.size() - 1);
    for (const auto& a : AXIS_NAMES)
      if (equals_lower(base, a.name)) return InputCode::axis(a.kind, positive);
    if (auto n = other_number<std::uint8_t>(base)) return InputCode{PadAxis{AK::Other, *n, positive}};
  }
  for (const auto& b : BUTTON_NAMES)
    if (equals_lower(r, b.name)) return InputCode::pad(b.kind);
  if (auto n = other_number<std::uint8_t>(r)) return InputCode{PadButton{BK::Other, *n}};
  if (auto b = parse_pad_button(r)) return InputCode::pad(*b);
  return std::nullopt;
}

// Code, label and aliases are all accepted, so "keyw" and "w" give the same key, as do "minus" and
// "-".
std::optional<InputCode> parse_key(std::string_view t) {
  for (const KeyRow& row : key_table()) {
    if (t == row.code_lower || t == row.label_lower) return InputCode::key(row.key);
    for (const std::string& a : row.aliases)
      if (t == a) return InputCode::key(row.key);
  }
  return std::nullopt;
}

// Any other key the framework names, by its code name alone (lowercased).
std::optional<InputCode> framework_key(std::string_view t) {
  // The transparent comparison lets the map be searched with a string_view without building a
  // string.
  static const std::map<std::string, KeyCode, std::less<>> named = [] {
    std::map<std::string, KeyCode, std::less<>> m;
    for (std::uint16_t i = 0; i < SDL_NUM_SCANCODES; ++i) {
      const std::string_view n = key_code_name(KeyCode{i});
      // Scancodes without a name are skipped, or the word "unidentified" would read as a key. If
      // two scancodes share a name, emplace keeps the lower one.
      if (n != "Unidentified") m.emplace(kelvo::ascii_lowercase(n), KeyCode{i});
    }
    return m;
  }();
  if (auto it = named.find(t); it != named.end()) return InputCode::key(it->second);
  return std::nullopt;
}

std::string_view button_glyph(BK b, GlyphStyle style) {
  // Columns: Xbox (and Generic), PlayStation, Nintendo, Steam Deck.
  struct Row {
    BK kind;
    std::array<std::string_view, 4> labels;
  };
  // Rows go by the button's position, so South is "A" on Xbox but "B" on Nintendo.
  static constexpr std::array<Row, 19> ROWS{{
      {BK::South, {"A", "✕", "B", "A"}},
      {BK::East, {"B", "○", "A", "B"}},
      {BK::North, {"Y", "△", "X", "Y"}},
      {BK::West, {"X", "□", "Y", "X"}},
      {BK::C, {"C", "C", "C", "C"}},
      {BK::Z, {"Z", "Z", "Z", "Z"}},
      {BK::LeftTrigger, {"LB", "L1", "L", "L1"}},
      {BK::LeftTrigger2, {"LT", "L2", "ZL", "L2"}},
      {BK::RightTrigger, {"RB", "R1", "R", "R1"}},
      {BK::RightTrigger2, {"RT", "R2", "ZR", "R2"}},
      {BK::Select, {"View", "Share", "\u2212", "View"}},
      {BK::Start, {"Menu", "Options", "+", "Menu"}},
      {BK::Mode, {"Guide", "PS", "Home", "Steam"}},
      {BK::LeftThumb, {"LS", "L3", "LS", "L3"}},
      {BK::RightThumb, {"RS", "R3", "RS", "R3"}},
      {BK::DPadUp, {"D↑", "D↑", "D↑", "D↑"}},
      {BK::DPadDown, {"D↓", "D↓", "D↓", "D↓"}},
      {BK::DPadLeft, {"D←", "D←", "D←", "D←"}},
      {BK::DPadRight, {"D→", "D→", "D→", "D→"}},
  }};
  std::size_t col = 0;
  switch (style) {
    case GlyphStyle::Xbox:
    case GlyphStyle::Generic: col = 0; break;
    case GlyphStyle::PlayStation: col = 1; break;
    case GlyphStyle::Nintendo: col = 2; break;
    case GlyphStyle::SteamDeck: col = 3; break;
  }
  for (const Row& r : ROWS)
    if (r.kind == b) return r.labels[col];
  // Reached for Other, which has no row; its number is not shown.
  return "?";
}

// The two Z axes have one label for both directions; the stick axes get an arrow, with positive Y
// pointing up.
std::string_view axis_glyph(const PadAxis& a) {
  switch (a.kind) {
    case AK::LeftStickX: return a.positive ? "L→" : "L←";
    case AK::LeftStickY: return a.positive ? "L↑" : "L↓";
    case AK::LeftZ: return "LZ";
    case AK::RightStickX: return a.positive ? "R→" : "R←";
    case AK::RightStickY: return a.positive ? "R↑" : "R↓";
    case AK::RightZ: return "RZ";
    case AK::Other: return "?";
  }
  return "?";
}

}  // namespace

bool in_key_table(KeyCode key) { return key_row(key) != nullptr; }

std::string input_name(const InputCode& code) {
  if (const auto* k = code.get_if<KeyCode>()) {
    // The table's spelling comes first. A key outside it gets the framework's name, which
    // parse_saved_input reads back but parse_input refuses unless it matches another form.
    if (const KeyRow* r = key_row(*k)) return r->code;
    return std::string(key_code_name(*k));
  }
  if (const auto* m = code.get_if<MouseButton>()) {
    if (m->kind == MouseButton::Kind::Other) return fmt::format("MouseOther{}", m->other);
    return fmt::format("Mouse{}", mouse_button_name(*m));
  }
  if (const auto* w = code.get_if<Wheel>()) return *w == Wheel::Up ? "WheelUp" : "WheelDown";
  if (const auto* b = code.get_if<PadButton>()) {
    if (b->kind == BK::Other) return fmt::format("PadOther{}", b->other);
    return fmt::format("Pad{}", button_name(b->kind));
  }
  // The axis is what remains after the four tests above, and it is dereferenced unchecked. A new
  // kind of input code needs its own branch before this line.
  const auto& a = *code.get_if<PadAxis>();
  const char sign = a.positive ? '+' : '-';
  // The sign keeps this apart from the numbered button: "PadOther3+" against "PadOther3".
  if (a.kind == AK::Other) return fmt::format("PadOther{}{}", a.other, sign);
  return fmt::format("Pad{}{}", axis_name(a.kind), sign);
}

std::optional<InputCode> parse_input(std::string_view text) {
  const std::string t = kelvo::ascii_lowercase(kelvo::trim_white_space(text));
  if (auto m = parse_mouse(t)) return m;
  // A text that starts with "pad" but is no known pad form is not refused here; it goes on to the
  // key lookup.
  if (std::string_view(t).starts_with("pad"))
    if (auto p = parse_pad(std::string_view(t).substr(3))) return p;
  // Keys come before bare pad words, so "b", "up" and "home" are keyboard keys, and the pad
  // buttons need "padb", "padup" or "padhome". Words no key uses, such as "lb" or "start", still
  // reach the pad lookup below.
  if (auto k = parse_key(t)) return k;
  if (auto b = parse_pad_button(t)) return InputCode::pad(*b);
  return std::nullopt;
}

std::optional<InputCode> parse_saved_input(std::string_view text) {
  // The table has precedence here too, so the framework's names only add keys and cannot change
  // what parse_input already understands.
  if (auto c = parse_input(text)) return c;
  return framework_key(kelvo::ascii_lowercase(kelvo::trim_white_space(text)));
}

std::optional<PadButton::Kind> parse_pad_button(std::string_view word) {
  // Lowercases for direct callers but does not trim, so " lb" with a space is not found.
  const std::string w = kelvo::ascii_lowercase(word);
  struct Row {
    std::initializer_list<std::string_view> words;
    BK kind;
  };
  // No word appears in two rows, so their order does not affect the result. C and Z have no word
  // here and are read through their "pad" names alone.
  static const Row rows[] = {
      {{"a", "cross"}, BK::South},
      {{"b", "circle"}, BK::East},
      {{"y", "triangle"}, BK::North},
      {{"x", "square"}, BK::West},
      {{"l", "l1", "lb"}, BK::LeftTrigger},
      {{"l2", "lt", "zl"}, BK::LeftTrigger2},
      {{"r", "r1", "rb"}, BK::RightTrigger},
      {{"r2", "rt", "zr"}, BK::RightTrigger2},
      {{"view", "back", "share", "select"}, BK::Select},
      {{"menu", "start", "options"}, BK::Start},
      {{"home", "guide", "steam"}, BK::Mode},
      {{"l3", "ls"}, BK::LeftThumb},
      {{"r3", "rs"}, BK::RightThumb},
      {{"up", "dpadup"}, BK::DPadUp},
      {{"down", "dpaddown"}, BK::DPadDown},
      {{"left", "dpadleft"}, BK::DPadLeft},
      {{"right", "dpadright"}, BK::DPadRight},
  };
  for (const Row& r : rows)
    for (std::string_view candidate : r.words)
      if (w == candidate) return r.kind;
  return std::nullopt;
}

// The style affects pad buttons only. Labels are for display and need not read back: "Whl↑" is not
// a form parse_input knows.
std::string pad_glyph(const InputCode& code, GlyphStyle style) {
  if (const auto* k = code.get_if<KeyCode>()) {
    if (const KeyRow* r = key_row(*k)) return r->label;
    return input_name(code);
  }
  if (const auto* m = code.get_if<MouseButton>()) {
    switch (m->kind) {
      case MouseButton::Kind::Left: return "LMB";
      case MouseButton::Kind::Right: return "RMB";
      case MouseButton::Kind::Middle: return "MMB";
      case MouseButton::Kind::Other: return fmt::format("MOther{}", m->other);
      // Back and Forward end here and show as "MBack" and "MForward".
      default: return fmt::format("M{}", mouse_button_name(*m));
    }
  }
  if (const auto* w = code.get_if<Wheel>()) return *w == Wheel::Up ? "Whl↑" : "Whl↓";
  if (const auto* b = code.get_if<PadButton>()) return std::string(button_glyph(b->kind, style));
  return std::string(axis_glyph(*code.get_if<PadAxis>()));
}

}  // namespace input::binding
