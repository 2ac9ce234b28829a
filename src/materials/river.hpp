#pragma once
// The river ribbons' material: the standard material with `river.frag`:
// colour by depth across the ribbon, Fresnel and shoreline, and at full
// quality bank ripples, foam and rapids; the fog of war veils it.

#include <glm/vec4.hpp>

#include "materials/declare.hpp"
#include "materials/fog.hpp"

namespace materials {

struct RiverExtension {
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  FogUniform fog;
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};

  // Ribbons lie on the ground they were cut into: no depth prepass.
  static constexpr MaterialType type{
      .module = "rivers", .name = "RiverExtension", .fragment = "river.frag", .depth_prepass = false};
  static constexpr auto members() {
    return std::tuple{
        uniform("sun_dir", &RiverExtension::sun_dir, 101),
        uniform("fog", &RiverExtension::fog, FOG_BINDING,
                "Nebbia di guerra: un fiume nella nebbia è velato come il resto. Il binding è fissato dal modulo "
                "condiviso \"fog.glsl\", che dichiara il blocco per tutti i materiali che lo usano."),
        // The same setting as the ocean's: it is the same water.
        knob("quality", &RiverExtension::quality, 102, {&GraphicsConfig::water, graphics::water_quality},
             "x: qualità della superficie; 1 = increspature lungo le rive, schiuma e rapide; 0 = solo colore per "
             "profondità, Fresnel e riva. Segue la stessa impostazione dell'oceano, perché è la stessa acqua."),
    };
  }
};

}  // namespace materials
