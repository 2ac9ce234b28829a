// Arbitrary bytes as a save file: the first byte picks which file (the world
// record, the overlays, a settlement, a traveller face, or a whole oldest
// save), the rest is the file. A file that decodes is restored into a fresh
// world and the world's derived state rebuilt, as a load does; its record
// must encode to bytes that decode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/server/persist/format.hpp"
#include "kelvo/server/persist/load.hpp"

namespace {

template <class Record, class Encode, class Decode>
void round_trip(const Record& record, Encode encode, Decode decode) {
  auto first = encode(record);
  if (!first) __builtin_trap();
  auto again = decode(*first);
  if (!again) __builtin_trap();
  auto second = encode(*again);
  if (!second || *second != *first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  const std::filesystem::path path = "fuzz.ksave";
  server::World world{server::WorldSettings{}};
  switch (data[0] % 5) {
    case 0: {
      auto r = persist::decode_world(file, path);
      if (!r) return 0;
      round_trip(*r, persist::encode_world, [&](const auto& b) { return persist::decode_world(b, path); });
      if (auto* v4 = std::get_if<persist::WorldFileV4>(&*r)) persist::restore_global(world, *v4);
      break;
    }
    case 1: {
      auto r = persist::decode_overlays(file, path);
      if (!r) return 0;
      round_trip(*r, persist::encode_overlays, [&](const auto& b) { return persist::decode_overlays(b, path); });
      persist::restore_overlays(world, *r);
      break;
    }
    case 2: {
      auto r = persist::decode_settlement(file, path);
      if (!r) return 0;
      round_trip(*r, persist::encode_settlement, [&](const auto& b) { return persist::decode_settlement(b, path); });
      persist::restore_settlement(world, *r);
      break;
    }
    case 3: {
      auto r = persist::decode_travelers(file, path);
      if (!r) return 0;
      round_trip(*r, persist::encode_travelers, [&](const auto& b) { return persist::decode_travelers(b, path); });
      persist::restore_travelers(world, *r);
      break;
    }
    default: {
      auto r = persist::decode_world_v1(file);
      if (!r) return 0;
      persist::WorldFileV4 global;
      global.config = r->config;
      global.players = r->players;
      persist::restore_global(world, global);
      for (const auto& b : r->buildings) world.buildings.insert(b, {});
      for (const auto& u : r->units) world.units.insert(u);
      break;
    }
  }
  persist::finish_load(world);
  return 0;
}
