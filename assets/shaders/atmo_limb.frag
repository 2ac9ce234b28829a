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
const int SAMPLES = 8;
// Optical depth per unit of air at sea level.
const float DENSITY = 1.0 / 7000.0;

void main() {
  vec3 eye = view.camera_position.xyz;
  vec3 wp = mesh_world_position();
  vec3 d = normalize(wp - eye);
  if (!sky_first_crossing(eye, d, SHELL, dot(wp - eye, d))) discard;

  // The air the ray crosses: inside the shell, up to the ground if it meets it.
  float s0, s1;
  if (!sky_sphere(eye, d, SHELL, s0, s1) || s1 <= 0.0) discard;
  float t0 = max(s0, 0.0), t1 = s1;
  float g0, g1;
  if (sky_sphere(eye, d, SKY_PLANET_RADIUS, g0, g1) && g0 > 0.0) t1 = min(t1, g0);
  if (!(t1 > t0)) discard;

  vec3 sun = normalize(limb_sun.sun.xyz);
  float run = (t1 - t0) / float(SAMPLES);
  float depth = 0.0;
  vec3 glow = vec3(0.0);
  for (int i = 0; i < SAMPLES; ++i) {
    vec3 p = eye + d * (t0 + (float(i) + 0.5) * run);
    float r = length(p);
    float air = exp(-max(r - SKY_PLANET_RADIUS, 0.0) / SCALE_HEIGHT) * run * DENSITY;
    float light = dot(p / r, sun);
    float day = smoothstep(-0.22, 0.3, light);
    float dusk = exp(-(light * light) / 0.02) * smoothstep(-0.3, 0.0, light);
    vec3 colour = vec3(0.3, 0.55, 1.0) * day + vec3(1.0, 0.5, 0.22) * dusk * 0.8;
    glow += colour * air * exp(-depth);
    depth += air;
  }
  // Seen from within the air the sky dome already paints the haze: the limb
  // adds only a touch there.
  float from_above = mix(0.3, 1.0, smoothstep(40.0, 700.0, length(eye) - SKY_PLANET_RADIUS));
  out_color = vec4(glow * 3.5 * from_above, 0.0);
}
