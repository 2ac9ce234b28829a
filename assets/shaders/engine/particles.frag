// A particle's colour times the sample of each texture slot that has an
// image, premultiplied for the blend. A slot without one counts as white and
// is not sampled: under a dense cloud every sample is paid per covered pixel.
in vec2 v_uv;
in vec4 v_color;

layout(binding = 0) uniform sampler2D u_slot0;
layout(binding = 1) uniform sampler2D u_slot1;
layout(binding = 2) uniform sampler2D u_slot2;
layout(binding = 3) uniform sampler2D u_slot3;
layout(location = 40) uniform uint u_bound_slots;  // bit i: slot i has an image

out vec4 o_color;

void main() {
  vec4 c = v_color;
  if ((u_bound_slots & 1u) != 0u) c *= texture(u_slot0, v_uv);
  if ((u_bound_slots & 2u) != 0u) c *= texture(u_slot1, v_uv);
  if ((u_bound_slots & 4u) != 0u) c *= texture(u_slot2, v_uv);
  if ((u_bound_slots & 8u) != 0u) c *= texture(u_slot3, v_uv);
  o_color = vec4(c.rgb * c.a, c.a);
}
