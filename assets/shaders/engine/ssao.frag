#version 450 core
// Ambient occlusion from the normal prepass, at the occlusion target's
// resolution: SAMPLES points in the hemisphere above each surface (cosine
// weighted, turned per pixel over a 4 x 4 tile that the blur then averages),
// within a radius that grows with the surface's depth, so creases read alike
// at every zoom. A point hidden by nearer geometry occludes, unless it lies
// more than the objects' thickness behind it: then it is behind the object,
// in the open. r: the share of ambient light that reaches; g: the surface's
// depth, by which the blur and the materials tell surfaces apart.
#ifndef SAMPLES
#define SAMPLES 8
#endif
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec2 out_occlusion;
layout(binding = 0) uniform sampler2D prepass_depth;  // filtered: planes read as planes between texels
layout(binding = 1) uniform sampler2D prepass_normal;
layout(location = 0) uniform mat4 u_view_from_clip;
layout(location = 1) uniform mat4 u_clip_from_view;
// x: radius at depth 0, y: radius per unit of depth, z: thickness as a share
// of the radius, w: strength.
layout(location = 2) uniform vec4 u_params;

const float BAYER[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

vec3 view_position(vec2 uv, float depth) {
  vec4 v = u_view_from_clip * vec4(uv * 2.0 - 1.0, depth, 1.0);
  return v.xyz / v.w;
}

void main() {
  vec2 full = vec2(textureSize(prepass_depth, 0));
  ivec2 texel = min(ivec2(v_uv * full), ivec2(full) - 1);
  float depth = texelFetch(prepass_depth, texel, 0).r;
  if (depth <= 0.0) {
    out_occlusion = vec2(1.0, 0.0);
    return;
  }
  vec3 p = view_position((vec2(texel) + 0.5) / full, depth);
  vec3 n = normalize(texelFetch(prepass_normal, texel, 0).xyz * 2.0 - 1.0);
  float radius = u_params.x + u_params.y * max(-p.z, 0.0);
  ivec2 tile = ivec2(gl_FragCoord.xy) & 3;
  float turn = BAYER[tile.x + 4 * tile.y] / 16.0;
  vec3 t = normalize(abs(n.z) < 0.9 ? cross(n, vec3(0.0, 0.0, 1.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
  vec3 b = cross(n, t);
  float occluded = 0.0;
  for (int i = 0; i < SAMPLES; ++i) {
    float u = (float(i) + 0.5) / float(SAMPLES);
    float phi = 6.2831853 * (float(i) * 0.618034 + turn);
    float r = sqrt(u);
    // Nearer points weigh the crease itself, the farther its surroundings.
    float reach = mix(0.2, 1.0, fract(float(i) * 0.7548777 + turn * 0.5));
    vec3 dir = t * (cos(phi) * r) + b * (sin(phi) * r) + n * sqrt(1.0 - u);
    vec3 s = p + dir * (radius * reach * reach);
    vec4 c = u_clip_from_view * vec4(s, 1.0);
    if (c.w <= 0.0) continue;
    vec2 suv = c.xy / c.w * 0.5 + 0.5;
    if (any(lessThan(suv, vec2(0.0))) || any(greaterThan(suv, vec2(1.0)))) continue;
    float sd = texture(prepass_depth, suv).r;
    if (sd <= 0.0) continue;
    float behind = view_position(suv, sd).z - s.z;
    occluded += step(0.03 * radius, behind) *
                (1.0 - smoothstep(u_params.z * radius, (u_params.z + 0.5) * radius, behind));
  }
  out_occlusion = vec2(clamp(1.0 - u_params.w * occluded / float(SAMPLES), 0.0, 1.0), depth);
}
