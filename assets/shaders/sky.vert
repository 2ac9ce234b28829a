#version 450 core
// The sky's dome and its two shells around the planet: spheres of radius 1
// placed and scaled by their transform. Their fragment stages work from the
// world position alone (the ray from the eye through it), so the facets of
// the sphere never show.
#define VERTEX_STAGE
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"

void main() {
  vec4 world = instance_world_from_local() * vec4(a_position, 1.0);
  v_world_position = world.xyz;
  v_world_normal = a_normal;
  v_uv0 = a_uv0;
  gl_Position = view.clip_from_world * world;
}
