#version 450 core
// The prepasses' vertex stage, placing vertices as the standard material's
// does. Without PREPASS_MOTION: the view-space normal, for ambient occlusion.
// With it: where the vertex lies on screen this frame and where it lay in the
// last one (the item's last transform in `previous_world_from_local`, and
// with PREVIOUS_JOINTS the last joint palette), both without the jitter.
#define VERTEX_STAGE
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"

#if defined(MATERIAL_ALPHA_MASK) && defined(MATERIAL_BASE_TEXTURE)
layout(location = 0) out vec2 v_uv0;
#endif
#ifdef PREPASS_MOTION
layout(location = 1) out vec4 v_clip_now;
layout(location = 2) out vec4 v_clip_before;
// The drawn items' last transforms, in draw order from `u_first` (the
// draw's first instance).
layout(std430, binding = 2) readonly buffer PreviousTransforms { mat4 previous_world_from_local[]; };
layout(location = 1) uniform int u_first;
// Clip-space offset of the whole item: the motion pass draws it a pixel to
// each side to reach the pixels around its silhouette.
layout(location = 6) uniform vec2 u_shift;
#ifdef PREVIOUS_JOINTS
layout(std430, binding = 1) readonly buffer PreviousJoints { mat4 joint_matrices[]; } previous_skin;
mat4 previous_local_from_bind() {
  float total = a_weights.x + a_weights.y + a_weights.z + a_weights.w;
  if (!(total > 0.0)) return mat4(1.0);
  vec4 w = a_weights / total;
  uvec4 j = min(uvec4(a_joints), uvec4(uint(previous_skin.joint_matrices.length()) - 1u));
  return w.x * previous_skin.joint_matrices[j.x] + w.y * previous_skin.joint_matrices[j.y] +
         w.z * previous_skin.joint_matrices[j.z] + w.w * previous_skin.joint_matrices[j.w];
}
#endif
#else
layout(location = 1) out vec3 v_view_normal;
#endif

void main() {
  mat4 model = instance_world_from_local();
  vec4 world = model * vec4(a_position, 1.0);
#if defined(MATERIAL_ALPHA_MASK) && defined(MATERIAL_BASE_TEXTURE)
  v_uv0 = a_uv0;
#endif
#ifdef PREPASS_MOTION
  v_clip_now = view.unjittered_clip_from_world * world;
  mat4 item_before = previous_world_from_local[u_first + gl_InstanceID];
#if defined(PREVIOUS_JOINTS)
  mat4 before = item_before * previous_local_from_bind();
#elif defined(SKINNED)
  mat4 before = item_before * skin_local_from_bind();
#else
  mat4 before = item_before;
#endif
  v_clip_before = view.previous_clip_from_world * (before * vec4(a_position, 1.0));
#else
  mat3 m3 = mat3(model);
  vec3 inv_scale2 = 1.0 / max(vec3(dot(m3[0], m3[0]), dot(m3[1], m3[1]), dot(m3[2], m3[2])), vec3(1e-20));
  v_view_normal = mat3(view.view_from_world) * (m3 * (a_normal * inv_scale2));
#endif
  gl_Position = view.clip_from_world * world;
#ifdef PREPASS_MOTION
  gl_Position.xy += u_shift * gl_Position.w;
#endif
}
