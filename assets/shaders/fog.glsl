// The fog of war, shared by every material that fogs: the block of visibility
// discs, declared here once at binding 100 so each shader reads it in place,
// and the veil drawn outside the discs.
//
// A disc clears a point fully within `cos_inner` (dot product of the point's
// direction and the disc's centre at least that) and not at all outside
// `cos_outer`; the thresholds come as cosines, so the test is one dot product.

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
float fog_visibility(vec3 world_position) {
  vec3 n = normalize(world_position);
  float v = 0.0;
  uint k = min(fog.count, 32u);
  for (uint i = 0u; i < k; ++i) {
    float d = dot(n, fog.discs[i].center);
    float a = fog.discs[i].cos_outer;
    float b = fog.discs[i].cos_inner;
    float t = d >= b ? 1.0 : (d <= a ? 0.0 : (d - a) / max(b - a, 1e-9));
    v = max(v, t * t * (3.0 - 2.0 * t));
  }
  return v;
}

float fog_hash(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}

float fog_value_noise(vec3 p) {
  vec3 c = floor(p);
  vec3 f = p - c;
  vec3 w = f * f * (3.0 - 2.0 * f);
  float x00 = mix(fog_hash(c), fog_hash(c + vec3(1, 0, 0)), w.x);
  float x10 = mix(fog_hash(c + vec3(0, 1, 0)), fog_hash(c + vec3(1, 1, 0)), w.x);
  float x01 = mix(fog_hash(c + vec3(0, 0, 1)), fog_hash(c + vec3(1, 0, 1)), w.x);
  float x11 = mix(fog_hash(c + vec3(0, 1, 1)), fog_hash(c + vec3(1, 1, 1)), w.x);
  return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

// The lit colour under the fog of war. With no octaves the veil is uniform
// (one multiplication); each octave shapes the banks of haze further.
vec3 apply_fog_of_war(vec3 color, vec3 world_position) {
  if (fog.enabled == 0u) return color;
  float hidden = 1.0 - fog_visibility(world_position);
  float density = 0.82;
  float amp = 0.5;
  float freq = 0.06;
  float bank = 0.0;
  uint octaves = min(fog.noise_octaves, 3u);
  for (uint o = 0u; o < octaves; ++o) {
    bank += amp * fog_value_noise(world_position * freq);
    freq *= 2.07;
    amp *= 0.5;
  }
  if (octaves > 0u) density = mix(0.62, 0.97, bank);
  // Half greyed and dimmed in proportion to the lit colour: unseen land still
  // reads as land and sea as sea, and the veil never brightens what it
  // covers, so the unseen stays darker than the seen by night as by day.
  float grey = dot(color, vec3(0.2126, 0.7152, 0.0722));
  vec3 veiled = mix(vec3(grey), color, 0.45) * 0.5;
  return mix(color, veiled, hidden * density);
}
