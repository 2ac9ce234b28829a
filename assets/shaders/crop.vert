#version 450 core
// Crop cards: each corner bends with the patch-local wind by its height
// fraction (uv1.y) and sways in gusts that travel across the field; the
// root (the corner minus its offset in the tangent slot) sets the gust's
// phase, so a plant's corners move together.
#define VERTEX_STAGE
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"

layout(std140, binding = BINDING_0) uniform CropWind { vec4 wind; } crop_wind;
layout(std140, binding = BINDING_2) uniform CropParams { vec4 crop; } crop_params;
layout(std140, binding = BINDING_3) uniform CropYoung { vec4 tint_young; } crop_young;

void main() {
  vec3 p = a_position;
  float h = max(a_color.w, 1e-3);
  vec2 root = p.xz - a_tangent.xz;
  float stiffness = clamp(crop_params.crop.x, 0.0, 1.0);
  float gust_phase = dot(root, crop_wind.wind.xz) * crop_young.tint_young.w - view.time.x * 2.1 + a_uv1.x * 6.2832;
  float gust = 0.65 + 0.35 * sin(gust_phase);
  float lean = a_uv1.y * a_uv1.y * crop_wind.wind.w * gust * (1.0 - 0.75 * stiffness) * 0.6;
  // Lean sideways and sink a little so the card keeps about its length.
  p.xz += crop_wind.wind.xz * (lean * h);
  p.y -= 0.5 * lean * lean * h;

  mat4 model = instance_world_from_local();
  vec4 world = model * vec4(p, 1.0);
  v_world_position = world.xyz;
  v_world_normal = normalize(mat3(model) * vec3(0.0, 1.0, 0.0));
  v_world_tangent = vec4(mat3(model) * vec3(1.0, 0.0, 0.0), 1.0);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  v_view_depth = -(view.view_from_world * world).z;
  gl_Position = view.clip_from_world * world;
}
