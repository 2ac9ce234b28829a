/*
 * Judges rendered pictures without a reference: `census` sorts sampled pixels into land, sea and
 * dark by colour, `differing_pixels` counts changes between two pictures, and `read_picture` loads
 * a PNG once it is complete.
 */
#include "kelvo/testing/picture_census.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvo::testing {

PictureCensus census(const engine::render::Image& img) {
  PictureCensus c;
  if (img.width == 0 || img.height == 0) return c;
  const std::array<std::uint8_t, 4> first = img.pixel_rgba8(0, 0);
  // Every second pixel of every second row: a 4x3 picture gives a total of 4.
  for (std::uint32_t y = 0; y < img.height; y += 2) {
    for (std::uint32_t x = 0; x < img.width; x += 2) {
      const auto p = img.pixel_rgba8(x, y);
      c.one_colour = c.one_colour && p == first;
      ++c.total;
      const int r = p[0], g = p[1], b = p[2];
      // Dark is tested first, so a nearly black blue is not sea. (90,100,60) is land, (20,60,120)
      // is sea, and a mid grey counts only in the total.
      if (r + g + b < 30) {
        ++c.dark;
      } else if (g > b + 10 && r > b) {
        ++c.land;
      } else if (b > r + 10) {
        ++c.sea;
      }
    }
  }
  return c;
}

std::ostream& operator<<(std::ostream& o, const PictureCensus& c) {
  return o << "land " << c.land << " sea " << c.sea << " dark " << c.dark << " of " << c.total;
}

std::size_t differing_pixels(const engine::render::Image& a, const engine::render::Image& b, int threshold) {
  std::size_t n = 0;
  const std::size_t size = std::min(a.data.size(), b.data.size());
  // Only the length both buffers share is compared.
  for (std::size_t i = 0; i + 3 < size; i += 4) {
    for (int k = 0; k < 3; ++k) {
      // A difference equal to the threshold does not count, and alpha is ignored.
      if (std::abs(int(a.data[i + k]) - int(b.data[i + k])) > threshold) {
        ++n;
        // One channel is enough; a pixel counts once.
        break;
      }
    }
  }
  return n;
}

std::optional<engine::render::Image> read_picture(const std::filesystem::path& png) {
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The IEND chunk with its CRC closes every complete PNG.
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // A file still being written lacks this ending and gives none.
  if (bytes.size() < 20 || !bytes.ends_with(iend)) return std::nullopt;
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace kelvo::testing
