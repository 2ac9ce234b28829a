#pragma once
// The ids of the server's world: the typed ids of the protocol
// (kelvo/protocol/ids.hpp) and the sets the server keeps of them.
//
// Whatever the World turns into events, saves or messages is walked in id
// order: tables are ordered maps and sets; the few hash sets that only answer
// "is this id in?" (IdLookup) offer no walk in hash order at all.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "kelvo/protocol/ids.hpp"
#include "kelvo/protocol/wire.hpp"

namespace server {

using PlayerId = protocol::PlayerId;
using Vec3 = protocol::Vec3;

using protocol::BuildingId;
using protocol::GuildId;
using protocol::Id;
using protocol::id_value;
using protocol::SettlementId;
using protocol::settlement_of;
using protocol::town_hall_of;
using protocol::TreeId;
using protocol::UnitId;
using protocol::VeinId;

// Maps keyed by player: ordered by the key's bytes.
template <class V>
using PlayerMap = std::map<PlayerId, V>;

// A set of ids that is only asked whether it holds an id (the ids a client
// already knows). Lookups are hashed; the one way to list the ids is sorted().
template <class IdT>
class IdLookup {
 public:
  // True when the id was not in the set yet.
  bool insert(IdT id) { return set_.insert(id).second; }
  bool erase(IdT id) { return set_.erase(id) > 0; }
  bool contains(IdT id) const { return set_.contains(id); }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  void clear() { set_.clear(); }
  // The ids in ascending order.
  std::vector<IdT> sorted() const {
    std::vector<IdT> out(set_.begin(), set_.end());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct Hash {
    std::size_t operator()(IdT id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
  };
  std::unordered_set<IdT, Hash> set_;
};

// The same for ids handed out by a counter (units, buildings): one bit per
// id in pages of 4,096, so asking whether the set holds an id is two array
// reads, with no hash to compute. Ids past the dense range (never from the
// counters, but a damaged save could name one) live in an ordered set.
template <class IdT>
class IdBitSet {
 public:
  // True when the id was not in the set yet.
  bool insert(IdT id) {
    const std::uint64_t v = id.value;
    if (v >= kDenseLimit) return sparse_.insert(v).second && (++size_, true);
    const std::size_t p = static_cast<std::size_t>(v >> kPageShift);
    if (p >= pages_.size()) pages_.resize(p + 1);
    auto& page = pages_[p];
    if (page.empty()) page.assign(kPageWords, 0);
    std::uint64_t& word = page[(v & kPageMask) >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if (word & bit) return false;
    word |= bit;
    ++size_;
    return true;
  }
  bool erase(IdT id) {
    const std::uint64_t v = id.value;
    if (v >= kDenseLimit) return sparse_.erase(v) > 0 && (--size_, true);
    const std::size_t p = static_cast<std::size_t>(v >> kPageShift);
    if (p >= pages_.size() || pages_[p].empty()) return false;
    std::uint64_t& word = pages_[p][(v & kPageMask) >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if (!(word & bit)) return false;
    word &= ~bit;
    --size_;
    return true;
  }
  bool contains(IdT id) const {
    const std::uint64_t v = id.value;
    if (v >= kDenseLimit) return sparse_.contains(v);
    const std::size_t p = static_cast<std::size_t>(v >> kPageShift);
    if (p >= pages_.size() || pages_[p].empty()) return false;
    return (pages_[p][(v & kPageMask) >> 6] >> (v & 63)) & 1u;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    pages_.clear();
    sparse_.clear();
    size_ = 0;
  }
  // Calls f(id) for each id in both sets, ascending.
  template <class F>
  void for_each_common(const IdBitSet& other, F&& f) const {
    const std::size_t pages = std::min(pages_.size(), other.pages_.size());
    for (std::size_t p = 0; p < pages; ++p) {
      if (pages_[p].empty() || other.pages_[p].empty()) continue;
      for (std::size_t w = 0; w < kPageWords; ++w) {
        for (std::uint64_t bits = pages_[p][w] & other.pages_[p][w]; bits != 0; bits &= bits - 1) {
          f(IdT{(static_cast<std::uint64_t>(p) << kPageShift) + w * 64 +
                static_cast<std::uint64_t>(std::countr_zero(bits))});
        }
      }
    }
    for (std::uint64_t v : sparse_) {
      if (other.sparse_.contains(v)) f(IdT{v});
    }
  }
  // The ids in ascending order.
  std::vector<IdT> sorted() const {
    std::vector<IdT> out;
    out.reserve(size_);
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      for (std::size_t w = 0; w < pages_[p].size(); ++w) {
        for (std::uint64_t bits = pages_[p][w]; bits != 0; bits &= bits - 1) {
          out.push_back(IdT{(static_cast<std::uint64_t>(p) << kPageShift) + w * 64 +
                            static_cast<std::uint64_t>(std::countr_zero(bits))});
        }
      }
    }
    for (std::uint64_t v : sparse_) out.push_back(IdT{v});
    return out;
  }

 private:
  static constexpr std::uint64_t kPageShift = 12;
  static constexpr std::uint64_t kPageMask = (std::uint64_t{1} << kPageShift) - 1;
  static constexpr std::size_t kPageWords = (std::size_t{1} << kPageShift) / 64;
  static constexpr std::uint64_t kDenseLimit = std::uint64_t{1} << 26;
  std::vector<std::vector<std::uint64_t>> pages_;
  std::set<std::uint64_t> sparse_;
  std::size_t size_ = 0;
};

}  // namespace server
