// Arbitrary text through the JSON reader, the value tree writers and the typed
// record reader. Anything read must write and read back to an equal tree.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.hpp"
#include "kelvo/base/json_record.hpp"

namespace {
struct Item {
  float x = 0;
  std::optional<std::string> name;
  std::array<double, 3> at{};
};
// The unnamed pointer is never read; its type alone selects this overload over the one for Doc.
inline auto json_record(const Item*) {
  return json::record<Item>("Item", json::field("x", &Item::x), json::field("name", &Item::name).omit_none(),
                            json::field("at", &Item::at).with_default());
}
struct Doc {
  std::uint32_t version = 0;
  std::vector<Item> items;
  std::map<std::string, std::int64_t> counts;
};
// Doc nests Item and is strict where Item is not, so one input can meet both kinds of record.
inline auto json_record(const Doc*) {
  return json::record<Doc>("Doc", json::field("version", &Doc::version), json::field("items", &Doc::items),
                           json::field("counts", &Doc::counts))
      .strict();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminating zero, so the view must carry its length.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (v) {
    auto compact = json::parse(json::to_compact(*v));
    auto pretty = json::parse(json::to_pretty(*v));
    // Both parses are tested before either is dereferenced. The trap stops the fuzzer even in
    // builds where assert is compiled out.
    if (!compact || !pretty || *compact != *v || *pretty != *v) __builtin_trap();
    (void)json::from_value<Doc>(*v);
  }
  auto d = json::from_text<Doc>(text);
  if (d) {
    // The records define no operator==, so this round trip asks only that the written text reads
    // back, unlike the tree comparison above.
    auto again = json::from_text<Doc>(json::to_pretty_text(*d));
    if (!again) __builtin_trap();
  }
  return 0;
}
