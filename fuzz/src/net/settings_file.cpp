// Arbitrary bytes as settings.json: whatever the reader takes, whole or
// member by member, must write out and read back to the same record, so a
// saved file can never become unreadable at the next start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "kelvo/base/utf8.hpp"
#include "net/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kelvo::is_valid_utf8(text)) return 0;  // the loader treats it as missing
  auto settings = net::settings::from_json(text);
  if (!settings) {
    // What a damaged file keeps is a record like any other.
    net::settings::Salvage part = net::settings::salvage_json(text);
    if (part.unreadable) return 0;
    settings = std::move(part.settings);
  }
  auto written = net::settings::to_json(*settings);
  if (!written) return 0;  // refused texts are never written
  auto again = net::settings::from_json(*written);
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
