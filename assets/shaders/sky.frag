#version 450 core
// The sky dome around the eye: the gradient from the horizon (at the true
// horizon, which dips as the eye climbs) to the zenith, the sun's disc and
// glow, stars where the sky is dark, and space once the eye is high above
// the planet. At sky detail above 0 the weather field of the whole visible
// sky greys and darkens it where the weather says, where the view ray
// crosses the cloud layer; the lightning flash brightens it. At quality 0
// (CHEAP_QUALITY) the gradient and the sun alone are compiled.
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_io.glsl"
#include "sky_rays.glsl"
#ifndef CHEAP_QUALITY
#include "weather_field.glsl"
#endif

layout(std140, binding = BINDING_0) uniform SkyZenith { vec4 zenith; } sky_zenith;
layout(std140, binding = BINDING_1) uniform SkyHorizon { vec4 horizon; } sky_horizon;
layout(std140, binding = BINDING_2) uniform SkySunDir { vec4 sun_dir; } sky_sun_dir;
layout(std140, binding = BINDING_3) uniform SkySunCol { vec4 sun_col; } sky_sun_col;
#ifndef CHEAP_QUALITY
layout(std140, binding = BINDING_4) uniform SkyCells { vec4 cells[4]; } sky_cells;
layout(std140, binding = BINDING_5) uniform SkyClimate { vec4 climate; } sky_climate;
layout(std140, binding = BINDING_6) uniform SkyQuality { vec4 quality; } sky_quality;
#endif

layout(location = 0) out vec4 out_color;

// The black of space (the game's clear colour, linear).
const vec3 SPACE = vec3(0.0003, 0.0005, 0.0012);
const float CLOUD_ALTITUDE = 100.0;

void main() {
  vec3 eye = view.camera_position.xyz;
  vec3 d = normalize(mesh_world_position() - eye);
  float r_eye = max(length(eye), 1.0);
  vec3 up = eye / r_eye;
  float height = max(r_eye - SKY_PLANET_RADIUS, 0.0);
  vec3 zenith = sky_zenith.zenith.rgb;
  vec3 horizon = sky_horizon.horizon.rgb;
  vec3 sun_dir = normalize(sky_sun_dir.sun_dir.xyz);
  vec3 sun_col = sky_sun_col.sun_col.rgb;
  float flash = sky_sun_col.sun_col.w;

  // 0 at the true horizon, 1 straight up; the colour turns from the
  // horizon's to the zenith's within the lowest quarter of the sky.
  float dip = -sqrt(max(1.0 - (SKY_PLANET_RADIUS * SKY_PLANET_RADIUS) / (r_eye * r_eye), 0.0));
  float t = (dot(d, up) - dip) / (1.0 - dip);
  float w = (1.0 - exp(-6.0 * max(t, 0.0))) / (1.0 - exp(-6.0));
  vec3 sky = mix(horizon, zenith, w);
  float above = smoothstep(-0.02, 0.01, t);

  float cover = 0.0;
#ifndef CHEAP_QUALITY
  if (sky_quality.quality.x > 0.0) {
    // Where the ray crosses the cloud layer on its way up (from below) or
    // down onto it (from above); none when it passes above it.
    float t0, t1;
    float layer = SKY_PLANET_RADIUS + CLOUD_ALTITUDE;
    if (sky_sphere(eye, d, layer, t0, t1) && t1 > 0.0) {
      float at = r_eye < layer ? t1 : t0;
      if (at > 0.0) {
        vec3 n = normalize(eye + d * at);
        float storm = weather_field(n, sky_cells.cells, sky_climate.climate);
        // Broken cover in the weather's cells, drifting with its slow phase.
        float lumps = value_noise3(n * 900.0 + vec3(sky_climate.climate.w * 4.0, 0.0, 0.0));
        cover = smoothstep(0.18, 0.7, storm) * mix(0.55, 1.0, lumps);
        vec3 grey = mix(horizon, vec3(sky_luma(horizon)), 0.75) * mix(1.0, 0.4, smoothstep(0.45, 0.95, storm));
        sky = mix(sky, grey, cover * 0.85 * above);
        sky += vec3(0.75, 0.8, 1.0) * flash * cover * 0.9;
      }
    }
  }
#endif
  sky += vec3(0.6, 0.65, 0.8) * flash * 0.15;

  // Space above the atmosphere: the gradient gives way to black as the eye
  // climbs (the limb shell draws the air's rim seen from there).
  float space = smoothstep(700.0, 6000.0, height);
  sky = mix(sky, SPACE, space);

  // Stars where the sky is dark enough for them.
  float dark = 1.0 - smoothstep(0.015, 0.09, sky_luma(sky));
  vec3 cell = floor(d * 650.0);
  float star = step(0.9984, sky_hash2(cell.xy + cell.z * 17.13));
  sky += vec3(0.75, 0.8, 1.0) * star * dark * above * sky_hash2(cell.yz) * 0.8;

  // The sun: a bright disc for bloom and the shafts, and a glow about it.
  float cosang = dot(d, sun_dir);
  float ang = acos(clamp(cosang, -1.0, 1.0));
  float hidden = 1.0 - 0.9 * cover;
  float disc = smoothstep(0.0105, 0.0085, ang) * above * hidden;
  float glow = (0.35 * exp(-(ang * ang) / (0.12 * 0.12)) + 0.1 * exp(-ang * 3.0)) * above * hidden;
  sky += sun_col * (disc * 30.0 + glow * (1.0 - 0.7 * space));

  out_color = vec4(sky, 1.0);
}
