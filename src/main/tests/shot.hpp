#pragma once
// What an end-to-end run leaves for a look and for its checks: its log and
// picture kept beside the build (<build>/<prefix>_<name>_stderr.log and
// <prefix>_<name>.png) and the picture decoded; `differing_pixels`
// (kelvo/testing/picture_census.hpp) compares two such pictures.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/picture_census.hpp"

namespace kelvo::testing {

struct Shot {
  GameResult result;
  engine::render::Image picture;  // empty when the run wrote none
};

inline Shot keep_shot(GameResult result, std::string_view prefix, std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path build(KELVO_BINARY_DIR);
  std::ofstream(build / fmt::format("{}_{}_stderr.log", prefix, name)) << result.log;
  Shot s{std::move(result), {}};
  if (s.result.screenshot.empty()) return s;
  std::error_code ec;
  fs::copy_file(s.result.screenshot, build / fmt::format("{}_{}.png", prefix, name), fs::copy_options::overwrite_existing,
                ec);
  if (auto img = read_picture(s.result.screenshot)) s.picture = std::move(*img);
  return s;
}

}  // namespace kelvo::testing
