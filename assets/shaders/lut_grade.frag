#version 450 core
// Colour grading of the tone-mapped picture: each pixel looked up in the
// tables that contribute to the blend now (sampled at texel centres, so an
// identity table changes nothing), each one mixed over the ones before by
// its weight, and the whole faded in by the switch.
//
// The processor picks the tables and builds one program per count
// (LUT_TABLES 1 to 3): a software rasteriser samples every table a program
// names, weighted 0 or not, and a 3-D lookup is the costliest thing here.
// The full blend is night, day by the daylight, then space by the altitude.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

#ifndef LUT_TABLES
#define LUT_TABLES 3
#endif

layout(binding = 0) uniform sampler2D source;
layout(binding = 2) uniform sampler3D table0;
#if LUT_TABLES >= 2
layout(binding = 3) uniform sampler3D table1;
#endif
#if LUT_TABLES >= 3
layout(binding = 4) uniform sampler3D table2;
#endif
layout(std140, binding = 6) uniform LutBlend {
  float enabled;
  float weight1;  // of table1 over table0
  float weight2;  // of table2 over the two before
  float spare;
} blend;

vec3 look_up(sampler3D table, vec3 c) {
  float n = float(textureSize(table, 0).x);
  vec3 at = clamp(c, 0.0, 1.0) * ((n - 1.0) / n) + 0.5 / n;
  return texture(table, at).rgb;
}

void main() {
  vec4 c = texture(source, v_uv);
  vec3 graded = look_up(table0, c.rgb);
#if LUT_TABLES >= 2
  graded = mix(graded, look_up(table1, c.rgb), blend.weight1);
#endif
#if LUT_TABLES >= 3
  graded = mix(graded, look_up(table2, c.rgb), blend.weight2);
#endif
  out_color = vec4(mix(c.rgb, graded, clamp(blend.enabled, 0.0, 1.0)), c.a);
}
