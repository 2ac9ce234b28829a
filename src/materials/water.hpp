#pragma once
// The ocean's material: the standard material (alpha-blended) with the ocean
// surface of `water.frag`: colour by depth and a Fresnel term, and at full
// quality waves and shore foam.

#include <glm/vec4.hpp>

#include "materials/declare.hpp"

namespace materials {

struct WaterExtension {
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  // x: 1 full waves and foam, 0 colour by depth and Fresnel only; between
  // the two (0.55) fewer waves.
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};

  static constexpr MaterialType type{.module = "ocean", .name = "WaterExtension", .fragment = "water.frag"};
  static constexpr auto members() {
    return std::tuple{
        uniform("sun_dir", &WaterExtension::sun_dir, 100),
        knob("quality", &WaterExtension::quality, 101, {&GraphicsConfig::water, graphics::water_quality},
             "x: qualità della superficie; 1 = onde e schiuma complete, 0 = solo colore per profondità e termine di "
             "Fresnel. Dallo spazio l'oceano copre mezzo schermo: qui si gioca molto fill rate. Segue le "
             "impostazioni grafiche: 0.0, 0.55, 1.0, 1.0, 1.0 per i livelli dell'acqua da 0 a 4."),
    };
  }
};

}  // namespace materials
