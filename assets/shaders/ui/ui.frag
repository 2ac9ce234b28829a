#version 450 core
// Rounded rectangles with borders, images with tints, gradients in Oklab and
// glyphs, blended premultiplied over the finished (sRGB-encoded) frame.
// A gradient stop: Oklab colour and alpha, then position on the ray and hint.
struct Stop {
  vec4 oklab;
  vec4 position_hint;
};
layout(std430, binding = 1) readonly buffer Stops {
  Stop stops[];
};

layout(binding = 0) uniform sampler2D u_image;
layout(binding = 1) uniform sampler2DArray u_glyphs;

layout(location = 0) in vec2 v_local;
layout(location = 1) in vec2 v_uv;
layout(location = 2) flat in vec4 v_color;         // linear rgb, alpha
layout(location = 3) flat in vec4 v_border_color;  // linear rgb, alpha
layout(location = 4) flat in vec4 v_radius;        // top-left, top-right, bottom-right, bottom-left
layout(location = 5) flat in vec4 v_border;        // left, top, right, bottom
layout(location = 6) flat in vec4 v_gradient;      // linear: direction, ray length; radial: centre, radii
layout(location = 7) flat in uvec4 v_info;         // kind, glyph page, first stop, stop count
layout(location = 8) flat in vec2 v_size;
layout(location = 0) out vec4 out_color;

const uint RECT = 0u, IMAGE = 1u, GLYPH = 2u, LINEAR_GRADIENT = 3u, RADIAL_GRADIENT = 4u;

// Signed distance to a box with one radius per corner (top-left, top-right,
// bottom-right, bottom-left; y grows downwards), from its centre.
float rounded_box(vec2 p, vec2 half_size, vec4 r) {
  const float radius = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.w) : (p.y < 0.0 ? r.y : r.z);
  const vec2 q = abs(p) - half_size + radius;
  return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - radius;
}

vec3 srgb_encode(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

vec3 oklab_to_linear(vec3 lab) {
  const float l_ = lab.x + 0.3963377774 * lab.y + 0.2158037573 * lab.z;
  const float m_ = lab.x - 0.1055613458 * lab.y - 0.0638541728 * lab.z;
  const float s_ = lab.x - 0.0894841775 * lab.y - 1.2914855480 * lab.z;
  const vec3 lms = vec3(l_ * l_ * l_, m_ * m_ * m_, s_ * s_ * s_);
  return vec3(4.0767416621 * lms.x - 3.3077115913 * lms.y + 0.2309699292 * lms.z,
              -1.2684380046 * lms.x + 2.6097574011 * lms.y - 0.3413193965 * lms.z,
              -0.0041960863 * lms.x - 0.7034186147 * lms.y + 1.7076147010 * lms.z);
}

// Colour (linear, premultiplied) at position t of the gradient ray: stops
// mixed in premultiplied Oklab, each segment bent by its hint.
vec4 gradient_color(uint first, uint count, float t) {
  Stop a = stops[first];
  vec4 result = a.oklab;
  if (t > a.position_hint.x) {
    for (uint i = 1u; i < count; ++i) {
      const Stop b = stops[first + i];
      result = b.oklab;
      if (t <= b.position_hint.x) {
        const float span = b.position_hint.x - a.position_hint.x;
        float f = span > 0.0 ? clamp((t - a.position_hint.x) / span, 0.0, 1.0) : 1.0;
        const float hint = a.position_hint.y;
        if (abs(hint - 0.5) > 1e-4) f = pow(f, log(0.5) / log(hint));
        const vec4 pa = vec4(a.oklab.xyz * a.oklab.w, a.oklab.w);
        const vec4 pb = vec4(b.oklab.xyz * b.oklab.w, b.oklab.w);
        const vec4 p = mix(pa, pb, f);
        result = vec4(p.w > 0.0 ? p.xyz / p.w : b.oklab.xyz, p.w);
        break;
      }
      a = b;
    }
  }
  return vec4(oklab_to_linear(result.xyz) * result.w, result.w);
}

void main() {
  const uint kind = v_info.x;
  const vec2 size = v_size;
  const vec2 p = v_local - size * 0.5;
  vec4 color;  // linear, premultiplied
  if (kind == IMAGE) {
    const vec4 texel = texture(u_image, v_uv);
    const vec4 c = texel * v_color;
    color = vec4(c.rgb * c.a, c.a);
  } else if (kind == GLYPH) {
    const float coverage = texture(u_glyphs, vec3(v_uv, float(v_info.y))).r;
    const float a = v_color.a * coverage;
    color = vec4(v_color.rgb * a, a);
  } else {
    const float outer = clamp(0.5 - rounded_box(p, size * 0.5, v_radius), 0.0, 1.0);
    if (kind == RECT) {
      const vec4 b = v_border;
      float inner = outer;
      if (v_border_color.a > 0.0 && any(greaterThan(b, vec4(0.0)))) {
        const vec2 inner_half = max(size * 0.5 - vec2(b.x + b.z, b.y + b.w) * 0.5, vec2(0.0));
        const vec2 shift = vec2(b.x - b.z, b.y - b.w) * 0.5;
        const vec4 inner_radius = max(v_radius - vec4(max(b.x, b.y), max(b.z, b.y), max(b.z, b.w), max(b.x, b.w)), 0.0);
        inner = min(outer, clamp(0.5 - rounded_box(p - shift, inner_half, inner_radius), 0.0, 1.0));
      }
      const vec4 fill = vec4(v_color.rgb * v_color.a, v_color.a) * outer;
      const vec4 ring = vec4(v_border_color.rgb * v_border_color.a, v_border_color.a) * (outer - inner);
      color = ring + fill * (1.0 - ring.a);
    } else {
      float t;
      if (kind == LINEAR_GRADIENT) {
        t = dot(p, v_gradient.xy) / v_gradient.z + 0.5;
      } else {
        t = length((v_local - v_gradient.xy) / v_gradient.zw);
      }
      color = gradient_color(v_info.z, v_info.w, t) * outer;
    }
  }
  if (color.a <= 0.0) discard;
  out_color = vec4(srgb_encode(color.rgb / color.a) * color.a, color.a);
}
