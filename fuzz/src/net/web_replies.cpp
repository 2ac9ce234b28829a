// Arbitrary bytes as each JSON record the client reads from outside:
// account.json and the web service's replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto a = net::account::from_json(text)) {
    if (net::account::from_json(net::account::to_json(*a)) != a) std::abort();
  }
  (void)json::from_text<net::MeReply>(text);
  (void)json::from_text<net::StartReply>(text);
  (void)json::from_text<net::PollReply>(text);
  (void)net::registry::from_json(text);
  return 0;
}
