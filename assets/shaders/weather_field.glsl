// The weather field exactly as the camera's own computation has it: a
// drifting value noise over the sphere in two layers half a flow cycle apart,
// the season's climate bands and the server's zones. The sky and the clouds
// evaluate it per pixel from the `cells` and `climate` blocks the sky writes,
// so clouds and dark skies stand where the weather at the camera says.
//
// climate: x the drift clock (radians of flow), y the season's shift of the
// belts (−0.17 × season), z the season, w the slow phase.

#include "value_noise.glsl"

float weather_octaves(vec3 p) {
  vec3 p2 = p * 2.03;
  vec3 p3 = p2 * 2.03;
  return 0.5 * value_noise3(p) + 0.25 * value_noise3(p2) + 0.125 * value_noise3(p3);
}

float weather_bell(float u) { return exp(-(u * u)); }

// The noise and the climate bands over the point of the planet in the unit
// direction `n`, before the zones and the clamp: they change over hundreds
// of units, so a mesh may take them at its corners.
float weather_base(vec3 n, vec4 climate) {
  float lat = asin(clamp(n.y, -1.0, 1.0));
  float k = cos(3.0 * lat) / max(cos(lat), 0.25);
  float g = climate.x / 0.12;
  float g2 = g + 0.5;
  float f1 = g - trunc(g), j1 = floor(g);
  float f2 = g2 - trunc(g2), j2 = floor(g2);
  float a = f1 * k * 0.12;
  float b = f2 * k * 0.12;
  vec3 p = vec3(2.6 * (n.x * cos(a) + n.z * sin(a)) + 17.0 * j1, 2.6 * n.y + 3.0 * j1 + climate.w,
                2.6 * (n.z * cos(a) - n.x * sin(a)));
  vec3 q = vec3(2.6 * (n.x * cos(b) + n.z * sin(b)) + 17.0 * j2, 2.6 * n.y + 3.0 * j2 + climate.w,
                2.6 * (n.z * cos(b) - n.x * sin(b)) + 51.0);
  float first = weather_octaves(p);
  float second = weather_octaves(q);
  float s = first + (second - first) * abs(2.0 * f1 - 1.0);
  s = s / 0.875 * 1.55 - 0.42;
  float season = climate.z;
  s += 0.22 * weather_bell((lat - climate.y) / 0.14);
  s += -0.18 * weather_bell((lat - 0.49) / 0.14) - 0.18 * weather_bell((lat + 0.49) / 0.14);
  s += 0.15 * (1.0 + 0.6 * season) * weather_bell((lat - 0.87) / 0.21) +
       0.15 * (1.0 - 0.6 * season) * weather_bell((lat + 0.87) / 0.21);
  return s;
}

// What the server's zones add there: each a bell 0.05 rad wide. The sky
// writes the zones that add something first and zeros after them, so the
// first slot that adds nothing ends the sum; every pixel leaves the loop
// there together, which spares a software rasteriser the empty slots (code
// a branch skips it runs all the same).
float weather_zones(vec3 n, vec4 cells[4]) {
  float s = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (!(abs(cells[i].w) > 0.001)) break;
    float arc = acos(clamp(dot(cells[i].xyz, n), -1.0, 1.0)) / 0.05;
    s += cells[i].w * exp(-(arc * arc));
  }
  return s;
}

// The intensity, 0 clear to 0.98 the heaviest storm, over the point of the
// planet in the unit direction `n`.
float weather_field(vec3 n, vec4 cells[4], vec4 climate) {
  return clamp(weather_base(n, climate) + weather_zones(n, cells), 0.0, 0.98);
}
