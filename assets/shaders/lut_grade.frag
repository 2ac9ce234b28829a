#version 450 core
// Colour grading of the tone-mapped picture: each pixel looked up in the
// three 3-D tables (sampled at texel centres, so an identity table changes
// nothing), the night table blended into the day one as the daylight goes,
// the space table over both with the camera's altitude, and the whole
// faded in by the switch.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

layout(binding = 0) uniform sampler2D source;
layout(binding = 2) uniform sampler3D day_table;
layout(binding = 3) uniform sampler3D night_table;
layout(binding = 4) uniform sampler3D space_table;
layout(std140, binding = 6) uniform LutGrading {
  float altitude_weight;
  float enabled;
  float daylight_weight;
  float spare;
} grading;

vec3 look_up(sampler3D table, vec3 c) {
  float n = float(textureSize(table, 0).x);
  vec3 at = clamp(c, 0.0, 1.0) * ((n - 1.0) / n) + 0.5 / n;
  return texture(table, at).rgb;
}

void main() {
  vec4 c = texture(source, v_uv);
  vec3 ground = mix(look_up(night_table, c.rgb), look_up(day_table, c.rgb), grading.daylight_weight);
  vec3 graded = mix(ground, look_up(space_table, c.rgb), grading.altitude_weight);
  out_color = vec4(mix(c.rgb, graded, clamp(grading.enabled, 0.0, 1.0)), c.a);
}
