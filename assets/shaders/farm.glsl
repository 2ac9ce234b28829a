// Farm plots painted into the ground: the GPU form of one plot (each vec3
// followed by a float fills one 16-byte row, as the CPU record packs it) and
// the one surface function that the terrain and the editor's plot preview
// both call, with plot-local coordinates in world units.

struct FarmRect {
  vec3 center;
  float half_x;
  vec3 tangent;
  float half_z;
  vec3 bitangent;
  float edge_fade;
  vec3 soil_lo;
  float furrow_pitch;
  vec3 soil_hi;
  float furrow_depth;
  float grain;
  float roughness;
};

float farm_hash2(vec2 p) {
  vec3 q = fract(vec3(p.xyx) * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}

// The plot's soil at local (x along `tangent`, z along `bitangent`): rgb, and
// in a its coverage (1 inside, fading to 0 over `edge_fade` at the border, 0
// outside or for an empty plot). Surfaces without furrows (pitch 0) are flat.
vec4 farm_surface_at(FarmRect r, vec2 local, out float roughness) {
  roughness = r.roughness;
  if (r.half_x < 0.0 || r.half_z < 0.0) return vec4(0.0);
  vec2 a = abs(local);
  float fade = max(r.edge_fade, 1e-4);
  float cover = (1.0 - smoothstep(r.half_x - fade, r.half_x, a.x)) * (1.0 - smoothstep(r.half_z - fade, r.half_z, a.y));
  if (cover <= 0.0) return vec4(0.0);
  vec2 g = local * max(r.grain, 0.0);
  float grain = mix(farm_hash2(floor(g)), farm_hash2(floor(g * 2.3) + 17.0), 0.4);
  vec3 soil = mix(r.soil_lo, r.soil_hi, 0.3 + 0.5 * grain);
  if (r.furrow_pitch > 0.0) {
    // Furrows run along the tangent: ridges repeat across it.
    float phase = fract(local.y / r.furrow_pitch);
    float ridge = 1.0 - abs(phase * 2.0 - 1.0);
    soil *= 1.0 - r.furrow_depth * 0.6 * (1.0 - ridge);
  }
  return vec4(soil, cover);
}
