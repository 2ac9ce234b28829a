#pragma once
// Where the materials a construction site still misses come from: the land
// gives them, not the start stock, so the site's info tells a new player
// what to send villagers to.

#include <string>

#include "kelvo/protocol/stock.hpp"

namespace hud {

// One line per missing material the land gives ("Stone: mine a grey stone
// vein"), each after a line break, in the order of `missing`; empty when
// none of them is such a material.
std::string material_sources(const protocol::Stock& missing);

}  // namespace hud
