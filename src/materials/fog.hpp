#pragma once
// The fog of war as the GPU sees it: visibility discs on the sphere, one block
// of 1,040 bytes shared by every material that fogs (at binding 100), and the
// extension that adds only that block to a standard material.

#include <array>
#include <cstdint>
#include <span>

#include <glm/vec3.hpp>

#include "materials/conventions.hpp"
#include "materials/declare.hpp"

namespace materials {

inline constexpr std::uint32_t MAX_FOG_DISCS = 32;

// Why the fog block's binding is fixed, as the inspector tells it.
inline constexpr std::string_view FOG_DOC =
    "Nebbia di guerra: i dischi di visibilità; fuori da essi la superficie è velata. Il binding 100 non è libero: "
    "il modulo condiviso \"fog.glsl\" dichiara il blocco lì per tutti i materiali che lo usano, così il blocco "
    "da 1 KB si legge sul posto e non si copia per ogni frammento.";

// Both thresholds are cosines of arcs, precomputed on the CPU: near a disc's
// centre the cosine barely changes, so a band chosen in cosine space would be
// far wider than the disc. The default disc is inert: no dot product of unit
// vectors reaches 2.
struct FogDisc {
  glm::vec3 center{1.0f, 0.0f, 0.0f};
  float cos_outer = 2.0f;  // beyond it: full fog
  float cos_inner = 2.0f;  // within it: fully visible
  bool operator==(const FogDisc&) const = default;

  static constexpr RecordType type{"fog", "FogDisc", "Un disco di visibilità sulla sfera, come serve allo shader."};
  static constexpr auto members() {
    return std::tuple{
        field("center", &FogDisc::center),
        field("cos_outer", &FogDisc::cos_outer,
              "Coseno di raggio + sfumatura: un punto più lontano è in piena nebbia. Sempre <= cos_inner."),
        field("cos_inner", &FogDisc::cos_inner,
              "Coseno di max(raggio - sfumatura, 0): un punto più vicino è del tutto visibile. Soglie già come "
              "coseni, calcolate sulla CPU da archi: vicino al centro il coseno cambia appena (1 - θ²/2), una banda "
              "scelta in spazio coseno sarebbe molto più larga del disco."),
    };
  }
};

struct FogUniform {
  std::uint32_t count = 0;
  std::uint32_t enabled = 0;
  std::uint32_t noise_octaves = 0;
  std::uint32_t _pad = 0;
  std::array<FogDisc, MAX_FOG_DISCS> discs{};
  bool operator==(const FogUniform&) const = default;

  // An enabled block of the first 32 discs (the rest dropped); disabled when
  // there are none.
  static FogUniform from_discs(std::span<const FogDisc> discs, std::uint32_t noise_octaves);

  static constexpr RecordType type{
      "fog", "FogUniform",
      "Il blocco della nebbia di guerra (1.040 byte), condiviso al binding 100 da ogni materiale che la usa."};
  static constexpr auto members() {
    return std::tuple{
        field("count", &FogUniform::count, "Dischi validi all'inizio di `discs`, da 0 a 32."),
        field("enabled", &FogUniform::enabled,
              "1 = nebbia attiva; 0 = lo shader esce subito senza nebbia (giocatore senza insediamento, "
              "spettatori)."),
        field("noise_octaves", &FogUniform::noise_octaves,
              "Ottave del rumore che dà forma ai banchi di foschia, da 0 (velo uniforme, una moltiplicazione) a 3 "
              "(banchi in movimento): l'unica leva di costo della nebbia; segue il preset grafico."),
        field("_pad", &FogUniform::_pad,
              "Riempimento dichiarato: i quattro scalari occupano una riga di 16 byte. Sempre 0."),
        field("discs", &FogUniform::discs, "I dischi di visibilità; dalla posizione `count` in poi sono inerti."),
    };
  }
};

template <>
inline constexpr bool is_fog_block<FogUniform> = true;

// The shader variant a fog block needs, set with every write of the block:
// FOG_OF_WAR_OFF while it is disabled, FOG_OF_WAR_NOISE while it shapes its
// banks with noise octaves (`fog.glsl` leaves out what neither asks for).
void specialise(Material& m, const FogUniform& fog);

// A disc of vision radius `radius` (game units) faded over `fade` on each side.
FogDisc fog_disc(const glm::vec3& center, float radius, float fade = 8.0f);

// Standard shading veiled by the fog of war (ore-vein rocks, fog-aware props).
struct FogExtension {
  FogUniform fog;

  static constexpr MaterialType type{.module = "fog", .name = "FogExtension", .fragment = "fog_ext.frag"};
  static constexpr auto members() { return std::tuple{uniform("fog", &FogExtension::fog, FOG_BINDING, FOG_DOC)}; }
};

}  // namespace materials
