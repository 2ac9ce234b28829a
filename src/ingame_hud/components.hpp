#pragma once
// The HUD's resources, its command message and the markers of its nodes. The
// HUD trees are built once at start-up and never removed; the systems find
// their nodes through these markers and change only texts, colours, images,
// display modes, visibility and slide offsets.

#include <cstdint>
#include <optional>
#include <string>

#include "binding/action.hpp"

namespace hud {

// Resource: what the player has selected, folded afresh every frame in the
// game. `building` is present only while the registry knows the chosen id;
// `own_building` says that building is the player's own, the only kind the
// server lets them pull down.
struct HudSelection {
  std::optional<std::uint64_t> building;
  std::uint64_t units = 0;
  std::uint64_t villagers = 0;
  bool has_villagers = false;
  bool own_building = false;
  bool operator==(const HudSelection&) const = default;
};

// Resource: the HUD's one short notice; it has faded out at `until` (the
// frame clock's elapsed seconds).
struct Toast {
  std::string text;
  float until = 0.0f;
  bool operator==(const Toast&) const = default;
};

// How long a notice stays, its last half second fading.
inline constexpr float TOAST_SECONDS = 2.6f;

// Message: one HUD action to carry out (a button press or a hotkey).
struct HudActionEvent {
  input::InputAction action{};
  bool operator==(const HudActionEvent&) const = default;
};

// On a panel that slides in from below its resting place and hides itself
// once it is out.
struct SlidePanel {
  float progress = 0.0f;     // 0 out (hidden) … 1 in
  float rest_bottom = 0.0f;  // the bottom offset when fully in, logical pixels
  bool open = false;         // the target
  bool operator==(const SlidePanel&) const = default;
};

// One of the fourteen command and build buttons.
struct HudButton {
  input::InputAction action{};
};
// The text of a button's hotkey chip; its parent is the chip's backdrop.
struct HotkeyChip {
  input::InputAction action{};
};

struct ClusterWrap {};
struct UnitBarTitle {};
struct BuildRow {};
struct InfoPanel {};
struct InfoTitle {};
struct InfoHealthFill {};
struct InfoHealthText {};
struct InfoStoreText {};
struct WeatherRoot {};
struct WeatherIcon {};
struct WeatherLabel {};
struct WeatherSub {};
struct ToastText {};
// The full-width nodes the toast and the build tooltip stand centred in.
struct ToastAnchor {};
struct TooltipAnchor {};
struct TooltipRoot {};
struct TooltipTitle {};
struct TooltipDesc {};
struct TooltipCost {};

}  // namespace hud
