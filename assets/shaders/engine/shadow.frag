#version 450 core
#include "engine/standard_material.glsl"

layout(location = 0) in vec2 v_uv0;

void main() {
  // Cut-out casters leave holes in their shadow too. Other casters build
  // without the discard: an empty shader lets the rasteriser test and write
  // depth early.
#ifdef MATERIAL_ALPHA_MASK
  float a = material.base_color.a;
  if ((material.flags.x & TEX_BASE) != 0u) a *= texture(base_color_texture, v_uv0).a;
  if (a < material.params.w) discard;
#endif
}
