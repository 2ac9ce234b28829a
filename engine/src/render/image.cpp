#include "kelvo/engine/render/image.hpp"

#include <climits>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "kelvo/base/file.hpp"

namespace engine::render {

std::size_t bytes_per_pixel(ImageFormat f) {
  switch (f) {
    case ImageFormat::Rgba8UnormSrgb:
    case ImageFormat::Rgba8Unorm: return 4;
    case ImageFormat::R8Unorm: return 1;
    case ImageFormat::Rg8Unorm: return 2;
    case ImageFormat::R16Float: return 2;
    case ImageFormat::Rgba16Float: return 8;
    case ImageFormat::R32Float: return 4;
    case ImageFormat::Rgba32Float: return 16;
  }
  return 4;
}

Image Image::blank(std::uint32_t width, std::uint32_t height, ImageFormat format) {
  Image img;
  img.width = width;
  img.height = height;
  img.format = format;
  img.data.assign(img.expected_size(), 0);
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = AddressMode::ClampToEdge;
  return img;
}

Image Image::solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a) {
  Image img = blank(width, height, ImageFormat::Rgba8UnormSrgb);
  for (std::size_t i = 0; i + 3 < img.data.size(); i += 4) {
    img.data[i] = r;
    img.data[i + 1] = g;
    img.data[i + 2] = b;
    img.data[i + 3] = a;
  }
  return img;
}

std::array<std::uint8_t, 4> Image::pixel_rgba8(std::uint32_t x, std::uint32_t y) const {
  if (bytes_per_pixel(format) != 4 || x >= width || y >= height) return {0, 0, 0, 0};
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  if (i + 3 >= data.size()) return {0, 0, 0, 0};
  return {data[i], data[i + 1], data[i + 2], data[i + 3]};
}

namespace {
void append_bytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

kelvo::Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
  if (image.format != ImageFormat::Rgba8UnormSrgb && image.format != ImageFormat::Rgba8Unorm) {
    return kelvo::fail("PNG encoding needs an 8-bit RGBA image");
  }
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX) {
    return kelvo::failf("cannot encode a {}x{} image as PNG", image.width, image.height);
  }
  if (image.data.size() < std::size_t{image.width} * image.height * 4) {
    return kelvo::fail("image holds fewer pixels than its size says");
  }
  std::vector<std::uint8_t> out;
  const int ok = stbi_write_png_to_func(append_bytes, &out, static_cast<int>(image.width),
                                        static_cast<int>(image.height), 4, image.data.data(),
                                        static_cast<int>(image.width * 4));
  if (!ok) return kelvo::fail("PNG encoder failed");
  return out;
}

kelvo::Result<void> write_png(const std::filesystem::path& path, const Image& image) {
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error().context(fmt::format("writing {}", path.string())));
  auto w = kelvo::write_file_atomic(path, std::span<const std::uint8_t>(*bytes));
  if (!w) return std::unexpected(w.error().context(fmt::format("writing {}", path.string())));
  return {};
}

kelvo::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return kelvo::fail("no image bytes");
  int w = 0, h = 0, comp = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (!pixels) return kelvo::failf("cannot decode image: {}", stbi_failure_reason());
  Image img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.format = ImageFormat::Rgba8UnormSrgb;
  img.data.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(pixels);
  return img;
}

kelvo::Result<Image> read_png(const std::filesystem::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto img = decode_image(*bytes);
  if (!img) return std::unexpected(img.error().context(fmt::format("reading {}", path.string())));
  return img;
}

}  // namespace engine::render
