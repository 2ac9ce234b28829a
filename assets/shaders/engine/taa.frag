#version 450 core
// Temporal anti-aliasing: this frame's jittered picture blended into the
// history of the frames before, read where the pixel's surface was in the
// last frame. The history is first clamped to the colours around the pixel
// this frame (in YCoCg, where that box hugs real colours more tightly than
// in RGB), so what was uncovered or changed does not ghost. The blend works
// on colours compressed by their brightness, so a lone bright pixel does not
// flicker through the average. Written into the next history, which is the
// view's picture for the passes after it.
// Specialised rather than branching (a software rasteriser runs both sides
// of a branch): RESET takes this frame as it is; CAMERA_MOVED reprojects by
// the camera's motion read from the depth, through a Catmull-Rom filter
// (without it the camera kept still and the history is read in place);
// MOTION_VECTORS takes the moved items' own motion (uv units; 32 or more
// where none moved). With a still camera the MOTION_VECTORS variant is drawn
// only where an item moved (a stencil of the motion pass), SETTLE where the
// history already holds this frame's colour, and the plain one everywhere
// else.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D history;  // filtered
layout(binding = 2) uniform sampler2D scene_depth;
layout(binding = 3) uniform sampler2D motion;
// This frame's jittered clip space to the last frame's steady one.
layout(location = 0) uniform mat4 u_previous_from_clip;
// xy: this frame's jitter in uv units; w: this frame's least share of the
// blend (1 / frames since the reset, so the first frames are averaged
// evenly).
layout(location = 1) uniform vec4 u_params;
// How much each of the 3 x 3 jittered samples around a pixel counts in its
// colour this frame (row by row from the bottom left; they sum to one).
layout(location = 2) uniform float u_weights[9];

const float STILL_SHARE = 0.03;
const float MOVING_SHARE = 0.2;
// Below this the history and this frame's colour (compressed) look the same.
const float SETTLED = 1.0 / 1024.0;

// The history at `uv` through a Catmull-Rom filter over 4 x 4 texels in five
// filtered reads, which, unlike a bilinear read, does not blur a moving
// picture a little more every frame.
vec4 history_at(vec2 uv) {
  vec2 size = vec2(textureSize(history, 0));
  vec2 pos = uv * size;
  vec2 center = floor(pos - 0.5) + 0.5;
  vec2 f = pos - center;
  vec2 f2 = f * f, f3 = f2 * f;
  vec2 w0 = -0.5 * f3 + f2 - 0.5 * f;
  vec2 w1 = 1.5 * f3 - 2.5 * f2 + 1.0;
  vec2 w2 = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
  vec2 w3 = 0.5 * f3 - 0.5 * f2;
  vec2 w12 = w1 + w2;
  vec2 t0 = (center - 1.0) / size, t3 = (center + 2.0) / size, t12 = (center + w2 / w12) / size;
  vec4 c = texture(history, vec2(t12.x, t0.y)) * (w12.x * w0.y) + texture(history, vec2(t0.x, t12.y)) * (w0.x * w12.y) +
           texture(history, t12) * (w12.x * w12.y) + texture(history, vec2(t3.x, t12.y)) * (w3.x * w12.y) +
           texture(history, vec2(t12.x, t3.y)) * (w12.x * w3.y);
  float w = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
  return max(c / w, vec4(0.0));
}

vec3 compress(vec3 c) { return c / (1.0 + max(max(c.r, c.g), c.b)); }
vec3 expand(vec3 c) { return c / max(1.0 - max(max(c.r, c.g), c.b), 1e-4); }
vec3 to_ycocg(vec3 c) {
  return vec3(dot(c, vec3(0.25, 0.5, 0.25)), dot(c, vec3(0.5, 0.0, -0.5)), dot(c, vec3(-0.25, 0.5, -0.25)));
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 here = texelFetch(current, p, 0);
#if defined(RESET)
  out_color = here;
#elif defined(SETTLE)
  // A still camera's first draw: where the history already holds this
  // frame's colour (a settled part of the picture away from edges) the clamp
  // would leave it and the filtered colour is this one within a hair, so the
  // blend needs no neighbourhood. The other pixels are discarded, and the
  // full resolve then draws only them (a stencil this draw marks).
  vec4 old = texelFetch(history, p, 0);
  vec3 old_c = compress(old.rgb), here_c = compress(here.rgb);
  vec3 gap = abs(old_c - here_c);
  if (max(max(gap.r, gap.g), max(gap.b, abs(old.a - here.a))) >= SETTLED) discard;
  float share = max(u_params.w, STILL_SHARE);
  out_color = vec4(expand(mix(old_c, here_c, share)), mix(old.a, here.a, share));
#else
  ivec2 size = textureSize(current, 0);
  vec2 uv = (vec2(p) + 0.5) / vec2(size);
  ivec2 last = size - 1;
  // Where the pixel's surface was in the last frame, and whether that lay
  // on the screen (else this frame is taken as it is).
  vec2 history_uv = uv;
  float seen = 1.0;
#ifdef CAMERA_MOVED
  float depth = texelFetch(scene_depth, p, 0).r;
  vec4 before = u_previous_from_clip * vec4(uv * 2.0 - 1.0, depth, 1.0);
  seen = step(0.0, before.w);
  history_uv = before.xy / before.w * 0.5 + 0.5 + u_params.xy;
#endif
#ifdef MOTION_VECTORS
  // A moved item's motion (its silhouette widened by a pixel, so a pixel its
  // edge only partly covers moves with it rather than with what lies behind).
  vec2 moved = texelFetch(motion, p, 0).xy;
  history_uv = mix(history_uv, uv - moved, step(moved.x, 16.0));
#endif
  seen *= step(0.0, history_uv.x) * step(0.0, history_uv.y) * step(history_uv.x, 1.0) * step(history_uv.y, 1.0);
#if defined(CAMERA_MOVED) || defined(MOTION_VECTORS)
  vec4 old = history_at(history_uv);
#else
  vec4 old = texelFetch(history, p, 0);
#endif
  // The colours around the pixel this frame: the pixel and its eight
  // neighbours (the diagonal ones keep a slanted edge's steps in the box).
  // This frame's colour at the pixel's centre is their average weighted by
  // how near each jittered sample fell to it (`u_weights`): steadier from
  // frame to frame than the one sample inside the pixel.
  //
  // The four pixels of a 2 x 2 quad together need the 4 x 4 texels around
  // it: each reads the 2 x 2 of them on its own corner (its texel, and the
  // ones beyond it, away from the quad's other pixels) and takes the rest
  // from the pixel beside it, above or below it and across from it through
  // the quad's fine derivatives. Four reads instead of nine, for the same
  // nine colours.
  ivec2 outward = (p & 1) * 2 - 1;  // away from the quad's other pixels
  vec3 n_own = to_ycocg(compress(here.rgb));
  vec3 n_x = to_ycocg(compress(texelFetch(current, clamp(p + ivec2(outward.x, 0), ivec2(0), last), 0).rgb));
  vec3 n_y = to_ycocg(compress(texelFetch(current, clamp(p + ivec2(0, outward.y), ivec2(0), last), 0).rgb));
  vec3 n_xy = to_ycocg(compress(texelFetch(current, clamp(p + outward, ivec2(0), last), 0).rgb));
  // The other pixel of the row (x), of the column (y) and of the diagonal.
  vec2 to_other = vec2(-outward);
  vec3 own_dx = dFdxFine(n_own), own_dy = dFdyFine(n_own);
  vec3 in_x = n_own + to_other.x * own_dx;
  vec3 in_y = n_own + to_other.y * own_dy;
  vec3 in_xy = in_x + to_other.y * (own_dy + to_other.x * dFdyFine(own_dx));
  vec3 in_x_out_y = n_y + to_other.x * dFdxFine(n_y);
  vec3 out_x_in_y = n_x + to_other.y * dFdyFine(n_x);
  // Their weights, by which side of the pixel each lies on.
  bvec2 up = greaterThan(outward, ivec2(0));
  float w_x = up.x ? u_weights[5] : u_weights[3], w_in_x = up.x ? u_weights[3] : u_weights[5];
  float w_y = up.y ? u_weights[7] : u_weights[1], w_in_y = up.y ? u_weights[1] : u_weights[7];
  vec4 corners = up.y ? vec4(u_weights[6], u_weights[8], u_weights[0], u_weights[2])
                      : vec4(u_weights[0], u_weights[2], u_weights[6], u_weights[8]);
  // The outer row's outer and inner corner, then the inner row's.
  corners = up.x ? corners.yxwz : corners;
  vec3 sum = n_own * u_weights[4] + n_x * w_x + in_x * w_in_x + n_y * w_y + in_y * w_in_y + n_xy * corners.x +
             in_x_out_y * corners.y + out_x_in_y * corners.z + in_xy * corners.w;
  vec3 lo = min(min(min(n_own, n_x), min(in_x, n_y)), min(min(in_y, n_xy), min(min(in_x_out_y, out_x_in_y), in_xy)));
  vec3 hi = max(max(max(n_own, n_x), max(in_x, n_y)), max(max(in_y, n_xy), max(max(in_x_out_y, out_x_in_y), in_xy)));
  vec3 h = clamp(to_ycocg(compress(old.rgb)), lo, hi);
  // A still pixel averages over many frames, which keeps the jitter's noise
  // low; a moving one leans on this frame, since every reprojection softens
  // the history a little. Right after a reset the first frames count alike;
  // a pixel whose surface was off the screen takes this frame alone.
  float speed = length((uv - history_uv) * vec2(size));
  float share = max(u_params.w, mix(STILL_SHARE, MOVING_SHARE, clamp(speed * 2.0, 0.0, 1.0)));
  share = mix(1.0, share, seen);
  vec4 blended = vec4(expand(from_ycocg(mix(h, sum, share))), mix(old.a, here.a, share));
  out_color = blended;
#endif
}
