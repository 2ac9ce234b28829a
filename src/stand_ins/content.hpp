#pragma once
// Stand-in content until the buildings feature brings its own: the resource
// the loading screen waits for (`BuildingAssets`), loading the plain block of
// the stand-in art. One plugin per share, in the place of its feature's
// plugin; a share is inserted at the end of start-up only when its resource
// is absent, so a feature that has landed keeps its own. A feature that lands
// takes its share's place.

#include <string_view>

#include "kelvo/engine/app.hpp"

namespace stand_ins {

// Where the stand-in art puts them (tools/make_standins).
inline constexpr std::string_view BLOCK_SCENE = "models/standin/block.glb#Scene0";

// PostStartup, one per share.
void insert_building_share(engine::World& world);

struct StandInBuildingsPlugin {
  void build(engine::App& app);
};

}  // namespace stand_ins
