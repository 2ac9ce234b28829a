#version 450 core
// Ambient occlusion from the normal prepass, at its resolution: SAMPLES
// points in the hemisphere above each surface (cosine weighted, turned per
// pixel over a 4 x 4 tile that the blur then averages),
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
// The view-space z of a depth d: (x d + y) / (z d + w).
layout(location = 3) uniform vec4 u_depth_to_z;
// The sample directions in the surface's tangent frame: xy across it, z
// along the normal (cosine-weighted), w how far out (a share of the radius,
// before the pixel's own offset).
layout(location = 5) uniform vec4 u_kernel[SAMPLES];
// At each pixel of a 4 x 4 tile, row by row: the turn of the kernel about
// the normal (cosine, sine) and the offset of its reaches.
layout(location = 5 + SAMPLES) uniform vec4 u_turns[16];

float view_z(float depth) { return (u_depth_to_z.x * depth + u_depth_to_z.y) / (u_depth_to_z.z * depth + u_depth_to_z.w); }

void main() {
  ivec2 size = textureSize(prepass_depth, 0);
  ivec2 texel = ivec2(gl_FragCoord.xy);
  float depth = texelFetch(prepass_depth, texel, 0).r;
  if (depth <= 0.0) {
    out_occlusion = vec2(1.0, 0.0);
    return;
  }
  vec4 h = u_view_from_clip * vec4((vec2(texel) + 0.5) / vec2(size) * 2.0 - 1.0, depth, 1.0);
  vec3 p = h.xyz / h.w;
  vec3 n = normalize(texelFetch(prepass_normal, texel, 0).xyz * 2.0 - 1.0);
  float far = max(-p.z, 0.0);
  float radius = u_params.x + u_params.y * far;
  float bias = 0.03 * radius;
  vec4 turn = u_turns[(texel.x & 3) + 4 * (texel.y & 3)];
  vec3 t = normalize(abs(n.z) < 0.9 ? cross(n, vec3(0.0, 0.0, 1.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
  vec3 b = cross(n, t);
  vec3 tt = t * turn.x + b * turn.y;
  vec3 bb = b * turn.x - t * turn.y;
  float occluded = 0.0;
  for (int i = 0; i < SAMPLES; ++i) {
    vec4 k = u_kernel[i];
    // Nearer points weigh the crease itself, the farther its surroundings.
    float reach = mix(0.2, 1.0, fract(k.w + turn.z));
    vec3 s = p + (tt * k.x + bb * k.y + n * k.z) * (radius * reach * reach);
    vec4 c = u_clip_from_view * vec4(s, 1.0);
    vec2 suv = c.xy / c.w * 0.5 + 0.5;
    if (c.w <= 0.0 || any(lessThan(suv, vec2(0.0))) || any(greaterThan(suv, vec2(1.0)))) continue;
    float sd = texture(prepass_depth, suv).r;
    if (sd <= 0.0) continue;
    float behind = view_z(sd) - s.z;
    occluded += step(bias, behind) * (1.0 - smoothstep(u_params.z * radius, (u_params.z + 0.5) * radius, behind));
  }
  out_occlusion = vec2(clamp(1.0 - u_params.w * occluded / float(SAMPLES), 0.0, 1.0), depth);
}
