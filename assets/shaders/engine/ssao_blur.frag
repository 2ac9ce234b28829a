#version 450 core
// The occlusion averaged over the 4 x 4 tile its sampling turns over, each
// neighbour only when it lies on the same surface (its depth within 5 %), so
// the average does not reach across silhouettes.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec2 out_occlusion;
layout(binding = 0) uniform sampler2D raw;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 last = textureSize(raw, 0) - 1;
  vec2 here = texelFetch(raw, p, 0).rg;
  if (here.g <= 0.0) {
    out_occlusion = here;
    return;
  }
  float sum = 0.0;
  float weight = 0.0;
  for (int y = -2; y <= 1; ++y) {
    for (int x = -2; x <= 1; ++x) {
      vec2 s = texelFetch(raw, clamp(p + ivec2(x, y), ivec2(0), last), 0).rg;
      float w = abs(s.g - here.g) <= 0.05 * here.g ? 1.0 : 0.0;
      sum += s.r * w;
      weight += w;
    }
  }
  out_occlusion = vec2(sum / max(weight, 1.0), here.g);
}
