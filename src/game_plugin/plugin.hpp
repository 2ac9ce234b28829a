#pragma once
// The game plugin, the composition of the game mode: the client's screen
// state machine, the state of the current session and the game's screen and
// feature plugins in their fixed order. What it registers lives in the game
// library below it (src/game: the session, the application states, the
// modal flag, the world messages, the pump and the shell's systems), which
// is all the feature domains depend on; none of them depends on this one.
//
// Its build: `AppState` (starting at `Login`, with state-scoped entities),
// `Session`, the screen and feature plugins in their places, `ViewReport`
// and `UiModal`, the records the pump writes until their owners create them,
// and the shell's systems.
//
// Which list a feature joins: the thirteen places below are the game mode's
// screens and the features built between its `Session` and its view report;
// they are a closed set, and no new feature takes a place. Everything else
// the game adds is a row of the feature table (src/main/features.hpp), where
// `GamePlugin` itself is one. No plugin is in both lists (the feature table
// test checks this against `places()`).

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>

#include "kelvo/engine/app.hpp"

namespace game {

struct GamePlugin {
  // The places of the screen and feature plugins, in the order they are built.
  enum class Place : std::uint8_t {
    Login,
    Menu,
    ServerList,
    Update,
    SettingsUi,
    Pause,
    Loading,
    Placement,
    Units,
    Veins,
    Buildings,
    Composite,
    PathDebug,
  };

  // A place and the game's own plugin there, by its type's name
  // (`game::units::UnitsPlugin`).
  struct PlaceEntry {
    Place place;
    std::string_view plugin;
    void (*add)(engine::App&);
  };
  // The thirteen places in their order, each with its plugin.
  static std::span<const PlaceEntry> places();

  // What to build in a place instead of the game's own plugin there: tests
  // compose the game around a plugin of their own, or the game's with test
  // settings.
  std::map<Place, std::function<void(engine::App&)>> in_place;

  void build(engine::App& app);
};

}  // namespace game
