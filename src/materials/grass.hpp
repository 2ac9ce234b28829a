#pragma once
// The terrain's material: the standard material plus procedural ground detail
// (grass, sand, rock from a baked noise volume), farm plots, the fog of war and
// a night tint along the terminator (`terrain_grass.frag`).

#include <glm/vec4.hpp>

#include "materials/declare.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"

namespace materials {

// World units within which the ground detail shows at quality 1 (the terrain
// shader's DETAIL_RANGE): beyond the range times the quality knob it adds
// nothing.
inline constexpr float GROUND_DETAIL_RANGE = 40.0f;
// The terrain program's definition while no drawn ground lies within that
// reach: the detail's code (two lookups in the noise volume a pixel) is
// left out, which on a software rasteriser is the only way not to pay for it.
inline constexpr std::string_view GROUND_DETAIL_OUT_OF_REACH = "GROUND_DETAIL_OUT_OF_REACH";
// The terrain program's definitions while every drawn chunk lies wholly
// within a disc's clear core (the veil would mix in nothing) or wholly beyond
// every disc (each disc's test would give 0): `fog.glsl` then leaves out the
// veil, or the loop over the discs, for the same picture.
inline constexpr std::string_view FOG_OF_WAR_CLEAR = "FOG_OF_WAR_CLEAR";
inline constexpr std::string_view FOG_OF_WAR_HIDDEN = "FOG_OF_WAR_HIDDEN";

struct GrassExtension {
  FogUniform fog;
  FieldsUniform fields;
  // x: factor on the distance up to which the ground detail is drawn; 0 off.
  glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};
  // xyz: unit direction towards the sun (world); w spare.
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
  // A 3-D, filterable float image; its own sampler is the one bound.
  ImageHandle noise;

  static constexpr MaterialType type{.module = "grass", .name = "GrassExtension", .fragment = "terrain_grass.frag"};
  static constexpr auto members() {
    return std::tuple{
        uniform("fog", &GrassExtension::fog, FOG_BINDING, FOG_DOC),
        uniform("fields", &GrassExtension::fields, 101,
                "I campi da dipingere sul terreno, presi dalle parti `Ground` dei modelli compositi. Con `count` 0 "
                "il ciclo dei campi dello shader non gira."),
        knob("quality", &GrassExtension::quality, 102, {&GraphicsConfig::ground_detail, graphics::terrain_quality},
             "x: fattore sulla distanza entro cui si disegna il dettaglio procedurale del suolo (erba, sabbia, "
             "roccia); 0 lo spegne. Segue le impostazioni grafiche: 0, 0.5, 1.0, 1.4 o 1.8 per il livello "
             "`ground_detail` da 0 a 4. y, z, w liberi."),
        uniform("sun_dir", &GrassExtension::sun_dir, 103,
                "Direzione del sole, dal suolo verso il sole, vettore unitario nel mondo in xyz; serve alla tinta "
                "notturna lungo il terminatore. w libero, scritto 0."),
        texture("noise", &GrassExtension::noise, 104, TextureDimension::D3,
                "Volume di rumore di valore precalcolato (128 x 128 x 128, un canale a 8 bit normalizzato) al posto "
                "delle circa 25 valutazioni analitiche per pixel che dominavano il costo dello shader. "
                "Tridimensionale, float filtrabile; il campionatore legato è quello dell'immagine."),
    };
  }
};

}  // namespace materials
