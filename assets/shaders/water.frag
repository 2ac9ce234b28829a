#version 450 core
// The ocean: colour by depth (uv0.x, metres) and a Fresnel term, and at full
// quality waves and a band of foam along the coast; blended over the sea
// floor. At quality 0 (CHEAP_QUALITY) only depth colour and Fresnel remain,
// since from space the ocean covers half the screen.
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"

layout(std140, binding = BINDING_100) uniform WaterSunDir { vec4 sun_dir; } water_sun;
layout(std140, binding = BINDING_101) uniform WaterQuality { vec4 quality; } water_quality;

layout(location = 0) out vec4 out_color;

const vec3 SHALLOW = vec3(0.035, 0.20, 0.22);
const vec3 SHELF = vec3(0.012, 0.075, 0.11);
const vec3 DEEP = vec3(0.003, 0.014, 0.045);
const vec3 SKY = vec3(0.30, 0.45, 0.65);

void main() {
  vec3 wp = mesh_world_position();
  vec2 data = mesh_uv0();
  float depth = max(data.x, 0.0);
  // uv0.y is the coast field: above 0 in the water, below 0 on land. Water
  // quads reaching onto the shore fade out where the field turns to land, so
  // the shoreline follows the field rather than the triangles' edges.
  float wet = smoothstep(-0.3, 0.05, data.y);
  // Where the field says land the water adds exactly nothing (alpha 0,
  // premultiplied, no depth written): such pixels leave at once, and a block
  // of them all skips the shading on a software rasteriser.
  if (!(wet > 0.0)) discard;
  vec3 up = normalize(wp);
  vec3 N = up;
  vec3 water = mix(mix(SHALLOW, SHELF, smoothstep(2.0, 40.0, depth)), DEEP, smoothstep(40.0, 1500.0, depth));
  float foam = 0.0;

#ifndef CHEAP_QUALITY
  float q = clamp(water_quality.quality.x, 0.0, 1.0);
  // Waves: three crossing swells along fixed world directions (a tangent
  // frame of the point itself would see every position as its origin); at
  // intermediate quality only the longest one.
  vec3 grad = vec3(0.0);
  float crest = 0.0;
  const vec3 dirs[3] = vec3[3](vec3(0.79, 0.10, 0.60), vec3(-0.44, 0.30, 0.85), vec3(0.48, -0.81, -0.34));
  const float freq[3] = float[3](9.0, 23.0, 51.0);
  int waves = q > 0.75 ? 3 : 1;
  for (int i = 0; i < waves; ++i) {
    float ph = dot(wp, dirs[i]) * freq[i];
    // A swell finer than the pixels would only shimmer: it fades out where
    // its phase turns by more than about a radian from pixel to pixel.
    float keep = 1.0 - smoothstep(0.6, 1.6, fwidth(ph));
    float amp = keep / float(i + 1);
    grad += dirs[i] * cos(ph) * (0.12 * amp);
    crest += sin(ph) * amp;
  }
  N = normalize(up - (grad - up * dot(grad, up)) * q);
  // Crests catch more light than troughs, which shows the swell from afar.
  water *= 1.0 + 0.22 * crest * q;
  // Foam where the water is shallow, broken up along the coast.
  float shore = 1.0 - smoothstep(0.8, 5.0, depth);
  float bph = dot(wp, vec3(61.0, 13.0, 29.0)) + sin(dot(wp, vec3(-17.0, 47.0, 11.0))) * 2.0;
  float breakup = mix(0.5, 0.5 + 0.5 * sin(bph), 1.0 - smoothstep(0.6, 1.6, fwidth(bph)));
  foam = shore * mix(0.35, 1.0, breakup) * q * wet;
#endif

  PbrInput p = pbr_standard_input(wp, N, vec4(0.0), data, mesh_uv1(), vec4(1.0), mesh_view_depth(), true);
  p.N = N;
  float alpha = mix(0.55, 0.94, smoothstep(1.0, 30.0, depth));
  p.base_color = vec4(mix(water, vec3(0.85, 0.90, 0.92), foam), 1.0);
  p.perceptual_roughness = mix(p.perceptual_roughness, 0.8, foam);
  vec4 lit = pbr_lighting(p);
#ifndef SUN
  // No sun light in the scene (yet): the material's own sun direction lights it.
  lit.rgb += p.base_color.rgb / PI * max(dot(p.N, normalize(water_sun.sun_dir.xyz)), 0.0) * 3.0;
#endif

  float fresnel = pow(1.0 - clamp(dot(p.N, p.V), 0.0, 1.0), 5.0);
  float day = smoothstep(-0.15, 0.2, dot(up, normalize(water_sun.sun_dir.xyz)));
  lit.rgb += SKY * fresnel * 0.55 * day;
  lit.a = clamp(max(alpha, fresnel) + foam * 0.5, 0.0, 1.0) * wet;
  out_color = pbr_finish(lit, wp);
}
