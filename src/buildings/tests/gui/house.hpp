#pragma once
// The stand-in house as a composite of the render tests, its roof and walls
// tinted through their slots so a picture tells the two apart.

#include "kelvo/core/composite.hpp"

namespace game::buildings::testing {

inline ::composite::CompositeDef tinted_house(::composite::Color roof, ::composite::Color wall) {
  ::composite::CompositeDef d = ::composite::CompositeDef::new_document();
  d.slots = {{"roof", roof}, {"wall", wall}};
  ::composite::PartDef model;
  model.kind = ::composite::ModelPart{"models/buildings/house.glb",
                                      {::composite::TintDef{"Roof", "roof", std::nullopt},
                                       ::composite::TintDef{"Wall", "wall", std::nullopt}},
                                      std::nullopt};
  d.parts.push_back(model);
  return d;
}

}  // namespace game::buildings::testing
