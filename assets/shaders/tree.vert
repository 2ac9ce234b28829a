#version 450 core
// Trees: full models (colour x = 1) and impostor cards (colour x = 0), both
// unit tall and placed by their instance transform. The crown leans with the
// wind by the vertex's sway weight (uv1.y).
#define VERTEX_STAGE
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"

layout(std140, binding = BINDING_0) uniform TreeWind { vec4 wind; } tree_wind;
layout(std140, binding = BINDING_2) uniform TreeLod { vec4 lod; } tree_lod;

void main() {
  mat4 model = instance_world_from_local();
  vec4 world = model * vec4(a_position, 1.0);
  float height = length(model[1].xyz);
  world.xyz += tree_wind.wind.xyz * (a_uv1.y * tree_wind.wind.w * tree_lod.lod.z * height * 0.2);
  v_world_position = world.xyz;
  mat3 m3 = mat3(model);
  vec3 inv_scale2 = 1.0 / max(vec3(dot(m3[0], m3[0]), dot(m3[1], m3[1]), dot(m3[2], m3[2])), vec3(1e-20));
  v_world_normal = m3 * (a_normal * inv_scale2);
  v_world_tangent = vec4(m3 * a_tangent.xyz, a_tangent.w);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  v_view_depth = -(view.view_from_world * world).z;
  gl_Position = view.clip_from_world * world;
}
