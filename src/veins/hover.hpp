#pragma once
// The ore vein under the pointer, the one link between pointing at a vein and
// acting on it (the unit orders mine it). For now the resource alone; the
// veins' hover writes it when it comes.

#include <cstdint>
#include <optional>

namespace game::veins {

// Resource: none, or the id of the vein under the pointer (the id the
// registry and the server use).
struct HoveredVein {
  std::optional<std::uint64_t> id;
};

}  // namespace game::veins
