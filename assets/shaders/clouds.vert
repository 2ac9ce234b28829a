#version 450 core
// The cloud shell: the sphere placed by its transform, as the dome and the
// limb are, with the weather field's noise and climate terms over each
// corner passed on (colour x): they change over hundreds of units, more
// slowly than the shell's corners lie apart, so the march reads them
// interpolated instead of evaluating six noise octaves for every pixel (the
// narrow bells of the server's zones it adds itself).
#define VERTEX_STAGE
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"
#include "weather_field.glsl"

layout(std140, binding = BINDING_2) uniform CloudClimate { vec4 climate; } cloud_climate;

void main() {
  vec4 world = instance_world_from_local() * vec4(a_position, 1.0);
  v_world_position = world.xyz;
  v_world_normal = a_normal;
  v_uv0 = a_uv0;
  v_color = vec4(weather_base(normalize(world.xyz), cloud_climate.climate), 0.0, 0.0, 1.0);
  gl_Position = view.clip_from_world * world;
}
