#version 450 core
// HDR scene colour to display colour (sRGB-encoded).
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D bloom_texture;
layout(location = 0) uniform int u_tonemapper;  // 0 none (clamp), 1 Reinhard luminance, 2 ACES fitted
layout(location = 1) uniform float u_exposure;
layout(location = 2) uniform float u_bloom_intensity;  // 0: no bloom
layout(location = 3) uniform int u_bloom_energy_conserving;  // 0: added on top

vec3 aces_fitted(vec3 x) {
  const float a = 2.51, b = 0.03, c = 2.43, d = 0.59, e = 0.14;
  return clamp((x * (a * x + b)) / (x * (c * x + d) + e), 0.0, 1.0);
}

vec3 srgb_encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
  vec4 src = texture(source, v_uv);
  vec3 c = src.rgb;
  if (u_bloom_intensity > 0.0) {
    vec3 glow = texture(bloom_texture, v_uv).rgb;
    c = u_bloom_energy_conserving != 0 ? mix(c, glow, min(u_bloom_intensity, 1.0)) : c + glow * u_bloom_intensity;
  }
  c *= u_exposure;
  if (u_tonemapper == 1) {
    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = c / (1.0 + l);
  } else if (u_tonemapper == 2) {
    c = aces_fitted(c);
  }
  out_color = vec4(srgb_encode(c), 1.0);
}
