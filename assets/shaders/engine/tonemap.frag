#version 450 core
// HDR scene colour to display colour (sRGB-encoded). Specialised by the view:
// TONEMAP_REINHARD_LUMINANCE or TONEMAP_ACES_FITTED (none: clamp),
// BLOOM_ADDITIVE or BLOOM_ENERGY_CONSERVING when a glow is composited, and
// COVERAGE for a view laid over the output: the scene's alpha is kept and the
// colour premultiplied by it; STRAIGHT_ALPHA for a view into an image that
// clears to a see-through colour: the alpha is kept and the colour is not
// multiplied by it (the picture is saved as it is, as an icon with a
// transparent ground). ENCODED_SOURCE: the source is an 8-bit picture read
// without decoding, the display picture already, copied as it is.
// GRADING_TABLES: the view's colour grading (engine/display_grading.glsl),
// on the display colour before the coverage multiplies it.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D bloom_texture;
layout(location = 2) uniform float u_bloom_intensity;

#include "engine/display_grading.glsl"

vec3 aces_fitted(vec3 x) {
  const float a = 2.51, b = 0.03, c = 2.43, d = 0.59, e = 0.14;
  return clamp((x * (a * x + b)) / (x * (c * x + d) + e), 0.0, 1.0);
}

vec3 srgb_encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
#if defined(ENCODED_SOURCE)
  out_color = vec4(texture(source, v_uv).rgb, 1.0);
  return;
#endif
  vec4 scene = texture(source, v_uv);
  vec3 c = scene.rgb;
#if defined(COVERAGE) || defined(STRAIGHT_ALPHA)
  // The scene colour is premultiplied: the curve applies to the colour itself.
  c = scene.a > 0.0 ? c / scene.a : vec3(0.0);
#endif
#if defined(BLOOM_ADDITIVE)
  c += texture(bloom_texture, v_uv).rgb * u_bloom_intensity;
#elif defined(BLOOM_ENERGY_CONSERVING)
  c = mix(c, texture(bloom_texture, v_uv).rgb, min(u_bloom_intensity, 1.0));
#endif
#if defined(TONEMAP_REINHARD_LUMINANCE)
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
  c = c / (1.0 + l);
#elif defined(TONEMAP_ACES_FITTED)
  c = aces_fitted(c);
#endif
#if defined(COVERAGE)
  float a = clamp(scene.a, 0.0, 1.0);
  out_color = vec4(grade_display(vec4(srgb_encode(c), 1.0)).rgb * a, a);
#elif defined(STRAIGHT_ALPHA)
  out_color = grade_display(vec4(srgb_encode(c), clamp(scene.a, 0.0, 1.0)));
#else
  out_color = grade_display(vec4(srgb_encode(c), 1.0));
#endif
}
