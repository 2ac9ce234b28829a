#pragma once
// What a picture of the planet holds, counted by pixel classes over every
// second pixel of every second row: land (green or brown: red and green above
// blue), sea (blue above red) and the dark of space or the night side. Render
// and end-to-end tests check with it that the world is on screen, not only
// something (a status line on black is not one colour either).

#include <cstddef>
#include <ostream>

#include "kelvo/engine/render/image.hpp"

namespace kelvo::testing {

struct PictureCensus {
  std::size_t land = 0, sea = 0, dark = 0, total = 0;
  bool one_colour = true;
};

PictureCensus census(const engine::render::Image& picture);
std::ostream& operator<<(std::ostream& o, const PictureCensus& c);

}  // namespace kelvo::testing
