// Value noise in [0, 1) as the processor's own (planet::value_noise3): the
// hash of the eight lattice corners blended by smoothstep. Shaders that
// redraw a field the game also evaluates on the processor (the weather) must
// match it; the fog's haze shares it so there is one noise to keep.

float value_hash3(vec3 c) {
  vec3 p = fract(c * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}

float value_noise3(vec3 p) {
  vec3 c = floor(p);
  vec3 f = p - c;
  vec3 w = f * f * (3.0 - 2.0 * f);
  float x00 = mix(value_hash3(c), value_hash3(c + vec3(1, 0, 0)), w.x);
  float x10 = mix(value_hash3(c + vec3(0, 1, 0)), value_hash3(c + vec3(1, 1, 0)), w.x);
  float x01 = mix(value_hash3(c + vec3(0, 0, 1)), value_hash3(c + vec3(1, 0, 1)), w.x);
  float x11 = mix(value_hash3(c + vec3(0, 1, 1)), value_hash3(c + vec3(1, 1, 1)), w.x);
  return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}
