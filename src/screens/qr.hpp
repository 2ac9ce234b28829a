#pragma once
// A QR code (ISO/IEC 18004, error correction M, the smallest version that
// holds the text, segment modes for the shortest encoding) as an image: one
// pixel per module and a quiet zone of four modules around, dark modules
// opaque black and everything else fully transparent so the panel shows
// through; sampled nearest and clamped, so it stays sharp scaled up.

#include <string_view>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/render/image.hpp"

namespace game::login {

inline constexpr std::uint32_t QR_QUIET_ZONE = 4;

// Fails with the generator's reason (a text too long for version 40 at M).
kelvo::Result<engine::render::Image> qr_image(std::string_view text);

}  // namespace game::login
