#include "screens/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace game::login {

kelvo::Result<engine::render::Image> qr_image(std::string_view text) {
  namespace render = engine::render;
  const std::string z(text);  // the generator reads a NUL-terminated text
  errno = 0;
  // Version 0: the smallest that holds it; the 8-bit hint with case kept lets
  // the generator split the text into the shortest mix of segment modes.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(z.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                   QRcode_free);
  if (!code) {
    const int e = errno;
    return kelvo::fail(e == ERANGE ? "testo troppo lungo per un codice QR"
                                   : (e ? std::string(std::strerror(e)) : "generatore QR fallito"));
  }
  const auto w = static_cast<std::uint32_t>(code->width);
  const std::uint32_t side = w + 2 * QR_QUIET_ZONE;
  render::Image img = render::Image::blank(side, side, render::ImageFormat::Rgba8UnormSrgb);
  for (std::uint32_t y = 0; y < w; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      if ((code->data[y * w + x] & 1) == 0) continue;
      std::uint8_t* p = img.data.data() + (std::size_t{y + QR_QUIET_ZONE} * side + x + QR_QUIET_ZONE) * 4;
      p[3] = 255;  // black, opaque
    }
  img.sampler.mag_filter = img.sampler.min_filter = img.sampler.mipmap_filter = render::FilterMode::Nearest;
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = render::AddressMode::ClampToEdge;
  return img;
}

}  // namespace game::login
