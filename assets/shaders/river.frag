#version 450 core
// River ribbons. Vertex data (see the planet's ribbon builder): colour =
// (octahedral flow direction x and y in 0..1, fade / 2 + 0.5, water blend),
// uv0 = (bank lift, across factor: +-1.75 at the edges of fine chunks, where
// the ribbon overlaps its banks, +-1 on coarse ones), uv1 = (distance along
// the river, signed distance across). Colour by depth across the ribbon,
// Fresnel and shoreline always; bank ripples, foam and rapids at full quality.
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"
#include "fog.glsl"

layout(std140, binding = BINDING_101) uniform RiverSunDir { vec4 sun_dir; } river_sun;
layout(std140, binding = BINDING_102) uniform RiverQuality { vec4 quality; } river_quality;

layout(location = 0) out vec4 out_color;

const vec3 DEEP = vec3(0.010, 0.045, 0.065);
const vec3 SHALLOW = vec3(0.045, 0.16, 0.17);
const vec3 SEA = vec3(0.012, 0.075, 0.11);
const vec3 BANK = vec3(0.12, 0.10, 0.075);

vec3 octahedral_decode(vec2 e) {
  vec3 v = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (v.z < 0.0) v.xy = (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
  return normalize(v);
}

void main() {
  vec3 wp = mesh_world_position();
  vec4 c = mesh_color();
  vec2 a = mesh_uv0();
  vec2 b = mesh_uv1();
  float across = abs(a.y);
  // Ends and junctions narrow the ribbon down to nothing.
  float fade = abs(c.z * 2.0 - 1.0);
  if (across > mix(1.75, 0.0, fade)) discard;

  vec3 up = normalize(wp);
  vec3 N = up;
  float core = 1.0 - smoothstep(0.0, 1.0, across);
  vec3 water = mix(SHALLOW, DEEP, core * core);
  water = mix(water, SEA, clamp(c.w, 0.0, 1.0));
  float shore = smoothstep(0.78, 1.0, across) * (1.0 - smoothstep(1.0, 1.25, across));
  float foam = 0.0;

#ifndef CHEAP_QUALITY
  float q = clamp(river_quality.quality.x, 0.0, 1.0);
  vec3 flow = octahedral_decode(c.xy * 2.0 - 1.0);
  vec3 side = normalize(cross(up, flow));
  // Ripples travel along the river and crowd at the banks.
  float ph = b.x * 140.0 + across * 6.0;
  float ripple = sin(ph) * (0.35 + 0.65 * smoothstep(0.3, 1.0, across));
  N = normalize(up + (flow * cos(ph) * 0.08 + side * ripple * 0.04) * q);
  float rapids = smoothstep(1.5, 4.0, a.x);
  float streak = 0.5 + 0.5 * sin(b.x * 310.0 + b.y * 40.0);
  foam = clamp(shore * 0.8 + rapids * streak * 0.7, 0.0, 1.0) * q;
#endif

  vec3 albedo = across > 1.0 ? mix(water, BANK, smoothstep(1.0, 1.3, across)) : water;
  albedo = mix(albedo, vec3(0.75, 0.80, 0.80), max(foam, shore * 0.35));
  PbrInput p = pbr_standard_input(wp, N, vec4(0.0), a, b, vec4(1.0), mesh_view_depth(), gl_FrontFacing);
  p.N = N;
  p.base_color = vec4(albedo, 1.0);
  vec4 lit = pbr_lighting(p);
  float fresnel = pow(1.0 - clamp(dot(p.N, p.V), 0.0, 1.0), 5.0);
  float day = smoothstep(-0.15, 0.2, dot(up, normalize(river_sun.sun_dir.xyz)));
  lit.rgb += vec3(0.30, 0.45, 0.65) * fresnel * 0.45 * day * (1.0 - smoothstep(1.0, 1.2, across));
  lit.rgb = apply_fog_of_war(lit.rgb, wp);
  out_color = pbr_finish(lit, wp);
}
