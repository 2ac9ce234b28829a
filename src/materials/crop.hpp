#pragma once
// The cards of crop and grass patches (`crop.vert`, `crop.frag`): bent by the
// wind, the atlas frame picked by growth, ripened from the young to the ripe
// tint, faded out with distance. Stand-alone, cut out at alpha 0.5 and drawn
// from both sides; it casts shadows through the engine's depth-only stage
// and stays out of the depth prepass.

#include <glm/vec4.hpp>

#include "materials/declare.hpp"

namespace materials {

struct CropMaterial {
  glm::vec4 wind{1.0f, 0.0f, 0.0f, 0.25f};
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.35f};
  glm::vec4 crop{0.0f, 1.0f, 3.0f, 0.65f};
  glm::vec4 tint_young{0.34f, 0.52f, 0.16f, 0.9f};
  glm::vec4 tint_ripe{0.80f, 0.65f, 0.24f, 60.0f};
  ImageHandle atlas;  // 2-D, filterable; its own sampler is the one bound

  static constexpr MaterialType type{.module = "scatter",
                                     .name = "CropMaterial",
                                     .kind = MaterialKind::StandAlone,
                                     .vertex = "crop.vert",
                                     .fragment = "crop.frag",
                                     .depth_prepass = false,
                                     .shadows = true,
                                     .alpha_mode = AlphaMode::Mask};
  static constexpr auto members() {
    return std::tuple{
        uniform("wind", &CropMaterial::wind, 0,
                "xyz: direzione del vento negli assi LOCALI del campo, non del mondo, così lo stesso shader serve "
                "sul pianeta e sul terreno piatto dell'editor; w: forza del vento."),
        uniform("sun", &CropMaterial::sun, 1,
                "xyz: direzione del sole negli assi del mondo, dal suolo verso il sole; w: livello della luce "
                "ambiente."),
        uniform("crop", &CropMaterial::crop, 2,
                "x: rigidità; y: crescita, in [0, 1]; z: numero degli stadi di crescita; w: `tip_first`."),
        uniform("tint_young", &CropMaterial::tint_young, 3,
                "xyz: la tinta giovane (verde); w: la frequenza spaziale delle raffiche."),
        uniform("tint_ripe", &CropMaterial::tint_ripe, 4, "xyz: la tinta matura; w: la distanza di dissolvenza."),
        texture("atlas", &CropMaterial::atlas, 5, TextureDimension::D2),
    };
  }
};

}  // namespace materials
