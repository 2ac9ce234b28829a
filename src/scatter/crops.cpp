/*
 * Resolves a prop key to a crop row, paints that row's growth-stage atlas on the CPU and fills the
 * crop material that uses it. Callers go from crop_kind to crop_atlas_image, which returns the
 * cached handle or loads or paints once, and pass the handle on to patch_material. Painting is
 * deterministic: blade shapes come from unit01 over stage, blade and parameter numbers, so equal
 * specs give equal pixels. The caller's PropAtlases is the state that carries over between calls.
 */
#include "scatter/crops.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/core.h>

#include "materials/crop.hpp"
#include "materials/material.hpp"
#include "scatter/mesh.hpp"

namespace scatter {

const CropSpec& crop_kind(std::string_view key) {
  for (const CropSpec& c : CROPS) {
    if (c.key == key) return c;
  }
  // The fallback goes by position, so reordering CROPS changes what an unknown key grows.
  return CROPS[0];
}

namespace {

struct Blade {
  float x0, height, lean, half_width, shade;
};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

engine::render::Image paint_crop_atlas(const CropSpec& crop) {
  using engine::render::Image;
  Image img = Image::blank(ATLAS_WIDTH, ATLAS_FRAME_HEIGHT * crop.stages);
  // A spec with 0 blades still paints one, which also keeps the division by count below defined.
  const std::uint32_t count = std::max(crop.blades, 1u);
  // Sparse plants get wider blades to fill the card: maize, with 3, uses the factor 1.6, wheat,
  // with 5, uses 1.
  const bool few = crop.blades < 4;
  const float spread = few ? 0.52f : 0.48f;
  const float width_factor = few ? 1.6f : 1.0f;
  std::vector<Blade> blades(count);
  for (std::uint32_t d = 0; d < crop.stages; ++d) {
    // Three stages give e = 0, 0.5 and 1, so plant is 0.3, 0.65 and 1. A single stage counts as
    // ripe and avoids dividing by zero.
    const float e = crop.stages < 2 ? 1.0f : static_cast<float>(d) / static_cast<float>(crop.stages - 1);
    const float plant = 0.3f + 0.7f * e;
    const CropHead head = e > 0.99f ? crop.head : CropHead::None;
    for (std::uint32_t i = 0; i < count; ++i) {
      float r[6];
      // k stays below 31, so no two blades of a frame share a key. Slot 0 of r is left unset and
      // must not be read.
      for (std::uint64_t k = 1; k <= 5; ++k) r[k] = unit01(977ull * d + 31ull * i + k);
      // Blades stand in equal slots around the card's middle: wheat's first is centred at 0.5 *
      // 0.48 / 5 + 0.26 = 0.308, then shifted by at most 0.03.
      blades[i] = Blade{
          (static_cast<float>(i) + 0.5f) * spread / static_cast<float>(count) + (0.5f - spread / 2.0f) +
              (r[1] - 0.5f) * 0.06f,
          plant * (0.72f + 0.28f * r[2]), 2.0f * (r[3] - 0.5f) * crop.lean, width_factor * (0.03f + 0.022f * r[4]),
          0.62f + 0.38f * r[5]};
    }
    for (std::uint32_t row = 0; row < ATLAS_FRAME_HEIGHT; ++row) {
      // Height of the pixel's centre above the foot. Row 0 is the top of the frame, which matches
      // the mesh's uv0 with v = 1 at the foot.
      const float l = 1.0f - (static_cast<float>(row) + 0.5f) / static_cast<float>(ATLAS_FRAME_HEIGHT);
      // Measured against the plant's height and not the frame's, so a short young frame still runs
      // from dark foot to full brightness.
      const float brightness = 0.55f + 0.45f * clamp01(l / std::max(plant, 0.001f));
      for (std::uint32_t col = 0; col < ATLAS_WIDTH; ++col) {
        const float xc = (static_cast<float>(col) + 0.5f) / static_cast<float>(ATLAS_WIDTH);
        // Kept apart from best_cover, since a pixel exactly on a blade's edge is covered with a
        // cover of 0.
        bool covered = false;
        float best_cover = 0.0f, best_shade = 0.0f;
        for (const Blade& b : blades) {
          if (l > b.height) continue;
          const float t = clamp01(l / std::max(b.height, 0.001f));
          // The square keeps the foot at x0 and bends mostly the top: halfway up, a blade has
          // moved by a quarter of its lean.
          float xb = b.x0 + b.lean * t * t;
          float w = b.half_width * (1.0f - 0.55f * t);
          float band = 0.0f;
          switch (head) {
            case CropHead::Ear:
              if (t > 0.66f) {
                const float q = clamp01((t - 0.66f) / 0.34f);
                w += std::pow(std::sin(std::numbers::pi_v<float> * q), 0.7f) * 1.5f * b.half_width;
                band = 110.0f;
              }
              break;
            case CropHead::Cob:
              if (t >= 0.45f && t < 0.78f) {
                const float q = clamp01((t - 0.45f) / 0.33f);
                w += std::pow(std::sin(std::numbers::pi_v<float> * q), 0.55f) * 1.5f * b.half_width;
                band = 130.0f;
              } else if (t > 0.86f) {
                // Replaces the taper with a constant width; between 0.78 and 0.86 the bare stalk
                // keeps the taper.
                w = 0.55f * b.half_width;  // the tassel
              }
              break;
            case CropHead::Panicle:
              if (t > 0.78f) {
                const float q = clamp01((t - 0.78f) / 0.22f);
                // Droops to the side the blade already leans to, by up to 0.16 of the card's width
                // at the tip.
                xb += 0.16f * q * q * (std::signbit(b.lean) ? -1.0f : 1.0f);
                // Replaces the taper: 1 half width where the panicle starts, 0.7 + 1.5 = 2.2 at
                // the tip.
                w = b.half_width * (1.0f - 0.3f * q) + 1.5f * b.half_width * q;
                band = 150.0f;
              }
              break;
            case CropHead::None:
              break;
          }
          const float dist = std::fabs(xc - xb);
          if (dist > w) continue;
          // The outer 35% of the half width fades out: at dist = 0.8 w, cover is 0.2 / 0.35, about
          // 0.57. The floor keeps the divisor above zero.
          const float softness = std::max(0.35f * w, 0.0001f);
          const float cover = clamp01((w - dist) / softness);
          float shade = b.shade;
          if (band > 0.0f) shade *= 0.82f + 0.18f * (0.5f + 0.5f * std::sin(band * l));
          // Blades are not blended: the one with the highest cover gives both grey and alpha, and
          // a tie keeps the earlier blade.
          if (!covered || cover > best_cover) {
            covered = true;
            best_cover = cover;
            best_shade = shade;
          }
        }
        if (!covered) continue;
        const auto grey = static_cast<std::uint8_t>(std::clamp(brightness * best_shade * 255.0f, 0.0f, 255.0f));
        const auto alpha = static_cast<std::uint8_t>(std::clamp(best_cover * 255.0f, 0.0f, 255.0f));
        // Frames are stacked downwards at four bytes a pixel, so frame 2 starts at image row 320.
        std::uint8_t* px = &img.data[(std::size_t{d * ATLAS_FRAME_HEIGHT + row} * ATLAS_WIDTH + col) * 4];
        px[0] = px[1] = px[2] = grey;
        px[3] = alpha;
      }
    }
  }
  return img;
}

engine::Handle<engine::render::Image> crop_atlas_image(PropAtlases& cache, const CropSpec& crop,
                                                       engine::Assets<engine::render::Image>& images,
                                                       const engine::AssetServer& server) {
  const std::string key(crop.key);
  // The key alone identifies an atlas: a second spec with the same key gets the first one's image,
  // whatever its other fields say.
  if (auto it = cache.atlases.find(key); it != cache.atlases.end()) return it->second;
  engine::Handle<engine::render::Image> handle =
      crop.texture ? server.load<engine::render::Image>(fmt::format("textures/{}.png", *crop.texture))
                   : images.add(paint_crop_atlas(crop));
  cache.atlases.emplace(key, handle);
  return handle;
}

engine::render::Material patch_material(const CropSpec& crop, float stiffness,
                                        engine::Handle<engine::render::Image> atlas) {
  materials::CropMaterial m;
  m.wind = {1.0f, 0.0f, 0.0f, 0.25f};
  m.sun = {0.0f, 1.0f, 0.0f, 0.35f};
  // y is the growth, 1 for ripe; drive_preview_wind overwrites it in the editor.
  m.crop = {stiffness, 1.0f, 3.0f, crop.tip_first};
  m.tint_young = {crop.young, 0.9f};
  m.tint_ripe = {crop.ripe, 60.0f};
  m.atlas = std::move(atlas);
  return materials::material(m);
}

}  // namespace scatter
