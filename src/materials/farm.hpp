#pragma once
// Farm plots as the terrain shader paints them: one rectangle on the ground
// with its surface parameters (96 bytes on the GPU), and the terrain's fixed
// block of 64 of them (6,160 bytes, all 64 whatever `count` says). The
// surface travels with each rectangle, so a new kind of surface needs no
// shader change. `farm.glsl` declares the same `FarmRect` and the one
// `farm_surface_at` that every plot drawer calls.

#include <array>
#include <cstdint>

#include <glm/vec3.hpp>

#include "materials/conventions.hpp"
#include "materials/declare.hpp"

namespace materials {

inline constexpr std::uint32_t MAX_FIELD_RECTS = 64;

// The default rectangle is empty: its negative half sizes hold no point.
struct FieldRect {
  glm::vec3 center{0.0f};
  float half_x = -1.0f;
  glm::vec3 tangent{1.0f, 0.0f, 0.0f};
  float half_z = -1.0f;
  glm::vec3 bitangent{0.0f, 0.0f, 1.0f};
  float edge_fade = 1.0f;
  glm::vec3 soil_lo{0.0f};
  float furrow_pitch = 0.0f;
  glm::vec3 soil_hi{0.0f};
  float furrow_depth = 0.0f;
  float grain = 1.0f;
  float roughness = 1.0f;
  bool operator==(const FieldRect&) const = default;

  static constexpr RecordType type{
      "farm", "FieldRect",
      "Un campo come lo vede la GPU: ogni vettore di tre seguito da un float occupa un solo blocco di 16 byte, "
      "esattamente come `FarmRect` in \"farm.glsl\"."};
  static constexpr auto members() {
    return std::tuple{
        field("center", &FieldRect::center, "Centro del campo, in unità del mondo."),
        field("half_x", &FieldRect::half_x, "Metà della lunghezza lungo `tangent`; negativa: campo vuoto."),
        field("tangent", &FieldRect::tangent,
              "Asse X locale del campo nel mondo (vettore unitario); i solchi corrono lungo di esso."),
        field("half_z", &FieldRect::half_z, "Metà della larghezza lungo `bitangent`; negativa: campo vuoto."),
        field("bitangent", &FieldRect::bitangent, "Asse Z locale del campo nel mondo (vettore unitario)."),
        field("edge_fade", &FieldRect::edge_fade,
              "Morbidezza del bordo: la fascia in cui il campo sfuma nel terreno intorno."),
        field("soil_lo", &FieldRect::soil_lo, "Estremo scuro del colore del suolo, RGB da 0 a 1."),
        field("furrow_pitch", &FieldRect::furrow_pitch, "Distanza tra solchi vicini; 0 per una superficie senza solchi."),
        field("soil_hi", &FieldRect::soil_hi, "Estremo chiaro del colore del suolo, RGB da 0 a 1."),
        field("furrow_depth", &FieldRect::furrow_depth, "Forza del rilievo dei solchi; 0 senza solchi."),
        field("grain", &FieldRect::grain, "Frequenza spaziale della grana fine del suolo."),
        field("roughness", &FieldRect::roughness, "Rugosità della superficie del suolo per l'illuminazione."),
    };
  }
};

struct FieldsUniform {
  std::uint32_t count = 0;
  std::array<FieldRect, MAX_FIELD_RECTS> rects{};
  bool operator==(const FieldsUniform&) const = default;

  static constexpr RecordType type{"farm", "FieldsUniform",
                                   "Il blocco fisso dei campi del terreno (64 campi, 6.160 byte)."};
  static constexpr auto members() {
    return std::tuple{
        field("count", &FieldsUniform::count,
              "Rettangoli validi, da 0 a 64; con 0 il ciclo dei campi dello shader non gira."),
        field("rects", &FieldsUniform::rects, "I campi; le voci da 0 a `count` - 1 sono valide."),
    };
  }
};

// The terrain shader's plot loop is there (FARM_PLOTS) only while the block
// holds a plot, and for a block of exactly one (FARM_ONE_PLOT) that plot's
// turn is written out without the loop: on the software rasteriser a loop
// over the block, read at an index it cannot see is the same for every
// pixel, costs several times its body. Set with every write of the block.
inline constexpr std::string_view FARM_PLOTS = "FARM_PLOTS";
inline constexpr std::string_view FARM_ONE_PLOT = "FARM_ONE_PLOT";
inline void specialise(Material& m, const FieldsUniform& fields) {
  set_define(m, FARM_PLOTS, fields.count > 0);
  set_define(m, FARM_ONE_PLOT, fields.count == 1);
}

}  // namespace materials
