#pragma once
// Images on the CPU: 2D, 2D arrays (optionally with mips) and 3D, each with its
// own sampler; sRGB and linear formats. Pixel rows are stored top row first.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "kelvo/base/error.hpp"

namespace engine::render {

enum class ImageFormat : std::uint8_t {
  Rgba8UnormSrgb,
  Rgba8Unorm,
  R8Unorm,
  Rg8Unorm,
  R16Float,
  Rgba16Float,
  R32Float,
  Rgba32Float,
};

std::size_t bytes_per_pixel(ImageFormat f);

enum class ImageDimension : std::uint8_t { D2, D2Array, D3 };

enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };

struct ImageSampler {
  FilterMode mag_filter = FilterMode::Linear;
  FilterMode min_filter = FilterMode::Linear;
  FilterMode mipmap_filter = FilterMode::Linear;
  AddressMode address_u = AddressMode::Repeat;
  AddressMode address_v = AddressMode::Repeat;
  AddressMode address_w = AddressMode::Repeat;
  float anisotropy = 1.0f;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Layers of a 2D array or depth of a 3D image; 1 for 2D.
  std::uint32_t depth_or_layers = 1;
  ImageDimension dimension = ImageDimension::D2;
  ImageFormat format = ImageFormat::Rgba8UnormSrgb;
  // Generate mips on upload.
  bool generate_mips = false;
  // Mip levels `data` holds (2-D images and arrays). With more than one,
  // `data` holds each layer's levels 0 to n - 1 in turn, each level half the
  // size of the one before (at least 1 pixel), and none is generated: for
  // pictures whose smaller levels are made with more care than a box filter.
  std::uint32_t mip_levels = 1;
  // Pixels of level 0 (layer after layer), or the levels above. Empty for a
  // render target whose contents the GPU produces.
  std::vector<std::uint8_t> data;
  ImageSampler sampler;

  // A blank image (zeros), e.g. the target of an off-screen camera.
  static Image blank(std::uint32_t width, std::uint32_t height, ImageFormat format = ImageFormat::Rgba8UnormSrgb);
  static Image solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t a);
  // The bytes of `data`: every level of every layer.
  std::size_t expected_size() const {
    std::size_t per_layer = 0;
    std::uint32_t w = width, h = height;
    for (std::uint32_t level = 0; level < std::max(mip_levels, 1u); ++level) {
      per_layer += std::size_t{w} * h;
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
    }
    return per_layer * depth_or_layers * bytes_per_pixel(format);
  }
  // RGBA8 pixel (formats Rgba8*); out of range reads give zeros.
  std::array<std::uint8_t, 4> pixel_rgba8(std::uint32_t x, std::uint32_t y) const;
};

// PNG encoding of an 8-bit RGBA image (rows top first).
kelvo::Result<std::vector<std::uint8_t>> encode_png(const Image& image);
// Writes atomically (temp file and rename), creating no folders.
kelvo::Result<void> write_png(const std::filesystem::path& path, const Image& image);
// Decodes PNG (or any stb-supported format) bytes to Rgba8UnormSrgb.
kelvo::Result<Image> decode_image(std::span<const std::uint8_t> bytes);
kelvo::Result<Image> read_png(const std::filesystem::path& path);

}  // namespace engine::render
