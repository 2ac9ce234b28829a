#version 450 core
#include "engine/standard_material.glsl"

#if defined(MATERIAL_ALPHA_MASK) && defined(MATERIAL_BASE_TEXTURE)
layout(location = 0) in vec2 v_uv0;
#endif

void main() {
  // Cut-out casters leave holes in their shadow too. Other casters build
  // without the discard: an empty shader lets the rasteriser test and write
  // depth early.
#ifdef MATERIAL_ALPHA_MASK
  float a = material.base_color.a;
#ifdef MATERIAL_BASE_TEXTURE
  a *= texture(base_color_texture, v_uv0).a;
#endif
  if (a < material.params.w) discard;
#endif
}
