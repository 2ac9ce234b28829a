// The UI's per-quad data (matches `engine::ui::Instance`).
struct Instance {
  vec4 rect;          // x0, y0, x1, y1
  vec4 clip;          // x0, y0, x1, y1
  vec4 color;         // linear rgb, alpha
  vec4 border_color;  // linear rgb, alpha
  vec4 radius;        // top-left, top-right, bottom-right, bottom-left
  vec4 border;        // left, top, right, bottom
  vec4 uv;            // u0, v0, u1, v1
  vec4 gradient;      // linear: direction, ray length; radial: centre, radii
  uvec4 info;         // kind, glyph page, first stop, stop count
};

layout(std430, binding = 0) readonly buffer Instances {
  Instance instances[];
};
