// Shared physically based shading: standard-material inputs, lights and
// shadows. Extensions replace a stage and call these functions.
//
// Each program is specialised by definitions rather than branching on
// uniforms (a software rasteriser runs both sides of a branch): the
// material's textures (MATERIAL_BASE_TEXTURE, MATERIAL_EMISSIVE_TEXTURE,
// MATERIAL_METALLIC_ROUGHNESS_TEXTURE, MATERIAL_NORMAL_MAP,
// MATERIAL_OCCLUSION_TEXTURE), its alpha mode (MATERIAL_ALPHA_MASK,
// MATERIAL_ALPHA_BLEND, MATERIAL_ALPHA_ADD; none: opaque), MATERIAL_UNLIT and
// MATERIAL_FOG, and the view's SUN, SUN_SHADOWS, SHADOW_FILTER_GAUSSIAN,
// POINT_LIGHTS, DISTANCE_FOG and AMBIENT_OCCLUSION.
#include "engine/view.glsl"
#include "engine/lights.glsl"
#include "engine/standard_material.glsl"
#include "engine/distance_fog.glsl"
#include "engine/ambient_occlusion.glsl"

const float PI = 3.14159265358979;

struct PbrInput {
  vec4 base_color;      // linear, alpha in a
  vec3 emissive;
  float perceptual_roughness;
  float metallic;
  float reflectance;
  float occlusion;
  vec3 world_position;
  vec3 N;               // unit world normal, facing the viewer for double-sided
  vec3 V;               // unit vector to the camera
  float view_depth;
};

float shadow_cascade_sample(int cascade, vec3 world_position, vec3 N) {
  float texel = lights.cascade_texel[cascade];
  vec3 p = world_position + N * lights.shadow_params.y * texel;
  vec4 c = lights.cascade_clip_from_world[cascade] * vec4(p, 1.0);
  vec3 ndc = c.xyz / c.w;
  vec2 uv = ndc.xy * 0.5 + 0.5;
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
  // Reversed depth: larger is nearer the light. Lit when the reference is at
  // least the stored caster depth.
  float ref = ndc.z + lights.shadow_params.x / max(lights.cascade_depth_range[cascade], 1e-4);
#ifndef SHADOW_FILTER_GAUSSIAN
  return texture(shadow_map, vec4(uv, float(cascade), ref));
#else
  vec2 size = vec2(textureSize(shadow_map, 0).xy);
  float sum = 0.0;
  float weight = 0.0;
  for (int y = -2; y <= 2; ++y) {
    for (int x = -2; x <= 2; ++x) {
      float w = exp(-0.35 * float(x * x + y * y));
      sum += w * texture(shadow_map, vec4(uv + vec2(x, y) / size, float(cascade), ref));
      weight += w;
    }
  }
  return sum / weight;
#endif
}

float sun_shadow(vec3 world_position, vec3 N, float view_depth) {
#ifndef SUN_SHADOWS
  return 1.0;
#else
  for (int i = 0; i < SHADOW_CASCADES; ++i) {
    if (view_depth <= lights.cascade_far[i]) {
      // No caster reached this cascade: nothing to look up.
      if ((uint(lights.shadow_params.w) & (1u << uint(i))) == 0u) return 1.0;
      return shadow_cascade_sample(i, world_position, N);
    }
  }
  return 1.0;
#endif
}

float d_ggx(float NoH, float a) {
  float a2 = a * a;
  float f = (NoH * a2 - NoH) * NoH + 1.0;
  return a2 / (PI * f * f);
}

float v_smith_ggx_correlated(float NoV, float NoL, float a) {
  float a2 = a * a;
  float lv = NoL * sqrt((NoV - NoV * a2) * NoV + a2);
  float ll = NoV * sqrt((NoL - NoL * a2) * NoL + a2);
  return 0.5 / max(lv + ll, 1e-5);
}

vec3 f_schlick(vec3 f0, float VoH) {
  return f0 + (vec3(1.0) - f0) * pow(1.0 - VoH, 5.0);
}

vec3 brdf(PbrInput p, vec3 L, vec3 diffuse_color, vec3 f0, float a) {
  vec3 H = normalize(L + p.V);
  float NoL = clamp(dot(p.N, L), 0.0, 1.0);
  float NoV = max(dot(p.N, p.V), 1e-4);
  float NoH = clamp(dot(p.N, H), 0.0, 1.0);
  float VoH = clamp(dot(p.V, H), 0.0, 1.0);
  vec3 specular = d_ggx(NoH, a) * v_smith_ggx_correlated(NoV, NoL, a) * f_schlick(f0, VoH);
  vec3 diffuse = diffuse_color / PI;
  return (diffuse + specular) * NoL;
}

// Lit colour (linear) of a surface; alpha passes through.
vec4 pbr_lighting(PbrInput p) {
  float roughness = clamp(p.perceptual_roughness, 0.089, 1.0);
  float a = roughness * roughness;
  vec3 diffuse_color = p.base_color.rgb * (1.0 - p.metallic);
  vec3 f0 = 0.16 * p.reflectance * p.reflectance * (1.0 - p.metallic) + p.base_color.rgb * p.metallic;
  vec3 color = vec3(0.0);
#ifdef SUN
  vec3 L = normalize(lights.sun_direction.xyz);
  float shadow = sun_shadow(p.world_position, p.N, p.view_depth);
  color += brdf(p, L, diffuse_color, f0, a) * lights.sun_color.rgb * shadow;
#endif
#ifdef POINT_LIGHTS
  for (int i = 0; i < min(lights.point_count.x, MAX_POINT_LIGHTS); ++i) {
    vec3 to_light = lights.point_position_range[i].xyz - p.world_position;
    float d2 = max(dot(to_light, to_light), 1e-4);
    float range = lights.point_position_range[i].w;
    float falloff = clamp(1.0 - (d2 * d2) / (range * range * range * range), 0.0, 1.0);
    float attenuation = falloff * falloff / d2;
    color += brdf(p, to_light * inversesqrt(d2), diffuse_color, f0, a) * lights.point_color[i].rgb * attenuation;
  }
#endif
  // Ambient: diffuse and a rough specular term.
  color += (diffuse_color + f0 * (1.0 - roughness) * 0.5) * lights.ambient.rgb * p.occlusion;
  color += p.emissive;
  return vec4(color, p.base_color.a);
}

// The standard material's inputs at this fragment.
PbrInput pbr_standard_input(vec3 world_position, vec3 world_normal, vec4 world_tangent, vec2 uv0, vec2 uv1,
                            vec4 vertex_color, float view_depth, bool front_facing) {
  PbrInput p;
  p.base_color = material.base_color * vertex_color;
#ifdef MATERIAL_BASE_TEXTURE
  p.base_color *= texture(base_color_texture, uv0);
#endif
  p.emissive = material.emissive.rgb;
#ifdef MATERIAL_EMISSIVE_TEXTURE
  p.emissive *= texture(emissive_texture, uv0).rgb;
#endif
  p.perceptual_roughness = material.params.x;
  p.metallic = material.params.y;
#if defined(MATERIAL_METALLIC_ROUGHNESS_TEXTURE) && !defined(MATERIAL_UNLIT)
  vec4 mr = texture(metallic_roughness_texture, uv0);
  p.perceptual_roughness *= mr.g;
  p.metallic *= mr.b;
#endif
  p.reflectance = material.params.z;
  p.occlusion = 1.0;
#if defined(MATERIAL_OCCLUSION_TEXTURE) && !defined(MATERIAL_UNLIT)
  p.occlusion = texture(occlusion_texture, uv1).r;
#endif
#ifdef AMBIENT_OCCLUSION
  p.occlusion *= screen_ambient_occlusion();
#endif
  vec3 N = normalize(world_normal);
  if (!front_facing) N = -N;
#if defined(MATERIAL_NORMAL_MAP) && !defined(MATERIAL_UNLIT)
  if (dot(world_tangent.xyz, world_tangent.xyz) > 0.0) {
    vec3 T = normalize(world_tangent.xyz - N * dot(N, world_tangent.xyz));
    vec3 B = cross(N, T) * (world_tangent.w < 0.0 ? -1.0 : 1.0);
    vec3 t = texture(normal_map_texture, uv0).rgb * 2.0 - 1.0;
    N = normalize(mat3(T, B, N) * t);
  }
#endif
  p.N = N;
  p.world_position = world_position;
  p.V = normalize(view.camera_position.xyz - world_position);
  p.view_depth = view_depth;
  return p;
}

// Alpha handling common to every material: discards cut-out fragments and
// returns the colour to write.
vec4 pbr_finish(vec4 lit, vec3 world_position) {
#if defined(MATERIAL_ALPHA_MASK)
  // Only cut-out programs carry the discard: a shader that may discard cannot
  // test depth early.
  if (lit.a < material.params.w) discard;
  lit.a = 1.0;
#elif !defined(MATERIAL_ALPHA_BLEND) && !defined(MATERIAL_ALPHA_ADD)
  lit.a = 1.0;
#endif
#if defined(MATERIAL_FOG) && defined(DISTANCE_FOG)
  lit.rgb = apply_distance_fog(lit.rgb, world_position);
#endif
#ifdef MATERIAL_ALPHA_BLEND
  lit.rgb *= lit.a;  // premultiplied
#endif
  return lit;
}
