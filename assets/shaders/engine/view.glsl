// Per-view values, bound once per camera.
layout(std140, binding = 0) uniform View {
  mat4 clip_from_world;
  mat4 view_from_world;
  vec4 camera_position;  // xyz
  vec4 fog_color;        // rgb; a: blend strength at full fog
  vec4 fog_params;       // x start, y end, z density, w mode (0 off, 1 linear, 2 exponential)
  vec4 viewport;         // x, y, width, height in pixels
  vec4 time;             // x: seconds the app has run, wrapped every hour; yzw spare
  // Under temporal anti-aliasing `clip_from_world` carries this frame's
  // sub-pixel jitter; these are the steady projections of this frame and the
  // last one (motion vectors are measured between them).
  mat4 unjittered_clip_from_world;
  mat4 previous_clip_from_world;
  // xy: one over the viewport's width and height, so that a fragment finds
  // its place on the screen by a multiply: this rasteriser divides exactly,
  // at many times a multiply's cost, for every fragment. zw spare.
  vec4 viewport_inverse;
} view;
