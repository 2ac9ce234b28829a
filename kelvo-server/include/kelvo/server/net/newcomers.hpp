#pragma once
// How many keys the world has never seen one source address may bring in as
// players: every new key is a player the world, its save and its roster keep
// for good, and a key costs nothing to make. A household or a LAN behind one
// address still has room; a script making keys does not.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <asio/ip/address.hpp>

namespace server::net {

// The address a limit is kept for: an IPv4 address as it is (a mapped one
// unwrapped), an IPv6 address cut to its /64 network, which one subscriber
// usually holds whole.
asio::ip::address address_group(const asio::ip::address& address);
// The network around an address group, as one provider hands them out to
// neighbouring subscribers: an IPv4 /24, an IPv6 /48 (a mapped IPv4 address
// as IPv4).
asio::ip::address network_group(const asio::ip::address& address);
// "203.0.113.0/24", "2001:db8:1::/48": the network as the log names it.
std::string network_text(const asio::ip::address& address);

// The new players each address group brought in the last hour, as a bucket
// per group that fills back evenly over the hour. At most `max_addresses`
// groups are kept apart; a group that finds the table full shares the one
// bucket of all such groups, so many addresses slow each other down rather
// than push out what is known of the others. Thread-safe.
class NewcomerLimit {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    // New players per address group per hour; 0: no limit.
    std::uint32_t per_hour = 0;
    std::size_t max_addresses = 4096;
  };
  explicit NewcomerLimit(Limits limits);

  // Whether one more new player from the address fits now.
  bool has_room(const asio::ip::address& from, Clock::time_point now);
  // Counts a new player admitted from the address.
  void admitted(const asio::ip::address& from, Clock::time_point now);
  std::size_t addresses() const;

 private:
  struct Bucket {
    double used = 0;  // new players not yet paid back
    Clock::time_point at{};
  };
  Bucket& bucket(const asio::ip::address& group, Clock::time_point now);
  void drain(Bucket& b, Clock::time_point now) const;

  Limits limits_;
  mutable std::mutex mu_;
  std::map<asio::ip::address, Bucket> buckets_;
  // The groups that came while the table was full.
  Bucket overflow_;
};

}  // namespace server::net
