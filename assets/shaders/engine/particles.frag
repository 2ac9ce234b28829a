// A particle's colour times each texture slot's sample (unused slots are
// white), premultiplied for the blend.
in vec2 v_uv;
in vec4 v_color;

layout(binding = 0) uniform sampler2D u_slot0;
layout(binding = 1) uniform sampler2D u_slot1;
layout(binding = 2) uniform sampler2D u_slot2;
layout(binding = 3) uniform sampler2D u_slot3;

out vec4 o_color;

void main() {
  vec4 c = v_color * texture(u_slot0, v_uv) * texture(u_slot1, v_uv) * texture(u_slot2, v_uv) *
           texture(u_slot3, v_uv);
  o_color = vec4(c.rgb * c.a, c.a);
}
