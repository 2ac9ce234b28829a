#pragma once
// What the capital's founding puts in the world: the town-hall ghost's root,
// the King standing at the requested capital, the lobby panel and its list
// text, and the press of the select action that tells a click from a drag.

#include <optional>

#include <glm/vec2.hpp>

namespace game::placement {

// Root of the town-hall ghost; the composite's parts hang below it.
struct TownHallGhost {};
// Root of the King figure at the requested capital.
struct CapitalMarker {};
// Root of the lobby panel.
struct PlacementHud {};
// The panel's text listing the lobby.
struct LobbyListText {};

// Resource: one press of `select`, from the press to the release.
struct ClickTracker {
  std::optional<glm::vec2> last_pointer;  // window pixels
  float travelled = 0.0f;                 // pixels since the press
  // The press began over the interface (the lobby panel, the chat, the
  // console): its release founds nothing under it.
  bool over_ui = false;
};

// A release closer than this (pixels travelled) to its press is a click.
inline constexpr float CLICK_SLOP = 6.0f;
// The capital's walls reach this far (units along the surface): a capital is
// founded only where they stay inside the territory.
inline constexpr double WALL_MARGIN = 40.0;

}  // namespace game::placement
