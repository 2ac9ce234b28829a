// An effect's particles as camera-facing quads, read straight from the ring:
// vertex 4s + k is corner k of slot s, so one indexed draw covers a run of
// slots (a software rasteriser runs its vertex pipeline once per instance,
// so an instance per particle weighed on the thread that draws). Dead and
// unused slots, and live ones whose colour has no alpha at their age (a
// fade's ends: they add nothing under either blend), collapse outside the
// clip volume.
#include "engine/view.glsl"

struct Particle {
  vec4 position_age;
  vec4 velocity_lifetime;  // lifetime 0: a slot never used
};
layout(std430, binding = 0) readonly buffer Ring { Particle particles[]; };

#define MAX_KEYS 8
layout(location = 0) uniform vec4 u_color_keys[MAX_KEYS];
layout(location = 8) uniform float u_color_ratios[MAX_KEYS];
layout(location = 16) uniform int u_color_count;
layout(location = 17) uniform float u_size_keys[MAX_KEYS];
layout(location = 25) uniform float u_size_ratios[MAX_KEYS];
layout(location = 33) uniform int u_size_count;

out vec2 v_uv;
out vec4 v_color;

vec4 sample_color(float t) {
  if (u_color_count <= 0) return vec4(1.0);
  if (t <= u_color_ratios[0]) return u_color_keys[0];
  for (int i = 1; i < u_color_count; ++i) {
    if (t <= u_color_ratios[i]) {
      float span = u_color_ratios[i] - u_color_ratios[i - 1];
      float f = span > 0.0 ? (t - u_color_ratios[i - 1]) / span : 1.0;
      return mix(u_color_keys[i - 1], u_color_keys[i], f);
    }
  }
  return u_color_keys[u_color_count - 1];
}

float sample_size(float t) {
  if (u_size_count <= 0) return 1.0;
  if (t <= u_size_ratios[0]) return u_size_keys[0];
  for (int i = 1; i < u_size_count; ++i) {
    if (t <= u_size_ratios[i]) {
      float span = u_size_ratios[i] - u_size_ratios[i - 1];
      float f = span > 0.0 ? (t - u_size_ratios[i - 1]) / span : 1.0;
      return mix(u_size_keys[i - 1], u_size_keys[i], f);
    }
  }
  return u_size_keys[u_size_count - 1];
}

const vec2 kCorners[4] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.5, 0.5), vec2(-0.5, 0.5));

void main() {
  Particle p = particles[gl_VertexID >> 2];
  float age = p.position_age.w;
  float lifetime = p.velocity_lifetime.w;
  vec2 corner = kCorners[gl_VertexID & 3];
  v_uv = corner + 0.5;
  float t = clamp(age / lifetime, 0.0, 1.0);
  v_color = age < lifetime ? sample_color(t) : vec4(0.0);
  if (!(v_color.a > 0.0)) {
    v_color = vec4(0.0);
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    return;
  }
  float size = sample_size(t);
  vec3 center = p.position_age.xyz;
  vec3 normal = view.camera_position.xyz - center;
  normal = length(normal) > 1e-6 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
  vec3 right = cross(vec3(0.0, 1.0, 0.0), normal);
  // Looking straight up or down: any right will do.
  right = length(right) > 1e-4 ? normalize(right) : vec3(1.0, 0.0, 0.0);
  vec3 up = cross(normal, right);
  vec3 world = center + (corner.x * right + corner.y * up) * size;
  gl_Position = view.clip_from_world * vec4(world, 1.0);
}
