#version 450 core
// The occlusion averaged over the 4 x 4 tile its sampling turns over, in
// four filtered reads of 2 x 2 texels each; a read whose surface lies apart
// from this pixel's (its depth more than 5 % off) is left out, so the average
// does not reach across silhouettes.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec2 out_occlusion;
layout(binding = 0) uniform sampler2D raw;  // filtered

void main() {
  vec2 size = vec2(textureSize(raw, 0));
  vec2 here = texelFetch(raw, ivec2(gl_FragCoord.xy), 0).rg;
  // Between texels p - 2 and p - 1, and p and p + 1, on each axis.
  vec2 base = floor(gl_FragCoord.xy);
  float sum = 0.0;
  float weight = 0.0;
  for (int i = 0; i < 4; ++i) {
    vec2 at = base + vec2((i & 1) == 0 ? -1.0 : 1.0, (i & 2) == 0 ? -1.0 : 1.0);
    vec2 s = texture(raw, at / size).rg;
    float w = abs(s.g - here.g) <= 0.05 * here.g ? 1.0 : 0.0;
    sum += s.r * w;
    weight += w;
  }
  out_occlusion = vec2(weight > 0.0 ? sum / weight : here.r, here.g);
}
