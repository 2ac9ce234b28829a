#version 450 core
// Fast approximate anti-aliasing over the display-encoded image, then the
// view's colour grading when it has one (GRADING_TABLES). Alpha passes
// through: the coverage of a view laid over the output.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec2 u_edge;  // x edge threshold, y minimum edge threshold

#include "engine/display_grading.glsl"

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main() {
  vec2 t = 1.0 / vec2(textureSize(source, 0));
  vec4 m = texture(source, v_uv);
  vec3 rgb_m = m.rgb;
  float l_m = luma(rgb_m);
  float l_nw = luma(texture(source, v_uv + vec2(-1, 1) * t).rgb);
  float l_ne = luma(texture(source, v_uv + vec2(1, 1) * t).rgb);
  float l_sw = luma(texture(source, v_uv + vec2(-1, -1) * t).rgb);
  float l_se = luma(texture(source, v_uv + vec2(1, -1) * t).rgb);
  float l_min = min(l_m, min(min(l_nw, l_ne), min(l_sw, l_se)));
  float l_max = max(l_m, max(max(l_nw, l_ne), max(l_sw, l_se)));
  // Where the contrast is too low to be an edge the pixel stays as it is.
  // The grading runs once, after both outcomes: a software rasteriser runs
  // both sides of a branch its pixels disagree on.
  vec4 result = m;
  if (!(l_max - l_min < max(u_edge.y, l_max * u_edge.x))) {
    vec2 dir = vec2(-((l_nw + l_ne) - (l_sw + l_se)), (l_nw + l_sw) - (l_ne + l_se));
    float reduce = max((l_nw + l_ne + l_sw + l_se) * 0.03125, 1.0 / 128.0);
    float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * scale, vec2(-8.0), vec2(8.0)) * t;
    vec3 a = 0.5 * (texture(source, v_uv + dir * (1.0 / 3.0 - 0.5)).rgb +
                    texture(source, v_uv + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 b = a * 0.5 + 0.25 * (texture(source, v_uv - dir * 0.5).rgb + texture(source, v_uv + dir * 0.5).rgb);
    float l_b = luma(b);
    result = vec4((l_b < l_min || l_b > l_max) ? a : b, m.a);
  }
  out_color = grade_display(result);
}
