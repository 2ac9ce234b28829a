#pragma once
// The work a unit is ordered to: carried by the assign order and by the unit record.

#include <cstdint>
#include <optional>
#include <variant>

#include "kelvo/base/codec.hpp"

namespace protocol {

// The alternatives carry no default member initialisers: a nested type with
// them is not default-constructible inside its enclosing class, which the
// variant needs. Value-initialise them ({}) instead.
struct JobTarget {
  // Cut wood; the client always names the clicked tree (a tree cell key).
  struct WoodCutting {
    std::optional<std::uint64_t> tree;
    KELVO_CODEC_FIELDS(tree)
    friend bool operator==(const WoodCutting&, const WoodCutting&) = default;
  };
  struct Mining {
    std::uint64_t vein;
    KELVO_CODEC_FIELDS(vein)
    friend bool operator==(const Mining&, const Mining&) = default;
  };
  // Work on a construction site until the building is complete.
  struct Construction {
    std::uint64_t site;
    KELVO_CODEC_FIELDS(site)
    friend bool operator==(const Construction&, const Construction&) = default;
  };
  // Work in a completed building; the client sends slot 0 and the server
  // replaces it with the place it assigns.
  struct Staff {
    std::uint64_t building;
    std::uint8_t slot;
    KELVO_CODEC_FIELDS(building, slot)
    friend bool operator==(const Staff&, const Staff&) = default;
  };

  std::variant<WoodCutting, Mining, Construction, Staff> value;

  KELVO_CODEC_FIELDS(value)
  friend bool operator==(const JobTarget&, const JobTarget&) = default;
};

}  // namespace protocol
