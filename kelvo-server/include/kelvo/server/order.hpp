#pragma once
// The fixed orders in which the server turns its hash tables into lists before
// it sends, saves or picks from them. Every sort here is stable and survives a
// comparator that is not a strict weak order (NaN keys, the tree order's
// fall-back to ids): the merge below never leaves its bounds whatever the
// comparator answers, unlike the library sorts, whose unguarded inner loops
// may run off the array on an inconsistent comparator.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/protocol/resource.hpp"
#include "kelvo/server/ids.hpp"

namespace server {

namespace detail {

template <class T, class Less>
void insertion_sort(std::span<T> v, Less& less) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    std::size_t j = i;
    // Bounded by j > 0 whatever the comparator says.
    while (j > 0 && less(v[j], v[j - 1])) {
      std::swap(v[j], v[j - 1]);
      --j;
    }
  }
}

}  // namespace detail

// Stable in-place sort under an is-less rule. Equal elements (neither less
// than the other) keep their order. Never fails and never reads outside the
// span, whatever the comparator returns.
template <class T, class Less>
void stable_sort_by(std::span<T> v, Less less) {
  const std::size_t n = v.size();
  if (n < 2) return;
  constexpr std::size_t run = 16;
  for (std::size_t i = 0; i < n; i += run) {
    detail::insertion_sort(v.subspan(i, std::min(run, n - i)), less);
  }
  if (n <= run) return;
  std::vector<T> buf;
  buf.reserve(n);
  for (std::size_t width = run; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::size_t mid = lo + width;
      const std::size_t hi = std::min(lo + 2 * width, n);
      buf.clear();
      std::size_t a = lo, b = mid;
      while (a < mid && b < hi) {
        // Take from the right only when strictly less: keeps the sort stable.
        if (less(v[b], v[a])) {
          buf.push_back(std::move(v[b++]));
        } else {
          buf.push_back(std::move(v[a++]));
        }
      }
      while (a < mid) buf.push_back(std::move(v[a++]));
      while (b < hi) buf.push_back(std::move(v[b++]));
      for (std::size_t k = 0; k < buf.size(); ++k) v[lo + k] = std::move(buf[k]);
    }
  }
}

template <class T, class Less>
void stable_sort_by(std::vector<T>& v, Less less) {
  stable_sort_by(std::span<T>(v), std::move(less));
}

// Byte-wise text order: unsigned bytes from the first, the shorter first on a
// common prefix; no case folding, no locale.
bool bytes_less(std::string_view a, std::string_view b);

// Sorts u64 ids ascending and keeps the first of each run of equal ids.
void sort_dedup_ids(std::vector<std::uint64_t>& ids);

// Orders records by a name, byte-wise, stably (the player list).
template <class T, class NameFn>
void sort_by_name_bytes(std::vector<T>& v, NameFn name) {
  stable_sort_by(v, [&](const T& a, const T& b) { return bytes_less(name(a), name(b)); });
}

// Consecutive runs of at most `limit` elements of an ordered list.
template <class T>
std::vector<std::span<const T>> runs_of(std::span<const T> v, std::size_t limit) {
  std::vector<std::span<const T>> out;
  for (std::size_t i = 0; i < v.size(); i += limit) out.push_back(v.subspan(i, std::min(limit, v.size() - i)));
  return out;
}

// A tree near a settlement (row 11 of the world-state orders).
struct TreeCandidate {
  TreeId id{};
  Vec3 position{};
};

// Nearest to the settlement centre first; equal or unordered (NaN) angles by
// the lower tree id.
void sort_tree_candidates(std::vector<TreeCandidate>& v, const Vec3& centre);

// A building a worker could walk to (job worker searches).
struct JobCandidate {
  BuildingId target{};
  Vec3 direction{};
  std::uint8_t tag0 = 0;
  std::uint8_t tag1 = 0;
};

// One tree found by a tree query.
struct TreeHit {
  double angle = 0.0;
  TreeId id{};
  Vec3 direction{};
};

// One slot of a new capital's wall ring.
struct WallSlot {
  double arc = 0.0;
  std::uint8_t post = 0;
};

// Smaller angle between candidate and the reference first; ties keep their order.
void sort_by_angle(std::vector<JobCandidate>& v, const Vec3& reference);
// Smaller angle first; ties keep scan order.
void sort_tree_hits(std::vector<TreeHit>& v);
// Smaller arc position first; ties keep generation order.
void sort_by_f64(std::vector<WallSlot>& v);

// Capital first, then more inhabitants (unsigned), then collection order.
template <class T>
  requires requires(const T& t) {
    { t.capital } -> std::convertible_to<bool>;
    { t.inhabitants } -> std::convertible_to<std::uint32_t>;
  }
void sort_by_flag_then_u32(std::vector<T>& v) {
  stable_sort_by(v, [](const T& a, const T& b) {
    const bool ca = a.capital, cb = b.capital;
    if (ca != cb) return ca;
    return static_cast<std::uint32_t>(a.inhabitants) > static_cast<std::uint32_t>(b.inhabitants);
  });
}

// Higher rate first with the plain float greater-than; ties keep their order.
template <class T, class RateFn>
void sort_by_rate_desc(std::vector<T>& v, RateFn rate) {
  stable_sort_by(v, [&](const T& a, const T& b) { return rate(a) > rate(b); });
}

// References to records with a unique id or u64 key, smallest first.
template <class T, class KeyFn>
void sort_refs_by_u64_key(std::vector<const T*>& v, KeyFn key) {
  stable_sort_by(v, [&](const T* a, const T* b) { return id_value(key(*a)) < id_value(key(*b)); });
}

// Villagers per resource: resource-name order (each resource occurs once).
template <class T, class ResFn>
void sort_by_compare_fn(std::vector<T>& v, ResFn res) {
  stable_sort_by(v, [&](const T& a, const T& b) { return protocol::compare_by_key_fn(res(a), res(b)); });
}

// Lower-cased (full Unicode mapping) text order.
bool lower_text_less(std::string_view a, std::string_view b);

// Social list: online first, then more inhabitants (unsigned), then the
// lower-cased name; entries equal in all three keep their order.
template <class T>
bool compare_social_entry(const T& a, const T& b) {
  if (static_cast<bool>(a.online) != static_cast<bool>(b.online)) return static_cast<bool>(a.online);
  if (static_cast<std::uint32_t>(a.inhabitants) != static_cast<std::uint32_t>(b.inhabitants))
    return static_cast<std::uint32_t>(a.inhabitants) > static_cast<std::uint32_t>(b.inhabitants);
  return lower_text_less(a.name, b.name);
}
template <class T>
void sort_social_entries(std::vector<T>& v) {
  stable_sort_by(v, [](const T& a, const T& b) { return compare_social_entry(a, b); });
}

// Path order: component by component (prefix, root, ".", "..", names); both
// slash and backslash separate; names compare as bytes; the shorter path first
// on a common run of components.
bool path_less(std::string_view a, std::string_view b);
void sort_paths(std::vector<std::string>& paths);

}  // namespace server
