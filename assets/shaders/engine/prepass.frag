#version 450 core
// The prepasses' fragment stage. Without PREPASS_MOTION: the surface's
// view-space normal (n / 2 + 1 / 2), facing the viewer. With it: how far the
// surface moved on screen since the last frame (uv units), written only
// where it is the surface the scene shows.
#include "engine/standard_material.glsl"

#if defined(MATERIAL_ALPHA_MASK) && defined(MATERIAL_BASE_TEXTURE)
layout(location = 0) in vec2 v_uv0;
#endif
#ifdef PREPASS_MOTION
layout(location = 1) in vec4 v_clip_now;
layout(location = 2) in vec4 v_clip_before;
layout(binding = 5) uniform sampler2D scene_depth;
// 1: the item drawn a pixel aside, written where it lies in front of what
// the pixel shows.
layout(location = 7) uniform float u_fringe;
layout(location = 0) out vec2 out_motion;
#else
layout(location = 1) in vec3 v_view_normal;
layout(location = 0) out vec4 out_normal;
#endif

void main() {
  // As in the shadow pass, only cut-out programs carry a discard.
#ifdef MATERIAL_ALPHA_MASK
  float a = material.base_color.a;
#ifdef MATERIAL_BASE_TEXTURE
  a *= texture(base_color_texture, v_uv0).a;
#endif
  if (a < material.params.w) discard;
#endif
#ifdef PREPASS_MOTION
  // Another surface in front (or a hole of a cut-out) keeps its own motion.
  float scene = texelFetch(scene_depth, ivec2(gl_FragCoord.xy), 0).r;
  float off = gl_FragCoord.z - scene;
  if (u_fringe > 0.5 ? off < -0.01 * scene : abs(off) > 0.01 * max(scene, gl_FragCoord.z)) discard;
  out_motion = (v_clip_now.xy / v_clip_now.w - v_clip_before.xy / v_clip_before.w) * 0.5;
#else
  vec3 n = normalize(v_view_normal);
  if (!gl_FrontFacing) n = -n;
  out_normal = vec4(n * 0.5 + 0.5, 1.0);
#endif
}
