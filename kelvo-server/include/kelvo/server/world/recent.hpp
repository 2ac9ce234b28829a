#pragma once
// What each source did lately: the wall-clock seconds of its counted acts
// within a sliding window, per key or per address group. A key costs nothing
// to make, so a limit that a fresh key must not reset is kept for the key's
// address group as well; either table forgets a source whose acts have all
// aged out, so neither grows with every source that ever came.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>

#include <asio/ip/address.hpp>

namespace server {

// A connection's source as the limits see it (net::address_group): an IPv4
// address, or an IPv6 address cut to its /64.
using AddressGroup = asio::ip::address;

template <class Key>
class RecentActs {
 public:
  // The acts of `key` younger than `window` seconds at `now` (an act stamped
  // after `now` is as young as can be); the older ones are forgotten.
  std::size_t count(const Key& key, std::uint64_t now, std::uint64_t window) {
    auto it = acts_.find(key);
    if (it == acts_.end()) return 0;
    drop_old(it->second, now, window);
    if (it->second.empty()) {
      acts_.erase(it);
      return 0;
    }
    return it->second.size();
  }
  // Counts an act of `key` at `now`. Now and then the sources whose acts are
  // all older than `window` go, each sweep once the table has doubled since
  // the last: what the table holds stays within twice the sources of the
  // last window.
  void add(const Key& key, std::uint64_t now, std::uint64_t window) {
    acts_[key].push_back(now);
    if (acts_.size() <= 2 * swept_size_ + SWEEP_SLACK) return;
    for (auto it = acts_.begin(); it != acts_.end();) {
      drop_old(it->second, now, window);
      it = it->second.empty() ? acts_.erase(it) : std::next(it);
    }
    swept_size_ = acts_.size();
  }
  // The sources the table holds (those forgotten no longer count).
  std::size_t sources() const { return acts_.size(); }

 private:
  static constexpr std::size_t SWEEP_SLACK = 64;

  static void drop_old(std::deque<std::uint64_t>& acts, std::uint64_t now, std::uint64_t window) {
    while (!acts.empty() && (now > acts.front() ? now - acts.front() : 0) >= window) acts.pop_front();
  }

  std::map<Key, std::deque<std::uint64_t>> acts_;
  std::size_t swept_size_ = 0;
};

}  // namespace server
