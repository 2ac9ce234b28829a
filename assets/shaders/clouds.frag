#version 450 core
// The cloud shell: a ray march through the cloud layer, 70 to 135 units above
// sea level, where the weather field says there is weather, blended over the
// scene (premultiplied). The field's intensity (its slow terms taken at the
// shell's corners, clouds.vert) sets the cover, a finer noise
// drifting with the weather's slow phase breaks it into heaps, storms darken
// their bellies and the lightning flash lights them from within. quality: x
// the march's steps, y 1 when the steps' jitter moves every frame (under
// temporal anti-aliasing; otherwise it stays put and never flickers).
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_io.glsl"
#include "sky_rays.glsl"
#include "weather_field.glsl"

layout(std140, binding = BINDING_0) uniform CloudSun { vec4 sun; } cloud_sun;
layout(std140, binding = BINDING_1) uniform CloudCells { vec4 cells[4]; } cloud_cells;
layout(std140, binding = BINDING_2) uniform CloudClimate { vec4 climate; } cloud_climate;
layout(std140, binding = BINDING_3) uniform CloudQuality { vec4 quality; } cloud_quality;

layout(location = 0) out vec4 out_color;

const float SHELL = 12842.0;
const float BASE = SKY_PLANET_RADIUS + 70.0;
const float TOP = SKY_PLANET_RADIUS + 135.0;
// The longest stretch of a grazing ray that is marched.
const float MAX_RUN = 2500.0;
// Extinction per unit of path at full density.
const float SIGMA = 0.045;
// Room for rounding in the noise's blends and the heap's sums, so that the
// march's early-outs only skip work whose result is known.
const float SLACK = 1e-4;

void main() {
  vec3 eye = view.camera_position.xyz;
  vec3 wp = mesh_world_position();
  vec3 d = normalize(wp - eye);
  if (!sky_seen_crossing(eye, d, SHELL, wp)) discard;

  // The stretch of the ray inside the layer, on the side of the shell seen.
  float r_eye = length(eye);
  float tt0, tt1, tb0, tb1;
  if (!sky_sphere(eye, d, TOP, tt0, tt1) || tt1 <= 0.0) discard;
  bool base_hit = sky_sphere(eye, d, BASE, tb0, tb1) && tb1 > 0.0;
  float t0, t1;
  if (r_eye > TOP) {
    t0 = tt0;
    t1 = base_hit ? tb0 : tt1;
  } else if (r_eye > BASE) {
    t0 = 0.0;
    t1 = base_hit && tb0 > 0.0 ? tb0 : tt1;
  } else {
    t0 = tb1;
    t1 = tt1;
  }
  t1 = min(t1, t0 + MAX_RUN);
  if (!(t1 > t0)) discard;

  vec4 climate = cloud_climate.climate;
  // The weather over this part of the shell: the field's slow terms from the
  // shell's corners, the zones where the ray crosses the layer.
  vec3 mid = normalize(eye + d * (0.5 * (t0 + t1)));
  float storm = clamp(mesh_color().x + weather_zones(mid, cloud_cells.cells), 0.0, 0.98);
  float cover = smoothstep(0.14, 0.72, storm);
  if (cover <= 0.0) discard;  // a clear sky costs no march

  float steps = max(cloud_quality.quality.x, 1.0);
  vec2 seed = gl_FragCoord.xy;
  if (cloud_quality.quality.y > 0.5) seed += fract(view.time.x * 7.31) * vec2(113.0, 71.0);
  float jitter = sky_hash2(seed);
  float run = (t1 - t0) / steps;
  vec3 drift = vec3(climate.w * 6.0, 0.0, climate.w * 2.5);
  vec3 sun = normalize(cloud_sun.sun.xyz);
  float flash = cloud_sun.sun.w;
  float darken = mix(1.0, 0.42, smoothstep(0.55, 0.95, storm));

  // How much of the shell one pixel covers: the heaps' noise (cells of 38
  // and 14 units) fades to its mean where a pixel spans half a cell or more,
  // so clouds seen from afar are soft masses rather than a flicker of
  // single pixels.
  float footprint = length(fwidth(wp));
  float coarse = 1.0 - smoothstep(10.0, 25.0, footprint);
  float fine = 1.0 - smoothstep(4.0, 9.0, footprint);
  // The noise lies in [0, 1], so the heap stays within 0.5 +- reach. Where
  // even the fullest heap leaves the cover short, no step has density and the
  // march would write (0, 0, 0, 0), which the premultiplied blend turns into
  // the scene as it was: a pixel of far, thin cloud costs no march.
  float reach = 0.325 * coarse + 0.175 * fine;
  if (0.5 + reach + cover - 1.0 + SLACK <= 0.0) discard;
  // Where even the thinnest heap saturates the density, it is the profile
  // alone and no noise is taken.
  bool solid = (0.5 - reach + cover - 1.0) * 2.6 >= 1.0 + SLACK;

  float transmit = 1.0;
  vec3 light = vec3(0.0);
  for (int i = 0; i < 16; ++i) {
    if (float(i) >= steps) break;
    float t = t0 + (float(i) + jitter) * run;
    vec3 p = eye + d * t;
    float r = length(p);
    float h = clamp((r - BASE) / (TOP - BASE), 0.0, 1.0);
    // Flat bases, rounded tops.
    float profile = smoothstep(0.0, 0.2, h) * (1.0 - smoothstep(0.45, 1.0, h));
    // Below the bases and above the tops nothing is there, whatever the noise.
    if (profile <= 0.0) continue;
    float density = profile;
    if (!solid) {
      vec3 q = p / 38.0 + drift;
      float heap = 0.5;
      if (coarse > 0.0) heap += 0.65 * coarse * (value_noise3(q) - 0.5);
      if (fine > 0.0) {
        // The fine noise adds at most 0.175 * fine: not taken where that
        // cannot lift the heap over the cover's threshold.
        if (heap + 0.175 * fine + cover - 1.0 + SLACK <= 0.0) continue;
        heap += 0.35 * fine * (value_noise3(q * 2.7) - 0.5);
      }
      density = clamp((heap + cover - 1.0) * 2.6, 0.0, 1.0) * profile;
      if (density <= 0.0) continue;
    }
    vec3 n = p / r;
    // Sunlit by day (on the day side of the planet), the tops brighter than
    // the bellies, the flash from within.
    float day = smoothstep(-0.12, 0.25, dot(n, sun));
    vec3 lit = mix(vec3(0.32, 0.35, 0.42), vec3(1.0, 0.98, 0.94), 0.35 + 0.65 * h) * darken * (0.04 + 0.96 * day);
    lit += vec3(0.8, 0.85, 1.0) * flash * 1.5;
    float absorb = 1.0 - exp(-SIGMA * density * run);
    light += transmit * absorb * lit;
    transmit *= 1.0 - absorb;
    if (transmit < 0.02) break;
  }
  out_color = vec4(light, 1.0 - transmit);
}
