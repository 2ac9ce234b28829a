// The fog of war, shared by every material that fogs: the block of visibility
// discs, declared here once at binding 100 so each shader reads it in place,
// and the veil drawn outside the discs.
//
// A disc clears a point fully within `cos_inner` (dot product of the point's
// direction and the disc's centre at least that) and not at all outside
// `cos_outer`; the thresholds come as cosines, so the test is one dot product.

#include "value_noise.glsl"

struct FogDisc {
  vec3 center;
  float cos_outer;
  float cos_inner;
};

layout(std140, binding = BINDING_100) uniform FogUniform {
  uint count;
  uint enabled;
  uint noise_octaves;
  uint _pad;
  FogDisc discs[32];
} fog;

// 1 where some disc clears the point fully, 0 where none reaches it.
//
// The loops here run to a count from the block alone, with no bound the
// compiler can see (the writer keeps the discs within 32 and the octaves
// within 3; the masked index stays inside the array whatever comes): a loop
// with a known bound is unrolled into nested branches, and the software
// rasteriser runs every branch for every pixel, 32 discs and 3 octaves
// even where the block holds one disc and no octave.
float fog_visibility(vec3 world_position) {
  vec3 n = normalize(world_position);
  float v = 0.0;
  for (uint i = 0u; i < fog.count; ++i) {
    uint j = i & 31u;
    float d = dot(n, fog.discs[j].center);
    float a = fog.discs[j].cos_outer;
    float b = fog.discs[j].cos_inner;
    float t = d >= b ? 1.0 : (d <= a ? 0.0 : (d - a) / max(b - a, 1e-9));
    v = max(v, t * t * (3.0 - 2.0 * t));
  }
  return v;
}

// The lit colour under the fog of war. With no octaves the veil is uniform
// (one multiplication); each octave shapes the banks of haze further.
//
// A material whose drawn surfaces all lie within a disc's clear core
// (FOG_OF_WAR_CLEAR) or all beyond every disc (FOG_OF_WAR_HIDDEN), as the
// processor finds from their bounds, is given the colour as it is, or the
// full veil without the discs' test: the same result without the work.
vec3 apply_fog_of_war(vec3 color, vec3 world_position) {
#if defined(FOG_OF_WAR_OFF) || defined(FOG_OF_WAR_CLEAR)
  return color;
#else
  if (fog.enabled == 0u) return color;
#ifdef FOG_OF_WAR_HIDDEN
  float hidden = 1.0;
#else
  float hidden = 1.0 - fog_visibility(world_position);
#endif
  float density = 0.82;
  float amp = 0.5;
  float freq = 0.06;
  float bank = 0.0;
#ifdef FOG_OF_WAR_NOISE
  // Only where some veil falls: on ground in full view (hidden 0) the haze
  // mixes in nothing whatever its density. The software rasteriser leaves a
  // loop once no pixel of the block has a turn left, so a block wholly in
  // view pays for one pass of the body instead of every octave.
  uint octaves = hidden > 0.0 ? fog.noise_octaves : 0u;
  for (uint o = 0u; o < octaves; ++o) {
    bank += amp * value_noise3(world_position * freq);
    freq *= 2.07;
    amp *= 0.5;
  }
  if (octaves > 0u) density = mix(0.62, 0.97, bank);
#endif
  // Half greyed and dimmed in proportion to the lit colour: unseen land still
  // reads as land and sea as sea, and the veil never brightens what it
  // covers, so the unseen stays darker than the seen by night as by day.
  float grey = dot(color, vec3(0.2126, 0.7152, 0.0722));
  vec3 veiled = mix(vec3(grey), color, 0.45) * 0.5;
  return mix(color, veiled, hidden * density);
#endif
}
