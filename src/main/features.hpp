#pragma once
// The feature table: every plugin the game adds after the framework's default
// plugins, in the order they are built, as one list read top to bottom.
//
// Which list a feature joins: `GamePlugin` (src/game_plugin/plugin.cpp) keeps
// its thirteen places, the game mode's screens and the features built between
// its `Session` and its view report; they are a closed set, and no new
// feature takes a place. Everything else the game adds is a row of this
// table, in the group it belongs to, `GamePlugin` itself among them. No
// plugin is in both lists (the feature table test checks this against
// `GamePlugin::places()`).

#include <span>
#include <string_view>

#include "kelvo/engine/app.hpp"

namespace game_app {

// One row: the plugin, by its type's name (`chat::ChatPlugin`), and what adds it.
struct FeatureRow {
  std::string_view plugin;
  void (*add)(engine::App&);
};

// The rows in their order.
std::span<const FeatureRow> feature_table();

}  // namespace game_app
