/*
 * Turns UI shapes into a flat list of quads in draw order. The drawing methods cull what is empty
 * or clipped away, then go through push(), which counts the quad into a batch and sets the fields
 * that all kinds share. instances_ and images_ run in parallel, one image id for each quad, and a
 * gradient also owns a run of stops_ named by info.z and info.w. append() and replace() copy in a
 * list built separately and shift those stop indexes to fit.
 */
#include "kelvo/engine/ui/draw.hpp"

#include <algorithm>
#include <cmath>

namespace engine::ui {

namespace {

glm::vec4 as_vec(const Rect& r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

// One axis of a tiled piece: where each repeat goes and how much of the tile
// it shows. Repeats start once the length passes the tile size; the last is
// cut off. Degenerate tiles (or absurd counts) stretch instead.
struct AxisPiece {
  float offset, length, fraction;
};
std::vector<AxisPiece> axis_pieces(float length, float tile, bool repeat) {
  constexpr float MAX_REPEATS = 4096.0f;
  // The negated comparison also sends a NaN tile to the single stretched piece. The cap bounds how
  // many quads one axis can produce.
  if (!repeat || !(tile > 0.0f) || length <= tile + 0.001f || length / tile > MAX_REPEATS) return {{0.0f, length, 1.0f}};
  std::vector<AxisPiece> out;
  // A length of 250 with a tile of 100 gives full pieces at 0 and 100, then one at 200 that is 50
  // long and shows half the tile.
  const float n = std::floor(length / tile);
  for (float i = 0; i < n; ++i) out.push_back({i * tile, tile, 1.0f});
  const float rest = length - n * tile;
  // A remainder this small comes from rounding or would be an invisible sliver, so it gets no
  // quad.
  if (rest > 0.01f) out.push_back({n * tile, rest, rest / tile});
  return out;
}

// Stop positions on the ray (0 start, 1 end): unset ones spread evenly between
// their set neighbours, and none before the one before it.
std::vector<float> stop_positions(const std::vector<ColorStop>& stops, float ray_length, float scale_factor) {
  const std::size_t n = stops.size();
  std::vector<float> pos(n, -1.0f);
  std::vector<bool> set(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const Val& v = stops[i].position;
    if (v.kind == Val::Kind::Percent) {
      pos[i] = v.value / 100.0f;
      set[i] = true;
    } else if (v.kind == Val::Kind::Px && ray_length > 0.0f) {
      // With a scale factor of 2, 50 px on a ray of 400 lands at 0.25. On a ray of no length the
      // stop stays unset and is spread like the others.
      pos[i] = v.value * scale_factor / ray_length;
      set[i] = true;
    }
  }
  if (n == 0) return pos;
  // Both ends must be set before the runs are filled: the search for the next set stop has no
  // bounds check, and each run needs a set stop on its left.
  if (!set[0]) pos[0] = 0.0f, set[0] = true;
  if (!set[n - 1]) pos[n - 1] = 1.0f, set[n - 1] = true;
  // Unset stops still hold -1 and are passed over here, so this compares direct neighbours only.
  for (std::size_t i = 1; i < n; ++i)
    if (set[i]) pos[i] = std::max(pos[i], pos[i - 1] >= 0.0f ? pos[i - 1] : pos[i]);
  for (std::size_t i = 1; i < n;) {
    if (set[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (!set[j]) ++j;
    // Stops at 0, unset, unset and 0.9 get 0.3 and 0.6 in between. Raising b to a keeps a run from
    // going backwards.
    const float a = pos[i - 1], b = std::max(pos[j], a);
    for (std::size_t k = i; k < j; ++k) pos[k] = a + (b - a) * static_cast<float>(k - i + 1) / static_cast<float>(j - i + 1);
    i = j;
  }
  // Settles order across the filled runs: 0.2, unset, 0.1 ends as 0.2 three times.
  for (std::size_t i = 1; i < n; ++i) pos[i] = std::max(pos[i], pos[i - 1]);
  return pos;
}

}  // namespace

glm::vec4 resolve_radius(const BorderRadius& r, glm::vec2 size, float scale_factor) {
  // Percentages refer to the shorter side, and half of that side is the limit, so neighbouring
  // corners cannot overlap. In a box of 100 by 40, both 50% and 30 px at scale 1 give 20.
  const float shorter = std::max(0.0f, std::min(size.x, size.y));
  auto one = [&](Val v) {
    float out = 0.0f;
    if (v.kind == Val::Kind::Px) out = v.value * scale_factor;
    if (v.kind == Val::Kind::Percent) out = shorter * v.value / 100.0f;
    return std::clamp(out, 0.0f, shorter / 2.0f);
  };
  return {one(r.top_left), one(r.top_right), one(r.bottom_right), one(r.bottom_left)};
}

// All four are emptied together, since batches and gradients refer to the others by index.
void DrawList::clear() {
  instances_.clear();
  stops_.clear();
  batches_.clear();
  images_.clear();
}

// Counts one more quad, drawn with `image`, into the batches.
void DrawList::batch(std::uint64_t image) {
  const auto index = static_cast<std::uint32_t>(images_.size());
  // Only two different non-zero images in a row split a batch. Images 0, 7, 0, 7 share one batch
  // bound to 7, and a 9 after them opens the next.
  if (batches_.empty() || (image != 0 && batches_.back().image != 0 && batches_.back().image != image)) {
    batches_.push_back(Batch{index, 0, image});
  } else if (image != 0) {
    // Instances without an image draw the same under any binding.
    batches_.back().image = image;
  }
  ++batches_.back().count;
  images_.push_back(image);
}

// Fill in the returned quad before adding another, as a growing list can move its elements.
Instance& DrawList::push(const Rect& r, const Rect& clip, InstanceKind kind, std::uint64_t image) {
  batch(image);
  Instance& in = instances_.emplace_back();
  in.rect = as_vec(r);
  in.clip = as_vec(clip);
  in.info.x = static_cast<std::uint32_t>(kind);
  return in;
}

namespace {

// A gradient quad names its first stop; the stops moved by `offset`.
void move_stops(Instance& in, std::uint32_t offset) {
  const auto kind = static_cast<InstanceKind>(in.info.x);
  // With 5 stops already in the list, a gradient whose stops began at 2 in its piece now begins at
  // 7.
  if (kind == InstanceKind::LinearGradient || kind == InstanceKind::RadialGradient) in.info.z += offset;
}

}  // namespace

// piece must be a different list, because the loop rereads its size while this one grows.
void DrawList::append(const DrawList& piece) {
  const auto stop_offset = static_cast<std::uint32_t>(stops_.size());
  for (std::size_t i = 0; i < piece.instances_.size(); ++i) {
    // Batches are counted afresh rather than copied, so the piece's first quads can join the batch
    // that is still open.
    batch(piece.images_[i]);
    move_stops(instances_.emplace_back(piece.instances_[i]), stop_offset);
  }
  stops_.insert(stops_.end(), piece.stops_.begin(), piece.stops_.end());
}

bool DrawList::replace(std::uint32_t first, std::uint32_t count, std::uint32_t first_stop, std::uint32_t stop_count,
                       const DrawList& piece) {
  // Only a piece of the same shape fits in place: other counts would shift every later quad and
  // stop index. All checks come before the first write, so false means the list is unchanged.
  if (piece.instances_.size() != count || piece.stops_.size() != stop_count) return false;
  // Added as size_t, so that on 64-bit platforms the sums cannot wrap around and pass the check.
  if (std::size_t{first} + count > instances_.size() || std::size_t{first_stop} + stop_count > stops_.size()) return false;
  // The images decide where batches split; with the same sequence, batches_ stays valid as it is.
  if (!std::equal(piece.images_.begin(), piece.images_.end(), images_.begin() + first)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    Instance& in = instances_[first + i];
    in = piece.instances_[i];
    move_stops(in, first_stop);
  }
  std::copy(piece.stops_.begin(), piece.stops_.end(), stops_.begin() + first_stop);
  return true;
}

void DrawList::rect(const Rect& r, const Rect& clip, Color fill, Color border_color, glm::vec4 border,
                    glm::vec4 radius) {
  // A border needs both a visible colour and a positive width on some side. Otherwise its fields
  // are zeroed, and a transparent fill then means no quad at all.
  const bool has_border = border_color.a > 0.0f && (border.x > 0 || border.y > 0 || border.z > 0 || border.w > 0);
  if (r.empty() || r.intersect(clip).empty() || (fill.a <= 0.0f && !has_border)) return;
  Instance& in = push(r, clip, InstanceKind::Rect, 0);
  in.color = fill.to_linear();
  in.border_color = has_border ? border_color.to_linear() : glm::vec4(0.0f);
  in.border = has_border ? border : glm::vec4(0.0f);
  in.radius = radius;
}

void DrawList::gradient(const Rect& r, const Rect& clip, const Gradient& g, glm::vec4 radius, float scale_factor) {
  if (r.empty() || r.intersect(clip).empty()) return;
  const glm::vec2 size = r.size();
  const std::vector<ColorStop>* stops = nullptr;
  glm::vec4 params{0.0f};
  InstanceKind kind;
  float ray = 0.0f;
  if (const auto* lin = std::get_if<LinearGradient>(&g)) {
    // Angle 0 points up, clockwise; y grows downwards.
    const glm::vec2 dir{std::sin(lin->angle), -std::cos(lin->angle)};
    // The box's extent along the direction, so that 0 and 1 fall at its outermost corners. A box
    // of 200 by 100 has a ray of 100 at angle 0 and 200 at a quarter turn.
    ray = std::abs(size.x * dir.x) + std::abs(size.y * dir.y);
    params = {dir.x, dir.y, ray, 0.0f};
    stops = &lin->stops;
    kind = InstanceKind::LinearGradient;
  } else {
    const auto& rad = std::get<RadialGradient>(g);
    auto resolve = [&](Val v, float extent) {
      if (v.kind == Val::Kind::Percent) return extent * v.value / 100.0f;
      if (v.kind == Val::Kind::Px) return v.value * scale_factor;
      return extent / 2.0f;
    };
    const glm::vec2 c{resolve(rad.center_x, size.x), resolve(rad.center_y, size.y)};
    const glm::vec2 far{std::max(c.x, size.x - c.x), std::max(c.y, size.y - c.y)};
    const glm::vec2 near{std::min(c.x, size.x - c.x), std::min(c.y, size.y - c.y)};
    glm::vec2 radii;
    // A centre on or outside an edge has no closest-side ellipse to take proportions from, and k
    // could divide by zero or turn negative. It gets a circle through the farthest corner instead.
    if (rad.shape == RadialGradient::Shape::Circle || near.x <= 0.0f || near.y <= 0.0f) {
      radii = glm::vec2(glm::length(far));
    } else {
      // Through the farthest corner, with the proportions of the closest-side ellipse.
      const float k = near.x / near.y;
      // For a centred gradient in a box of 200 by 100, k is 2, ry about 70.7 and rx about 141.4,
      // which passes exactly through the corner.
      const float ry = std::sqrt((far.x / k) * (far.x / k) + far.y * far.y);
      radii = {k * ry, ry};
    }
    params = {c.x, c.y, std::max(radii.x, 1e-3f), std::max(radii.y, 1e-3f)};
    // Pixel stops of a radial gradient are measured along its horizontal radius.
    ray = radii.x;
    stops = &rad.stops;
    kind = InstanceKind::RadialGradient;
  }
  // Checked before push(), so that a gradient without stops leaves no quad behind.
  if (stops->empty()) return;
  const std::vector<float> pos = stop_positions(*stops, ray, scale_factor);
  Instance& in = push(r, clip, kind, 0);
  in.radius = radius;
  in.gradient = params;
  // Read before the loop below appends this gradient's stops, so it is the index of the first one.
  in.info.z = static_cast<std::uint32_t>(stops_.size());
  in.info.w = static_cast<std::uint32_t>(stops->size());
  for (std::size_t i = 0; i < stops->size(); ++i) {
    const ColorStop& s = (*stops)[i];
    stops_.push_back(GpuStop{s.color.to_oklab(), {pos[i], std::clamp(s.hint, 0.001f, 0.999f), 0.0f, 0.0f}});
  }
}

// tint is already linear here; image() converts it once for all pieces.
void DrawList::image_piece(const Rect& dst, const Rect& clip, std::uint64_t image, glm::vec4 uv, glm::vec4 tint) {
  if (dst.empty() || dst.intersect(clip).empty()) return;
  Instance& in = push(dst, clip, InstanceKind::Image, image);
  in.uv = uv;
  in.color = tint;
}

void DrawList::image(const Rect& r, const Rect& clip, std::uint64_t image, glm::vec2 image_size, Color tint,
                     const ImageMode& mode, float scale_factor) {
  if (image == 0 || r.empty() || r.intersect(clip).empty() || image_size.x <= 0 || image_size.y <= 0 || tint.a <= 0)
    return;
  const glm::vec4 t = tint.to_linear();
  // Tiles one region (destination and its source rectangle in uv) along x and y.
  auto region = [&](Rect dst, glm::vec4 uv, glm::vec2 tile, bool tx, bool ty) {
    const auto xs = axis_pieces(dst.size().x, tile.x, tx);
    const auto ys = axis_pieces(dst.size().y, tile.y, ty);
    for (const AxisPiece& py : ys) {
      for (const AxisPiece& px : xs) {
        const Rect d{{dst.min.x + px.offset, dst.min.y + py.offset},
                     {dst.min.x + px.offset + px.length, dst.min.y + py.offset + py.length}};
        // A cut-off repeat shows the same share of the source, so a half-length piece ends halfway
        // across the uv range instead of squeezing the whole tile.
        const glm::vec4 u{uv.x, uv.y, uv.x + (uv.z - uv.x) * px.fraction, uv.y + (uv.w - uv.y) * py.fraction};
        image_piece(d, clip, image, u, t);
      }
    }
  };
  switch (mode.kind) {
    case ImageMode::Kind::Stretch: image_piece(r, clip, image, {0, 0, 1, 1}, t); return;
    case ImageMode::Kind::Tiled:
      region(r, {0, 0, 1, 1}, image_size * scale_factor * mode.stretch_value, mode.tile_x, mode.tile_y);
      return;
    case ImageMode::Kind::Sliced: break;
  }
  const TextureSlicer& s = mode.slicer;
  const glm::vec2 size = r.size();
  float k = s.max_corner_scale * scale_factor;
  // Corners shrink by one common factor when they would overlap. Insets of 20 and 20 in a box 30
  // wide limit k to 0.75, and the height can lower it further.
  if (s.left + s.right > 0) k = std::min(k, size.x / (s.left + s.right));
  if (s.top + s.bottom > 0) k = std::min(k, size.y / (s.top + s.bottom));
  k = std::max(k, 0.0f);
  const float dl = s.left * k, dr = s.right * k, dt = s.top * k, db = s.bottom * k;
  // Four cuts on each axis make a 3 by 3 grid. Destination cuts use the scaled insets and the uv
  // cuts the unscaled ones, so each cell keeps its own part of the image.
  const float x[4] = {r.min.x, r.min.x + dl, r.max.x - dr, r.max.x};
  const float y[4] = {r.min.y, r.min.y + dt, r.max.y - db, r.max.y};
  const float u[4] = {0.0f, s.left / image_size.x, 1.0f - s.right / image_size.x, 1.0f};
  const float v[4] = {0.0f, s.top / image_size.y, 1.0f - s.bottom / image_size.y, 1.0f};
  // Source sizes of the middle strips in image pixels, drawn at the corners' scale.
  const glm::vec2 mid_src{image_size.x - s.left - s.right, image_size.y - s.top - s.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const Rect dst{{x[col], y[row]}, {x[col + 1], y[row + 1]}};
      const glm::vec4 uv{u[col], v[row], u[col + 1], v[row + 1]};
      const bool corner = row != 1 && col != 1;
      const bool center = row == 1 && col == 1;
      if (corner) {
        image_piece(dst, clip, image, uv, t);
        continue;
      }
      const SliceScaleMode& m = center ? s.center_scale_mode : s.sides_scale_mode;
      if (m.kind == SliceScaleMode::Kind::Stretch) {
        image_piece(dst, clip, image, uv, t);
        continue;
      }
      // Sides repeat along their length; their thickness follows the corners.
      const glm::vec2 tile = mid_src * k * m.stretch_value;
      // Top and bottom repeat along x, left and right along y, and the center along both.
      region(dst, uv, tile, col == 1, row == 1);
    }
  }
}

void DrawList::glyphs(glm::vec2 origin, const Rect& clip, std::span<const PlacedGlyph> glyphs, Color color) {
  if (glyphs.empty() || color.a <= 0.0f) return;
  const glm::vec4 c = color.to_linear();
  // Glyph rectangles are in atlas texels; this brings them to the 0 to 1 range.
  const float texel = 1.0f / static_cast<float>(GlyphAtlas::PAGE_SIZE);
  for (const PlacedGlyph& g : glyphs) {
    const Rect r{origin + g.position, origin + g.position + g.size};
    if (r.intersect(clip).empty()) continue;
    // Image 0 lets text join whatever batch is open. The atlas page travels in info.y instead, so
    // a change of page does not split a batch either.
    Instance& in = push(r, clip, InstanceKind::Glyph, 0);
    in.color = c;
    in.uv = g.uv * texel;
    in.info.y = g.page;
  }
}

}  // namespace engine::ui
