#version 450 core
// Ambient occlusion from the normal prepass, at its resolution. Around each
// surface point, SAMPLES other points of the prepass's surfaces within a
// radius (a disk on the screen, turned per pixel over a 4 x 4 tile that the
// blur then averages; the radius grows with the depth, so creases read
// alike at every zoom): each occludes by how high above the point's tangent
// plane it stands, as seen from the point. Surfaces more than the objects'
// thickness nearer the eye than the point do not reach down to it (a pole
// in front of a wall leaves no halo on it). Sampling the surfaces
// themselves, not points in the air, leaves a flat plane unoccluded however
// the texels fall. r: the share of ambient light that reaches; g: the
// surface's depth, by which the blur and the materials tell surfaces apart.
#ifndef SAMPLES
#define SAMPLES 8
#endif
#if SAMPLES % 4 != 0 || SAMPLES > 16
#error "SAMPLES is taken four at a time, up to 16"
#endif
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec2 out_occlusion;
layout(binding = 0) uniform sampler2D prepass_depth;
layout(binding = 1) uniform sampler2D prepass_normal;
// A texel's view-space position from its depth: the projection keeps x, y
// and depth apart, so its inverse gives x from the texel's column, y from its
// row and z and w from the depth, each by one multiply-add (x, y, z, w
// against the texel's x, y and the depth twice), then the one division.
layout(location = 0) uniform vec4 u_unproject_scale;
layout(location = 1) uniform vec4 u_unproject_offset;
// x: radius at depth 0, y: radius per unit of depth, z: thickness as a share
// of the radius, w: strength.
layout(location = 2) uniform vec4 u_params;
// A texel's width in view units: x at depth 0, y more per unit of depth.
layout(location = 4) uniform vec2 u_texels;
// The sample offsets on the unit circle (xy) and their share of the radius
// (z), before each pixel's turn.
layout(location = 5) uniform vec4 u_kernel[SAMPLES];
// At each pixel of a 4 x 4 tile, row by row: the turn of the kernel
// (cosine, sine) and the offset of its reaches.
layout(location = 5 + SAMPLES) uniform vec4 u_turns[16];

// This rasteriser divides exactly, at many times a multiply's cost, and does
// not share a divisor among quotients: one division here, not three.
vec3 view_position(ivec2 texel, float depth) {
  vec4 v = vec4(vec2(texel), depth, depth) * u_unproject_scale + u_unproject_offset;
  return v.xyz * (1.0 / v.w);
}

// What every sample of a pixel shares.
struct Surface {
  ivec2 texel, size;
  vec3 p, n;
  mat2 rotate;
  float turn_reach;  // the pixel's offset of the samples' reaches
  float reach_px;    // the radius on the screen, in texels
  // The two fades below are smoothsteps, over the last quarter of the
  // radius and over half a radius past the thickness, each ramp taken as a
  // slope and an offset once a pixel so that no sample divides for it.
  float reach_slope, front_slope, front_offset;
};

// Where the sample of kernel entry k lies.
ivec2 sample_texel(Surface s, vec4 k) {
  float reach = mix(0.15, 1.0, fract(k.z + s.turn_reach));
  ivec2 at = s.texel + ivec2(round(s.rotate * k.xy * (s.reach_px * reach)));
  return clamp(at, ivec2(0), s.size - 1);
}

// How much the surface at texel `at`, of depth d, occludes the pixel's.
float occlusion_by(Surface s, ivec2 at, float d) {
  vec3 v = view_position(at, max(d, 1e-9)) - s.p;
  float len = length(v);
  // How far the sampled surface stands above the tangent plane, seen from
  // the point; nothing beyond the radius, nor in front by more than the
  // objects' thickness.
  float rise = max(dot(v, s.n) / max(len, 1e-6) - 0.1, 0.0);
  float far_out = clamp(len * s.reach_slope - 3.0, 0.0, 1.0);
  float in_front = clamp(v.z * s.front_slope + s.front_offset, 0.0, 1.0);
  float keep = (1.0 - far_out * far_out * (3.0 - 2.0 * far_out)) *
               (1.0 - in_front * in_front * (3.0 - 2.0 * in_front)) * step(1e-9, d);
  return rise * keep;
}

void main() {
  Surface s;
  s.size = textureSize(prepass_depth, 0);
  s.texel = ivec2(gl_FragCoord.xy);
  // Where the prepass drew nothing (depth 0) the result is 1; computed all
  // the same, as a software rasteriser would run a branch's both sides.
  float depth = texelFetch(prepass_depth, s.texel, 0).r;
  s.p = view_position(s.texel, max(depth, 1e-9));
  s.n = normalize(texelFetch(prepass_normal, s.texel, 0).xyz * 2.0 - 1.0);
  float far = max(-s.p.z, 0.0);
  float radius = u_params.x + u_params.y * far;
  s.reach_px = radius / (u_texels.x + u_texels.y * far);
  vec4 turn = u_turns[(s.texel.x & 3) + 4 * (s.texel.y & 3)];
  s.rotate = mat2(turn.x, turn.y, -turn.y, turn.x);
  s.turn_reach = turn.z;
  float thickness = u_params.z * radius;
  s.reach_slope = 4.0 / radius;
  s.front_slope = 2.0 / radius;
  s.front_offset = -thickness * s.front_slope;
  // Each sample spelled out, not looped: this rasteriser's compiler keeps
  // such a loop rolled, with its counter, its branch and the kernel read by
  // index, which cost a few per cent of the pass. All the samples' depths
  // are fetched before any of them is weighed: interleaved, the fetches and
  // the arithmetic cost about a tenth more of the pass here.
  ivec2 at[SAMPLES];
  float d[SAMPLES];
#define FETCH(i) at[i] = sample_texel(s, u_kernel[i]); d[i] = texelFetch(prepass_depth, at[i], 0).r;
#define SAMPLE(i) occluded += occlusion_by(s, at[i], d[i]);
#define EACH(X) X(0) X(1) X(2) X(3)
#if SAMPLES > 4
#undef EACH
#define EACH(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)
#endif
#if SAMPLES > 8
#undef EACH
#define EACH(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)
#endif
#if SAMPLES > 12
#undef EACH
#define EACH(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
#endif
  EACH(FETCH)
  float occluded = 0.0;
  EACH(SAMPLE)
  float open = clamp(1.0 - u_params.w * occluded / float(SAMPLES), 0.0, 1.0);
  out_occlusion = vec2(depth > 0.0 ? open : 1.0, depth);
}
