// Arbitrary bytes as settings.json: whatever the reader takes must write out
// and read back to the same record, so a saved file can never become
// unreadable at the next start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvo/base/utf8.hpp"
#include "net/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kelvo::is_valid_utf8(text)) return 0;  // the loader treats it as missing
  auto settings = net::settings::from_json(text);
  if (!settings) return 0;
  auto written = net::settings::to_json(*settings);
  if (!written) return 0;  // refused texts are never written
  auto again = net::settings::from_json(*written);
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
