#version 450 core
#include "engine/standard_material.glsl"

layout(location = 0) in vec2 v_uv0;

void main() {
  // Cut-out casters leave holes in their shadow too.
  if (material.flags.y == ALPHA_MASK) {
    float a = material.base_color.a;
    if ((material.flags.x & TEX_BASE) != 0u) a *= texture(base_color_texture, v_uv0).a;
    if (a < material.params.w) discard;
  }
}
