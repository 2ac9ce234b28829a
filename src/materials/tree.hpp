#pragma once
// The one material of every tree, full models near the camera and impostor
// cards far away (`tree.vert`, `tree.frag`): wind, sun, level-of-detail fades,
// the season and the fog of war. Stand-alone: it brings all its bindings.

#include <glm/vec4.hpp>

#include "materials/declare.hpp"
#include "materials/fog.hpp"

namespace materials {

struct TreeMaterial {
  glm::vec4 wind{1.0f, 0.0f, 0.35f, 0.16f};        // xyz direction, w strength
  glm::vec4 sun{0.0829f, 0.3090f, 0.9474f, 0.4f};  // xyz towards the sun, w ambient
  glm::vec4 lod{280.0f, 560.0f, 0.5f, 0.0f};       // fade near, fade far, wind amplitude
  glm::vec4 season{0.0f};                          // x: +1 northern winter, -1 northern summer
  ImageHandle atlas;                               // 2-D
  ImageHandle impostor;                            // 2-D array, one layer per model, mips
  FogUniform fog;

  static constexpr MaterialType type{.module = "trees",
                                     .name = "TreeMaterial",
                                     .kind = MaterialKind::StandAlone,
                                     .vertex = "tree.vert",
                                     .fragment = "tree.frag",
                                     .depth_prepass = false};
  static constexpr auto members() {
    return std::tuple{
        uniform("wind", &TreeMaterial::wind, 0, "xyz: direzione del vento nel mondo; w: forza del vento."),
        uniform("sun", &TreeMaterial::sun, 1,
                "xyz: direzione del sole, dal suolo verso il sole, nel mondo; w: livello della luce ambiente."),
        uniform("lod", &TreeMaterial::lod, 2,
                "x: inizio della dissolvenza; y: fine della dissolvenza (distanze in unità del mondo); z: ampiezza "
                "del vento; w libero."),
        uniform("season", &TreeMaterial::season, 3,
                "x: `winter_north` in [-1, 1], da cui lo shader prende autunno e inverno per ciascun emisfero: +1 è "
                "il cuore dell'inverno boreale, -1 il cuore dell'estate boreale. y, z, w liberi."),
        texture("atlas", &TreeMaterial::atlas, 4, TextureDimension::D2,
                "L'atlante delle texture dei modelli di albero: foglie verdi e corteccia."),
        texture("impostor", &TreeMaterial::impostor, 6, TextureDimension::D2Array,
                "Le carte precalcolate degli alberi lontani: un layer per modello, con la catena completa di mip "
                "(senza, le carte sfarfallerebbero a quelle distanze)."),
        uniform("fog", &TreeMaterial::fog, FOG_BINDING,
                "Nebbia di guerra: gli alberi nella nebbia sono velati come il suolo sotto di loro. Il binding è "
                "fissato dal modulo condiviso \"fog.glsl\", che dichiara il blocco per tutti i materiali che lo "
                "usano."),
    };
  }
};

// A material handle with which every tree entity is drawn.
struct TreeMaterialHandle {
  engine::Handle<engine::render::Material> handle;
};

}  // namespace materials
