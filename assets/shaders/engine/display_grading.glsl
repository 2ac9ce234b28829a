// Colour grading of the display picture, in the draw that writes it rather
// than in a full-screen pass of its own: each pixel looked up in up to three
// 3-D colour tables (GRADING_TABLES 1 to 3; sampled at texel centres, so an
// identity table changes nothing), each one mixed over the ones before by
// its weight, and the whole faded in by the strength. A software rasteriser
// samples every table a program names, weighted 0 or not, so the count is a
// definition rather than a weight of 0. Without GRADING_TABLES the picture
// passes as it is.
#if defined(GRADING_TABLES)
layout(binding = 2) uniform sampler3D grading_table0;
#if GRADING_TABLES >= 2
layout(binding = 3) uniform sampler3D grading_table1;
#endif
#if GRADING_TABLES >= 3
layout(binding = 4) uniform sampler3D grading_table2;
#endif
// x the strength, y the weight of table 1 over table 0, z that of table 2
// over the two before.
layout(location = 4) uniform vec3 u_grading;

vec3 grading_look_up(sampler3D table, vec3 c) {
  float n = float(textureSize(table, 0).x);
  return texture(table, c * ((n - 1.0) / n) + 0.5 / n).rgb;
}

// `c` is display-encoded. The tables grade the levels an 8-bit display
// picture holds: the colour is taken to those levels first, so the picture
// is the one grading the stored picture gives.
vec4 grade_display(vec4 c) {
  c = roundEven(clamp(c, 0.0, 1.0) * 255.0) / 255.0;
  vec3 graded = grading_look_up(grading_table0, c.rgb);
#if GRADING_TABLES >= 2
  graded = mix(graded, grading_look_up(grading_table1, c.rgb), u_grading.y);
#endif
#if GRADING_TABLES >= 3
  graded = mix(graded, grading_look_up(grading_table2, c.rgb), u_grading.z);
#endif
  return vec4(mix(c.rgb, graded, clamp(u_grading.x, 0.0, 1.0)), c.a);
}
#else
vec4 grade_display(vec4 c) { return c; }
#endif
