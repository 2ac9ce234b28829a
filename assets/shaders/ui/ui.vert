#version 450 core
// One quad per instance, clipped on the CPU's clip rectangle by shrinking the
// quad itself (clip rectangles are whole pixels), in window pixels with the
// origin at the top left.
#include "ui/instance.glsl"

layout(location = 0) uniform vec2 u_target;
layout(location = 1) uniform int u_first;

layout(location = 0) out vec2 v_local;  // pixels from the rectangle's top-left corner
layout(location = 1) out vec2 v_uv;
// The instance's data the fragments need, handed on flat: reading the storage
// buffer per fragment costs a software rasteriser dearly.
layout(location = 2) flat out vec4 v_color;
layout(location = 3) flat out vec4 v_border_color;
layout(location = 4) flat out vec4 v_radius;
layout(location = 5) flat out vec4 v_border;
layout(location = 6) flat out vec4 v_gradient;
layout(location = 7) flat out uvec4 v_info;
layout(location = 8) flat out vec2 v_size;

const vec2 CORNERS[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));

void main() {
  const int index = u_first + gl_InstanceID;
  const Instance inst = instances[index];
  const vec2 lo = max(inst.rect.xy, inst.clip.xy);
  const vec2 hi = max(min(inst.rect.zw, inst.clip.zw), lo);
  const vec2 p = mix(lo, hi, CORNERS[gl_VertexID]);
  const vec2 size = max(inst.rect.zw - inst.rect.xy, vec2(1e-6));
  v_local = p - inst.rect.xy;
  v_uv = mix(inst.uv.xy, inst.uv.zw, v_local / size);
  v_color = inst.color;
  v_border_color = inst.border_color;
  v_radius = inst.radius;
  v_border = inst.border;
  v_gradient = inst.gradient;
  v_info = inst.info;
  v_size = inst.rect.zw - inst.rect.xy;
  gl_Position = vec4(p.x / u_target.x * 2.0 - 1.0, 1.0 - p.y / u_target.y * 2.0, 0.0, 1.0);
}
