#pragma once
// Where the console's light-green text shows in a picture of the game: the
// rows that hold it, top to bottom (the terrain's greens and the status
// line's pale blue are darker or greyer). Its lines begin at the window's
// left edge, so only the left of the picture is looked at: the founding's
// ghost and its ring of walls, as light a green, stand in the middle.
// Empty while the console is shut.

#include <vector>

#include "kelvo/engine/render/image.hpp"

namespace game_e2e {

inline std::vector<unsigned> console_text_rows(const engine::render::Image& img) {
  std::vector<unsigned> rows;
  for (unsigned y = 0; y < img.height; ++y) {
    int n = 0;
    for (unsigned x = 0; x < img.width / 5; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      n += p[1] >= 200 && p[0] >= 100 && p[2] >= 120 && p[1] >= p[0] + 50 && p[1] >= p[2] + 35;
    }
    if (n >= 2) rows.push_back(y);
  }
  return rows;
}

}  // namespace game_e2e
