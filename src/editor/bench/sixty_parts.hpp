/*
 * Builds the same description on each call, with no random input, so timings from separate runs
 * measure equal work. The kinds rotate with the part's index, and the parent links form a tree
 * with three children to a node.
 */
#pragma once
// The benchmarks' description: sixty parts of every kind, named, tinted and
// parented like a building.

#include <string>

#include "kelvo/core/composite.hpp"

namespace editor_bench {

inline composite::CompositeDef sixty_parts() {
  composite::CompositeDef d = composite::CompositeDef::new_document();
  d.name = "bench";
  d.slots = {{"roof", {0.6f, 0.2f, 0.1f, 1.0f}}, {"wall", {0.8f, 0.7f, 0.6f, 1.0f}}};
  d.palettes = {{"winter", {{"roof", {0.9f, 0.9f, 1.0f, 1.0f}}}}};
  for (int i = 0; i < 60; ++i) {
    composite::PartDef p;
    p.name = "part_" + std::to_string(i);
    // Part 0 is the root; parts 1 to 3 hang from it, 4 to 6 from part 1, and part 59 from part 19.
    // A parent's index is always lower than its child's.
    if (i > 0) p.parent = static_cast<std::uint64_t>((i - 1) / 3);
    p.translation = {float(i), 0.5f, -float(i)};
    // Sixty is eight rounds of seven plus four, so the first four kinds get nine parts each and
    // the others eight.
    switch (i % 7) {
      case 0: p.kind = composite::ModelPart{"models/buildings/house_" + std::to_string(i) + ".glb",
                                            {{"Roof", "roof", std::nullopt}, {"Wall", "wall", std::nullopt}},
                                            std::nullopt}; break;
      case 1: p.kind = composite::LightPart{}; break;
      case 2: p.kind = composite::EmitterPart{"smoke"}; break;
      case 3: p.kind = composite::SocketPart{}; break;
      case 4: p.kind = composite::ColliderPart{}; break;
      case 5: p.kind = composite::GroundPart{"plowed"}; break;
      default: p.kind = composite::ScatterPart{"wheat"}; break;
    }
    d.parts.push_back(std::move(p));
  }
  return d;
}

}  // namespace editor_bench
