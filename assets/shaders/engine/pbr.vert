#version 450 core
#define VERTEX_STAGE
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"

void main() {
  mat4 model = instance_world_from_local();
  vec4 world = model * vec4(a_position, 1.0);
#ifdef VARYING_WORLD_POSITION
  v_world_position = world.xyz;
#endif
#ifdef VARYING_NORMAL
  // Inverse-transpose of a rotation-and-scale matrix without a matrix inverse
  // (vertex work is what a software rasteriser pays for).
  mat3 m3 = mat3(model);
  vec3 inv_scale2 = 1.0 / max(vec3(dot(m3[0], m3[0]), dot(m3[1], m3[1]), dot(m3[2], m3[2])), vec3(1e-20));
  v_world_normal = m3 * (a_normal * inv_scale2);
#endif
#ifdef VARYING_TANGENT
  v_world_tangent = vec4(mat3(model) * a_tangent.xyz, a_tangent.w);
#endif
#ifdef VARYING_UV0
  v_uv0 = a_uv0;
#endif
#ifdef VARYING_UV1
  v_uv1 = a_uv1;
#endif
#ifdef VARYING_COLOR
  v_color = a_color;
#endif
#ifdef VARYING_VIEW_DEPTH
  v_view_depth = -(view.view_from_world * world).z;
#endif
  gl_Position = view.clip_from_world * world;
}
