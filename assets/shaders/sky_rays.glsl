// Rays from the eye against the spheres about the planet's centre (the
// world's origin) that the sky's layers stand on.

const float SKY_PLANET_RADIUS = 12742.0;

// Where the ray from `o` along the unit direction `d` enters (t0) and leaves
// (t1) the sphere of radius `r`; false when it misses. The offset from the
// surface is taken as (|o| − r)(|o| + r), which keeps its precision in 32
// bits a few units from a sphere 12,742 units across.
bool sky_sphere(vec3 o, vec3 d, float r, out float t0, out float t1) {
  float lo = length(o);
  float b = dot(o, d);
  float disc = b * b - (lo - r) * (lo + r);
  t0 = 0.0;
  t1 = 0.0;
  if (disc < 0.0) return false;
  float s = sqrt(disc);
  t0 = -b - s;
  t1 = -b + s;
  return true;
}

// Whether the fragment at `p` of a shell of radius `r` about the origin is
// the crossing the eye at `o` sees along `d`: from outside the shell the one
// where the ray enters it (its outward normal p faces the eye; the far side
// is drawn too, faces are not culled, and would double the layer), from
// inside the only one ahead.
bool sky_seen_crossing(vec3 o, vec3 d, float r, vec3 p) { return length(o) <= r || dot(p, d) <= 0.0; }

float sky_luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

float sky_hash2(vec2 p) {
  vec3 q = fract(vec3(p.xyx) * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}
