#pragma once
// Where the console's light-green text shows in a picture of the game: the
// rows that hold it, top to bottom (the terrain's greens and the status
// line's pale blue are darker or greyer). Empty while the console is shut.

#include <vector>

#include "kelvo/engine/render/image.hpp"

namespace game_e2e {

inline std::vector<unsigned> console_text_rows(const engine::render::Image& img) {
  std::vector<unsigned> rows;
  for (unsigned y = 0; y < img.height; ++y) {
    int n = 0;
    for (unsigned x = 0; x < img.width / 2; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      n += p[1] >= 200 && p[0] >= 100 && p[2] >= 120 && p[1] >= p[0] + 50 && p[1] >= p[2] + 35;
    }
    if (n >= 2) rows.push_back(y);
  }
  return rows;
}

}  // namespace game_e2e
