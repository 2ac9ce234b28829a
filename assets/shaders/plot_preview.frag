#version 450 core
// The composite editor's farm plot: the terrain's `farm_surface_at` on a flat
// quad, with the same plot-local coordinates in world units, blended over
// the preview ground by the plot's coverage (its soft border).
#include "engine/pbr.glsl"
#include "engine/mesh_io.glsl"
#include "farm.glsl"

// The block holds the rect's members themselves, in `FarmRect`'s layout.
layout(std140, binding = BINDING_100) uniform PlotRect {
  vec3 center;
  float half_x;
  vec3 tangent;
  float half_z;
  vec3 bitangent;
  float edge_fade;
  vec3 soil_lo;
  float furrow_pitch;
  vec3 soil_hi;
  float furrow_depth;
  float grain;
  float roughness;
} plot;

layout(location = 0) out vec4 out_color;

void main() {
  vec3 wp = mesh_world_position();
  FarmRect rect = FarmRect(plot.center, plot.half_x, plot.tangent, plot.half_z, plot.bitangent, plot.edge_fade,
                           plot.soil_lo, plot.furrow_pitch, plot.soil_hi, plot.furrow_depth, plot.grain, plot.roughness);
  vec3 d = wp - rect.center;
  float roughness;
  vec4 soil = farm_surface_at(rect, vec2(dot(d, rect.tangent), dot(d, rect.bitangent)), roughness);
  if (soil.a <= 0.0) discard;
  PbrInput p = pbr_standard_input(wp, mesh_world_normal(), mesh_world_tangent(), mesh_uv0(), mesh_uv1(), vec4(1.0),
                                  mesh_view_depth(), gl_FrontFacing);
  p.base_color = vec4(soil.rgb * material.base_color.rgb, soil.a * material.base_color.a);
  p.perceptual_roughness *= roughness;
  out_color = pbr_finish(pbr_lighting(p), wp);
}
