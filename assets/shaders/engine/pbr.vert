#version 450 core
#define VERTEX_STAGE
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"

void main() {
  mat4 model = instance_world_from_local();
  vec4 world = model * vec4(a_position, 1.0);
  mat3 normal_matrix = transpose(inverse(mat3(model)));
  v_world_position = world.xyz;
  v_world_normal = normal_matrix * a_normal;
  v_world_tangent = vec4(mat3(model) * a_tangent.xyz, a_tangent.w);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  v_view_depth = -(view.view_from_world * world).z;
  gl_Position = view.clip_from_world * world;
}
