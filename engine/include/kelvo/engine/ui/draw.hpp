#pragma once
// The UI's draw list: one instanced quad per rectangle, image piece, gradient
// or glyph, in drawing order, in physical pixels with the origin at the top
// left. Built on the CPU (testable without GL) and drawn by the UI pass with
// one shader: rounded rectangles and borders from a signed distance, images
// with tints (which may exceed 1), gradients interpolated in Oklab, glyphs
// from the atlas.

#include <cstdint>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/ui/color.hpp"
#include "kelvo/engine/ui/layout.hpp"
#include "kelvo/engine/ui/text.hpp"
#include "kelvo/engine/ui/visual.hpp"

namespace engine::ui {

struct Rect {
  glm::vec2 min{0.0f}, max{0.0f};
  glm::vec2 size() const { return max - min; }
  bool empty() const { return max.x <= min.x || max.y <= min.y; }
  bool contains(glm::vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  Rect intersect(const Rect& o) const { return {glm::max(min, o.min), glm::min(max, o.max)}; }
  bool operator==(const Rect&) const = default;
};

enum class InstanceKind : std::uint32_t { Rect = 0, Image = 1, Glyph = 2, LinearGradient = 3, RadialGradient = 4 };

// One quad, laid out for a std430 storage buffer.
struct Instance {
  glm::vec4 rect{0.0f};          // x0, y0, x1, y1
  glm::vec4 clip{0.0f};          // x0, y0, x1, y1
  glm::vec4 color{0.0f};         // linear rgb and alpha: fill, tint or text colour
  glm::vec4 border_color{0.0f};  // linear rgb and alpha
  glm::vec4 radius{0.0f};        // top-left, top-right, bottom-right, bottom-left
  glm::vec4 border{0.0f};        // left, top, right, bottom widths
  glm::vec4 uv{0.0f};            // u0, v0, u1, v1 (normalised)
  glm::vec4 gradient{0.0f};      // linear: direction x, y, ray length, start; radial: centre x, y, radii x, y
  glm::uvec4 info{0u};           // kind, glyph page, first stop, stop count
  bool operator==(const Instance&) const = default;
};
static_assert(sizeof(Instance) == 144);

// A stop prepared for the shader: Oklab colour with alpha, position on the ray and hint.
struct GpuStop {
  glm::vec4 oklab{0.0f};
  glm::vec4 position_hint{0.0f};
  bool operator==(const GpuStop&) const = default;
};

// A run of instances drawn with one image bound (0: none needed).
struct Batch {
  std::uint32_t first = 0, count = 0;
  std::uint64_t image = 0;
  bool operator==(const Batch&) const = default;
};

// Which part of a list changed since an earlier version of it, for a copy
// (the GPU's) that already holds that version: the quads and stops outside
// the ranges are as they were.
struct DrawListChange {
  std::uint32_t first_instance = 0, instance_count = 0;
  std::uint32_t first_stop = 0, stop_count = 0;
};

class DrawList {
 public:
  void clear();
  bool empty() const { return instances_.empty(); }

  // A background and border: rounded by `radius` (physical, tl tr br bl);
  // the border ring is `border` wide on each side (left top right bottom).
  void rect(const Rect& r, const Rect& clip, Color fill, Color border_color, glm::vec4 border, glm::vec4 radius);
  void gradient(const Rect& r, const Rect& clip, const Gradient& g, glm::vec4 radius, float scale_factor);
  // An image of `image_size` pixels over the rectangle, filled as `mode` says;
  // `scale_factor` turns image pixels into physical ones for slices and tiles.
  void image(const Rect& r, const Rect& clip, std::uint64_t image, glm::vec2 image_size, Color tint,
             const ImageMode& mode, float scale_factor);
  // Glyphs placed relative to `origin`.
  void glyphs(glm::vec2 origin, const Rect& clip, std::span<const PlacedGlyph> glyphs, Color color);

  // Another list's quads and stops after these, batched as if drawn here.
  void append(const DrawList& piece);
  // Puts `piece` in place of `count` quads from `first` and `stop_count`
  // stops from `first_stop`: it must have as many, with the same image for
  // each quad, so that the batches hold; otherwise returns false and changes
  // nothing.
  bool replace(std::uint32_t first, std::uint32_t count, std::uint32_t first_stop, std::uint32_t stop_count,
               const DrawList& piece);

  const std::vector<Instance>& instances() const { return instances_; }
  const std::vector<GpuStop>& stops() const { return stops_; }
  const std::vector<Batch>& batches() const { return batches_; }
  // The image each quad is drawn with (0: none needed).
  const std::vector<std::uint64_t>& images() const { return images_; }
  bool operator==(const DrawList&) const = default;

 private:
  Instance& push(const Rect& r, const Rect& clip, InstanceKind kind, std::uint64_t image);
  void batch(std::uint64_t image);
  void image_piece(const Rect& dst, const Rect& clip, std::uint64_t image, glm::vec4 uv, glm::vec4 tint);
  std::vector<Instance> instances_;
  std::vector<GpuStop> stops_;
  std::vector<Batch> batches_;
  std::vector<std::uint64_t> images_;
};

// Radii in physical pixels for a box, each at most half the shorter side.
glm::vec4 resolve_radius(const BorderRadius& r, glm::vec2 size, float scale_factor);

}  // namespace engine::ui
