// An effect's particles read straight from the ring, each a camera-facing
// quad. Drawn as points (`u_mode` 1), vertex s is slot s and covers the
// quad's bounding square on screen: one vertex and one point set up per
// particle instead of four vertices and two triangles, which on a software
// rasteriser are all handled on the thread that draws. Drawn as quads
// (`u_mode` 0, or 2 for the particles a point cannot show), vertex 4s + k
// is corner k of slot s, so one indexed draw covers a run of slots.
//
// Either way the fragment shader finds the quad's texture coordinates from
// the window position through the quad's plane, so both primitives give the
// same picture. A point shows a particle only when the whole quad lies
// within the depth range and its square fits the largest point size; those
// that do not are left to the quads (mode 2 draws exactly the rest).
//
// Dead and unused slots, and live ones whose colour has no alpha at their
// age (a fade's ends: they add nothing under either blend), collapse outside
// the clip volume.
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
layout(location = 41) uniform int u_mode;  // 0: every particle as a quad; 1: as points those that fit; 2: the rest as quads
layout(location = 42) uniform vec2 u_target_size;  // pixels of the bound viewport
layout(location = 43) uniform float u_max_point_size;

// Window pixel (x, y, 1) to the quad's corner coordinates (u, v), up to a
// factor: (u, v) in [-0.5, 0.5]² is the quad.
flat out mat3 v_quad_from_window;
flat out vec4 v_color;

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

void collapse() {
  v_color = vec4(0.0);
  v_quad_from_window = mat3(0.0);
  gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
  gl_PointSize = 1.0;
}

void main() {
  const bool points = u_mode == 1;
  Particle p = particles[points ? gl_VertexID : gl_VertexID >> 2];
  float age = p.position_age.w;
  float lifetime = p.velocity_lifetime.w;
  float t = clamp(age / lifetime, 0.0, 1.0);
  vec4 color = age < lifetime ? sample_color(t) : vec4(0.0);
  if (!(color.a > 0.0)) {
    collapse();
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
  // The corner (u, v) lies at center + (u·right + v·up)·size: in clip space
  // that is linear in (u, v, 1), and so are the window pixels times w.
  vec4 clip_u = view.clip_from_world * vec4(right * size, 0.0);
  vec4 clip_v = view.clip_from_world * vec4(up * size, 0.0);
  vec4 clip_c = view.clip_from_world * vec4(center, 1.0);
  vec2 half_target = 0.5 * u_target_size;
  mat3 window_from_clip = mat3(vec3(half_target.x, 0.0, 0.0), vec3(0.0, half_target.y, 0.0), vec3(half_target, 1.0));
  v_quad_from_window = inverse(window_from_clip * mat3(clip_u.xyw, clip_v.xyw, clip_c.xyw));
  v_color = color;
  if (u_mode == 0) {
    vec2 corner = kCorners[gl_VertexID & 3];
    gl_Position = clip_c + corner.x * clip_u + corner.y * clip_v;
    return;
  }

  bool in_depth = true;
  vec2 lo = vec2(3.0e38), hi = vec2(-3.0e38);
  for (int i = 0; i < 4; ++i) {
    vec4 k = clip_c + kCorners[i].x * clip_u + kCorners[i].y * clip_v;
    in_depth = in_depth && k.w > 0.0 && k.z >= 0.0 && k.z <= k.w;
    vec2 px = (k.xy / max(k.w, 1e-30) * 0.5 + 0.5) * u_target_size;
    lo = min(lo, px);
    hi = max(hi, px);
  }
  bool off_screen = any(greaterThan(lo, u_target_size)) || any(lessThan(hi, vec2(0.0)));
  // A point whose centre leaves the viewport may be dropped whole: one
  // straddling the edge is centred just inside it and grown to still cover
  // the quad.
  vec2 centre = clamp(0.5 * (lo + hi), vec2(0.5), u_target_size - 0.5);
  vec2 reach = max(centre - lo, hi - centre);
  float side = 2.0 * max(reach.x, reach.y) + 0.5;
  bool as_point = in_depth && (off_screen || side <= u_max_point_size);
  if (points != as_point || (points && off_screen)) {
    collapse();
    return;
  }
  if (points) {
    gl_Position = vec4((centre / u_target_size * 2.0 - 1.0) * clip_c.w, clip_c.z, clip_c.w);
    gl_PointSize = side;
  } else {
    vec2 corner = kCorners[gl_VertexID & 3];
    gl_Position = clip_c + corner.x * clip_u + corner.y * clip_v;
  }
}
