#pragma once
// Where the command and build bar stands while it shows, for the panels of
// other features that must keep clear of it (the placement hint in the lower
// left corner). The HUD writes it every frame from the bar's laid-out node.

#include <optional>

namespace hud {

// Resource: the bar's place in UI px of the window, none while it is hidden.
struct CommandBar {
  struct Place {
    float left = 0.0f;   // from the window's left edge
    float right = 0.0f;  // from the window's left edge
    float top = 0.0f;    // its top edge, from the window's bottom edge
    bool operator==(const Place&) const = default;
  };
  std::optional<Place> place;
  bool operator==(const CommandBar&) const = default;
};

}  // namespace hud
