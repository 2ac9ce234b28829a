#version 450 core
// Standard shading under the fog of war (ore-vein rocks and fog-aware props).
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"
#include "fog.glsl"

layout(location = 0) out vec4 out_color;

void main() {
  vec3 wp = mesh_world_position();
  PbrInput p = pbr_standard_input(wp, mesh_world_normal(), mesh_world_tangent(), mesh_uv0(), mesh_uv1(), mesh_color(),
                                  mesh_view_depth(), gl_FrontFacing);
#ifdef MATERIAL_UNLIT
  vec4 lit = vec4(p.base_color.rgb + p.emissive, p.base_color.a);
#else
  vec4 lit = pbr_lighting(p);
#endif
  lit.rgb = apply_fog_of_war(lit.rgb, wp);
  out_color = pbr_finish(lit, wp);
}
