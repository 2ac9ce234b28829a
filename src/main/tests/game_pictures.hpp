#pragma once
// The game's own screenshots as an end-to-end run reads them while the game
// may still be writing: a picture only once its PNG is complete.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kelvo/engine/render/image.hpp"

namespace game_pictures {

inline std::optional<engine::render::Image> read_png(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  if (bytes.size() < 20 || !bytes.ends_with(iend)) return std::nullopt;
  auto image = engine::render::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return image ? std::optional(std::move(*image)) : std::nullopt;
}

}  // namespace game_pictures
