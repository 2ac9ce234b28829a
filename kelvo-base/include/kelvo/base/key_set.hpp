#pragma once
// A set of 64-bit keys by open addressing over one flat array: for searches
// that meet thousands of keys and ask each once whether it is new, where a
// node per key would cost an allocation each. The key of all one bits cannot
// be held (it marks an empty slot); the world's packed cell and tile keys
// never are.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvo/base/mix.hpp"

namespace kelvo {

class KeySet {
 public:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};

  // Whether the key was new.
  bool insert(std::uint64_t key) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot_of(key);
    for (; slots_[i] != EMPTY; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return false;
    }
    slots_[i] = key;
    ++count_;
    return true;
  }

  std::size_t size() const { return count_; }

 private:
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>(mix_finalize(key)) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), EMPTY);
    old.swap(slots_);
    count_ = 0;
    for (std::uint64_t k : old) {
      if (k != EMPTY) insert(k);
    }
  }
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

}  // namespace kelvo
