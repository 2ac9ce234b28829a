#version 450 core
// One step down the bloom chain: a 13-tap filter; the first step also applies
// the soft threshold. ONLY_ABOVE_THRESHOLD (the first step into a level
// cleared to (0, 0, 0, 1)) leaves the pixels with nothing above the
// threshold as they are, which is what they would get written, so that an
// occlusion query counts only the others.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec4 u_threshold;  // x threshold, y softness, z 1 on the first step

vec3 soft_threshold(vec3 c) {
  float brightness = max(c.r, max(c.g, c.b));
  float knee = u_threshold.x * u_threshold.y;
  float soft = clamp(brightness - u_threshold.x + knee, 0.0, 2.0 * knee);
  soft = soft * soft / (4.0 * knee + 1e-4);
  float contribution = max(soft, brightness - u_threshold.x) / max(brightness, 1e-4);
  return c * contribution;
}

void main() {
  vec2 t = 1.0 / vec2(textureSize(source, 0));
  vec3 a = texture(source, v_uv + t * vec2(-2, 2)).rgb;
  vec3 b = texture(source, v_uv + t * vec2(0, 2)).rgb;
  vec3 c = texture(source, v_uv + t * vec2(2, 2)).rgb;
  vec3 d = texture(source, v_uv + t * vec2(-2, 0)).rgb;
  vec3 e = texture(source, v_uv).rgb;
  vec3 f = texture(source, v_uv + t * vec2(2, 0)).rgb;
  vec3 g = texture(source, v_uv + t * vec2(-2, -2)).rgb;
  vec3 h = texture(source, v_uv + t * vec2(0, -2)).rgb;
  vec3 i = texture(source, v_uv + t * vec2(2, -2)).rgb;
  vec3 j = texture(source, v_uv + t * vec2(-1, 1)).rgb;
  vec3 k = texture(source, v_uv + t * vec2(1, 1)).rgb;
  vec3 l = texture(source, v_uv + t * vec2(-1, -1)).rgb;
  vec3 m = texture(source, v_uv + t * vec2(1, -1)).rgb;
  vec3 color = e * 0.125 + (a + c + g + i) * 0.03125 + (b + d + f + h) * 0.0625 + (j + k + l + m) * 0.125;
  if (u_threshold.z > 0.5 && u_threshold.x > 0.0) color = soft_threshold(color);
#ifdef ONLY_ABOVE_THRESHOLD
  if (all(lessThanEqual(color, vec3(0.0)))) discard;
#endif
  out_color = vec4(max(color, vec3(0.0)), 1.0);
}
