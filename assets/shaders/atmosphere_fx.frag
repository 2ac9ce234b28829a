#version 450 core
// The atmosphere pass over the scene's HDR colour, before bloom: shafts of
// light from the sun (the bright sky about it smeared towards each pixel,
// fading sample by sample, so the terrain's silhouette and the clouds cut
// them) and a broad warm glow about a low sun. What the processor decided
// arrives in one block: the sun's place on the screen (0 at the left and top)
// and intensity, the colour, and the glow's reach and fall-off, the decay
// per sample and the god-ray level's strength.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 2) uniform AtmosphereFx {
  vec4 sun;    // x, y on the screen; z intensity
  vec4 tint;   // rgb colour; w the glow's strength
  vec4 shape;  // x the glow's reach, y its fall-off, z the decay per sample, w the level's strength
} fx;

const int SAMPLES = 24;
// Only what shines brighter than this casts shafts: the sun and the sky
// right about it, not the sunlit ground.
const float BRIGHT = 0.9;

void main() {
  vec4 base = texture(source, v_uv);
  vec2 size = vec2(textureSize(source, 0));
  float aspect = size.x / max(size.y, 1.0);
  vec2 sun_uv = vec2(fx.sun.x, 1.0 - fx.sun.y);
  float strength = fx.sun.z * fx.shape.w;

  vec2 step_uv = (sun_uv - v_uv) / float(SAMPLES);
  vec2 uv = v_uv;
  float decay = 1.0;
  vec3 shafts = vec3(0.0);
  for (int i = 0; i < SAMPLES; ++i) {
    uv += step_uv;
    vec3 s = texture(source, uv).rgb;
    float l = dot(s, vec3(0.2126, 0.7152, 0.0722));
    shafts += s * (max(l - BRIGHT, 0.0) / max(l, 1e-4)) * decay;
    decay *= fx.shape.z;
  }
  shafts = min(shafts / float(SAMPLES), vec3(4.0)) * fx.tint.rgb * strength * 0.5;

  float dist = length((v_uv - sun_uv) * vec2(aspect, 1.0));
  float glow = pow(max(1.0 - dist / max(fx.shape.x, 1e-3), 0.0), fx.shape.y) * fx.tint.w * strength;
  out_color = vec4(base.rgb + shafts + fx.tint.rgb * glow * 0.35, base.a);
}
