#include "ingame_hud/sources.hpp"

#include <string_view>

namespace hud {

namespace {

// The villagers' jobs that bring each material, and where its ground is
// told apart by sight (the rocks of a vein take its ore's colour).
std::string_view source_of(protocol::Resource r) {
  switch (r) {
    case protocol::Resource::Wood: return "Wood: fell trees in the woods";
    case protocol::Resource::Stone: return "Stone: mine a grey stone vein";
    case protocol::Resource::Clay: return "Clay: dig an orange clay vein";
    case protocol::Resource::IronOre: return "Iron Ore: mine a dark iron vein";
    default: return {};
  }
}

}  // namespace

std::string material_sources(const protocol::Stock& missing) {
  std::string out;
  for (const protocol::StockEntry& e : missing.entries) {
    const std::string_view line = e.amount > 0 ? source_of(e.resource) : std::string_view{};
    if (line.empty() || out.find(line) != std::string::npos) continue;
    out += '\n';
    out += line;
  }
  return out;
}

}  // namespace hud
