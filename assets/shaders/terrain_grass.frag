#version 450 core
// The planet's terrain: the chunk's biome colour (vertex colour, linear; alpha
// 1 on fine chunks away from river edges), procedural ground detail from the
// baked noise volume (grass, sand and rock, up to a distance times the quality
// knob), farm plots, the night tint along the terminator and the fog of war.
// At quality 0 (CHEAP_QUALITY), and while no drawn ground lies within the
// detail's range (GROUND_DETAIL_OUT_OF_REACH, decided on the processor), the
// detail is compiled out: the software rasteriser then pays for the lighting
// alone.
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"
#include "fog.glsl"
#include "farm.glsl"

layout(std140, binding = BINDING_101) uniform FieldsUniform {
  uint count;
  FarmRect rects[64];
} fields;
layout(std140, binding = BINDING_102) uniform GrassQuality { vec4 quality; } grass_quality;
layout(std140, binding = BINDING_103) uniform GrassSunDir { vec4 sun_dir; } grass_sun;
layout(binding = BINDING_104) uniform sampler3D noise_volume;

layout(location = 0) out vec4 out_color;

// World units (500 m each) up to which the detail shows at quality 1
// (materials::GROUND_DETAIL_RANGE, which decides when to leave it out).
const float DETAIL_RANGE = 40.0;
const vec3 SAND = vec3(0.50, 0.42, 0.27);
const vec3 ROCK = vec3(0.20, 0.18, 0.16);

void main() {
  vec3 wp = mesh_world_position();
  vec4 vc = mesh_color();
  vec2 cover = mesh_uv0();  // grass, sand
  vec3 up = normalize(wp);
  vec3 albedo = vc.rgb;
  float roughness = 1.0;

#if !defined(CHEAP_QUALITY) && !defined(GROUND_DETAIL_OUT_OF_REACH)
  float range = DETAIL_RANGE * grass_quality.quality.x;
  float view_dist = distance(view.camera_position.xyz, wp);
  float detail = (1.0 - smoothstep(range * 0.45, range, view_dist)) * mix(0.55, 1.0, clamp(vc.a, 0.0, 1.0));
  if (detail > 0.0) {
    // The volume repeats every 128 texels: two scales hide the period. Each
    // fades to its mean where its texels grow smaller than the pixels (the
    // volume has no mips), so distant ground does not sparkle.
    vec3 cw = wp * 0.35, fw = wp * 2.9;
    float coarse = mix(0.5, texture(noise_volume, cw).r, 1.0 - smoothstep(0.5, 1.5, length(fwidth(cw)) * 128.0));
    float fine = mix(0.5, texture(noise_volume, fw).r, 1.0 - smoothstep(0.5, 1.5, length(fwidth(fw)) * 128.0));
    float n = coarse * 0.65 + fine * 0.35;
    float slope = 1.0 - clamp(dot(normalize(mesh_world_normal()), up), 0.0, 1.0);
    vec3 grassy = albedo * mix(vec3(0.72, 0.80, 0.62), vec3(1.12, 1.22, 0.95), n);
    vec3 g = mix(albedo * (0.86 + 0.28 * n), grassy, clamp(cover.x, 0.0, 1.0));
    g = mix(g, SAND * (0.82 + 0.36 * fine), clamp(cover.y, 0.0, 1.0) * smoothstep(0.35, 0.7, coarse) * 0.6);
    float rock = smoothstep(0.18, 0.42, slope + (fine - 0.5) * 0.12);
    g = mix(g, ROCK * (0.75 + 0.5 * n), rock * 0.65);
    albedo = mix(albedo, g, detail);
  }
#endif

  // Only while there are plots (FARM_PLOTS), and as the fog of war's loops
  // bounded by the block alone (its writer keeps it within 64): even a loop
  // that never turns runs its body once on the software rasteriser.
  // A block of one plot (FARM_ONE_PLOT) takes its one turn without the
  // loop, at an index the compiler sees: the same sums on the same values.
#ifdef FARM_PLOTS
#ifdef FARM_ONE_PLOT
  {
    const uint i = 0u;
#else
  for (uint n = 0u; n < fields.count; ++n) {
    uint i = n & 63u;
#endif
    vec3 d = wp - fields.rects[i].center;
    float plot_roughness;
    vec4 soil = farm_surface_at(fields.rects[i], vec2(dot(d, fields.rects[i].tangent), dot(d, fields.rects[i].bitangent)),
                                plot_roughness);
    albedo = mix(albedo, soil.rgb, soil.a);
    roughness = mix(roughness, plot_roughness, soil.a);
  }
#endif

  // Night side: the ground past the terminator keeps a cool, dim tint. A
  // chunk the processor finds wholly past its dim band (TERRAIN_NIGHT) takes
  // the tint alone, which is all the mix leaves there, and one wholly before
  // it (TERRAIN_DAY) leaves out the mix, which adds nothing there.
  const vec3 NIGHT_TINT = vec3(0.025, 0.035, 0.06);
#ifdef TERRAIN_NIGHT
  vec4 lit = vec4(albedo * NIGHT_TINT, 1.0);
#else
  PbrInput p = pbr_standard_input(wp, mesh_world_normal(), mesh_world_tangent(), mesh_uv0(), mesh_uv1(), vec4(1.0),
                                  mesh_view_depth(), gl_FrontFacing);
  p.base_color = vec4(albedo * material.base_color.rgb, 1.0);
  p.perceptual_roughness *= roughness;
  vec4 lit = pbr_lighting(p);
#ifndef SUN
  // No sun light in the scene (yet): the material's own sun direction lights it.
  lit.rgb += p.base_color.rgb / PI * max(dot(p.N, normalize(grass_sun.sun_dir.xyz)), 0.0) * 3.0;
#endif
#ifndef TERRAIN_DAY
  float sun_up = dot(up, normalize(grass_sun.sun_dir.xyz));
  float night = 1.0 - smoothstep(-0.18, 0.06, sun_up);
  lit.rgb = mix(lit.rgb, albedo * NIGHT_TINT, night);
#endif
#endif

  lit.rgb = apply_fog_of_war(lit.rgb, wp);
  out_color = pbr_finish(lit, wp);
}
