#version 450 core
// The atmosphere's limb: light the air scatters towards the eye, added to
// whatever lies behind the shell. The air thins with height (a scale height
// of 60 units below the shell's 150), so a ray grazing the planet's rim
// crosses far more of it than one looking straight down: from orbit the
// planet wears a thin glowing rim, blue on its day side, warm at the
// terminator, dark at night, and a faint haze over its face.
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_io.glsl"
#include "sky_rays.glsl"

layout(std140, binding = BINDING_0) uniform LimbSun { vec4 sun; } limb_sun;

layout(location = 0) out vec4 out_color;

const float SHELL = 12892.0;
const float SCALE_HEIGHT = 60.0;
// The path a ray grazing the air at its lowest point crosses, weighed by the
// density: sqrt(2π R H).
const float GRAZING_PATH = 2193.0;
// Optical depth per unit of air at sea level.
const float DENSITY = 1.0 / 7000.0;

void main() {
  vec3 eye = view.camera_position.xyz;
  vec3 wp = mesh_world_position();
  vec3 d = normalize(wp - eye);
  if (!sky_seen_crossing(eye, d, SHELL, wp)) discard;

  // The air the ray crosses: inside the shell, up to the ground if it meets it.
  float s0, s1;
  if (!sky_sphere(eye, d, SHELL, s0, s1) || s1 <= 0.0) discard;
  float t0 = max(s0, 0.0), t1 = s1;
  float g0, g1;
  if (sky_sphere(eye, d, SKY_PLANET_RADIUS, g0, g1) && g0 > 0.0) t1 = min(t1, g0);
  if (!(t1 > t0)) discard;

  // The densest point of that stretch (the nearest to the centre) stands for
  // all of it: its density times the stretch's weighed length, which is a
  // scale height over the cosine of the ray's slope there, sqrt(2π R H) for
  // a ray grazing it, and never more than the stretch itself.
  float tc = clamp(-dot(eye, d), t0, t1);
  vec3 p = eye + d * tc;
  float r = length(p);
  vec3 n = p / r;
  float slope = abs(dot(d, n));
  float path = min(t1 - t0, min(SCALE_HEIGHT / max(slope, 1e-3), GRAZING_PATH));
  float depth = exp(-max(r - SKY_PLANET_RADIUS, 0.0) / SCALE_HEIGHT) * path * DENSITY;

  vec3 sun = normalize(limb_sun.sun.xyz);
  float light = dot(n, sun);
  float day = smoothstep(-0.22, 0.3, light);
  float dusk = exp(-(light * light) / 0.02) * smoothstep(-0.3, 0.0, light);
  vec3 colour = vec3(0.3, 0.55, 1.0) * day + vec3(1.0, 0.5, 0.22) * dusk * 0.8;
  // Seen from within the air the sky dome already paints the haze: the limb
  // adds only a touch there.
  float from_above = mix(0.3, 1.0, smoothstep(40.0, 700.0, length(eye) - SKY_PLANET_RADIUS));
  out_color = vec4(colour * (1.0 - exp(-depth)) * 3.5 * from_above, 0.0);
}
