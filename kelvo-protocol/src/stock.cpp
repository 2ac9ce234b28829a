/*
 * Keeps amounts of resources in a small unordered list and matches resource names typed as text.
 * Adding merges into an existing entry, and the removing methods drop entries that reach zero, so
 * a resource that has run out leaves no entry behind. Removal takes what is there and reports it,
 * so callers must compare the result with what they asked for. Eating spreads the need over the
 * foods in stock, starting with the most plentiful.
 */
#include "kelvo/protocol/stock.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "kelvo/base/numeric.hpp"

namespace protocol {

namespace {
// Keeps only ASCII letters and digits, in lower case, so "Town Hall", "town-hall" and "TOWNHALL"
// compare as equal.
std::string normalise_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}
}  // namespace

std::optional<Resource> resource_parse(std::string_view text) {
  std::string want = normalise_name(text);
  for (Resource r : ALL_RESOURCES) {
    if (normalise_name(resource_display_name(r)) == want) return r;
  }
  return std::nullopt;
}

void Stock::add(Resource resource, std::uint32_t amount) {
  if (amount == 0) return;
  for (StockEntry& e : entries) {
    if (e.resource == resource) {
      // The sum stops at the largest 32-bit value, as a wrap would turn a full stock into a nearly
      // empty one.
      e.amount = kelvo::saturating_add(e.amount, amount);
      return;
    }
  }
  entries.push_back({resource, amount});
}

std::uint32_t Stock::take(Resource resource, std::uint32_t amount) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const StockEntry& e) { return e.resource == resource; });
  if (it == entries.end()) return 0;
  std::uint32_t have = it->amount;
  std::uint32_t taken = std::min(amount, have);
  it->amount = have - taken;
  // Something is left, so no entry needs removing. Asking for 8 out of 5 goes on instead, returns
  // 5 and drops the entry.
  if (have > amount) return taken;
  std::erase_if(entries, [](const StockEntry& e) { return e.amount == 0; });
  return taken;
}

// With foods of 10 and 4 and a need of 8, the first pass takes 6 from the larger to level them at
// 4, and the next takes 1 from each.
std::uint32_t Stock::consume_food(std::uint32_t need) {
  std::uint32_t remaining = need;
  std::vector<std::size_t> idx;
  while (remaining > 0) {
    // The list is built anew in each pass, because a food may have run out in the last one.
    // Entries are erased only after the loop, which keeps these indices valid.
    idx.clear();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (is_food(entries[i].resource) && entries[i].amount > 0) idx.push_back(i);
    if (idx.empty()) break;
    if (idx.size() == 1) {
      StockEntry& e = entries[idx[0]];
      std::uint32_t t = std::min(remaining, e.amount);
      e.amount -= t;
      remaining -= t;
      continue;
    }
    // At most ten food kinds: a stable insertion sort, largest amount first.
    for (std::size_t k = 1; k < idx.size(); ++k) {
      std::size_t cur = idx[k], j = k;
      for (; j > 0 && entries[idx[j - 1]].amount < entries[cur].amount; --j) idx[j] = idx[j - 1];
      idx[j] = cur;
    }
    std::uint32_t first = entries[idx[0]].amount, second = entries[idx[1]].amount;
    if (first > second) {
      std::uint32_t t = std::min(remaining, first - second);
      entries[idx[0]].amount -= t;
      remaining -= t;
      continue;
    }
    // The share is at least 1, as a remainder smaller than the number of foods would divide to 0
    // and the loop would not end.
    std::uint32_t share = std::max<std::uint32_t>(1, remaining / static_cast<std::uint32_t>(idx.size()));
    for (std::size_t i : idx) {
      std::uint32_t t = std::min({share, entries[i].amount, remaining});
      entries[i].amount -= t;
      remaining -= t;
      if (remaining == 0) break;
    }
  }
  std::erase_if(entries, [](const StockEntry& e) { return e.amount == 0; });
  // Less than the need comes back when the food ran out first.
  return need - remaining;
}

std::uint32_t Stock::amount_of(Resource resource) const {
  for (const StockEntry& e : entries)
    if (e.resource == resource) return e.amount;
  return 0;
}

}  // namespace protocol
