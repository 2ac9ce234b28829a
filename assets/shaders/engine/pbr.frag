#version 450 core
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"

layout(location = 0) out vec4 out_color;

void main() {
  PbrInput p = pbr_standard_input(v_world_position, v_world_normal, v_world_tangent, v_uv0, v_uv1, v_color,
                                  v_view_depth, gl_FrontFacing);
  vec4 lit = material.flags.z != 0u ? vec4(p.base_color.rgb + p.emissive, p.base_color.a) : pbr_lighting(p);
  out_color = pbr_finish(lit, v_world_position);
}
