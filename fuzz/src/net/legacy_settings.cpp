// Arbitrary bytes as the older binary settings file: a record it migrates
// must make a settings.json that reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto legacy = net::settings::from_legacy(std::span(data, size));
  if (!legacy) return 0;
  net::Settings s;
  s.player_name = legacy->player_name;
  s.music_volume = legacy->music_volume;
  s.sfx_volume = legacy->sfx_volume;
  auto written = net::settings::to_json(s);
  if (!written) std::abort();  // the name was checked as UTF-8
  // A non-finite volume is written as null, which the reader refuses; every
  // other record reads back.
  auto back = net::settings::from_json(*written);
  if (back.has_value() != (std::isfinite(s.music_volume) && std::isfinite(s.sfx_volume))) std::abort();
  return 0;
}
