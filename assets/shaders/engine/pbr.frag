#version 450 core
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"

layout(location = 0) out vec4 out_color;

void main() {
  PbrInput p = pbr_standard_input(mesh_world_position(), mesh_world_normal(), mesh_world_tangent(), mesh_uv0(),
                                  mesh_uv1(), mesh_color(), mesh_view_depth(), gl_FrontFacing);
#ifdef MATERIAL_UNLIT
  vec4 lit = vec4(p.base_color.rgb + p.emissive, p.base_color.a);
#else
  vec4 lit = pbr_lighting(p);
#endif
  out_color = pbr_finish(lit, mesh_world_position());
}
