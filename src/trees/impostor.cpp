/*
 * Bakes a tree model into the bytes of its impostor layer, on the CPU. The model is projected to
 * canvas coordinates and drawn triangle by triangle with a depth test, then the canvas is halved
 * repeatedly. Each size from 64 x 64 down is appended to the caller's block, so layers follow the
 * order of the bake calls.
 */
#include "trees/impostor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tree_models {

namespace {

// A corner in canvas space: column and row in texels, with the model's own z kept for the depth
// test.
struct Projected {
  float c, r, z;
  glm::vec2 uv;
};

// A float row or column bound as a canvas index, limited to [0, n].
std::uint32_t clamp_index(float v, std::uint32_t n) {
  // Written as a negation so that NaN gives 0. Both range checks come before the cast, since
  // converting a float outside the integer's range is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(n)) return n;
  return static_cast<std::uint32_t>(v);
}

void draw_triangle(Canvas& canvas, const Projected& p0, const Projected& p1, const Projected& p2,
                   const TreeAtlas* atlas) {
  // Twice the signed area of the projected triangle. One seen edge-on has almost none, covers
  // nothing and would make the divisions by d blow up.
  const float d = (p1.c - p0.c) * (p2.r - p0.r) - (p2.c - p0.c) * (p1.r - p0.r);
  if (!std::isfinite(d) || std::fabs(d) < 1e-9f) return;
  const std::uint32_t row0 = clamp_index(std::floor(std::min({p0.r, p1.r, p2.r})), canvas.height);
  const std::uint32_t row1 = clamp_index(std::ceil(std::max({p0.r, p1.r, p2.r})), canvas.height);
  const std::uint32_t col0 = clamp_index(std::floor(std::min({p0.c, p1.c, p2.c})), canvas.width);
  const std::uint32_t col1 = clamp_index(std::ceil(std::max({p0.c, p1.c, p2.c})), canvas.width);
  for (std::uint32_t j = row0; j < row1; ++j) {
    // Coverage is tested at the texel's centre, so a triangle that misses every centre leaves no
    // mark.
    const float y = static_cast<float>(j) + 0.5f;
    for (std::uint32_t k = col0; k < col1; ++k) {
      const float x = static_cast<float>(k) + 0.5f;
      // Barycentric weights over the signed area: either winding works.
      const float w1 = ((x - p0.c) * (p2.r - p0.r) - (p2.c - p0.c) * (y - p0.r)) / d;
      const float w2 = ((p1.c - p0.c) * (y - p0.r) - (x - p0.c) * (p1.r - p0.r)) / d;
      const float w0 = 1.0f - w1 - w2;
      // A centre exactly on an edge has a zero weight and still counts as covered; where two
      // triangles share it, the depth test decides.
      if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
      const float depth = w0 * p0.z + w1 * p1.z + w2 * p2.z;
      CanvasTexel& t = canvas.at(k, j);
      // At equal depth the triangle drawn first stays. The blank canvas starts at minus infinity,
      // so any finite depth passes there.
      if (t.depth >= depth) continue;
      t.depth = depth;
      t.a = 1.0f;
      if (atlas) {
        const glm::vec2 uv = w0 * p0.uv + w1 * p1.uv + w2 * p2.uv;
        const auto rgb = atlas->texel_at(uv.x, uv.y);
        t.r = static_cast<float>(rgb[0]) / 255.0f;
        t.g = static_cast<float>(rgb[1]) / 255.0f;
        t.b = static_cast<float>(rgb[2]) / 255.0f;
      } else {
        t.r = FLAT_R;
        t.g = FLAT_G;
        t.b = FLAT_B;
      }
    }
  }
}

void write_level(const Canvas& canvas, std::vector<std::uint8_t>& out) {
  for (const CanvasTexel& t : canvas.texels) {
    out.insert(out.end(), {to_byte(t.r), to_byte(t.g), to_byte(t.b), to_byte(t.a)});
  }
}

}  // namespace

Canvas Canvas::blank(std::uint32_t width, std::uint32_t height) {
  Canvas c;
  c.width = width;
  c.height = height;
  CanvasTexel empty;
  empty.depth = -std::numeric_limits<float>::infinity();
  c.texels.assign(std::size_t{width} * height, empty);
  return c;
}

std::size_t impostor_level_offset(std::uint32_t level) {
  std::size_t at = 0;
  // For level 2 this adds 64 x 64 x 4 = 16384 and 32 x 32 x 4 = 4096, giving 20480.
  for (std::uint32_t l = 0, size = IMPOSTOR_SIZE; l < level; ++l, size = std::max(size / 2, 1u)) {
    at += std::size_t{size} * size * 4;
  }
  return at;
}

std::uint8_t to_byte(float v) {
  const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN counts as 0
  // Truncation, not rounding: 0.5 becomes 127, and only a full 1.0 reaches 255.
  return static_cast<std::uint8_t>(c * 255.0f);
}

Canvas rasterise_impostor(const TreeModel& model, const TreeAtlas* atlas) {
  Canvas canvas = Canvas::blank(BAKE_SIZE, BAKE_SIZE);
  if (model.indices.size() < 3) return canvas;
  const glm::vec3 lo = model.bounds_min, hi = model.bounds_max;
  const float height = std::max(hi.y - lo.y, 0.0001f);
  // The wider of x and z, although the view shows only x: card_mesh sizes both quads by the same
  // span, so picture and card must agree. A model 2 wide and 4 deep fills columns 64 to 192. The
  // small minimum avoids division by zero for a flat model.
  const float span = std::max(std::max(hi.x - lo.x, hi.z - lo.z), 0.0001f);
  const float cx = (lo.x + hi.x) / 2.0f;
  const float y0 = lo.y;
  const auto size = static_cast<float>(BAKE_SIZE);
  const std::size_t n = model.positions.size();
  auto project = [&](std::uint32_t i) {
    const glm::vec3& p = model.positions[i];
    // Rows run downwards, so the model's top lands on row 0 and its base on row 256.
    return Projected{size * ((p.x - cx) / span + 0.5f), size * (1.0f - (p.y - y0) / height), p.z,
                     i < model.uvs.size() ? model.uvs[i] : glm::vec2(0.0f)};
  };
  for (std::size_t t = 0; t + 3 <= model.indices.size(); t += 3) {
    const std::uint32_t a = model.indices[t], b = model.indices[t + 1], c = model.indices[t + 2];
    if (a >= n || b >= n || c >= n) continue;
    const Projected p0 = project(a), p1 = project(b), p2 = project(c);
    bool finite = true;
    for (const Projected* p : {&p0, &p1, &p2}) finite = finite && std::isfinite(p->c) && std::isfinite(p->r) && std::isfinite(p->z);
    if (!finite) continue;
    draw_triangle(canvas, p0, p1, p2, atlas);
  }
  return canvas;
}

Canvas downsample_impostor(const Canvas& source) {
  Canvas out;
  out.width = std::max(source.width / 2, 1u);
  out.height = std::max(source.height / 2, 1u);
  out.texels.assign(std::size_t{out.width} * out.height, CanvasTexel{});
  if (source.width == 0 || source.height == 0) return out;
  for (std::uint32_t j = 0; j < out.height; ++j) {
    for (std::uint32_t i = 0; i < out.width; ++i) {
      float r = 0.0f, g = 0.0f, b = 0.0f, t = 0.0f;
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          // The clamp repeats the last column or row when a side is 1 texel long.
          const CanvasTexel& s = source.at(std::min(2 * i + dx, source.width - 1), std::min(2 * j + dy, source.height - 1));
          // Weighting by coverage keeps empty texels out of the colour: one red texel among three
          // empty ones gives pure red with alpha 0.25.
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          t += s.a;
        }
      }
      CanvasTexel& o = out.at(i, j);
      // A block with no coverage keeps its zero colour instead of dividing by zero.
      if (t > 0.000001f) {
        o.r = r / t;
        o.g = g / t;
        o.b = b / t;
      }
      o.a = t * 0.25f;
    }
  }
  return out;
}

void bake_impostor(const TreeModel& model, const TreeAtlas* atlas, std::vector<std::uint8_t>& block) {
  Canvas canvas = rasterise_impostor(model, atlas);
  while (canvas.width > IMPOSTOR_SIZE) canvas = downsample_impostor(canvas);
  write_level(canvas, block);
  // Each level is made from the one before it, so the order matters: six halvings take 64 down to
  // 1.
  for (std::uint32_t level = 1; level < IMPOSTOR_MIPS; ++level) {
    canvas = downsample_impostor(canvas);
    write_level(canvas, block);
  }
}

}  // namespace tree_models
