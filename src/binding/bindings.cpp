/*
 * Keeps the list of inputs bound to each action and converts it to and from the saved settings.
 * Reading starts from the defaults and lays the saved lists over them, and writing emits just the
 * lists that differ from the defaults. Saved names that match no action are carried along in
 * unknown_ and written out again, so a read and a write do not lose them.
 */
#include "binding/bindings.hpp"

#include <array>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string_view>

#include "binding/binding.hpp"
#include "kelvo/base/log.hpp"

namespace input {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::input");

using A = InputAction;

struct DefaultRow {
  InputAction action;
  std::initializer_list<std::string_view> inputs;  // stored forms
};

// Each list is stored at its action's value, so the order of the rows below is free. The table is
// built on first use and then shared by reference.
const std::array<std::vector<InputCode>, ACTION_COUNT>& default_table() {
  static const std::array<std::vector<InputCode>, ACTION_COUNT> table = [] {
    // An input may serve several actions: Escape is in cancel, pause_menu and ui_back, and KeyQ in
    // both rotate_right and rotate_ghost_left.
    static const DefaultRow rows[] = {
        {A::pan_forward, {"KeyW", "ArrowUp", "PadLeftStickY+"}},
        {A::pan_back, {"KeyS", "ArrowDown", "PadLeftStickY-"}},
        {A::pan_left, {"KeyA", "ArrowLeft", "PadLeftStickX-"}},
        {A::pan_right, {"KeyD", "ArrowRight", "PadLeftStickX+"}},
        {A::pan_drag, {"MouseMiddle"}},
        {A::rotate_left, {"KeyE", "PadRightStickX-"}},
        {A::rotate_right, {"KeyQ", "PadRightStickX+"}},
        {A::tilt_up, {"PageUp", "PadRightStickY+"}},
        {A::tilt_down, {"PageDown", "PadRightStickY-"}},
        {A::zoom_in, {"WheelUp", "Equal", "PadRightTrigger2"}},
        {A::zoom_out, {"WheelDown", "Minus", "PadLeftTrigger2"}},
        {A::orbit_drag, {"MouseRight"}},
        {A::focus_selection, {"Space", "PadNorth"}},
        {A::select, {"MouseLeft", "PadSouth"}},
        {A::add_to_selection, {"ShiftLeft", "ShiftRight", "PadLeftTrigger"}},
        {A::cancel, {"Escape", "PadEast"}},
        {A::command, {"MouseRight", "PadWest"}},
        {A::rotate_ghost_left, {"KeyQ", "PadLeftTrigger"}},
        {A::rotate_ghost_right, {"KeyE", "PadRightTrigger"}},
        {A::pause_menu, {"Escape", "PadStart"}},
        {A::ui_up, {"ArrowUp", "PadDPadUp"}},
        {A::ui_down, {"ArrowDown", "PadDPadDown"}},
        {A::ui_left, {"ArrowLeft", "PadDPadLeft"}},
        {A::ui_right, {"ArrowRight", "PadDPadRight"}},
        {A::ui_accept, {"Enter", "PadSouth"}},
        {A::ui_back, {"Escape", "PadEast"}},
        {A::screenshot, {"F12"}},
        {A::chat, {"Enter", "F13", "PadSelect"}},
        {A::console, {"Backslash", "F14"}},
        {A::stop, {"KeyX"}},
        {A::hold, {"KeyH"}},
        {A::patrol, {"KeyP"}},
        {A::attack, {"KeyT"}},
        {A::warehouse, {"KeyB"}},
        {A::house, {"KeyC"}},
        {A::cereal_field, {"KeyF"}},
        {A::pasture, {"Digit1"}},
        {A::orchard, {"Digit2"}},
        {A::olive_grove, {"Digit3"}},
        {A::vegetable_garden, {"Digit4"}},
        {A::vineyard, {"Digit5"}},
        {A::fishing_pier, {"Digit6"}},
        {A::demolish, {"Delete"}},
    };
    std::array<std::vector<InputCode>, ACTION_COUNT> t;
    for (const DefaultRow& r : rows) {
      auto& list = t[static_cast<std::size_t>(r.action)];
      // The result is dereferenced unchecked, so every text above must be one parse_input accepts;
      // a key outside the key table will not do.
      for (std::string_view s : r.inputs) list.push_back(*binding::parse_input(s));
    }
    return t;
  }();
  return table;
}

const std::vector<InputCode> NONE;

}  // namespace

const std::vector<InputCode>& default_inputs(InputAction action) {
  return default_table()[static_cast<std::size_t>(action)];
}

Bindings Bindings::defaults() {
  Bindings b;
  for (InputAction a : action::ALL) b.map_[a] = default_inputs(a);
  return b;
}

namespace {

// Whether the warning for an unknown action name is still to come this run:
// the bindings are read again at every change of the settings.
bool first_telling(const std::string& name) {
  static std::mutex mu;
  static std::set<std::string> told;
  // The set is shared by all callers, so the lock covers the insertion, whose second result is
  // true just the first time a name arrives.
  std::lock_guard lock(mu);
  return told.insert(name).second;
}

}  // namespace

Bindings Bindings::read_config(const SavedBindings& saved, bool tell_unknown) {
  // Actions the settings do not mention keep their default inputs.
  Bindings b = defaults();
  for (const auto& [key, codes] : saved) {
    auto a = action::from_name(key);
    if (!a) {
      // With tell_unknown off, first_telling is not called, so normalized does not use up the one
      // warning for a name.
      if (tell_unknown && first_telling(key)) logger->warn("controls: azione ignota in settings.json: {}", key);
      b.unknown_.insert_or_assign(key, codes);
      continue;
    }
    // The saved list replaces the default one whole, and an empty list leaves the action without
    // inputs. If two keys reduce to the same action, such as "stop" and "Stop", the one visited
    // last wins.
    b.map_[*a] = codes;
  }
  return b;
}

Bindings Bindings::from_config(const SavedBindings& saved) { return read_config(saved, true); }

// A read followed by a write gives the canonical form: names in their own spelling, entries equal
// to the defaults dropped and unknown names kept.
SavedBindings normalized(const SavedBindings& saved) { return Bindings::read_config(saved, false).to_config(); }

SavedBindings Bindings::to_config() const {
  SavedBindings out;
  for (InputAction a : action::ALL) {
    const std::vector<InputCode>& now = get(a);
    // The comparison includes order, so the same inputs rearranged count as a change, and so does
    // an emptied list.
    if (now != default_inputs(a)) out.emplace(std::string(action::name(a)), now);
  }
  // No unknown name is an action's own, so none collides with those above.
  for (const auto& [name, codes] : unknown_) out.emplace(name, codes);
  return out;
}

// Swaps the inputs of one class, pad or non-pad, for a single code and leaves the other class
// alone. With pad false and KeyI, pan_forward goes from KeyW, ArrowUp, PadLeftStickY+ to
// PadLeftStickY+, KeyI. The flag must agree with code.is_pad(), or the wrong class is cleared.
void Bindings::replace_in_class(InputAction action, bool pad, const InputCode& code) {
  auto it = map_.find(action);
  if (it == map_.end()) {
    map_[action] = {code};
    return;
  }
  std::vector<InputCode> kept;
  for (const InputCode& c : it->second)
    if (c.is_pad() != pad) kept.push_back(c);
  kept.push_back(code);
  it->second = std::move(kept);
}

// An action without an entry gives the shared empty list, so callers can loop over the result
// without a check.
const std::vector<InputCode>& Bindings::get(InputAction action) const {
  auto it = map_.find(action);
  return it == map_.end() ? NONE : it->second;
}

}  // namespace input
