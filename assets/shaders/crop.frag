#version 450 core
// Crop cards: the atlas frame of the growth stage, its grey ripened from the
// young to the ripe tint (tips first by `tip_first`), cut out at alpha 0.5,
// lit by the sun and the ambient level from the patch's up (dimmed by
// night), and dithered away towards the fade distance.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_io.glsl"
#include "engine/distance_fog.glsl"

layout(std140, binding = BINDING_1) uniform CropSun { vec4 sun; } crop_sun;
layout(std140, binding = BINDING_2) uniform CropParams { vec4 crop; } crop_params;
layout(std140, binding = BINDING_3) uniform CropYoung { vec4 tint_young; } crop_young;
layout(std140, binding = BINDING_4) uniform CropRipe { vec4 tint_ripe; } crop_ripe;
layout(binding = BINDING_5) uniform sampler2D crop_atlas;

layout(location = 0) out vec4 out_color;

void main() {
  vec3 wp = mesh_world_position();
  float fade = crop_ripe.tint_ripe.w;
  float dist = distance(view.camera_position.xyz, wp);
  float keep = 1.0 - smoothstep(fade * 0.75, fade, dist);
  float dither = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  if (dither > keep) discard;

  float stages = max(crop_params.crop.z, 1.0);
  float growth = clamp(crop_params.crop.y, 0.0, 1.0);
  float frame = min(floor(growth * (stages - 1.0) + 0.5), stages - 1.0);
  vec2 uv = mesh_uv0();
  vec4 texel = texture(crop_atlas, vec2(uv.x, (frame + clamp(uv.y, 0.002, 0.998)) / stages));
  if (texel.a < 0.5) discard;

  // The tips ripen ahead of the stalk while the field turns; at growth 0
  // and 1 the whole plant has the young or the ripe tint.
  float height = mesh_uv1().y;
  float ripen = clamp(growth + crop_params.crop.w * (height - 0.5) * 2.0 * growth * (1.0 - growth), 0.0, 1.0);
  vec3 tint = mix(crop_young.tint_young.rgb, crop_ripe.tint_ripe.rgb, ripen);
  vec3 base = tint * texel.r * mesh_color().rgb * 1.6;

  // Lit from the patch's up; past the terminator the sun and most of the
  // ambient light go, as they do for the ground the crops stand on.
  vec3 up = normalize(mesh_world_normal());
  vec3 L = normalize(crop_sun.sun.xyz);
  float elevation = dot(up, L);
  float sun = clamp((elevation + 0.3) / 1.3, 0.0, 1.0) * smoothstep(-0.15, 0.2, elevation);
  float ambient = crop_sun.sun.w * mix(0.12, 1.0, smoothstep(-0.3, 0.1, elevation));
  vec3 lit = base * (ambient + sun * 0.9);
#if defined(MATERIAL_FOG) && defined(DISTANCE_FOG)
  lit = apply_distance_fog(lit, wp);
#endif
  out_color = vec4(lit, 1.0);
}
