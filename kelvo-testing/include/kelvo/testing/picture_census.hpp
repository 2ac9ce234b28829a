#pragma once
// What a picture of the planet holds, counted by pixel classes over every
// second pixel of every second row: land (green or brown: red and green above
// blue), sea (blue above red) and the dark of space or the night side. Render
// and end-to-end tests check with it that the world is on screen, not only
// something (a status line on black is not one colour either).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>

#include "kelvo/engine/render/image.hpp"

namespace kelvo::testing {

struct PictureCensus {
  std::size_t land = 0, sea = 0, dark = 0, total = 0;
  bool one_colour = true;
};

PictureCensus census(const engine::render::Image& picture);
std::ostream& operator<<(std::ostream& o, const PictureCensus& c);

// How many pixels of two pictures of one size differ by more than
// `threshold` in some colour channel (alpha aside): what a feature changes
// in a picture of the same scene taken without it.
std::size_t differing_pixels(const engine::render::Image& a, const engine::render::Image& b, int threshold = 24);

// The picture in a PNG file, once the file is whole (its closing chunk
// written: the game may still be writing it) and decodes; none before.
std::optional<engine::render::Image> read_picture(const std::filesystem::path& png);

}  // namespace kelvo::testing
