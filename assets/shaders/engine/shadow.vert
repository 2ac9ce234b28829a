#version 450 core
#define VERTEX_STAGE
#include "engine/mesh_vertex.glsl"

layout(location = 0) uniform mat4 u_clip_from_world;
#if defined(MATERIAL_ALPHA_MASK) && defined(MATERIAL_BASE_TEXTURE)
layout(location = 0) out vec2 v_uv0;
#endif

void main() {
#if defined(MATERIAL_ALPHA_MASK) && defined(MATERIAL_BASE_TEXTURE)
  v_uv0 = a_uv0;
#endif
  gl_Position = u_clip_from_world * (instance_world_from_local() * vec4(a_position, 1.0));
}
