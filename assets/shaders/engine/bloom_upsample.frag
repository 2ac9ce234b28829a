#version 450 core
// One step up the bloom chain: a 3x3 tent, added onto the larger level.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform float u_weight;
// The tent's reach along x and y, in texels.
layout(location = 1) uniform vec2 u_scale;

void main() {
  vec2 t = u_scale / vec2(textureSize(source, 0));
  vec3 s = texture(source, v_uv).rgb * 4.0;
  s += (texture(source, v_uv + vec2(-t.x, 0)).rgb + texture(source, v_uv + vec2(t.x, 0)).rgb +
        texture(source, v_uv + vec2(0, -t.y)).rgb + texture(source, v_uv + vec2(0, t.y)).rgb) * 2.0;
  s += texture(source, v_uv - t).rgb + texture(source, v_uv + t).rgb + texture(source, v_uv + vec2(t.x, -t.y)).rgb +
       texture(source, v_uv + vec2(-t.x, t.y)).rgb;
  out_color = vec4(s / 16.0 * u_weight, 1.0);
}
