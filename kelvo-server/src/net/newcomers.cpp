/*
 * Puts addresses into groups and rations how many new keys each group may bring, with a counter
 * that drains at per_hour units an hour. has_room only judges and admitted does the counting, so a
 * caller asks first and counts once the join is let in. Both take the mutex, which drain and
 * bucket expect to be held already.
 */
#include "kelvo/server/net/newcomers.hpp"

#include <algorithm>
#include <iterator>

namespace server::net {

// An IPv6 address stands for its /64, and a v4-mapped one for the IPv4 address it carries, so both
// forms of one IPv4 address share a count.
asio::ip::address address_group(const asio::ip::address& address) {
  if (address.is_v4()) return address;
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

asio::ip::address network_group(const asio::ip::address& address) {
  const asio::ip::address group = address_group(address);
  if (group.is_v4()) {
    asio::ip::address_v4::bytes_type bytes = group.to_v4().to_bytes();
    bytes[3] = 0;
    return asio::ip::address_v4(bytes);
  }
  asio::ip::address_v6::bytes_type bytes = group.to_v6().to_bytes();
  std::fill(bytes.begin() + 6, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

std::string network_text(const asio::ip::address& address) {
  const asio::ip::address network = network_group(address);
  return network.to_string() + (network.is_v4() ? "/24" : "/48");
}

NewcomerLimit::NewcomerLimit(Limits limits) : limits_(limits) {}

void NewcomerLimit::drain(Bucket& b, Clock::time_point now) const {
  if (now <= b.at) return;
  const double hours = std::chrono::duration<double>(now - b.at).count() / 3600.0;
  // With per_hour 6 and used 3, twenty minutes pay back 2 and leave 1.
  b.used = std::max(0.0, b.used - hours * limits_.per_hour);
  b.at = now;
}

NewcomerLimit::Bucket& NewcomerLimit::bucket(const asio::ip::address& group, Clock::time_point now) {
  auto it = buckets_.find(group);
  if (it == buckets_.end()) {
    if (buckets_.size() >= limits_.max_addresses) {
      // Groups that have paid everything back are as good as unknown.
      for (auto it = buckets_.begin(); it != buckets_.end();) {
        drain(it->second, now);
        it = it->second.used <= 0 ? buckets_.erase(it) : std::next(it);
      }
    }
    // Still full: groups without an entry share one counter, so the table cannot grow past
    // max_addresses.
    if (buckets_.size() >= limits_.max_addresses) return overflow_;
    it = buckets_.emplace(group, Bucket{0, now}).first;
  }
  return it->second;
}

bool NewcomerLimit::has_room(const asio::ip::address& from, Clock::time_point now) {
  if (limits_.per_hour == 0) return true;
  std::lock_guard lock(mu_);
  const asio::ip::address group = address_group(from);
  auto it = buckets_.find(group);
  Bucket* b = it != buckets_.end() ? &it->second : nullptr;
  // Only a full table needs this call: it may free an entry for the group or hand back overflow_.
  // Otherwise an unknown group has used nothing, and asking adds no entry.
  if (b == nullptr && buckets_.size() >= limits_.max_addresses) b = &bucket(group, now);
  if (b == nullptr) return true;
  drain(*b, now);
  return b->used + 1 <= limits_.per_hour;
}

void NewcomerLimit::admitted(const asio::ip::address& from, Clock::time_point now) {
  if (limits_.per_hour == 0) return;
  std::lock_guard lock(mu_);
  Bucket& b = bucket(address_group(from), now);
  drain(b, now);
  b.used += 1;
}

std::size_t NewcomerLimit::addresses() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

}  // namespace server::net
