#pragma once
// An amount of goods: an ordered list of (resource, amount) entries. The order
// is the order in which kinds were first added, and decides ties when food is
// eaten. Binary: a count, then per entry the resource tag and the amount.
// JSON: [["Wood", 40], ["Stone", 20]].

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/protocol/resource.hpp"

namespace protocol {

struct StockEntry {
  Resource resource = Resource::Clay;
  std::uint32_t amount = 0;
  friend bool operator==(const StockEntry&, const StockEntry&) = default;
  KELVO_CODEC_FIELDS(resource, amount)
};

struct Stock {
  std::vector<StockEntry> entries;

  Stock() = default;
  Stock(std::initializer_list<StockEntry> e) : entries(e) {}

  // Adds goods: an amount of 0 changes nothing; an existing entry grows
  // (saturating at the u32 maximum); otherwise a new entry goes at the end.
  void add(Resource resource, std::uint32_t amount);
  // Removes up to `amount` of one kind; returns how many were removed. When
  // the entry empties, every zero entry is dropped.
  std::uint32_t take(Resource resource, std::uint32_t amount);
  // Eats up to `need` units of food, most plentiful kinds first, levelling
  // them down; returns how many were eaten. Zero entries are dropped.
  std::uint32_t consume_food(std::uint32_t need);

  // The amount of one kind (the first entry of that kind), 0 when absent.
  std::uint32_t amount_of(Resource resource) const;
  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }

  friend bool operator==(const Stock&, const Stock&) = default;
  KELVO_CODEC_FIELDS(entries)
};

}  // namespace protocol

// JSON: an entry is a two-item array, a stock an array of entries.
template <>
struct json::Codec<protocol::StockEntry> {
  template <class R>
  static json::Result<protocol::StockEntry> read(R& r) {
    auto p = json::Codec<std::pair<protocol::Resource, std::uint32_t>>::read(r);
    if (!p) return std::unexpected(std::move(p.error()));
    return protocol::StockEntry{p->first, p->second};
  }
  static void write(json::Sink& s, const protocol::StockEntry& e) {
    json::Codec<std::pair<protocol::Resource, std::uint32_t>>::write(s, {e.resource, e.amount});
  }
};

template <>
struct json::Codec<protocol::Stock> {
  template <class R>
  static json::Result<protocol::Stock> read(R& r) {
    auto v = json::Codec<std::vector<protocol::StockEntry>>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    protocol::Stock s;
    s.entries = std::move(*v);
    return s;
  }
  static void write(json::Sink& s, const protocol::Stock& v) {
    json::Codec<std::vector<protocol::StockEntry>>::write(s, v.entries);
  }
};
