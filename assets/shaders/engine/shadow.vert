#version 450 core
#define VERTEX_STAGE
#include "engine/mesh_vertex.glsl"

layout(location = 0) uniform mat4 u_clip_from_world;
layout(location = 0) out vec2 v_uv0;

void main() {
  v_uv0 = a_uv0;
  gl_Position = u_clip_from_world * (instance_world_from_local() * vec4(a_position, 1.0));
}
