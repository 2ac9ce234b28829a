#pragma once
// Which inputs trigger each action: the built-in default table, the player's
// changes read from the `controls.bindings` section of the settings, and the
// differences written back, so that a later change of a default reaches every
// player who never touched that action.

#include <map>
#include <string>
#include <vector>

#include "binding/action.hpp"
#include "binding/code.hpp"

namespace input {

// The saved form: action name → its inputs, keys in ascending order. Holds only
// the actions that differ from the defaults; an empty list leaves the action
// unbound.
using SavedBindings = std::map<std::string, std::vector<InputCode>>;

// Resource: each action's inputs, in their order (it decides equality with the
// default list and the order inputs are stored and shown). One input may serve
// several actions.
class Bindings {
 public:
  static Bindings defaults();
  // The defaults with every known action of `saved` replaced as a whole. An
  // entry of an action this version does not know (a newer one's, say) binds
  // nothing here but is carried, as it stands, into every to_config, so that
  // a save does not take it from the player; its warning comes once a run
  // for each name, not at every change of the settings.
  static Bindings from_config(const SavedBindings& saved);
  // The actions whose list differs from the default list, and the carried
  // entries of unknown actions.
  SavedBindings to_config() const;
  // from_config, with or without the warning for an unknown action.
  static Bindings read_config(const SavedBindings& saved, bool tell_unknown);
  // The carried entries of actions this version does not know.
  const SavedBindings& unknown() const { return unknown_; }

  // Binds `code` to `action` for one device class: the action's inputs of the
  // same class as `code` go, the others stay in front, `code` is appended.
  void replace_in_class(InputAction action, bool pad, const InputCode& code);

  // The action's inputs; empty when unbound.
  const std::vector<InputCode>& get(InputAction action) const;
  void set(InputAction action, std::vector<InputCode> codes) { map_[action] = std::move(codes); }
  const std::map<InputAction, std::vector<InputCode>>& all() const { return map_; }
  bool operator==(const Bindings&) const = default;

 private:
  std::map<InputAction, std::vector<InputCode>> map_;
  SavedBindings unknown_;
};

// The saved form as a save writes it: what from_config then to_config make
// of it (action names canonical, entries equal to their defaults gone,
// unknown actions carried as they stand), without a warning.
SavedBindings normalized(const SavedBindings& saved);

// The default inputs of one action.
const std::vector<InputCode>& default_inputs(InputAction action);

}  // namespace input
