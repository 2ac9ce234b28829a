#version 450 core
// River ribbons. Vertex data (see the planet's ribbon builder): colour =
// (octahedral flow direction x and y in 0..1, fade / 2 + 0.5, water blend),
// uv0 = (bank lift, across factor: +-1.75 at the edges of fine chunks, where
// the ribbon overlaps its banks, +-1 on coarse ones), uv1 = (the river's
// along value, signed distance across). Colour by depth across the ribbon,
// Fresnel and shoreline always; bank ripples, foam and rapids at full quality.
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"
#include "fog.glsl"

layout(std140, binding = BINDING_101) uniform RiverSunDir { vec4 sun_dir; } river_sun;
layout(std140, binding = BINDING_102) uniform RiverQuality { vec4 quality; } river_quality;

layout(location = 0) out vec4 out_color;

const vec3 DEEP = vec3(0.006, 0.030, 0.060);
const vec3 SHALLOW = vec3(0.020, 0.090, 0.120);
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
  // Towards an end or a junction the ribbon gives up its banks and its water
  // turns shallow; the water itself keeps its width.
  float fade = abs(c.z * 2.0 - 1.0);
  if (across > mix(1.75, 1.0, fade)) discard;

  vec3 up = normalize(wp);
  vec3 N = up;
  float core = 1.0 - smoothstep(0.0, 1.0, across);
  vec3 water = mix(SHALLOW, DEEP, core * core * (1.0 - 0.6 * fade));
  water = mix(water, SEA, clamp(c.w, 0.0, 1.0));
  float shore = smoothstep(0.85, 1.0, across) * (1.0 - smoothstep(1.0, 1.15, across));
  float foam = 0.0;

#ifndef CHEAP_QUALITY
  float q = clamp(river_quality.quality.x, 0.0, 1.0);
  vec3 flow = octahedral_decode(c.xy * 2.0 - 1.0);
  vec3 side = normalize(cross(up, flow));
  // Ripples along the flow (measured on the world position, which runs along
  // the river everywhere), crowding at the banks.
  float ph = dot(wp, flow) * 45.0 + across * 6.0;
  float keep = 1.0 - smoothstep(0.6, 1.6, fwidth(ph));
  float ripple = sin(ph) * (0.35 + 0.65 * smoothstep(0.3, 1.0, across)) * keep;
  N = normalize(up + (flow * cos(ph) * 0.08 * keep + side * ripple * 0.04) * q);
  float rapids = smoothstep(1.5, 4.0, a.x);
  float sph = dot(wp, flow) * 97.0 + b.y * 40.0;
  float streak = mix(0.5, 0.5 + 0.5 * sin(sph), 1.0 - smoothstep(0.6, 1.6, fwidth(sph)));
  foam = clamp(shore * 0.5 + rapids * streak * 0.7, 0.0, 1.0) * q;
#endif

  vec3 albedo = across > 1.0 ? mix(water, BANK, smoothstep(1.0, 1.3, across)) : water;
  albedo = mix(albedo, vec3(0.70, 0.76, 0.78), max(foam, shore * 0.2));
  PbrInput p = pbr_standard_input(wp, N, vec4(0.0), a, b, vec4(1.0), mesh_view_depth(), gl_FrontFacing);
  p.N = N;
  p.base_color = vec4(albedo, 1.0);
  vec4 lit = pbr_lighting(p);
#ifndef SUN
  // No sun light in the scene (yet): the material's own sun direction lights it.
  lit.rgb += p.base_color.rgb / PI * max(dot(p.N, normalize(river_sun.sun_dir.xyz)), 0.0) * 3.0;
#endif
  float fresnel = pow(1.0 - clamp(dot(p.N, p.V), 0.0, 1.0), 5.0);
  float day = smoothstep(-0.15, 0.2, dot(up, normalize(river_sun.sun_dir.xyz)));
  lit.rgb += vec3(0.30, 0.45, 0.65) * fresnel * 0.45 * day * (1.0 - smoothstep(1.0, 1.2, across));
  lit.rgb = apply_fog_of_war(lit.rgb, wp);
  out_color = pbr_finish(lit, wp);
}
